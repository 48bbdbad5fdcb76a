// The runtime facade: the mode read from the page's address, the endpoint switch with its
// refusals, and the preview runtime's stream and stop.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import { RuntimeService, currentRuntimeMode } from '../../ui/chat/runtime-service.js';
import { RuntimeConfig, USER_ENDPOINT, MANAGED_ENDPOINT } from '../../ui/chat/runtime-config.js';
import { createMockRuntime, mockAnswerFor } from '../../ui/chat/mock-runtime.js';

let page;
before(() => {
    page = installPageWindow();
});
after(async () => {
    RuntimeConfig.llama.baseUrl = USER_ENDPOINT;
    await page.restore();
});
beforeEach(() => {
    Object.assign(AppState, createAppState());
    RuntimeConfig.llama.baseUrl = USER_ENDPOINT;
    page.window.happyDOM.setURL('http://localhost/');
});

test('the mode: "mock" only for runtime=mock exactly, read at every call', () => {
    const cases = [
        ['?runtime=mock', 'mock'],
        ['?a=1&runtime=mock', 'mock'],
        ['?runtime=MOCK', 'llama'],
        ['?runtime=mock2', 'llama'],
        ['?runtime=', 'llama'],
        ['', 'llama'],
    ];
    for (const [query, mode] of cases) {
        page.window.happyDOM.setURL(`http://localhost/${query}`);
        assert.equal(currentRuntimeMode(), mode, query);
        assert.equal(RuntimeService.getEndpoint(), mode === 'mock' ? 'mock://local' : USER_ENDPOINT, query);
    }
});

test('the endpoint switch: only the two loopback servers, never while busy or in the preview', () => {
    AppState.runtime = { mode: 'llama', status: 'ready', endpoint: USER_ENDPOINT, model: { id: 'm' } };
    assert.equal(RuntimeService.setLlamaEndpoint(USER_ENDPOINT), USER_ENDPOINT);
    assert.deepEqual(AppState.runtime, { mode: 'llama', status: 'ready', endpoint: USER_ENDPOINT, model: { id: 'm' } }, 'the same URL changes nothing');

    for (const url of ['http://localhost:8080', 'http://127.0.0.1:8080/', 'http://127.0.0.1:9000', 'http://192.168.1.2:8080']) {
        assert.throws(() => RuntimeService.setLlamaEndpoint(url), { message: 'Endpoint runtime non autorizzato' }, url);
    }
    AppState.request = { ...AppState.request, phase: 'error', requestId: 'req-1' };
    assert.throws(() => RuntimeService.setLlamaEndpoint(MANAGED_ENDPOINT), { message: 'Non è possibile cambiare modello durante una richiesta attiva' });
    AppState.request = createAppState().request;
    AppState.inspectorVerificationActive = true;
    assert.throws(() => RuntimeService.setLlamaEndpoint(MANAGED_ENDPOINT), { message: 'Non è possibile cambiare modello durante una richiesta attiva' });
    AppState.inspectorVerificationActive = false;

    assert.equal(RuntimeService.setLlamaEndpoint(MANAGED_ENDPOINT), MANAGED_ENDPOINT);
    assert.equal(RuntimeService.getEndpoint(), MANAGED_ENDPOINT);
    assert.deepEqual(AppState.runtime, { mode: 'llama', status: 'unknown', endpoint: MANAGED_ENDPOINT, model: null });

    page.window.happyDOM.setURL('http://localhost/?runtime=mock');
    assert.throws(() => RuntimeService.setLlamaEndpoint(USER_ENDPOINT), { message: 'Cambio endpoint non disponibile in modalità mock' });
});

test('the preview stream: the fixed answer in pieces of one or two tokens; a stop ends it within one pause', async () => {
    const context = { directives: { strict: true }, requestedSources: [] };
    let flip = 0;
    const runtime = createMockRuntime({ random: () => (flip++ % 2 === 0 ? 0.2 : 0.7) });
    const pieces = [];
    for await (const piece of runtime.stream(context, [])) pieces.push(piece);
    assert.equal(pieces.join(''), mockAnswerFor(context, []));
    assert.deepEqual(pieces.slice(0, 3), ['Informazione', ' non', ' ']);

    const controller = new AbortController();
    const started = [];
    const stopped = (async () => {
        for await (const piece of runtime.stream({ directives: {}, requestedSources: [] }, [], { signal: controller.signal })) {
            started.push(piece);
            if (started.length === 2) controller.abort();
        }
    })();
    await assert.rejects(stopped, (error) => error.name === 'AbortError' && error.message === 'Richiesta annullata');
    assert.equal(started.length, 2, 'no piece after the stop');

    const already = new AbortController();
    already.abort('fermo');
    await assert.rejects(runtime.stream(context, [], { signal: already.signal }).next(), (error) => error === 'fermo');
    assert.deepEqual(await runtime.health(), { status: 'ready', runtime: 'mock' });
});
