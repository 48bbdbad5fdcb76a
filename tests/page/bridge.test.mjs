// NativeBridge: the page's tests before each call, the browser answers outside the desktop
// application, the calls that reach the core and what comes back from it.

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { installShellChannel } from './support/shell-channel.mjs';
import {
    createNativeBridge, normalizeOsName, BRIDGE_MESSAGES, KNOWLEDGE_FOLDER_DIALOG_TITLE,
} from '../../ui/native-bridge.js';

const SHA = 'ab'.repeat(32);

let page;
beforeEach(() => {
    page = installPageWindow();
});
afterEach(async () => {
    delete globalThis.navigator;
    await page.restore();
});

function setNavigator(value) {
    Object.defineProperty(globalThis, 'navigator', { configurable: true, writable: true, value });
}

async function rejection(promiseOrCall) {
    try {
        await (typeof promiseOrCall === 'function' ? promiseOrCall() : promiseOrCall);
    } catch (error) {
        return error;
    }
    assert.fail('expected a rejection');
}

test('outside the desktop application every native method fails with its Italian message', async () => {
    const bridge = createNativeBridge();
    const refused = BRIDGE_MESSAGES.loaderRefused;
    const cases = [
        ['openFeedbackPage', [], refused],
        ['openExternalLink', ['https://example.org/'], refused],
        ['getManagedRuntimeStatus', [], refused],
        ['stopManagedRuntime', [], refused],
        ['waitManagedRuntimeReady', [], refused],
        ['getManagedModels', [], refused],
        ['getManagedModelsQuick', [], refused],
        // The model id is tested before the presence of the shell; blanks pass the page's test.
        ['startManagedRuntime', [''], 'ID modello non valido'],
        ['startManagedRuntime', [42], 'ID modello non valido'],
        ['startManagedRuntime', ['qwen35-4b'], refused],
        ['startManagedRuntime', ['   '], refused],
        ['installManagedModel', [undefined], 'ID modello non valido'],
        ['installManagedModel', ['qwen35-9b'], refused],
        ['cancelManagedModel', [''], 'ID modello non valido'],
        ['cancelManagedModel', ['qwen35-9b'], refused],
        ['onModelDownloadProgress', [() => {}], "Eventi download disponibili solo nell'app desktop"],
        ['onModelDownloadProgress', ['no'], "Eventi download disponibili solo nell'app desktop"],
        ['selectKnowledgeFolder', [], BRIDGE_MESSAGES.folderSelectionUnavailable],
        ['verifyKnowledgeOriginalSha', [{ path: '/a', sourceId: 'k', expectedSha256: SHA }],
            'Verifica originale disponibile solo nell’app desktop'],
        ['renderKnowledgePdfPage', [{ path: '/a.pdf', sourceId: 'k', knowledgeDocument: { source: { format: 'pdf', sha256: SHA } } }, 1],
            'Pagina PDF originale non disponibile'],
        ['recoverRegisteredStructuredForKnowledge', ['k', '/a', [], []], BRIDGE_MESSAGES.structuredRecoveryUnavailable],
        ['recoverRegisteredDocxForKnowledge', ['k', '/a'], BRIDGE_MESSAGES.docxRecoveryUnavailable],
        ['readKnowledgeFiles', ['/a'], "Il filesystem Knowledge è disponibile solo nell'app desktop"],
    ];
    assert.equal(bridge.isNative(), false);
    for (const [method, args, message] of cases) {
        const error = await rejection(() => bridge[method](...args));
        assert.ok(error instanceof Error, `${method} rejects with an exception`);
        assert.equal(error.message, message, `${method}(${JSON.stringify(args)})`);
    }
    for (const message of [refused, BRIDGE_MESSAGES.folderSelectionUnavailable,
        BRIDGE_MESSAGES.structuredRecoveryUnavailable, BRIDGE_MESSAGES.docxRecoveryUnavailable]) {
        assert.match(message, /app desktop/);
    }
});

