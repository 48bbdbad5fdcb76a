// The send flow against a model server stand-in on loopback, through the page's own fetch: a
// question to a stored answer, the live answer, continuations, the user's stop, failures before
// and after text, an offline runtime, a full local storage, and the preview runtime.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow, MOCK_PAGE_URL } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { startModelServer, segmentBody, chunkEvent } from './support/model-server.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import { sendMessage } from '../../ui/chat/send-flow.js';
import { stopRequest } from '../../ui/chat/request-state.js';
import { RuntimeConfig, USER_ENDPOINT } from '../../ui/chat/runtime-config.js';
import { LlamaRuntime } from '../../ui/chat/llama-runtime.js';
import { DiagnosticsCollector } from '../../ui/diagnostics.js';

const CONVERSATIONS_KEY = 'tamsel-chat-conversations-v1';
/** The trace line of an answer that the model server was asked for. */
const GENERATED = Object.freeze({ label: '[ROUTING]', value: 'llama-server' });

let page;
let server;
const $ = (selector) => document.querySelector(selector);
const toast = () => $('#toast').textContent;
const stored = () => JSON.parse(localStorage.getItem(CONVERSATIONS_KEY) ?? '[]');

/** Waits, within a bound, until `probe` holds. */
async function until(what, probe, timeout = 5000) {
    const deadline = Date.now() + timeout;
    while (!probe()) {
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 5));
    }
}

before(async () => {
    page = installPageWindow({ html: pageBodyMarkup(), libraries: ['marked', 'DOMPurify'] });
    $('#chatApp').removeAttribute('inert');
    server = await startModelServer({ modelId: 'modelli/Tiny-Chat.gguf' });
});
after(async () => {
    RuntimeConfig.llama.baseUrl = USER_ENDPOINT;
    await server.close();
    await page.restore();
});
beforeEach(() => {
    Object.assign(AppState, createAppState());
    localStorage.clear();
    server.reset();
    server.state.health = 200;
    server.state.chat = [segmentBody(['Ciao', ' a te'])];
    RuntimeConfig.llama.baseUrl = server.url;
    LlamaRuntime.clearModelCache();
    page.window.happyDOM.setURL('http://localhost/');
    $('#toast').textContent = '';
    $('#composer').value = '';
    $('#conversation').replaceChildren();
});

function ask(text) {
    $('#composer').value = text;
    return sendMessage();
}

test('an empty composer sends nothing and creates no conversation', async () => {
    for (const text of ['', '  \n ']) await ask(text);
    await sendMessage('   ');
    assert.deepEqual(AppState.conversations, []);
    assert.deepEqual(server.requests, []);
});

test('a question streams its answer live and is stored with the answer, title, preview and metrics', async () => {
    server.state.chat = [{ parts: [chunkEvent({ text: 'Buon' }), chunkEvent({ text: 'giorno **a te**' }), segmentBody([], 'stop', { tokens: 2 })], gapMs: 60 }];
    const sending = ask('#tabella Quali sono   le penali?');
    await until('the first piece', () => AppState.request.firstTokenAt !== null);
    assert.equal(AppState.request.phase, 'generating');
    assert.equal($('#conversation .message-pending'), null, 'the pending bubble went at the first piece');
    const live = $('#conversation .answer-appear');
    assert.ok(live, 'the live answer is on screen');
    assert.equal($('#composer').value, '', 'the composer was emptied');
    await sending;

    const [conversation] = AppState.conversations;
    assert.equal(conversation.title, 'Quali sono le penali?');
    assert.equal(conversation.preview, 'Buongiorno **a te**');
    const [question, answer] = conversation.messages;
    assert.deepEqual([question.text, question.runtimeText], ['#tabella Quali sono   le penali?', 'Quali sono le penali?']);
    assert.deepEqual(
        [answer.text, answer.status, answer.finishReason, answer.generationSegments, answer.modelName],
        ['Buongiorno **a te**', 'complete', 'stop', 1, 'Tiny-Chat.gguf'],
    );
    assert.deepEqual(answer.contextMeta, { policy: 'standard', historyCount: 0, sourceIds: [] });
    assert.deepEqual(answer.trace, [{ label: '[FORMAT]', value: 'Tabella Markdown' }, { label: '[ROUTING]', value: 'llama-server' }]);
    assert.deepEqual(stored()[0].messages.map((message) => message.status ?? 'user'), ['user', 'complete']);
    assert.equal(AppState.request.phase, 'idle');
    assert.equal(AppState.runtime.status, 'ready');
    assert.equal($('#conversation strong').textContent, 'a te');
    assert.equal($('.history-item-preview').textContent, 'Buongiorno **a te**');

    const { metrics } = DiagnosticsCollector.snapshot();
    assert.deepEqual([metrics.generatedTokens, metrics.finishReason, metrics.segments, metrics.requestedMaxTokens, metrics.completionStatus],
        [2, 'stop', 1, 1024, 'complete']);
    assert.ok(metrics.ttftMs >= 0 && metrics.durationMs >= metrics.ttftMs);

    // The next question carries the earlier two messages.
    server.reset();
    await ask('E le scadenze?');
    const [chat] = server.chatRequests();
    assert.deepEqual(chat.body.messages.slice(1).map((message) => message.content),
        ['Quali sono le penali?', 'Buongiorno **a te**', 'E le scadenze?']);
});

