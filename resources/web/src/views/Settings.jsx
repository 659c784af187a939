// The settings dialog: its sections, the search over them, and the
// preferences the library view depends on.

import { useState } from 'preact/hooks';
import { send } from '../bridge.js';
import { SECTIONS, VERSION_LINE, filterSections, statusLine, loginRow, pluginFormats, liveButton, redoActivationDisabled } from '../logic/settings.js';
import { bindingsOf, bindingOf, DEFAULT_BINDING, shownLabel, keyLabelsOf, shortcutStatusOf, toggleTakenText } from '../logic/shortcuts.js';
import { KeyBindings } from './KeyBindings.jsx';
import { KeyboardMapper } from './KeyboardMapper.jsx';
import { Layer } from './Layer.jsx';
import { DawControl } from './Overlays.jsx';
import { counted, LOADING_LIBRARY } from '../logic/page.js';

export { SECTIONS };

const SHOW_IN_FILES = 'Show in file manager';

function Row ({ title, detail, children }) {
    return (
        <div class="setting-row">
            <div class="setting-text"><div class="setting-title">{title}</div>{detail && <div class="setting-detail">{detail}</div>}</div>
            <div class="setting-control">{children}</div>
        </div>
    );
}

function Toggle ({ checked, onChange, label, disabled }) {
    return <input type="checkbox" role="switch" aria-label={label} checked={checked} disabled={disabled} onChange={(e) => onChange (e.currentTarget.checked)} />;
}

function General ({ state, openSetup, startTour }) {
    const login = loginRow (state.login);
    const toggle = bindingOf (bindingsOf (state), 'toggle') ?? DEFAULT_BINDING;
    const app = state.locations?.application;
    return <>
        <h3>Window</h3>
        <Row title="Hide after plugin selected" detail="Shift-click a plugin or use Shift-Enter in Mini to keep Studio open.">
            <Toggle label="Hide after plugin selected" checked={state.hideAfterPluginSelected !== false} onChange={(v) => send ({ action: 'setHideAfterPluginSelected', enabled: v })} />
        </Row>
        <Row title="Show on all desktops"><Toggle label="Show on all desktops" checked={!!state.showAllDesktops} onChange={(v) => send ({ action: 'setShowAllDesktops', enabled: v })} /></Row>
        <Row title="Open at login" detail={login.detail}>
            {login.openSettings && <button onClick={() => send ({ action: 'openLoginSettings' })}>Open autostart folder</button>}
            <Toggle label="Open at login" checked={login.checked} disabled={login.disabled} onChange={(v) => send ({ action: 'setOpenAtLogin', enabled: v })} />
        </Row>
        <Row title="Open from the tray icon" detail={shortcutStatusOf (state).toggleHeld
            ? 'Click the KXQ Studio icon in the tray, or press ' + (shownLabel (toggle, keyLabelsOf (state)) || 'the show/hide shortcut') + ' anywhere.'
            : 'Click the KXQ Studio icon in the tray. ' + toggleTakenText (shownLabel (toggle, keyLabelsOf (state)))}>
            <button onClick={() => send ({ action: 'hide' })}>Hide Studio</button>
        </Row>
        <Row title="Setup & connection"><button onClick={openSetup}>Open setup</button></Row>
        <Row title="Guided tour"><button onClick={startTour}>Replay tutorial</button></Row>
        <h3>Locations</h3>
        <Row title="Install location">
            <button class="path" onClick={() => send ({ action: 'openLocation', kind: 'application' })}>{app || 'Available in the KXQ Studio app'}</button>
            <button onClick={() => send ({ action: 'openLocation', kind: 'application' })}>{SHOW_IN_FILES}</button>
        </Row>
    </>;
}

