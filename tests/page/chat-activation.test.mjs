// The runtime probe, the picker's options and the managed activation with its rollback, in the
// desktop shell: the core's managed-runtime commands answered by a small stand-in of the core,
// the model servers at the two fixed addresses by stand-ins on loopback reached through the
// shell's HTTP facility.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { installShellChannel } from './support/shell-channel.mjs';
import { shellHttpCommands } from './support/shell-http.mjs';
import { startModelServer } from './support/model-server.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import { probeRuntime, renderModelOptions, runtimeModelMeta, selectModel, setModelSwitchHook } from '../../ui/chat/model-picker.js';
import { activateManagedRuntime } from '../../ui/chat/managed-activation.js';
import { setActivationInProgress, setManagedUnverified, isManagedRuntimeUnverified } from '../../ui/chat/request-state.js';
import { sendMessage } from '../../ui/chat/send-flow.js';
import { RuntimeConfig, MANAGED_ENDPOINT, USER_ENDPOINT } from '../../ui/chat/runtime-config.js';
import { LlamaRuntime } from '../../ui/chat/llama-runtime.js';
import { DiagnosticsCollector } from '../../ui/diagnostics.js';

const NAMES = { 'qwen3-4b-instruct-2507': 'Qwen3 4B Instruct 2507', 'qwen35-4b': 'Qwen3.5 4B', 'qwen35-9b': 'Qwen3.5 9B' };

let page;
let userServer;
let managedServer;
let shell;
let core;
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const toast = () => $('#toast').textContent;

/**
 * The core's side of the managed runtime: one server process, started with an alias the
 * managed stand-in server then serves. `failures` makes commands fail: `stop`, `stopAfterStart`
 * (a stop once something was started), `start` (ids), `ready` (ids that never become ready),
 * `serve` (ids whose server answers another model).
 */
function managedCore() {
    const state = { status: 'stopped', verifiedModelId: null, expectedAlias: null, failures: {}, calls: [], started: false };
    const snapshot = () => ({
        status: state.status,
        endpoint: MANAGED_ENDPOINT,
        pid: state.status === 'process_started' ? 4242 : null,
        expectedAlias: state.expectedAlias,
        verifiedModelId: state.verifiedModelId,
        verifiedModelName: state.verifiedModelId ? NAMES[state.verifiedModelId] : null,
    });
    const run = (modelId) => {
        state.status = 'process_started';
        state.verifiedModelId = modelId;
        state.expectedAlias = `tamsel-knowledge-${modelId}`;
        managedServer.state.health = 200;
        const served = state.failures.serve?.includes(modelId) ? 'altro-modello' : state.expectedAlias;
        managedServer.state.models = { data: [{ id: served, meta: { n_params: 9.2e9 } }] };
    };
    const commands = {
        get_managed_runtime_status: () => {
            state.calls.push('status');
            return snapshot();
        },
        stop_managed_runtime: () => {
            state.calls.push('stop');
            if (state.failures.stop || (state.failures.stopAfterStart && state.started)) throw 'Arresto del runtime non confermato';
            Object.assign(state, { status: 'stopped', verifiedModelId: null, expectedAlias: null });
            managedServer.state.health = 404;
            return snapshot();
        },
        start_managed_runtime: ({ modelId }) => {
            state.calls.push(`start ${modelId}`);
            if (state.failures.start?.includes(modelId)) throw 'Impossibile avviare llama-server: errore';
            state.started = true;
            run(modelId);
            return snapshot();
        },
        wait_managed_runtime_ready: () => {
            state.calls.push('wait');
            if (state.failures.ready?.includes(state.verifiedModelId)) throw 'Timeout caricamento modello: 503';
            return { status: 'ready', endpoint: MANAGED_ENDPOINT, modelId: state.expectedAlias };
        },
    };
    return { state, commands, run };
}

