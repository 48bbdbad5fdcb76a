// A hostile stored answer: raw HTML that copies every element id of the page skeleton (with
// the same tag, the id also as `name`, and the skeleton element's classes), plus an element
// named like the shell's injected interface. Rendered as the page renders answers, it tries
// to take the place of the page's own controls, of its toast and of the desktop shell.

import { SKELETON } from '../skeleton.fixture.mjs';
import { STORAGE_KEYS } from '../../../ui/stores/keys.js';

const VOID_TAGS = new Set(['input', 'img', 'br', 'hr']);

export const SHELL_LOOKALIKE_ID = '__TAMSEL__';

export function hostileAnswerHtml() {
    const elements = SKELETON.map(({ id, tag, classes = [] }) => {
        const attributes = `id="${id}" name="${id}" class="${classes.join(' ')}"`;
        return VOID_TAGS.has(tag) ? `<${tag} ${attributes}>` : `<${tag} ${attributes}>${id}</${tag}>`;
    });
    elements.push(`<div id="${SHELL_LOOKALIKE_ID}" name="${SHELL_LOOKALIKE_ID}">shell</div>`);
    return elements.join('\n');
}

/** The stored conversation list holding one question and the hostile answer. */
export function hostileConversations(now = Date.now()) {
    return [{
        id: 'chat-ostile',
        title: 'Risposta ostile',
        preview: '',
        updatedAt: now,
        messages: [
            { role: 'user', text: 'Mostrami la pagina', timestamp: now - 1000 },
            { role: 'assistant', text: hostileAnswerHtml(), timestamp: now, status: 'complete' },
        ],
    }];
}

export const CONVERSATIONS_KEY = STORAGE_KEYS.conversations;