function Library ({ p }) {
    const { state, counts } = p;
    const busy = !!state.scanning || !!state.facesBusy || !!state.removingDeleted;
    const pct = counts.total ? Math.round (100 * counts.withPicture / counts.total) : 0;
    return <>
        <h3>Your collection</h3>
        <Row title="Installed plugins" detail={p.loading ? LOADING_LIBRARY : counts.installed + ' plugins in your collection.'}>
            <button disabled={!!state.scanning || !!state.removingDeleted} onClick={() => send ({ action: 'scan' })}>{state.scanning ? 'Scanning…' : 'Check for new plugins'}</button>
        </Row>
        <Row title="Recently removed plugins">
            <button disabled={busy} onClick={() => send ({ action: 'removeDeletedPlugins' })}>{state.removingDeleted ? 'Checking…' : 'Remove deleted plugins'}</button>
        </Row>
        <Row title="Failed scans" detail={counted (counts.failedScans, 'plugin file', 'plugin files') + ' failed to scan.'}><button onClick={() => p.openList ('Failed scans')}>View failed scans</button></Row>
        <Row title="Show hidden plugins"><Toggle label="Show hidden plugins" checked={p.showHidden} onChange={p.setShowHidden} /></Row>
        <Row title="Show mono plugins" detail="Stereo versions are shown by default, including Waves."><Toggle label="Show mono plugins" checked={p.showMono} onChange={p.setShowMono} /></Row>
        <h3>Pictures</h3>
        <Row title="Plugin screenshots" detail={counts.withPicture + ' of ' + counts.total + ' in this view have pictures. ' + (counts.total - counts.withPicture) + ' still need one.'}><span class="percent">{pct + '%'}</span></Row>
        <Row title="Only show missing pictures"><Toggle label="Only show missing pictures" checked={p.missingOnly} onChange={p.setMissingOnly} /></Row>
        <Row title="Activation screens" detail={state.reviewingScreenshots ? 'Checking pictures · ' + (state.reviewPercent ?? 0) + '%' : counts.activation + ' pictures may show an activation or demo prompt.'}>
            <button disabled={busy || !!state.reviewingScreenshots} onClick={() => send ({ action: 'reviewScreenshots' })}>Check pictures</button>
            <button onClick={() => p.openList ('Possible activation screens')}>View list</button>
        </Row>
        <Row title="Redo screenshots for unactivated plugins">
            <button disabled={redoActivationDisabled (counts.activation, state)} onClick={() => send ({ action: 'redoActivationScreenshots' })}>Redo screenshots</button>
        </Row>
    </>;
}

function Connections ({ state }) {
    const daw = state.daw ?? {};
    const formats = pluginFormats (daw.host);
    const live = liveButton (daw.liveSetup);
    return <>
        <h3>Your DAW</h3>
        <Row title={daw.host || 'No DAW connected'} detail={daw.connected ? 'Connected to ' + daw.target : (daw.error || 'Open your DAW and choose a track or insert.')}>
            <span class={'badge' + (daw.connected ? ' ok' : '')}>{daw.connected ? 'Connected' : 'Waiting'}</span>
        </Row>
        <Row title="DAW control">
            <DawControl allowed={!!daw.accessibility} />
        </Row>
        <Row title="Plugin formats" detail={formats.detail}><span class="badge">{formats.formats}</span></Row>
        <Row title="Ableton Live" detail={daw.liveSetup?.detail || 'Click Connect Live. Studio handles the connection setup for you.'}>
            <button disabled={live.disabled} onClick={() => send ({ action: 'connectLive' })}>{live.text}</button>
        </Row>
        <Row title="Logic Pro setup" detail={<ol class="instructions">
            <li>Open Logic Pro and select the track you want to load plugins on.</li>
            <li>Allow DAW control above, so Studio can open the track’s plugin menus.</li>
            <li>Choose AU in Format: Logic Pro loads Audio Unit plugins.</li>
        </ol>} />
        {daw.host !== 'Ableton Live' && <Row title="Reconnect"><button onClick={() => send ({ action: 'retryConnection' })}>Retry connection</button></Row>}
    </>;
}