test('only the interface the shell injected counts as the desktop shell', async (t) => {
    const element = () => page.window.document.createElement('div');
    const cases = [
        // Browsers reach an element by its id or name through the window's prototype chain.
        ['an element reached by its id', (window) => {
            Object.defineProperty(Object.getPrototypeOf(window), '__TAMSEL__', { configurable: true, value: element() });
        }, false],
        ['an own element', (window) => { window.__TAMSEL__ = element(); }, false],
        ['an own object without invoke', (window) => { window.__TAMSEL__ = { os: {} }; }, false],
        ['an own object whose invoke is not callable', (window) => { window.__TAMSEL__ = { invoke: 'x' }; }, false],
        ['an own null', (window) => { window.__TAMSEL__ = null; }, false],
        ['the public interface reached by its id', (window) => {
            Object.defineProperty(Object.getPrototypeOf(window), '__TAMSEL_PUBLIC__', { configurable: true, value: { invoke() {} } });
        }, false],
        ['the injected channel', (window) => { installShellChannel(window); }, true],
        ['the public interface', (window) => { window.__TAMSEL_PUBLIC__ = { invoke() {} }; }, true],
    ];
    for (const [name, install, expected] of cases) {
        await t.test(name, async () => {
            const window = page.window;
            install(window);
            try {
                assert.equal(createNativeBridge().isNative(), expected);
                if (!expected) {
                    const error = await rejection(() => createNativeBridge().getManagedModels());
                    assert.equal(error.message, BRIDGE_MESSAGES.loaderRefused);
                }
            } finally {
                for (const name of ['__TAMSEL__', '__TAMSEL_PUBLIC__']) {
                    delete window[name];
                    delete Object.getPrototypeOf(window)[name];
                }
            }
        });
    }
});