before(async () => {
    page = installPageWindow({ html: pageBodyMarkup(), libraries: ['marked', 'DOMPurify'] });
    userServer = await startModelServer({ modelId: '/modelli/utente/Mistral-7B.gguf' });
    managedServer = await startModelServer();
});
after(async () => {
    shell?.remove();
    RuntimeConfig.llama.baseUrl = USER_ENDPOINT;
    await userServer.close();
    await managedServer.close();
    await page.restore();
});
beforeEach(() => {
    Object.assign(AppState, createAppState());
    localStorage.clear();
    shell?.remove();
    core = managedCore();
    shell = installShellChannel(page.window, {
        commands: {
            ...core.commands,
            ...shellHttpCommands({ [USER_ENDPOINT]: userServer.url, [MANAGED_ENDPOINT]: managedServer.url }),
        },
    });
    userServer.reset();
    managedServer.reset();
    userServer.state.health = 200;
    managedServer.state.health = 404;
    RuntimeConfig.llama.baseUrl = USER_ENDPOINT;
    LlamaRuntime.clearModelCache();
    setActivationInProgress(false);
    setManagedUnverified(false);
    setModelSwitchHook(null);
    $('#toast').textContent = '';
});

/** The chat on the managed endpoint with a model running and verified. */
async function runningManaged(modelId) {
    core.run(modelId);
    await activateManagedRuntime(modelId);
    core.state.calls.length = 0;
    core.state.started = false;
}

test('the probe: the served model, its size line, the placeholders, and the name the core vouches for', async () => {
    let result = await probeRuntime({ recordDiagnostics: false });
    assert.equal(result.status, 'ready');
    assert.deepEqual(AppState.activeModel, {
        id: '/modelli/utente/Mistral-7B.gguf', managedId: null, name: 'Mistral-7B.gguf', meta: '4.0B · llama.cpp',
        osHint: 'all', badge: 'RUNTIME', available: true,
    });
    assert.deepEqual(AppState.runtime, { mode: 'llama', status: 'ready', endpoint: USER_ENDPOINT, model: result.model });
    assert.equal($('#runtimeStatus').textContent, 'PRONTO');

    userServer.state.health = 503;
    const errorsBefore = DiagnosticsCollector.snapshot().errors.length;
    result = await probeRuntime();
    assert.deepEqual([result.status, result.model, result.error, AppState.activeModel.id], ['loading', null, null, 'runtime-loading']);
    userServer.state.health = 500;
    result = await probeRuntime({ recordDiagnostics: false });
    assert.deepEqual([result.status, result.error.code, AppState.activeModel.name], ['offline', 'RUNTIME_HTTP_ERROR', 'Runtime non disponibile']);
    assert.equal(DiagnosticsCollector.snapshot().errors.length, errorsBefore, 'recorded only when asked');
    await probeRuntime();
    assert.equal(DiagnosticsCollector.snapshot().errors.length, errorsBefore + 1);

    assert.deepEqual([4.02e9, 12.1e9, undefined].map((count) => runtimeModelMeta({ parameterCount: count })),
        ['4.0B · llama.cpp', '12B · llama.cpp', 'llama.cpp · modello caricato']);

    // On the managed endpoint: the verified catalogue name only when the alias is the served model.
    await runningManaged('qwen35-9b');
    assert.deepEqual([AppState.activeModel.name, AppState.activeModel.managedId, AppState.activeModel.meta], ['Qwen3.5 9B', 'qwen35-9b', '9.2B · llama.cpp']);
    core.state.expectedAlias = 'un-altro-alias';
    await probeRuntime();
    assert.deepEqual([AppState.activeModel.name, AppState.activeModel.managedId], ['tamsel-knowledge-qwen35-9b', null]);
});

test('the probe in the preview always reports ready and keeps the active model', async () => {
    page.window.happyDOM.setURL('http://localhost/?runtime=mock');
    try {
        const before = AppState.activeModel;
        const result = await probeRuntime();
        assert.equal(result.status, 'ready');
        assert.equal(AppState.activeModel, before);
        assert.equal(result.model.ownedBy, 'Tamsel-mock');
        assert.equal($('#runtimeStatus').textContent, 'SIMULATO');
        assert.deepEqual(userServer.requests, []);
        await assert.rejects(activateManagedRuntime('qwen35-4b'), { message: 'Attivazione non disponibile in modalità mock' });
    } finally {
        page.window.happyDOM.setURL('http://localhost/');
    }
});

