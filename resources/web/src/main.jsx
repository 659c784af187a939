// First: the held modifier keys are noted before any other key handler runs.
import './views/heldKeys.js';
import './views/focusRing.js';
import { render } from 'preact';
import { App } from './App.jsx';
import { installPageHandlers } from './pageHandlers.js';
import './styles.css';

installPageHandlers ();
render (<App />, document.getElementById ('root'));
