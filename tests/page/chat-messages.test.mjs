// Message rendering: the trace with its snippets, the citations, the status notes, the response
// actions with the copy button and its fallback, and the pending bubble. Texts that are not an
// answer's Markdown enter as text.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import { renderConversation, copyText, COPIED_STATE_MS } from '../../ui/chat/message-renderer.js';
import { timeLabel } from '../../ui/helpers/dates.js';

let page;
const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

before(() => {
    page = installPageWindow({ html: pageBodyMarkup(), libraries: ['marked', 'DOMPurify'] });
    $('#chatApp').removeAttribute('inert');
});
after(async () => {
    await page.restore();
});
beforeEach(() => {
    Object.assign(AppState, createAppState());
    $('#toast').textContent = '';
});

const HOSTILE = '<img src=x onerror=alert(1)>';

function show(messages, request) {
    AppState.conversations = [{ id: 'chat-1', title: 'T', preview: '', updatedAt: 1, messages }];
    AppState.activeId = 'chat-1';
    if (request) AppState.request = { ...createAppState().request, ...request };
    renderConversation({ autoScroll: false });
    return $$('#conversation > .message:not(.message-pending)');
}

const answer = (extra) => ({ role: 'assistant', text: 'Risposta', timestamp: Date.UTC(2024, 4, 6, 10, 30), status: 'complete', trace: [], citations: [], citation: null, ...extra });

test('trace lines: label and value as text, snippets folded with their document link', () => {
    const [row] = show([answer({
        trace: [
            { label: '[POLICY]', value: HOSTILE },
            'non un oggetto',
            { snippet: { docId: 'doc-1', chunkId: 'c-2', docName: `Contratto ${HOSTILE}`, page: 4, text: 'Testo intero', highlight: 'Penale <b>10%</b>' } },
            { snippet: { docName: '', docId: '', text: 'Solo testo' } },
            {},
        ],
    })]);
    const trace = $('.meta-container.visible > .trace', row);
    const lines = [...trace.children];
    assert.equal(lines.length, 4, 'a trace item that is not an object is skipped');
    assert.equal(lines[0].textContent, `[POLICY] ${HOSTILE}`);
    assert.equal($('b', lines[0]).textContent, '[POLICY]');
    assert.equal($('img', trace), null, 'no trace text becomes markup');

    const [snippet, bare] = $$('details.trace-snippet', trace);
    assert.equal($('summary', snippet).textContent, `Estratto da: Contratto ${HOSTILE} ▾`);
    assert.equal($('.snippet-content', snippet).firstChild.textContent, 'Penale <b>10%</b>');
    assert.equal($('.trace-source-link', snippet).textContent, '→ Apri documento originale');
    assert.equal($('summary', bare).textContent, 'Estratto da: Documento ▾');
    assert.equal($('.snippet-content', bare).textContent, 'Solo testo');
    assert.equal($('.trace-source-link', bare), null, 'no link without a document id');
    assert.equal(lines[3].textContent, ' ');
});

test('citations: the list, else the single citation; plain texts and records; others skipped', () => {
    const [row] = show([answer({
        citations: ['Nota a margine', { label: '', docName: `Doc ${HOSTILE}`, docId: 'doc-1' }, { label: 'Senza id' }, 42, null],
    })]);
    const buttons = $$('.citation-list > button.citation', row);
    assert.deepEqual(buttons.map((button) => [button.textContent, button.title]), [
        ['Nota a margine', 'Verifica disponibilità della fonte'],
        [`Doc ${HOSTILE}`, "Apri documento nell'Inspector"],
        ['Senza id', 'Verifica disponibilità della fonte'],
    ]);
    const [single] = show([answer({ citations: [], citation: { docId: 'd' } })]);
    assert.deepEqual($$('.citation', single).map((button) => button.textContent), ['Fonte']);
    const [none] = show([answer()]);
    assert.equal($('.citation-list', none), null);
});

test('status notes and response actions by the answer\'s status, text and model', () => {
    const cases = [
        // extra, note, note is an error, action classes
        [{}, null, false, ['response-time', 'response-copy']],
        [{ modelName: 'Qwen3 4B' }, null, false, ['response-time', 'response-model', 'response-copy']],
        [{ status: 'streaming', modelName: 'Qwen3 4B' }, null, false, null],
        [{ status: 'cancelled', text: '' }, 'Generazione interrotta dall’utente.', false, null],
        [{ status: 'cancelled', text: '', modelName: 'M' }, 'Generazione interrotta dall’utente.', false, ['response-time', 'response-model']],
        [{ status: 'error', text: '  ' }, 'Generazione interrotta per un errore.', true, null],
        [{ status: 'incomplete', finishReason: 'length' }, 'Risposta parziale (limite di generazione raggiunto anche dopo le continuazioni). Puoi chiedere di continuare.', true, ['response-time', 'response-copy']],
        [{ status: 'incomplete', finishReason: 'stop' }, 'Risposta parziale (conclusione del modello non confermata). Puoi chiedere di continuare.', true, ['response-time', 'response-copy']],
        [{ status: 'incomplete' }, 'Risposta parziale (conclusione del modello non confermata). Puoi chiedere di continuare.', true, ['response-time', 'response-copy']],
        [{ timestamp: 1e300 }, null, false, ['response-copy']],
    ];
    for (const [extra, note, error, actions] of cases) {
        const [row] = show([answer(extra)]);
        const label = JSON.stringify(extra);
        const noteElement = $('.trace.request-note', row);
        assert.equal(noteElement?.textContent ?? null, note, label);
        if (noteElement) assert.equal(noteElement.classList.contains('error'), error, label);
        const block = $('.response-actions', row);
        assert.deepEqual(block ? [...block.children].map((child) => child.className) : null, actions, label);
    }
    const [row] = show([answer({ modelName: 'Qwen3 4B' })]);
    const time = $('time.response-time', row);
    assert.equal(time.textContent, timeLabel(Date.UTC(2024, 4, 6, 10, 30)));
    assert.equal(time.dateTime, '2024-05-06T10:30:00.000Z');
    assert.match(time.title, /2024/);
    assert.equal($('.response-model', row).textContent, 'Modello: Qwen3 4B');
    assert.equal($('.response-model', row).title, 'Risposta generata con Qwen3 4B');
});

