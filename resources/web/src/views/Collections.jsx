// The favourite categories dialog: create, rename and delete categories, or,
// opened for a plug-in, put it in or take it out of each one.

import { useState } from 'preact/hooks';
import { Modal } from './Overlays.jsx';
import { addCollection, renameCollection, deleteCollection, toggleMember, NAME_LIMIT } from '../logic/collections.js';
import './shortcuts.css';

function NameField ({ value, setValue, submit, label }) {
    return <input type="text" maxLength={NAME_LIMIT} placeholder="e.g. Vocal essentials" aria-label={label} value={value}
        onInput={(e) => setValue (e.currentTarget.value)} onKeyDown={(e) => { if (e.key === 'Enter') submit (); }} />;
}

/** Favourite categories: create, rename, delete, and (for a plug-in) add to or remove from. */
export function CollectionsDialog ({ collections, entry, save, close }) {
    const [name, setName] = useState ('');
    const [error, setError] = useState ('');
    const [editing, setEditing] = useState (null);
    const add = () => {
        const r = addCollection (collections, name, entry ? entry.id : null);
        setError (r.error ?? '');
        if (r.collections !== collections) { save (r.collections); setName (''); }
    };
    const rename = () => {
        const r = renameCollection (collections, editing.id, editing.name);
        setError (r.error ?? '');
        if (r.error) return;
        if (r.collections !== collections) save (r.collections);
        setEditing (null);
    };
    return (
        <Modal title={entry ? 'Add to favorite category' : 'Favorite categories'} close={close}>
            <ul class="collections">
                {collections.map ((c) => (
                    <li key={c.id}>
                        {editing?.id === c.id
                            ? <>
                                <NameField label={'Rename ' + c.name} value={editing.name} setValue={(v) => setEditing ({ ...editing, name: v })} submit={rename} />
                                <button class="primary" onClick={rename}>Save</button>
                                <button class="ghost" onClick={() => { setEditing (null); setError (''); }}>Cancel</button>
                            </>
                            : entry
                                ? <label class="collection-name"><input type="checkbox" checked={c.ids.includes (entry.id)} onChange={() => save (toggleMember (collections, c.id, entry.id))} /> {c.name}</label>
                                : <>
                                    <span class="collection-name">{c.name}</span>
                                    <button onClick={() => { setEditing ({ id: c.id, name: c.name }); setError (''); }}>Rename</button>
                                    <button class="ghost danger" onClick={() => save (deleteCollection (collections, c.id))}>Delete</button>
                                </>}
                    </li>
                ))}
            </ul>
            <div class="collection-new">
                <NameField label="New category name" value={name} setValue={(v) => { setName (v); setError (''); }} submit={add} />
                <button onClick={add} disabled={!name.trim ()}>Add</button>
            </div>
            {error && <p class="error" role="alert">{error}</p>}
            <p class="note">Deleting a category keeps its plugins in All favorites.</p>
        </Modal>
    );
}