function Storage ({ state }) {
    const loc = state.locations ?? {};
    const rows = [['KXQ Studio application', 'application'], ['Plugin screenshots', 'screenshots'], ['Saved presets', 'presets'], ['Plugin library & app data', 'library']];
    return <>
        <h3>Locations</h3>
        {rows.map (([title, kind]) => (
            <Row key={kind} title={title}>
                <button class="path" onClick={() => send ({ action: 'openLocation', kind })}>{loc[kind] || 'Available in the KXQ Studio app'}</button>
                <button onClick={() => send ({ action: 'openLocation', kind })}>{SHOW_IN_FILES}</button>
                {kind === 'screenshots' && <button disabled={!!state.facesBusy} onClick={() => send ({ action: 'changeScreenshotLocation' })}>Change…</button>}
            </Row>
        ))}
        <p class="note">Changing the screenshot folder copies your existing pictures. Originals stay in the previous folder. Future captures use the new location.</p>
    </>;
}

/** The settings dialog, opened at a section. */
export function Settings (p) {
    const [filter, setFilter] = useState ('');
    const [mapper, setMapper] = useState (false);
    const [footnote, setFootnote] = useState (null);
    const shown = filterSections (filter);
    const current = SECTIONS.find (([n]) => n === p.section) ?? SECTIONS[0];
    const entries = p.entries ?? [];
    const body = {
        General: <General state={p.state} openSetup={p.openSetup} startTour={p.startTour} />,
        Appearance: <>
            <h3>Appearance</h3>
            <Row title="Card size" detail={p.cardSize + ' pixels'}><input type="range" min="170" max="400" step="10" aria-label="Card size" value={p.cardSize} onInput={(e) => p.setCardSize (Number (e.currentTarget.value))} /></Row>
            <Row title="Appearance" detail="KXQ Studio always uses its dark appearance."><span class="badge">Dark</span></Row>
        </>,
        Library: <Library p={p} />,
        Storage: <Storage state={p.state} />,
        Connections: <Connections state={p.state} />,
        'Key Bindings': <KeyBindings state={p.state} entries={entries} openMapper={() => setMapper (true)} showFootnote={setFootnote} />,
    }[current[0]];
    return (
        <div class="modal-backdrop" onPointerDown={(e) => { if (e.target === e.currentTarget) p.close (); }}>
            <div class="settings" role="dialog" aria-modal="true" aria-label="Settings">
                <nav class="settings-nav">
                    <input type="search" placeholder="Search settings" aria-label="Search settings" value={filter} onInput={(e) => setFilter (e.currentTarget.value)} />
                    {shown.map (([name, icon, desc]) => (
                        <button key={name} class={'section' + (name === current[0] ? ' on' : '')} onClick={() => p.setSection (name)}>
                            <span class="section-icon">{icon}</span><span><strong>{name}</strong><small>{desc}</small></span>
                        </button>
                    ))}
                    {shown.length === 0 && <p class="note no-sections">No matching settings.</p>}
                    <div class="version">{VERSION_LINE}</div>
                </nav>
                <section class="settings-body" data-section={current[0]}>
                    <div class="settings-scroll">
                        <div class="settings-head"><span class="section-icon big">{current[1]}</span><h2>{current[0]}</h2><button class="close" aria-label="Close" onClick={p.close}>×</button></div>
                        <p class="section-desc">{current[2]}</p>
                        {body}
                    </div>
                    {/* Below the scrolled part, so that it is always in view. */}
                    <div class="settings-foot">
                        {current[0] === 'Key Bindings' && footnote
                            && <p class={'note shortcut-footnote' + (footnote.active ? ' active' : '')} role="status">{footnote.text}</p>}
                        <div class="status-line" role="status">{statusLine (p.notice, p.state)}</div>
                    </div>
                </section>
            </div>
            {mapper && <Layer name="mapper" close={() => setMapper (false)}>
                <KeyboardMapper state={p.state} entries={entries} close={() => setMapper (false)} />
            </Layer>}
        </div>
    );
}