test('an answer cut by the token limit is continued, and stored as incomplete when it stays cut', async () => {
    server.state.chat = [segmentBody(['Prima parte, '], 'length'), segmentBody(['seconda.'], 'stop')];
    await ask('Elenca tutto');
    let answer = AppState.conversations[0].messages[1];
    assert.deepEqual([answer.text, answer.status, answer.generationSegments], ['Prima parte, seconda.', 'complete', 2]);

    server.reset();
    server.state.chat = [segmentBody([], 'length')];
    await ask('Ancora');
    answer = AppState.conversations[0].messages[3];
    assert.deepEqual([answer.status, answer.finishReason, answer.generationSegments], ['incomplete', 'length', 1]);
    assert.equal(AppState.conversations[0].preview, 'Risposta completata');
    assert.match($('#conversation').textContent, /limite di generazione raggiunto anche dopo le continuazioni/);
});

test('the user\'s stop: the text so far is kept as "cancelled"; nothing is reported as a failure', async () => {
    server.state.chat = [{ parts: [chunkEvent({ text: 'Inizio' }), null] }];
    const errorsBefore = DiagnosticsCollector.snapshot().errors.length;
    const sending = ask('Racconta');
    await until('the first piece', () => AppState.request.firstTokenAt !== null);
    stopRequest();
    assert.equal(AppState.request.phase, 'stopping');
    await sending;
    const answer = AppState.conversations[0].messages[1];
    assert.deepEqual([answer.text, answer.status, answer.trace], ['Inizio', 'cancelled', [GENERATED]]);
    assert.equal(AppState.request.lastError, null);
    assert.equal(toast(), '');
    assert.equal(DiagnosticsCollector.snapshot().errors.length, errorsBefore);

    // Stopped before any text: an empty cancelled answer, previewed as such.
    server.state.chat = [{ silent: true }];
    const again = ask('Di nuovo');
    await until('the request to the model', () => server.chatRequests().length === 2);
    stopRequest();
    await again;
    const empty = AppState.conversations[0].messages[3];
    assert.deepEqual([empty.text, empty.status], ['', 'cancelled']);
    assert.equal(AppState.conversations[0].preview, 'Generazione interrotta');
    assert.match($('#conversation').textContent, /Generazione interrotta dall’utente\./);
});

