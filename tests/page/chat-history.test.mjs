// Conversation history: search through answers, export file names, import of export files and
// bare arrays with hostile records, the round trip, import while an answer streams, and the
// busy rules during a model activation.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import {
    renderHistory, importConversations, exportConversation, exportAllConversations, switchConversation, deleteConversation,
    newConversation, clearHistory,
} from '../../ui/chat/conversation-history.js';
import { setActivationInProgress } from '../../ui/chat/request-state.js';

const CONVERSATIONS_KEY = 'tamsel-chat-conversations-v1';

let page;
let downloads;
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const toast = () => $('#toast').textContent;

before(() => {
    page = installPageWindow({ html: pageBodyMarkup(), libraries: ['marked', 'DOMPurify'] });
    page.window.confirm = () => true;
    // Exports are caught where the page hands its file to the browser: the link's click.
    URL.createObjectURL = (blob) => {
        downloads.push({ blob });
        return 'blob:tamsel/1';
    };
    URL.revokeObjectURL = () => {};
    page.window.HTMLAnchorElement.prototype.click = function click() {
        downloads.at(-1).name = this.download;
    };
});
const { createObjectURL, revokeObjectURL } = URL;
after(async () => {
    Object.assign(URL, { createObjectURL, revokeObjectURL });
    await page.restore();
});
beforeEach(() => {
    Object.assign(AppState, createAppState());
    localStorage.clear();
    downloads = [];
    $('#historySearch').value = '';
    $('#toast').textContent = '';
    setActivationInProgress(false);
});

const file = (value) => ({ text: async () => (typeof value === 'string' ? value : JSON.stringify(value)) });

function conversation(id, updatedAt, messages = [], extra = {}) {
    return { id, title: `Titolo ${id}`, preview: `Anteprima ${id}`, updatedAt, messages, ...extra };
}

test('search covers titles, previews and every message, case ignored; newest first', () => {
    AppState.conversations = [
        conversation('chat-a', 1000, [{ role: 'user', text: 'Domanda', timestamp: 1 }, { role: 'assistant', text: 'La penale è del **DIECI** per cento', timestamp: 2, status: 'complete', trace: [], citations: [], citation: null }]),
        conversation('chat-b', 3000),
        conversation('chat-c', 2000, [], { title: 'Dieci idee' }),
    ];
    const titles = () => $$('.history-item-title').map((item) => item.textContent);
    renderHistory();
    assert.deepEqual(titles(), ['Titolo chat-b', 'Dieci idee', 'Titolo chat-a']);
    $('#historySearch').value = '  dieci ';
    renderHistory();
    assert.deepEqual(titles(), ['Dieci idee', 'Titolo chat-a']);
    $('#historySearch').value = 'nessuna corrispondenza';
    renderHistory();
    assert.deepEqual(titles(), []);
    assert.equal($('#historyEmpty').hidden, false);
});

