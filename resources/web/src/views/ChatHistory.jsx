// The chat history dialog: what the user said or typed and Studio's replies.

import { Modal } from './Overlays.jsx';
import { chatRows } from '../logic/chainPreview.js';

export function ChatHistory ({ entries, close }) {
    const rows = chatRows (entries);
    return (
        <Modal title="Chat history" close={close} wide>
            <div class="eyebrow dim chat-where">Saved on this computer</div>
            {rows.length === 0 ? <p class="empty">Your conversations will appear here when you speak or type to Studio.</p> : (
                <ul class="chat-list">
                    {rows.map ((r) => (
                        <li key={r.key} class={r.user ? 'user' : 'studio'}>
                            <div class="chat-meta"><strong>{r.who}</strong><span>{r.when}</span></div>
                            <div class="chat-text">{r.text}</div>
                        </li>
                    ))}
                </ul>
            )}
        </Modal>
    );
}