test('the picker\'s options: the user-run model, then the installed catalogue models', async () => {
    AppState.managedModelsQuick = [
        { id: 'qwen35-4b', name: 'Qwen3.5 4B', filePresent: true },
        { id: 'qwen35-9b', name: 'Qwen3.5 9B', filePresent: false },
    ];
    await probeRuntime();
    const options = () => $$('.model-option').map((option) => [option.querySelector('b').firstChild.textContent, option.querySelector('small').textContent, option.classList.contains('selected')]);
    assert.deepEqual(options(), [
        ['Mistral-7B.gguf', '4.0B · llama.cpp', true],
        ['Qwen3.5 4B', "GGUF rilevato · verifica prima dell'avvio", false],
    ]);
    assert.deepEqual($$('.model-option').map((option) => option.querySelector('.model-usecase')?.textContent ?? null),
        [null, 'Versatile · uso generale · Studio, scrittura, spiegazioni, sintesi e documenti semplici.']);

    await runningManaged('qwen35-4b');
    assert.deepEqual(options(), [['Qwen3.5 4B', 'In esecuzione · verificato', true]]);
    assert.equal($('.model-option .recommended').textContent, 'ATTIVO');
    assert.equal($('#modelTrigger').title, 'Scegli il modello locale. Versatile · uso generale: Studio, scrittura, spiegazioni, sintesi e documenti semplici.');

    // Without a switch hook a choice is selected directly; a placeholder is refused.
    selectModel({ id: 'runtime-offline', name: 'Runtime non disponibile', available: false });
    assert.equal(toast(), 'Il runtime locale non ha un modello disponibile');
    selectModel({ id: 'qwen35-9b', name: 'Qwen3.5 9B', meta: 'm', available: true });
    assert.equal(toast(), 'Modello selezionato: Qwen3.5 9B');
    assert.equal(localStorage.getItem('tamsel-chat-selected-model-v1'), 'qwen35-9b');
});

test('activation refusals: outside the shell, and while busy', async () => {
    shell.remove();
    await assert.rejects(activateManagedRuntime(), { message: "Runtime gestito disponibile solo nell'app desktop" });
    shell = installShellChannel(page.window, { commands: core.commands });
    AppState.request = { ...AppState.request, phase: 'error', requestId: 'req-1' };
    await assert.rejects(activateManagedRuntime(), { message: 'Attendi la conclusione della richiesta AI prima di cambiare modello' });
    assert.deepEqual(core.state.calls, []);
});

