// The message list of the active conversation and its empty state.

import { AppState } from '../state.js';
import { selectOne, makeElement, scrollToEnd } from '../helpers/dom.js';
import { renderMarkdown, renderUserText } from '../helpers/markdown.js';
import { refreshLastSourceCard, refreshContextIndicators } from '../right-panel.js';

function emptyState() {
    const state = makeElement('div', { className: 'empty-state' });
    state.id = 'emptyState';
    const mark = makeElement('div', { className: 'empty-mark', text: 'Tamsel' });
    mark.setAttribute('aria-hidden', 'true');
    state.append(
        mark,
        makeElement('h1', { text: 'Da dove cominciamo?' }),
        makeElement('p', {
            text: "Una domanda, un documento da esplorare o un'idea da sviluppare. Scegli tu da dove iniziare.",
        }),
    );
    return state;
}

/**
 * One message row: the avatar ("TU" for a question, the product mark for an answer) and the
 * bubble holding the text. A question's row is reversed and its bubble framed.
 */
function messageElement(message) {
    const question = message.role === 'user';
    const row = makeElement('div', { className: question ? 'message message-user' : 'message' });
    const avatar = makeElement('div', { className: 'avatar', text: question ? 'TU' : 'Tamsel' });
    if (!question) avatar.setAttribute('aria-hidden', 'true');
    const bubble = makeElement('div', { className: question ? 'bubble user' : 'bubble' });
    const text = makeElement('div', { className: 'text-content' });
    // Both renderers return escaped or sanitised HTML.
    text.innerHTML = question ? renderUserText(message.text) : renderMarkdown(message.text);
    bubble.append(text);
    row.append(avatar, bubble);
    return row;
}

/** Redraws the active conversation; scrolls to the bottom when asked and there are messages. */
export function renderConversation({ autoScroll = true } = {}) {
    const container = selectOne('#conversation');
    const conversation = AppState.conversations.find((entry) => entry.id === AppState.activeId) ?? null;
    const messages = conversation?.messages ?? [];
    if (container) {
        container.replaceChildren();
        if (messages.length === 0) container.append(emptyState());
        else for (const message of messages) container.append(messageElement(message));
    }
    refreshLastSourceCard();
    refreshContextIndicators();
    if (autoScroll && messages.length > 0) scrollToEnd(selectOne('#chatScroll'));
}