test('failures: text already streamed is kept; a failure before any answer stores the [ERROR] line', async () => {
    server.state.chat = [`${chunkEvent({ text: 'Mezza risposta' })}data: {"error":{"message":"Contesto pieno"}}\n\n`];
    await ask('Prima');
    let answer = AppState.conversations[0].messages[1];
    assert.deepEqual([answer.text, answer.status, answer.trace], ['Mezza risposta', 'error', [GENERATED]]);
    assert.equal(toast(), 'Richiesta non completata. Puoi riprovare.');
    assert.equal(AppState.request.lastError, 'Contesto pieno');
    assert.equal(AppState.runtime.status, 'ready', 'a stream error leaves the runtime status');
    assert.equal(DiagnosticsCollector.snapshot().errors[0].code, 'RUNTIME_STREAM_ERROR');

    server.state.chat = [{ status: 503, body: '{"error":{"message":"Loading model"}}' }];
    await ask('Seconda');
    answer = AppState.conversations[0].messages[3];
    assert.deepEqual([answer.text, answer.status], ['', 'error']);
    assert.equal(AppState.runtime.status, 'loading');
    assert.equal($('#selectedModel').textContent, 'Modello in caricamento');
    assert.equal(AppState.conversations[0].preview, 'Errore durante la generazione');
});

test('an offline runtime: one probe, an empty error answer without an [ERROR] line, the offline placeholder', async () => {
    const closed = await startModelServer();
    await closed.close();
    RuntimeConfig.llama.baseUrl = closed.url;
    await ask('Ci sei?');
    const answer = AppState.conversations[0].messages[1];
    assert.deepEqual([answer.text, answer.status, answer.trace], ['', 'error', [GENERATED]]);
    assert.equal(toast(), 'Richiesta non completata. Puoi riprovare.');
    assert.equal(AppState.runtime.status, 'offline');
    assert.equal($('#selectedModel').textContent, 'Runtime non disponibile');
    assert.equal(AppState.request.lastError, 'Runtime locale non raggiungibile');
    assert.equal($('#runtimeStatus').textContent, 'OFFLINE');
});

test('a full local storage: the request fails with the save message and what was stored stays', async () => {
    localStorage.setItem(CONVERSATIONS_KEY, '[{"id":"chat-vecchia","title":"Vecchia","preview":"","updatedAt":1,"messages":[]}]');
    AppState.conversations = [{ id: 'chat-vecchia', title: 'Vecchia', preview: '', updatedAt: 1, messages: [] }];
    AppState.activeId = 'chat-vecchia';
    // Storage that answers reads from the real one and refuses every write, as a full quota does.
    const real = globalThis.localStorage;
    globalThis.localStorage = {
        getItem: (key) => real.getItem(key),
        setItem() {
            throw new DOMException('Quota superata', 'QuotaExceededError');
        },
    };
    try {
        await ask('Domanda');
    } finally {
        globalThis.localStorage = real;
    }
    const [question, answer] = AppState.conversations[0].messages;
    assert.equal(question.text, 'Domanda');
    assert.deepEqual([answer.status, answer.trace], ['error', [{ label: '[ERROR]', value: 'Salvataggio locale non riuscito' }]]);
    assert.equal(AppState.request.lastError, 'Salvataggio locale non riuscito');
    assert.deepEqual(stored().map((entry) => [entry.id, entry.messages.length]), [['chat-vecchia', 0]]);
    assert.deepEqual(server.chatRequests(), [], 'nothing was generated');
});

test('the preview runtime answers complete, without model name, finish reason or segments', async () => {
    page.window.happyDOM.setURL(MOCK_PAGE_URL);
    AppState.runtime = { ...AppState.runtime, mode: 'mock' };
    await ask('Ciao @Archivio_Locale');
    const answer = AppState.conversations[0].messages[1];
    assert.equal(answer.status, 'complete');
    // The archive in the preview retrieves the demo passage, which the answer cites.
    assert.match(answer.text, /^Secondo il documento demo recuperato/);
    assert.deepEqual(answer.citations.map((citation) => [citation.docId, citation.label]),
        [['doc-contract-2023', 'Contratto_Fornitura_2023.pdf · Pagina 4']]);
    assert.deepEqual(answer.trace.at(-1), { label: '[ROUTING]', value: 'Mock runtime' });
    for (const key of ['modelName', 'finishReason', 'generationSegments']) assert.equal(key in answer, false, key);
    assert.deepEqual(server.requests, []);
});
