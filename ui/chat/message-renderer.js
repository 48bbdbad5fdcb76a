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

function messageElement(message) {
    const element = makeElement('div', { className: `message ${message.role}` });
    const body = makeElement('div', { className: 'message-text' });
    // Both renderers return escaped or sanitised HTML.
    body.innerHTML = message.role === 'user' ? renderUserText(message.text) : renderMarkdown(message.text);
    element.append(body);
    return element;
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
