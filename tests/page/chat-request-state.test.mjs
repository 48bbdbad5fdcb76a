// The request state: the busy tests' truth table, the lifecycle guarded by the request's id,
// the user's stop, and the send button and runtime label drawn from them.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { installShellChannel } from './support/shell-channel.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import {
    isRequestActive, isRequestRunning, isManagedRuntimeUnverified, beginRequest, setRequestPhase, endRequest,
    stopRequest, renderRequestStatus, setActivationInProgress, setManagedUnverified,
} from '../../ui/chat/request-state.js';
import { RuntimeConfig, MANAGED_ENDPOINT, USER_ENDPOINT } from '../../ui/chat/runtime-config.js';

let page;
const $ = (selector) => document.querySelector(selector);

before(() => {
    page = installPageWindow({ html: pageBodyMarkup() });
});
after(async () => {
    await page.restore();
});
beforeEach(() => {
    Object.assign(AppState, createAppState());
    setActivationInProgress(false);
    setManagedUnverified(false);
    RuntimeConfig.llama.baseUrl = USER_ENDPOINT;
});

test('busy tests: a request phase, an activation or an inspector verification', () => {
    const phases = ['idle', 'retrieving', 'generating', 'stopping', 'error'];
    for (const phase of phases) {
        for (const activation of [false, true]) {
            for (const verification of [false, true]) {
                AppState.request = { ...createAppState().request, phase };
                setActivationInProgress(activation);
                AppState.inspectorVerificationActive = verification;
                const running = phase !== 'idle';
                const label = `${phase} activation=${activation} verification=${verification}`;
                assert.equal(isRequestRunning(), running, label);
                assert.equal(isRequestActive(), running || activation || verification, label);
            }
        }
    }
});

test('the managed runtime counts as unverified only when marked, in the shell, on the managed endpoint', () => {
    const shell = installShellChannel(page.window);
    try {
        setManagedUnverified(true);
        assert.equal(isManagedRuntimeUnverified(), false, 'on the user-run endpoint');
        RuntimeConfig.llama.baseUrl = MANAGED_ENDPOINT;
        assert.equal(isManagedRuntimeUnverified(), true);
        setManagedUnverified(false);
        assert.equal(isManagedRuntimeUnverified(), false);
        setManagedUnverified(true);
        shell.remove();
        assert.equal(isManagedRuntimeUnverified(), false, 'outside the shell');
    } finally {
        shell.remove();
    }
});

test('the lifecycle: one request at a time, and a late call for an earlier request changes nothing', () => {
    const first = beginRequest('chat-1');
    assert.match(first.requestId, /^req-\d+-[0-9a-z]*$/);
    assert.equal(first.signal, first.controller.signal);
    assert.deepEqual(
        { ...AppState.request, controller: null },
        { phase: 'retrieving', requestId: first.requestId, conversationId: 'chat-1', controller: null, startedAt: first.startedAt, firstTokenAt: null, lastError: null },
    );
    assert.equal(beginRequest('chat-2'), null, 'busy');
    assert.equal(setRequestPhase('generating', first.requestId), true);
    endRequest(first.requestId, 'Errore');
    assert.deepEqual(AppState.request, { ...createAppState().request, lastError: 'Errore' });

    const second = beginRequest('chat-1');
    assert.equal(setRequestPhase('error', first.requestId), false);
    endRequest(first.requestId, 'tardi');
    assert.equal(AppState.request.requestId, second.requestId);
    assert.equal(AppState.request.phase, 'retrieving');

    setActivationInProgress(true);
    endRequest(second.requestId);
    assert.equal(beginRequest('chat-1'), null, 'an activation keeps requests out');
});

test('the stop: aborts a running request once; nothing without one, during an activation or while stopping', () => {
    const request = beginRequest('chat-1');
    setActivationInProgress(true);
    stopRequest();
    assert.equal(request.signal.aborted, false, 'ignored during an activation');
    setActivationInProgress(false);
    stopRequest();
    assert.equal(AppState.request.phase, 'stopping');
    assert.equal(request.signal.aborted, true);
    assert.equal($('#send').disabled, true);
    assert.equal($('#requestStopFeedback').hidden, false);
    stopRequest();
    assert.equal(AppState.request.phase, 'stopping');

    // A page busy for another reason has no request to stop: it never shows "stopping".
    AppState.request = createAppState().request;
    AppState.inspectorVerificationActive = true;
    stopRequest();
    assert.equal(AppState.request.phase, 'idle');
});

test('the send button, the composer lock and the runtime label follow the phase', () => {
    const cases = [
        // phase, text, aria-label, title, disabled, classes, label
        ['retrieving', '■', 'Interrompi generazione', 'Stop', false, ['stop'], 'RETRIEVAL'],
        ['generating', '■', 'Interrompi generazione', 'Stop', false, ['stop'], 'GENERAZIONE'],
        ['stopping', '■', 'Interruzione in corso', 'Interruzione in corso', true, ['stop', 'stopping'], 'ARRESTO'],
        ['error', '!', 'Richiesta terminata con errore', 'Errore', true, ['stopping'], 'ERRORE'],
        ['idle', '↑', 'Invia messaggio', 'Invia', false, [], 'RUNTIME'],
    ];
    for (const [phase, text, label, title, disabled, classes, runtimeLabel] of cases) {
        AppState.request = { ...createAppState().request, phase, requestId: phase === 'idle' ? null : 'req-1' };
        renderRequestStatus();
        const send = $('#send');
        assert.deepEqual([send.textContent, send.getAttribute('aria-label'), send.title, send.disabled], [text, label, title, disabled], phase);
        assert.deepEqual(['stop', 'stopping'].filter((name) => send.classList.contains(name)), classes, phase);
        assert.equal($('#composer').disabled, phase !== 'idle', phase);
        assert.equal($('#composerBox').classList.contains('request-active'), phase !== 'idle', phase);
        assert.equal($('#runtimeStatus').textContent, runtimeLabel, phase);
    }

    const idle = [
        [{ mode: 'llama', status: 'ready' }, 'PRONTO'],
        [{ mode: 'llama', status: 'loading' }, 'CARICAMENTO'],
        [{ mode: 'llama', status: 'offline' }, 'OFFLINE'],
        [{ mode: 'mock', status: 'ready' }, 'SIMULATO'],
        [{ mode: 'unknown', status: 'unknown' }, 'RUNTIME'],
    ];
    for (const [runtime, label] of idle) {
        AppState.runtime = { ...AppState.runtime, ...runtime };
        renderRequestStatus();
        assert.equal($('#runtimeStatus').textContent, label, JSON.stringify(runtime));
    }

    const shell = installShellChannel(page.window);
    try {
        RuntimeConfig.llama.baseUrl = MANAGED_ENDPOINT;
        setManagedUnverified(true);
        AppState.runtime = { ...AppState.runtime, mode: 'llama', status: 'ready' };
        renderRequestStatus();
        assert.equal($('#runtimeStatus').textContent, 'NON VERIFICATO');
        assert.equal($('#send').disabled, true);
    } finally {
        shell.remove();
    }
    AppState.inspectorVerificationActive = true;
    renderRequestStatus();
    assert.equal($('#send').disabled, true);
    assert.equal($('#composer').disabled, true);
});