test('the copy button: clipboard first, the copy command as fallback, the success state for 1900 ms', async (t) => {
    const written = [];
    const navigator = page.window.navigator;
    const savedClipboard = Object.getOwnPropertyDescriptor(navigator, 'clipboard');
    const setClipboard = (value) => Object.defineProperty(navigator, 'clipboard', { configurable: true, value });
    const previousNavigator = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
    Object.defineProperty(globalThis, 'navigator', { configurable: true, value: navigator });
    t.after(() => {
        if (savedClipboard) Object.defineProperty(navigator, 'clipboard', savedClipboard);
        else delete navigator.clipboard;
        if (previousNavigator) Object.defineProperty(globalThis, 'navigator', previousNavigator);
    });

    setClipboard({ writeText: async (text) => { written.push(text); } });
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const [row] = show([answer({ text: 'Da **copiare**' })]);
    const button = $('.response-copy', row);
    assert.deepEqual([button.title, button.getAttribute('aria-label'), $('.response-copy-label', button).textContent],
        ['Copia il testo della risposta', 'Copia risposta', 'Copia']);
    button.click();
    await new Promise((resolve) => queueMicrotask(resolve));
    await Promise.resolve();
    assert.deepEqual(written, ['Da **copiare**'], 'the Markdown text, not the HTML');
    assert.equal(button.dataset.copied, 'true');
    assert.deepEqual([button.getAttribute('aria-label'), $('.response-copy-label', button).textContent], ['Risposta copiata', 'Copiato']);
    t.mock.timers.tick(COPIED_STATE_MS - 1);
    assert.equal(button.dataset.copied, 'true');
    t.mock.timers.tick(1);
    assert.equal(button.dataset.copied, undefined);
    assert.equal($('.response-copy-label', button).textContent, 'Copia');
    t.mock.timers.reset();

    // Without a clipboard interface: the copy command over a hidden text area, focus given back.
    setClipboard(undefined);
    const commands = [];
    document.execCommand = (name) => {
        commands.push([name, document.activeElement?.value]);
        return true;
    };
    $('#historySearch').focus();
    assert.equal(await copyText('testo'), true);
    assert.deepEqual(commands, [['copy', 'testo']]);
    assert.ok(document.activeElement === $('#historySearch'), 'the focus goes back');
    assert.equal($$('textarea[readonly]').length, 0, 'the text area is removed');

    document.execCommand = () => false;
    assert.equal(await copyText('testo'), false);
    setClipboard({ writeText: async () => { throw new Error('negato'); } });
    delete document.execCommand;
    assert.equal(await copyText('testo'), false);
});

test('the pending bubble: exactly one while the answer has not begun, none once it has', () => {
    const question = { role: 'user', text: 'Domanda', timestamp: 1 };
    const running = { phase: 'generating', requestId: 'req-1', conversationId: 'chat-1', firstTokenAt: null };
    show([question], running);
    renderConversation({ autoScroll: false });
    const pending = $$('#conversation .message-pending');
    assert.equal(pending.length, 1);
    assert.equal(pending[0].dataset.requestId, 'req-1');
    assert.equal($('.avatar.is-processing svg.avatar-progress rect.avatar-progress-path', pending[0]).getAttribute('pathLength'), '100');
    assert.equal($('.pending-work-label', pending[0]).textContent, 'Elaborazione della richiesta');

    const cases = [
        [{ ...running, firstTokenAt: 5 }, 'the first piece arrived'],
        [{ ...running, phase: 'stopping' }, 'stopping'],
        [{ ...running, conversationId: 'chat-2' }, 'another conversation'],
    ];
    for (const [request, label] of cases) {
        show([question], request);
        assert.equal($$('#conversation .message-pending').length, 0, label);
    }
    show([question, answer()], running);
    assert.equal($$('#conversation .message-pending').length, 0, 'the last message is an answer');

    AppState.conversations[0].messages = [];
    renderConversation({ autoScroll: false });
    assert.ok($('#emptyState'), 'an active conversation without messages shows the empty state');
});
