// MessageRenderer: the active conversation in #conversation. The empty state, each question
// and answer with its trace, citations, status note and response actions, and the pending
// bubble that stands for an answer not yet begun. Only an answer's Markdown enters the page as
// (sanitised) HTML; every other text (trace, snippets, names, citations) enters as text.

import { AppState } from '../state.js';
import { selectOne, makeElement, scrollToEnd } from '../helpers/dom.js';
import { renderMarkdown, renderUserText } from '../helpers/markdown.js';
import { showToast } from '../helpers/toast.js';
import { timeLabel } from '../helpers/dates.js';
import { refreshLastSourceCard, refreshContextIndicators } from '../right-panel.js';
import { openDocument } from '../documents/document-viewer.js';

/** The product mark, the assistant's avatar. */
export const PRODUCT_MARK = 'Tamsel';

/** Delay before a live answer's trace unfolds. */
export const TRACE_REVEAL_MS = 100;

/** How long the copy button shows its success. */
export const COPIED_STATE_MS = 1900;

const SVG_NS = 'http://www.w3.org/2000/svg';

/** The conversation whose id is `activeId`, or null. */
export function activeConversation() {
    return AppState.conversations.find((conversation) => conversation.id === AppState.activeId) ?? null;
}

function emptyState() {
    const state = makeElement('div', { className: 'empty-state' });
    state.id = 'emptyState';
    const mark = makeElement('div', { className: 'empty-mark', text: PRODUCT_MARK });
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

function svgElement(name, attributes) {
    const element = document.createElementNS(SVG_NS, name);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
    return element;
}

function icon(shapes) {
    const svg = svgElement('svg', {
        viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': 2,
        'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true', focusable: 'false',
    });
    for (const [name, attributes] of shapes) svg.append(svgElement(name, attributes));
    return svg;
}

const copyIcon = () => icon([
    ['rect', { x: 9, y: 9, width: 11, height: 11, rx: 2 }],
    ['path', { d: 'M5 15V6a2 2 0 0 1 2-2h9' }],
]);
const checkIcon = () => icon([['polyline', { points: '20 6 9 17 4 12' }]]);

function textOf(value) {
    return typeof value === 'string' ? value : '';
}

/** One trace line: a collapsible snippet, or the label in bold and its value. */
function traceLine(item) {
    if (!item || typeof item !== 'object') return null;
    const snippet = item.snippet && typeof item.snippet === 'object' ? item.snippet : null;
    if (!snippet) {
        const line = makeElement('div');
        line.append(makeElement('b', { text: textOf(item.label) }), ' ', textOf(item.value));
        return line;
    }
    const details = makeElement('details', { className: 'trace-snippet' });
    const name = textOf(snippet.docName) || textOf(snippet.docId) || 'Documento';
    const summary = makeElement('summary', { text: `Estratto da: ${name}` });
    const marker = makeElement('span', { text: '▾' });
    marker.setAttribute('aria-hidden', 'true');
    summary.append(' ', marker);
    const content = makeElement('div', { className: 'snippet-content' });
    const shown = textOf(snippet.highlight) || textOf(snippet.text);
    content.append(shown);
    if (textOf(snippet.docId) !== '') {
        const link = makeElement('button', { className: 'trace-source-link', type: 'button', text: '→ Apri documento originale' });
        link.addEventListener('click', () => {
            void openDocument({
                docId: snippet.docId,
                chunkId: snippet.chunkId,
                page: snippet.page,
                highlight: shown,
            });
        });
        content.append(makeElement('br'), link);
    }
    details.append(summary, content);
    return details;
}

/** One citation button; a plain text citation opens nothing of its own. */
function citationButton(citation) {
    const isText = typeof citation === 'string';
    if (!isText && (!citation || typeof citation !== 'object')) return null;
    const label = isText ? citation : textOf(citation.label) || textOf(citation.docName) || 'Fonte';
    const button = makeElement('button', { className: 'citation', type: 'button', text: label });
    button.title = !isText && textOf(citation.docId) !== ''
        ? "Apri documento nell'Inspector"
        : 'Verifica disponibilità della fonte';
    button.addEventListener('click', () => {
        void openDocument(isText ? null : citation);
    });
    return button;
}

function statusNote(message) {
    const note = makeElement('div', { className: 'trace request-note' });
    if (message.status === 'cancelled') {
        note.textContent = 'Generazione interrotta dall’utente.';
    } else if (message.status === 'error') {
        note.classList.add('error');
        note.textContent = 'Generazione interrotta per un errore.';
    } else if (message.status === 'incomplete') {
        note.classList.add('error');
        const reason = message.finishReason === 'length'
            ? 'limite di generazione raggiunto anche dopo le continuazioni'
            : 'conclusione del modello non confermata';
        note.textContent = `Risposta parziale (${reason}). Puoi chiedere di continuare.`;
    } else {
        return null;
    }
    return note;
}

/**
 * Copies the text: the clipboard interface when present, else (or when it fails) a hidden
 * text area and the copy command. True when the text reached the clipboard.
 */
export async function copyText(text) {
    const clipboard = globalThis.navigator?.clipboard;
    if (clipboard && typeof clipboard.writeText === 'function') {
        try {
            await clipboard.writeText(text);
            return true;
        } catch {
            // the copy command below may still work
        }
    }
    if (typeof document?.createElement !== 'function' || typeof document.execCommand !== 'function') return false;
    const previous = document.activeElement;
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.setAttribute('aria-hidden', 'true');
    Object.assign(area.style, {
        position: 'fixed', left: '-9999px', top: '0', opacity: '0', width: '1px', height: '1px',
    });
    document.body.append(area);
    let copied = false;
    try {
        area.focus();
        area.select();
        copied = document.execCommand('copy') === true;
    } catch {
        copied = false;
    } finally {
        area.remove();
        if (previous && typeof previous.focus === 'function' && previous.isConnected) {
            previous.focus({ preventScroll: true });
        }
    }
    return copied;
}

function setCopyFace(button, copied) {
    const label = makeElement('span', { className: 'response-copy-label', text: copied ? 'Copiato' : 'Copia' });
    button.replaceChildren(copied ? checkIcon() : copyIcon(), label);
    button.setAttribute('aria-label', copied ? 'Risposta copiata' : 'Copia risposta');
    if (copied) button.dataset.copied = 'true';
    else delete button.dataset.copied;
}

function copyButton(text) {
    const button = makeElement('button', { className: 'response-copy', type: 'button' });
    button.title = 'Copia il testo della risposta';
    setCopyFace(button, false);
    let resetTimer = null;
    button.addEventListener('click', async () => {
        if (button.disabled) return;
        button.disabled = true;
        let copied = false;
        try {
            copied = await copyText(text);
        } finally {
            button.disabled = false;
        }
        if (!copied) {
            showToast('Non è stato possibile copiare la risposta');
            return;
        }
        setCopyFace(button, true);
        if (resetTimer !== null) clearTimeout(resetTimer);
        resetTimer = setTimeout(() => {
            resetTimer = null;
            if (button.isConnected) setCopyFace(button, false);
        }, COPIED_STATE_MS);
    });
    return button;
}

function fullDateTime(date) {
    return new Intl.DateTimeFormat('it-IT', { dateStyle: 'full', timeStyle: 'medium' }).format(date);
}

/** The time, the model and the copy button of a finished answer; null when it has nothing to show. */
function responseActions(message) {
    const modelName = typeof message.modelName === 'string' ? message.modelName.trim() : '';
    const hasText = typeof message.text === 'string' && message.text.trim() !== '';
    if (!modelName && !hasText) return null;
    const actions = makeElement('div', { className: 'response-actions' });
    const date = typeof message.timestamp === 'number' && Number.isFinite(message.timestamp)
        ? new Date(message.timestamp)
        : null;
    if (date && !Number.isNaN(date.getTime())) {
        const time = makeElement('time', { className: 'response-time', text: timeLabel(message.timestamp) });
        time.dateTime = date.toISOString();
        time.title = fullDateTime(date);
        actions.append(time);
    }
    if (modelName) {
        const model = makeElement('span', { className: 'response-model', text: `Modello: ${modelName}` });
        model.title = `Risposta generata con ${modelName}`;
        actions.append(model);
    }
    if (hasText && message.status !== 'streaming') actions.append(copyButton(message.text));
    return actions;
}

/** Appends one message to #conversation; answers its text area, row and bubble. */
export function renderMessage(message, animate = false) {
    const question = message.role === 'user';
    const row = makeElement('div', { className: question ? 'message message-user' : 'message' });
    const avatar = makeElement('div', { className: 'avatar', text: question ? 'TU' : PRODUCT_MARK });
    if (!question) avatar.setAttribute('aria-hidden', 'true');
    const bubble = makeElement('div', { className: question ? 'bubble user' : 'bubble' });
    const textContainer = makeElement('div', { className: 'text-content' });
    // Both renderers return escaped or sanitised HTML.
    textContainer.innerHTML = question ? renderUserText(message.text ?? '') : renderMarkdown(message.text);
    bubble.append(textContainer);

    if (!question) {
        const trace = Array.isArray(message.trace) ? message.trace : [];
        if (trace.length > 0) {
            const meta = makeElement('div', { className: 'meta-container' });
            const block = makeElement('div', { className: 'trace' });
            for (const item of trace) {
                const line = traceLine(item);
                if (line) block.append(line);
            }
            meta.append(block);
            bubble.append(meta);
            if (animate) setTimeout(() => meta.classList.add('visible'), TRACE_REVEAL_MS);
            else meta.classList.add('visible');
        }
        const citations = Array.isArray(message.citations) && message.citations.length > 0
            ? message.citations
            : message.citation ? [message.citation] : [];
        const buttons = citations.map(citationButton).filter(Boolean);
        if (buttons.length > 0) {
            const list = makeElement('div', { className: 'citation-list' });
            list.append(...buttons);
            bubble.append(list);
        }
        const note = statusNote(message);
        if (note) bubble.append(note);
        if (message.status !== 'streaming') {
            const actions = responseActions(message);
            if (actions) bubble.append(actions);
        }
    }

    row.append(avatar, bubble);
    selectOne('#conversation')?.append(row);
    return { textContainer, row, bubble };
}

function progressRing() {
    const svg = svgElement('svg', { class: 'avatar-progress', viewBox: '0 0 28 28', 'aria-hidden': 'true', focusable: 'false' });
    svg.append(svgElement('rect', {
        class: 'avatar-progress-path', x: 1, y: 1, width: 26, height: 26, rx: 9, pathLength: 100,
    }));
    return svg;
}

/** The bubble that stands for an answer not yet begun; the existing one when there is one. */
export function showPendingBubble(requestId) {
    const container = selectOne('#conversation');
    if (!container) return null;
    const existing = container.querySelector('.message-pending');
    if (existing) return existing;
    const row = makeElement('div', { className: 'message message-pending' });
    row.dataset.requestId = String(requestId ?? '');
    const avatar = makeElement('div', { className: 'avatar is-processing', text: PRODUCT_MARK });
    avatar.setAttribute('aria-hidden', 'true');
    avatar.append(progressRing());
    const bubble = makeElement('div', { className: 'bubble' });
    const work = makeElement('div', { className: 'pending-work' });
    work.append(
        makeElement('div', { className: 'pending-work-label', text: 'Elaborazione della richiesta' }),
        makeElement('p', { className: 'pending-work-sub', text: 'Analisi del contesto e preparazione della risposta' }),
    );
    bubble.append(work);
    row.append(avatar, bubble);
    container.append(row);
    return row;
}

/** Removes every pending bubble, or only those of the given request. */
export function removePendingBubble(requestId) {
    for (const row of document.querySelectorAll('#conversation .message-pending')) {
        if (requestId === undefined || row.dataset.requestId === String(requestId)) row.remove();
    }
}

/** The pending bubble is due for the conversation shown while its answer has not begun. */
function pendingBubbleDue(conversation) {
    const request = AppState.request;
    if (!request?.requestId || request.conversationId !== conversation.id || request.firstTokenAt !== null) return false;
    if (request.phase !== 'retrieving' && request.phase !== 'generating') return false;
    return conversation.messages[conversation.messages.length - 1]?.role === 'user';
}

/** Redraws the active conversation; scrolls to its end on the next frame when asked. */
export function renderConversation({ autoScroll = true } = {}) {
    const container = selectOne('#conversation');
    const conversation = activeConversation();
    const messages = Array.isArray(conversation?.messages) ? conversation.messages : [];
    if (container) {
        container.replaceChildren();
        if (messages.length === 0) {
            container.append(emptyState());
        } else {
            for (const message of messages) renderMessage(message);
            if (pendingBubbleDue(conversation)) showPendingBubble(AppState.request.requestId);
        }
    }
    refreshLastSourceCard();
    refreshContextIndicators();
    if (messages.length > 0 && autoScroll) scrollToEnd(selectOne('#chatScroll'));
}