test('export: the active conversation or all of them, with their file names and the export record', async () => {
    exportConversation();
    assert.equal(toast(), 'Nessuna conversazione da esportare');
    exportAllConversations();
    assert.equal(toast(), 'Cronologia vuota');
    assert.equal(downloads.length, 0);

    const message = { role: 'user', text: 'Ciao', timestamp: 5 };
    AppState.conversations = [conversation('chat-1', 10, [message], { title: 'Analisi: costi / ricavi 2024 — à' }), conversation('chat-2', 5)];
    AppState.activeId = 'chat-1';
    exportConversation();
    assert.equal(toast(), 'Conversazione esportata');
    assert.match(downloads[0].name, /^chat-Analisi_costi_ricavi_2024_-\d{13}\.json$/);
    const single = JSON.parse(await downloads[0].blob.text());
    assert.deepEqual(Object.keys(single), ['exportedAt', 'app', 'version', 'conversation']);
    assert.equal(single.app, 'Chat locale — Tamsel');
    assert.equal(single.version, 2);
    assert.ok(!Number.isNaN(Date.parse(single.exportedAt)));
    assert.match(await downloads[0].blob.text(), /^\{\n {2}"exportedAt"/);

    exportAllConversations();
    assert.equal(toast(), 'Cronologia esportata');
    assert.match(downloads[1].name, /^cronologia-completa-\d{13}\.json$/);
    assert.deepEqual(JSON.parse(await downloads[1].blob.text()).conversations.map((entry) => entry.id), ['chat-1', 'chat-2']);

    AppState.conversations = [conversation('chat-3', 1, [message], { title: '' })];
    AppState.activeId = 'chat-3';
    exportConversation();
    assert.match(downloads[2].name, /^chat-chat-\d{13}\.json$/);
});

test('import: the accepted shapes, and every other value refused without a change', async () => {
    const refused = [null, 5, 'testo', { altro: [] }, { conversations: 'no' }, '{non json'];
    for (const value of refused) {
        $('#toast').textContent = '';
        await importConversations(file(typeof value === 'string' && value.startsWith('{') ? value : JSON.stringify(value)));
        assert.equal(toast(), 'File non valido', JSON.stringify(value));
    }
    assert.deepEqual(AppState.conversations, []);
    await importConversations({ text: async () => { throw new Error('illeggibile'); } });
    assert.equal(toast(), 'Errore lettura file');
    await importConversations(undefined);

    const shapes = [
        [[{ id: 'x-1', title: 'Nuda' }], 1],
        [{ conversation: { id: 'x-2', title: 'Singola' } }, 1],
        [{ conversations: [{ id: 'x-3' }, 7, null, 'no', { id: 'x-3' }] }, 2],
    ];
    for (const [value, added] of shapes) {
        await importConversations(file(value));
        assert.equal(toast(), `${added} conversazione/i importata/e`);
        assert.equal(AppState.activeId, 'x-1', 'the newest becomes active when none was, and then stays');
    }
    assert.equal(AppState.conversations.length, 4);
    const ids = AppState.conversations.map((entry) => entry.id);
    assert.equal(new Set(ids).size, 4, 'a repeated id takes a new one');
    assert.equal(JSON.parse(localStorage.getItem(CONVERSATIONS_KEY)).length, 4, 'stored');
});

test('hostile records come in normalised, and show as text', async () => {
    await importConversations(file([{
        id: 'chat-ostile',
        title: '<img src=x onerror=alert(1)>',
        updatedAt: 'domani',
        messages: [
            { role: 'system', text: 'ignorami' },
            { role: 'user', text: '<script>alert(1)</script> @x', runtimeText: 5 },
            {
                role: 'assistant', text: 'ok **sì**', status: 'inventato', modelName: `<b>${'m'.repeat(200)}</b>`,
                trace: [{ label: '<i>L</i>', value: '<img src=y>', extra: 1 }, { snippet: { docName: '<svg onload=alert(1)>', text: 't' } }],
                citations: [{ label: '<a href=javascript:alert(1)>c</a>', docId: 'd' }, 'testo'],
                contextMeta: { policy: 'STRICT', historyCount: -3, sourceIds: ['@ok', '@però', 3] },
                generationSegments: 1.5,
            },
        ],
    }]));
    const [imported] = AppState.conversations;
    assert.equal(imported.messages.length, 2);
    const [question, answer] = imported.messages;
    assert.equal('runtimeText' in question, false);
    assert.equal(answer.status, 'complete');
    assert.equal(answer.modelName.length, 120);
    assert.equal('generationSegments' in answer, false);
    assert.deepEqual(answer.contextMeta, { policy: 'standard', historyCount: 0, sourceIds: ['@ok'] });
    assert.equal(typeof imported.updatedAt, 'number');

    const conversationView = $('#conversation');
    const markup = conversationView.querySelectorAll('script, img, a[href^="javascript"], i, [onload], [onerror]');
    assert.equal(markup.length, 0, 'no hostile text became markup');
    assert.ok([...conversationView.querySelectorAll('svg')].every((svg) => svg.closest('.response-copy')));
    assert.match(conversationView.textContent, /<img src=y>/);
    assert.match(conversationView.textContent, /<svg onload=alert\(1\)>/);
    assert.equal($('.history-item-title').textContent, '<img src=x onerror=alert(1)>');
    assert.ok($('.history-item-title img') === null);
});

test('an exported file imports back whole, under new ids while the originals are present', async () => {
    AppState.conversations = [conversation('chat-1', 20, [
        { role: 'user', text: 'Domanda /strict', runtimeText: 'Domanda', timestamp: 1 },
        {
            role: 'assistant', text: 'Risposta', timestamp: 2, status: 'incomplete', finishReason: 'length', generationSegments: 24,
            trace: [{ label: '[ROUTING]', value: 'llama-server' }], citations: [{ label: 'L', docName: 'D', docId: 'doc-1', chunkId: 'c', page: 3, highlight: 'h' }],
            citation: null, contextMeta: { policy: 'strict', historyCount: 0, sourceIds: [] }, modelName: 'Qwen3 4B',
        },
    ])];
    AppState.activeId = 'chat-1';
    exportAllConversations();
    const text = await downloads[0].blob.text();
    await importConversations(file(text));
    const [copy, original] = [AppState.conversations.find((entry) => entry.id !== 'chat-1'), AppState.conversations.find((entry) => entry.id === 'chat-1')];
    assert.ok(copy);
    assert.deepEqual({ ...copy, id: 'chat-1' }, { ...original, messages: original.messages.map((message) => (
        message.role === 'assistant' ? { ...message, citation: message.citations[0] } : message)) });
    assert.equal(AppState.activeId, 'chat-1', 'the active conversation stays');
});

test('importing while an answer streams redraws only the list: the live answer stays on screen', async () => {
    AppState.conversations = [conversation('chat-live', 50, [{ role: 'user', text: 'Domanda', timestamp: 1 }])];
    AppState.activeId = 'chat-live';
    AppState.request = { ...createAppState().request, phase: 'generating', requestId: 'req-1', conversationId: 'chat-live', firstTokenAt: 3 };
    const live = document.createElement('div');
    live.className = 'message';
    live.textContent = 'risposta in arrivo';
    $('#conversation').append(live);
    await importConversations(file([{ id: 'chat-new', title: 'Nuova', updatedAt: 99 }]));
    assert.equal(live.isConnected, true);
    assert.equal(AppState.activeId, 'chat-live');
    assert.deepEqual($$('.history-item-title').map((item) => item.textContent), ['Nuova', 'Titolo chat-live']);
});

test('during a model activation switching and deleting work, creating and clearing are refused', async () => {
    AppState.conversations = [conversation('chat-a', 2), conversation('chat-b', 1)];
    AppState.activeId = 'chat-a';
    setActivationInProgress(true);
    switchConversation('chat-b');
    assert.equal(AppState.activeId, 'chat-b');
    assert.equal(await newConversation(), null);
    assert.equal(toast(), 'Interrompi la richiesta prima di creare una nuova conversazione');
    await clearHistory();
    assert.equal(toast(), 'Interrompi la richiesta prima di svuotare la cronologia');
    await deleteConversation('chat-b');
    assert.equal(toast(), 'Conversazione eliminata');
    assert.equal(AppState.activeId, 'chat-a', 'the newest of the rest');
    await deleteConversation('chat-a');
    assert.equal(AppState.activeId, null);
    assert.ok($('#emptyState'));
});