test('activation and rollback: what is stopped, started and restored, the message and the unverified mark', async (t) => {
    const RESTORED = '. Il modello precedente è stato ripristinato e la chat ricollegata.';
    const NOT_RESTORED = '. Ripristino non confermato: verifica il runtime in Gestisci modelli.';
    const cases = [
        {
            name: 'the model already running and verified: nothing stopped or started',
            previous: 'qwen35-4b', model: 'qwen35-4b',
            calls: ['status', 'wait', 'status'], endpoint: MANAGED_ENDPOINT, unverified: false,
        },
        {
            name: 'from the user-run server: started, verified, switched',
            model: 'qwen35-9b',
            calls: ['status', 'start qwen35-9b', 'wait', 'status'], endpoint: MANAGED_ENDPOINT, unverified: false,
        },
        {
            name: 'switching models: the previous one stopped first',
            previous: 'qwen35-4b', model: 'qwen35-9b',
            calls: ['status', 'stop', 'start qwen35-9b', 'wait', 'status'], endpoint: MANAGED_ENDPOINT, unverified: false,
        },
        {
            name: 'the core is still starting: nothing done, the managed chat marked unverified',
            previous: 'qwen35-4b', model: 'qwen35-9b', coreStatus: 'starting',
            error: 'Motore già in fase di avvio', calls: ['status'], endpoint: MANAGED_ENDPOINT, unverified: true,
        },
        {
            name: 'a first activation that fails before the switch leaves the user-run chat and the mark',
            model: 'qwen35-9b', failures: { ready: ['qwen35-9b'] },
            error: 'Timeout caricamento modello: 503', calls: ['status', 'start qwen35-9b', 'wait', 'stop'], endpoint: USER_ENDPOINT, unverified: false,
        },
        {
            name: 'the new model never ready: stopped, the previous one restarted, verified and reconnected',
            previous: 'qwen35-4b', model: 'qwen35-9b', failures: { ready: ['qwen35-9b'] },
            error: `Timeout caricamento modello: 503${RESTORED}`,
            calls: ['status', 'stop', 'start qwen35-9b', 'wait', 'stop', 'start qwen35-4b', 'wait', 'status', 'status'],
            endpoint: MANAGED_ENDPOINT, unverified: false, activeName: 'Qwen3.5 4B',
        },
        {
            name: 'the previous model cannot be verified again: marked unverified',
            previous: 'qwen35-4b', model: 'qwen35-9b', failures: { ready: ['qwen35-9b', 'qwen35-4b'] },
            error: `Timeout caricamento modello: 503${NOT_RESTORED}`, endpoint: MANAGED_ENDPOINT, unverified: true,
        },
        {
            name: 'the chat does not confirm the new model',
            model: 'qwen35-9b', failures: { serve: ['qwen35-9b'] },
            error: 'La chat non ha confermato il modello gestito', endpoint: USER_ENDPOINT, unverified: false,
        },
        {
            name: 'the previous model will not stop',
            previous: 'qwen35-4b', model: 'qwen35-9b', failures: { stop: true },
            error: 'Arresto del runtime non confermato. Arresto non confermato: controlla Gestisci modelli.',
            calls: ['status', 'stop'], endpoint: MANAGED_ENDPOINT, unverified: true,
        },
        {
            name: 'the new model will not stop after failing',
            model: 'qwen35-9b', failures: { ready: ['qwen35-9b'], stopAfterStart: true },
            error: 'Timeout caricamento modello: 503. Arresto del processo non confermato.', endpoint: USER_ENDPOINT, unverified: false,
        },
    ];
    for (const scenario of cases) {
        await t.test(scenario.name, async () => {
            if (scenario.previous) await runningManaged(scenario.previous);
            Object.assign(core.state.failures, scenario.failures);
            if (scenario.coreStatus) core.state.status = scenario.coreStatus;
            const outcome = await activateManagedRuntime(scenario.model).then(() => null, (error) => error);
            assert.equal(outcome?.message ?? null, scenario.error ?? null);
            if (scenario.calls) assert.deepEqual(core.state.calls, scenario.calls);
            assert.equal(RuntimeConfig.llama.baseUrl, scenario.endpoint);
            const onManaged = scenario.endpoint === MANAGED_ENDPOINT;
            assert.equal(isManagedRuntimeUnverified(), scenario.unverified && onManaged);
            if (scenario.unverified && onManaged) {
                assert.equal($('#selectedModel').textContent, 'Runtime non verificato');
                assert.equal($('#runtimeStatus').textContent, 'NON VERIFICATO');
                await sendMessage('Domanda');
                assert.equal(toast(), 'Runtime non verificato. Riattiva il modello da Gestisci modelli.');
                assert.deepEqual(AppState.conversations, []);
                // Activating the model that runs clears the mark.
                core.state.failures = {};
                core.state.status = 'process_started';
                await activateManagedRuntime(core.state.verifiedModelId ?? 'qwen35-4b');
                assert.equal(isManagedRuntimeUnverified(), false);
            } else if (!scenario.error) {
                assert.equal(AppState.runtime.status, 'ready');
                assert.equal(AppState.activeModel.managedId, scenario.model);
                assert.equal(localStorage.getItem('tamsel-chat-selected-model-v1'), scenario.model);
            } else if (scenario.activeName) {
                assert.equal(AppState.activeModel.name, scenario.activeName);
            }
            assert.equal(AppState.request.phase, 'idle');
        });
        // The file's beforeEach starts each scenario afresh: the user-run server, nothing running.
    }
});