test('getOS answers from the browser platform text outside the desktop application', async () => {
    const bridge = createNativeBridge();
    const cases = [
        [{ platform: 'MacIntel' }, 'mac'],
        [{ platform: 'Win32' }, 'win'],
        [{ platform: 'Linux x86_64' }, 'linux'],
        [{ platform: 'FreeBSD amd64' }, 'freebsd amd64'],
        [{ platform: 'DarwinWinMac' }, 'mac'],
        [{ userAgentData: { platform: 'Windows' }, platform: 'MacIntel' }, 'win'],
        [{ platform: '', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' }, 'linux'],
        [{ platform: '', userAgent: '' }, 'unknown'],
    ];
    for (const [navigatorValue, expected] of cases) {
        setNavigator(navigatorValue);
        assert.equal(await bridge.getOS(), expected, JSON.stringify(navigatorValue));
    }
    delete globalThis.navigator;
    assert.equal(await bridge.getOS(), 'unknown', 'no navigator at all');
    assert.equal(normalizeOsName('MAC OS X'), 'mac');
});

test('getSystemInfo in a browser estimates memory only from a device-memory figure', async () => {
    const bridge = createNativeBridge();
    setNavigator({ platform: 'MacIntel', deviceMemory: 8, hardwareConcurrency: 10, userAgentData: { architecture: 'arm' } });
    assert.deepEqual(await bridge.getSystemInfo(), {
        os: 'mac',
        osVersion: null,
        architecture: 'arm',
        totalMemory: 8 * 1024 ** 3,
        availableMemory: null,
        cpuModel: null,
        cpuCount: 10,
        memoryEstimated: true,
    });
    setNavigator({ platform: 'Linux', hardwareConcurrency: Number.NaN });
    const info = await bridge.getSystemInfo();
    assert.equal(info.totalMemory, null);
    assert.equal(info.memoryEstimated, false);
    assert.equal(info.cpuCount, null);
    assert.equal(info.architecture, 'unknown');
    assert.deepEqual(Object.keys(info),
        ['os', 'osVersion', 'architecture', 'totalMemory', 'availableMemory', 'cpuModel', 'cpuCount', 'memoryEstimated']);
});

test('in the shell each method calls its command with the arguments unchanged', async () => {
    const answers = {
        open_feedback_page: null,
        open_external_link: null,
        get_managed_runtime_status: { status: 'stopped' },
        start_managed_runtime: { status: 'process_started' },
        stop_managed_runtime: { status: 'stopped' },
        wait_managed_runtime_ready: { status: 'ready' },
        get_managed_models: [{ id: 'qwen35-4b' }],
        get_managed_models_quick: 'not even a list',
        install_managed_model: null,
        cancel_managed_model: false,
        render_knowledge_pdf_page: { image: 'data:image/png;base64,' },
    };
    const commands = Object.fromEntries(Object.entries(answers).map(([name, value]) => [name, () => value]));
    const shell = installShellChannel(page.window, { commands });
    const bridge = createNativeBridge();
    const pdfDocument = { path: '/k/a.pdf', sourceId: 'k-1', knowledgeDocument: { source: { format: 'pdf', sha256: SHA.toUpperCase() } } };
    const cases = [
        ['openFeedbackPage', [], 'open_feedback_page', {}],
        ['openExternalLink', [' https://example.org '], 'open_external_link', { url: ' https://example.org ' }],
        ['getManagedRuntimeStatus', [], 'get_managed_runtime_status', {}],
        ['startManagedRuntime', ['  '], 'start_managed_runtime', { modelId: '  ' }],
        ['stopManagedRuntime', [], 'stop_managed_runtime', {}],
        ['waitManagedRuntimeReady', [], 'wait_managed_runtime_ready', {}],
        ['getManagedModels', [], 'get_managed_models', {}],
        ['getManagedModelsQuick', [], 'get_managed_models_quick', {}],
        ['installManagedModel', ['qwen35-9b'], 'install_managed_model', { modelId: 'qwen35-9b' }],
        ['cancelManagedModel', ['qwen35-9b'], 'cancel_managed_model', { modelId: 'qwen35-9b' }],
        ['renderKnowledgePdfPage', [pdfDocument, 1000], 'render_knowledge_pdf_page',
            { path: '/k/a.pdf', sourceId: 'k-1', expectedSha256: SHA.toUpperCase(), page: 1000 }],
    ];
    assert.equal(bridge.isNative(), true);
    for (const [method, args, command, expectedArgs] of cases) {
        shell.calls.length = 0;
        const value = await bridge[method](...args);
        assert.deepEqual(shell.calls, [{ command, args: expectedArgs }], method);
        // Answers that the page does not test pass through unchanged.
        assert.deepEqual(value, answers[command], method);
    }
});

test('a command that fails in the core rejects with the core message string itself', async () => {
    installShellChannel(page.window, {
        commands: {
            cancel_managed_model: () => {
                throw 'Modello non presente nel catalogo';
            },
        },
    });
    const error = await rejection(() => createNativeBridge().cancelManagedModel('nessuno'));
    assert.equal(error, 'Modello non presente nel catalogo');
});

test('the shell interfaces load once for concurrent callers, and a failed load stays failed', async () => {
    installShellChannel(page.window, { commands: { get_managed_models: () => [] } });
    let loads = 0;
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    const shared = createNativeBridge({
        loadModules: async () => {
            loads += 1;
            await gate;
            return { invoke: (command) => Promise.resolve(command), platform: () => 'macos' };
        },
    });
    const pending = [shared.getManagedModels(), shared.getOS(), shared.getManagedModelsQuick()];
    release();
    assert.deepEqual(await Promise.all(pending), ['get_managed_models', 'mac', 'get_managed_models_quick']);
    assert.equal(loads, 1);

    let failedLoads = 0;
    const loadError = new Error('Modulo della shell non caricato');
    const broken = createNativeBridge({
        loadModules: async () => {
            failedLoads += 1;
            throw loadError;
        },
    });
    for (const call of [() => broken.getOS(), () => broken.getManagedModels(), () => broken.selectKnowledgeFolder()]) {
        assert.equal(await rejection(call), loadError);
    }
    assert.equal(failedLoads, 1, 'no second attempt');
});

test('an injected channel without its OS facts fails the load of the real interface modules', async () => {
    installShellChannel(page.window, { os: null, commands: { get_managed_models: () => [] } });
    const bridge = createNativeBridge();
    const first = await rejection(() => bridge.getOS());
    assert.match(first.message, /Informazioni di sistema della shell non disponibili/);
    assert.equal(await rejection(() => bridge.getManagedModels()), first);
});

test('getSystemInfo in the shell joins the hardware facts and the OS facts', async () => {
    const shell = installShellChannel(page.window, {
        commands: {
            get_system_diagnostics: () => ({ totalMemory: 17179869184, availableMemory: 4e9, cpuModel: 'Intel Xeon', cpuCount: 8 }),
        },
    });
    const bridge = createNativeBridge();
    assert.deepEqual(await bridge.getSystemInfo(), {
        os: 'linux',
        osVersion: '6.1.0',
        architecture: 'x86_64',
        totalMemory: 17179869184,
        availableMemory: 4e9,
        cpuModel: 'Intel Xeon',
        cpuCount: 8,
        memoryEstimated: false,
    });

    // A failed diagnostics command gives a console warning and null hardware fields.
    shell.channel.invoke = () => Promise.reject('Diagnostica non disponibile');
    const warnings = [];
    const originalWarn = console.warn;
    console.warn = (...args) => warnings.push(args);
    try {
        const info = await bridge.getSystemInfo();
        assert.deepEqual(
            [info.totalMemory, info.availableMemory, info.cpuModel, info.cpuCount, info.os, info.memoryEstimated],
            [null, null, null, null, 'linux', false],
        );
    } finally {
        console.warn = originalWarn;
    }
    assert.deepEqual(warnings, [['Diagnostica hardware nativa non disponibile:', 'Diagnostica non disponibile']]);

    // Hardware fields of the wrong type are left out.
    shell.channel.invoke = () => Promise.resolve({ totalMemory: '16', cpuModel: 7, cpuCount: Infinity, availableMemory: null });
    const odd = await bridge.getSystemInfo();
    assert.deepEqual([odd.totalMemory, odd.cpuModel, odd.cpuCount, odd.availableMemory], [null, null, null, null]);
});

test('the folder dialog asks for one folder with the recursive flag; a cancel gives null', async () => {
    const chosen = ['/home/anna/Contratti', null];
    const shell = installShellChannel(page.window, { commands: { 'plugin:dialog|open': () => chosen.shift() } });
    const bridge = createNativeBridge();
    assert.equal(await bridge.selectKnowledgeFolder(), '/home/anna/Contratti');
    assert.equal(await bridge.selectKnowledgeFolder({ recursive: false }), null);
    assert.deepEqual(shell.calls.map((call) => call.args), [
        { directory: true, recursive: true, title: KNOWLEDGE_FOLDER_DIALOG_TITLE },
        { directory: true, recursive: false, title: KNOWLEDGE_FOLDER_DIALOG_TITLE },
    ]);
});

test('knowledge arguments are tested before any call', async () => {
    const shell = installShellChannel(page.window, {
        commands: {
            verify_knowledge_original_sha: () => true,
            recover_registered_docx_for_knowledge: () => [],
            recover_registered_structured_for_knowledge: () => [],
        },
    });
    const bridge = createNativeBridge();
    const refusals = [
        [() => bridge.recoverRegisteredDocxForKnowledge('x'.repeat(257), '/k'), 'ID fonte Knowledge non valido'],
        [() => bridge.recoverRegisteredDocxForKnowledge('   ', '/k'), 'ID fonte Knowledge non valido'],
        [() => bridge.recoverRegisteredDocxForKnowledge(7, '/k'), 'ID fonte Knowledge non valido'],
        [() => bridge.recoverRegisteredDocxForKnowledge('k', ' '), 'Percorso cartella Knowledge non valido'],
        [() => bridge.recoverRegisteredStructuredForKnowledge('x'.repeat(257), '/k', [], []), 'Richiesta recupero strutturato non valida'],
        [() => bridge.recoverRegisteredStructuredForKnowledge('k', '', [], []), 'Richiesta recupero strutturato non valida'],
        [() => bridge.recoverRegisteredStructuredForKnowledge('k', '/k', null, []), 'Richiesta recupero strutturato non valida'],
        [() => bridge.verifyKnowledgeOriginalSha({ path: '/k/a', sourceId: 'k', expectedSha256: SHA.slice(1) }), 'Metadati dell’originale non validi'],
        [() => bridge.verifyKnowledgeOriginalSha({ path: '', sourceId: 'k', expectedSha256: SHA }), 'Metadati dell’originale non validi'],
        [() => bridge.verifyKnowledgeOriginalSha(null), 'Metadati dell’originale non validi'],
    ];
    const pdf = (page, source = { format: 'pdf', sha256: SHA }) => () => bridge.renderKnowledgePdfPage(
        { path: '/k/a.pdf', sourceId: 'k', knowledgeDocument: { source } }, page);
    refusals.push(
        ...[0, 1001, 2.5, '3'].map((pageNumber) => [pdf(pageNumber), 'Pagina PDF originale non disponibile']),
        [pdf(1, { format: 'xlsx', sha256: SHA }), 'Pagina PDF originale non disponibile'],
        [pdf(1, { format: 'pdf', sha256: 'xyz' }), 'Pagina PDF originale non disponibile'],
    );
    for (const [call, message] of refusals) assert.equal((await rejection(call)).message, message);
    assert.deepEqual(shell.calls, [], 'nothing reached the core');

    // 256 UTF-16 code units pass, and so does an upper-case digest; the caller's object goes as it is.
    const longId = 'é'.repeat(256);
    assert.deepEqual(await bridge.recoverRegisteredDocxForKnowledge(longId, '/k'), []);
    const request = { path: '/k/a.docx', sourceId: 'k', expectedSha256: SHA.toUpperCase() };
    assert.equal(await bridge.verifyKnowledgeOriginalSha(request), true);
    assert.equal(shell.calls.at(-1).args, request);
});

test('answers of the wrong shape are refused where the page tests them', async () => {
    const good = {
        schemaVersion: 1, documentId: 'doc-1', sourceId: 'k', originalPath: '/k/a.docx', cachedTextPath: '/c/a.txt',
        originalSha256: SHA, text: 'Testo', cacheError: null, originalStatus: 'present',
    };
    const missingCache = { ...good, documentId: 'doc-2', text: null, cacheError: 'Cache assente', originalStatus: 'missing' };
    const answers = [];
    installShellChannel(page.window, {
        commands: {
            recover_registered_docx_for_knowledge: () => answers.shift(),
            recover_registered_structured_for_knowledge: () => answers.shift(),
            verify_knowledge_original_sha: () => answers.shift(),
        },
    });
    const bridge = createNativeBridge();
    const docx = () => bridge.recoverRegisteredDocxForKnowledge('k', '/k');
    const cases = [
        [[good, missingCache], docx, null],
        [{ records: [] }, docx, 'Risposta recupero DOCX non valida'],
        [[good, { ...good, text: '   ' }], docx, 'Record recupero DOCX incoerente'],
        [[{ ...good, sourceId: 'k-altra' }], docx, 'Record recupero DOCX incoerente'],
        [[{ ...good, cacheError: 'errore' }], docx, 'Record recupero DOCX incoerente'],
        [[{ ...good, originalStatus: 'gone' }], docx, 'Record recupero DOCX incoerente'],
        [[{ ...good, cachedTextPath: '' }], docx, 'Record recupero DOCX incoerente'],
        [[{ ...missingCache, cacheError: ' ' }], docx, 'Record recupero DOCX incoerente'],
        [null, () => bridge.recoverRegisteredStructuredForKnowledge('k', '/k', [], []), 'Risposta recupero strutturato non valida'],
        ['true', () => bridge.verifyKnowledgeOriginalSha({ path: '/k/a', sourceId: 'k', expectedSha256: SHA }),
            'Risposta verifica originale non valida'],
    ];
    for (const [answer, call, message] of cases) {
        answers.push(answer);
        if (message === null) assert.deepEqual(await call(), answer);
        else assert.equal((await rejection(call)).message, message, JSON.stringify(answer));
    }
});

test('download progress reaches the callback as the payload alone until unsubscribed', async () => {
    const shell = installShellChannel(page.window);
    const bridge = createNativeBridge();
    const typeError = await rejection(() => bridge.onModelDownloadProgress('callback'));
    assert.ok(typeError instanceof TypeError);
    assert.equal(typeError.message, 'Callback non valida');

    const received = [];
    const unsubscribe = await bridge.onModelDownloadProgress((payload) => received.push(payload));
    const progress = { modelId: 'qwen35-4b', phase: 'downloading', downloadedBytes: 10, totalBytes: 100 };
    shell.emit('model-download-progress', progress);
    shell.emit('another-event', { phase: 'installed' });
    assert.deepEqual(received, [progress]);
    await unsubscribe();
    assert.equal(shell.listenerCount('model-download-progress'), 0);
    shell.emit('model-download-progress', { ...progress, phase: 'installed' });
    assert.equal(received.length, 1);
});
