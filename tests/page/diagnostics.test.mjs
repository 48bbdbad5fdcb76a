import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { skeletonBodyHtml } from './support/page-skeleton.mjs';
import { createAppState } from '../../ui/state.js';
import {
    createDiagnosticsCollector,
    refreshDiagnosticsReport,
    copyDiagnosticsReport,
    formatGiB,
    formatMs,
    formatTokenRate,
    lastPathComponent,
    inferQuantization,
    scrubErrorMessage,
} from '../../ui/diagnostics.js';

const GIB = 1024 ** 3;

test('local paths are masked, web addresses and glued paths survive', () => {
    const cases = [
        ['Errore: ENOENT /Users/utente/Documenti/relazione.docx', 'Errore: ENOENT [path]'],
        ["impossibile leggere 'C:\\Dati\\a.txt'", "impossibile leggere '[path]'"],
        ['apertura file:///Users/utente/a.pdf fallita', 'apertura [path] fallita'],
        ['apertura FILE:///C:/Dati/a.pdf fallita', 'apertura [path] fallita'],
        ['(/tmp/x)', '([path])'],
        ['[/tmp/x] e {/var/y}', '[[path]] e {[path]}'],
        ['"/home/a b"', '"[path] b"'],
        ['Server non raggiungibile: http://127.0.0.1:8080/health', 'Server non raggiungibile: http://127.0.0.1:8080/health'],
        ['HTTP 404 /v1/models', 'HTTP 404 [path]'],
        ['//rete/condivisa', '//rete/condivisa'],
        ['cartella=/Users/utente', 'cartella=/Users/utente'],
        ['condivisione \\\\server\\cartella\\file.txt persa', 'condivisione [path] persa'],
        ['unità d:\\x e xd:\\y', 'unità [path] e xd:\\y'],
        ['/', '/'],
        ['', 'Errore runtime'],
        [null, 'Errore runtime'],
        [undefined, 'Errore runtime'],
        [404, '404'],
    ];
    for (const [input, expected] of cases) assert.equal(scrubErrorMessage(input), expected, JSON.stringify(input));
});

test('messages are cut to 240 code units after masking', () => {
    const long = 'x'.repeat(300);
    assert.equal(scrubErrorMessage(long), 'x'.repeat(240));
    assert.equal(scrubErrorMessage(`${'x'.repeat(239)}🙂 fine`), 'x'.repeat(239), 'never half a character');
    const nearEnd = `${'y'.repeat(230)} /Users/utente/una/cartella/molto/lunga/file.txt`;
    assert.equal(scrubErrorMessage(nearEnd), `${'y'.repeat(230)} [path]`);
    assert.equal(scrubErrorMessage(`${'z'.repeat(236)} /abcdef`), `${'z'.repeat(236)} [pa`);
});

test('formatting of sizes, times, rates and paths', () => {
    const cases = [
        [formatGiB, 8 * GIB, '8.00 GiB'],
        [formatGiB, 16 * GIB, '16.0 GiB'],
        [formatGiB, 10 * GIB - 1, '10.00 GiB'],
        [formatGiB, 10 * GIB, '10.0 GiB'],
        [formatGiB, 0, 'n/a'],
        [formatGiB, -1, 'n/a'],
        [formatGiB, null, 'n/a'],
        [formatGiB, '8589934592', 'n/a'],
        [formatGiB, Infinity, 'n/a'],
        [formatMs, 842.4, '842 ms'],
        [formatMs, 841.5, '842 ms'],
        [formatMs, 0, '0 ms'],
        [formatMs, null, 'n/a'],
        [formatMs, Number.NaN, 'n/a'],
        [formatTokenRate, 23.5, '23.50 tok/s'],
        [formatTokenRate, undefined, 'n/a'],
        [lastPathComponent, '/models/Qwen3-4B-Instruct-2507-Q4_K_M.gguf', 'Qwen3-4B-Instruct-2507-Q4_K_M.gguf'],
        [lastPathComponent, 'C:\\modelli\\a.gguf\\', 'a.gguf'],
        [lastPathComponent, '//', '//'],
        [lastPathComponent, '', 'n/a'],
        [lastPathComponent, undefined, 'n/a'],
        [inferQuantization, 'qwen3-4b-instruct-2507-q4_k_m.gguf', 'Q4_K_M (inferred)'],
        [inferQuantization, 'Modello-IQ4_XS.gguf', 'IQ4_XS (inferred)'],
        [inferQuantization, 'modello_Q4_K_M', 'unknown'],
        [inferQuantization, 'modelloQ4_K_M', 'unknown'],
        [inferQuantization, 'modello-Q4.gguf', 'unknown'],
        [inferQuantization, 'tamsel-knowledge-1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed', 'unknown'],
        [inferQuantization, 'n/a', 'unknown'],
    ];
    for (const [format, input, expected] of cases) assert.equal(format(input), expected, `${format.name}(${input})`);
});

const LINUX_INFO = Object.freeze({
    os: 'linux', osVersion: '12', architecture: 'x86_64', totalMemory: 16 * GIB, availableMemory: 8 * GIB,
    memoryEstimated: false, cpuModel: 'AMD EPYC 7B13', cpuCount: 8,
});

function collectorFor({ info = LINUX_INFO, state = createAppState(), time = Date.UTC(2026, 9, 12, 9, 15, 30, 123) } = {}) {
    const clock = { time };
    const collector = createDiagnosticsCollector({
        getSystemInfo: async () => (typeof info === 'function' ? info() : info),
        state,
        now: () => clock.time,
    });
    return { collector, state, clock };
}

async function reportText(collector) {
    return collector.toText(await collector.collect());
}

test('right after start the report has 24 lines and no measurements', async () => {
    const { collector } = collectorFor();
    const text = await reportText(collector);
    const lines = text.split('\n');
    assert.equal(lines.length, 24);
    assert.equal(text.endsWith('\n'), false);
    assert.deepEqual(lines, [
        'Tamsel 0.9.9-beta.5 BETA',
        'OS: linux 12',
        'Architettura: x86_64',
        'RAM totale: 16.0 GiB',
        'RAM disponibile: 8.00 GiB',
        'CPU: AMD EPYC 7B13 · 8 logical CPU',
        'Runtime: unknown',
        'Endpoint: n/a',
        'Stato runtime: unknown',
        'Modello: Qwen3 4B Instruct 2507',
        'Dimensione modello: n/a',
        'Quantizzazione: unknown',
        'Context window configurata: 4096',
        'Ultimo TTFT: n/a',
        'Durata ultima generazione: n/a',
        'Token generati: n/a',
        'Velocità: n/a',
        'Token prompt (ultimo segmento): n/a',
        'Max token richiesti per segmento: n/a',
        'Segmenti generati: n/a',
        'Finish reason: n/a',
        'Esito risposta: n/a',
        'Errori runtime recenti:',
        'nessuno',
    ]);
});

test('the last request and the runtime model appear in the report', async () => {
    const state = createAppState();
    state.runtime = {
        mode: 'llama', status: 'ready', endpoint: 'http://127.0.0.1:8080',
        model: { name: '', id: '/models/Qwen3-4B-Instruct-2507-Q4_K_M.gguf', sizeBytes: 2.5 * GIB },
    };
    const { collector } = collectorFor({ state });
    collector.recordGeneration({
        startedAt: 1000, firstTokenAt: 1842, completedAt: 5000.4, generatedTokens: 1500, tokensPerSecond: 23.5,
        promptTokens: 312, finishReason: 'stop', segments: 3, requestedMaxTokens: 1024, completionStatus: 'complete',
    });
    const lines = (await reportText(collector)).split('\n');
    assert.deepEqual(lines.slice(6, 22), [
        'Runtime: llama',
        'Endpoint: http://127.0.0.1:8080',
        'Stato runtime: ready',
        'Modello: Qwen3-4B-Instruct-2507-Q4_K_M.gguf',
        'Dimensione modello: 2.50 GiB',
        'Quantizzazione: Q4_K_M (inferred)',
        'Context window configurata: 4096',
        'Ultimo TTFT: 842 ms',
        'Durata ultima generazione: 4000 ms',
        'Token generati: 1500',
        'Velocità: 23.50 tok/s',
        'Token prompt (ultimo segmento): 312',
        'Max token richiesti per segmento: 1024',
        'Segmenti generati: 3',
        'Finish reason: stop',
        'Esito risposta: complete',
    ]);
});

test('every request overwrites the measurements, nulls included', async () => {
    const { collector } = collectorFor();
    collector.recordGeneration({ startedAt: 0, firstTokenAt: 10, completedAt: 20, generatedTokens: 5, segments: 1, finishReason: 'stop' });
    collector.recordGeneration({
        startedAt: 100, firstTokenAt: null, completedAt: 150, generatedTokens: '7', tokensPerSecond: Number.NaN,
        segments: 2.5, finishReason: 42, completionStatus: 'cancelled',
    });
    assert.deepEqual(collector.snapshot().metrics, {
        ttftMs: null, durationMs: 50, generatedTokens: null, tokensPerSecond: null, promptTokens: null,
        finishReason: null, segments: null, requestedMaxTokens: null, completionStatus: 'cancelled',
    });
});

test('the five newest runtime errors are kept, newest first', async () => {
    const { collector, clock } = collectorFor();
    for (let n = 1; n <= 6; n += 1) {
        clock.time += 1000;
        collector.recordRuntimeError(new Error(`errore ${n}`));
    }
    const lines = (await reportText(collector)).split('\n');
    assert.equal(lines.length, 28);
    assert.deepEqual(lines.slice(23).map((line) => line.split(' · ').at(-1)), ['errore 6', 'errore 5', 'errore 4', 'errore 3', 'errore 2']);
    assert.equal(lines[23], '2026-10-12T09:15:36.123Z · RUNTIME_ERROR · errore 6');
});

test('error records: code, HTTP status and message from any value', async () => {
    const { collector } = collectorFor();
    const runtimeError = Object.assign(new Error('Modello in caricamento: /opt/modelli/a.gguf'), {
        name: 'RuntimeError', code: 'RUNTIME_LOADING', httpStatus: 503,
    });
    const cases = [
        [runtimeError, 'RUNTIME_LOADING', 503, 'Modello in caricamento: [path]'],
        [Object.assign(new Error('vuoto'), { code: 42, httpStatus: 0 }), 'RUNTIME_ERROR', 0, 'vuoto'],
        [{ message: '', code: 'X', httpStatus: '500' }, 'X', null, '[object Object]'],
        ['Server non raggiungibile', 'RUNTIME_ERROR', null, 'Server non raggiungibile'],
        [undefined, 'RUNTIME_ERROR', null, 'Errore runtime'],
        [null, 'RUNTIME_ERROR', null, 'Errore runtime'],
        [Object.create(null), 'RUNTIME_ERROR', null, 'Errore runtime'],
    ];
    for (const [value, code, httpStatus, message] of cases) {
        collector.recordRuntimeError(value);
        const [entry] = collector.snapshot().errors;
        assert.deepEqual({ code: entry.code, httpStatus: entry.httpStatus, message: entry.message }, { code, httpStatus, message });
        assert.match(entry.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    }
    const fresh = collectorFor().collector;
    fresh.recordRuntimeError(cases[0][0]);
    fresh.recordRuntimeError(cases[1][0]);
    const text = await reportText(fresh);
    assert.match(text, / · RUNTIME_LOADING · HTTP 503 · Modello in caricamento: \[path\]$/m);
    assert.match(text, / · RUNTIME_ERROR · vuoto$/m, 'an HTTP status of 0 is not shown');
});

test('computer lines: missing version, count and memory estimate', async () => {
    const cases = [
        [{ osVersion: null, cpuCount: 0 }, ['OS: linux', 'CPU: AMD EPYC 7B13']],
        [{ osVersion: '', cpuCount: null, cpuModel: null }, ['OS: linux', 'CPU: n/a']],
        [{ cpuCount: 1 }, ['OS: linux 12', 'CPU: AMD EPYC 7B13 · 1 logical CPU']],
        [{ totalMemory: null, availableMemory: null, cpuModel: null, cpuCount: null },
            ['RAM totale: n/a', 'RAM disponibile: n/a', 'CPU: n/a']],
        [{ os: 'mac', osVersion: null, architecture: 'unknown', totalMemory: 8 * GIB, availableMemory: null, memoryEstimated: true, cpuModel: null, cpuCount: 4 },
            ['OS: mac', 'Architettura: unknown', 'RAM totale: 8.00 GiB (stima browser)', 'RAM disponibile: n/a', 'CPU: n/a · 4 logical CPU']],
        [{ architecture: '' }, ['Architettura: unknown']],
    ];
    for (const [changes, expected] of cases) {
        const { collector } = collectorFor({ info: { ...LINUX_INFO, ...changes } });
        const lines = (await reportText(collector)).split('\n');
        for (const line of expected) assert.ok(lines.includes(line), `${JSON.stringify(changes)}: ${line}\n${lines.join('\n')}`);
    }
});

test('the model name: runtime name, runtime id, then the active model', async () => {
    const cases = [
        [{ name: 'Nome', id: 'id' }, { name: 'Attivo' }, 'Nome'],
        [{ name: '', id: 'C:\\m\\x-Q5_K_S.gguf' }, { name: 'Attivo' }, 'x-Q5_K_S.gguf'],
        [null, { name: 'Runtime non disponibile' }, 'Runtime non disponibile'],
        [null, { name: '' }, 'n/a'],
        [{ name: 'tamsel-knowledge-1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed', id: 'x' }, null, 'tamsel-knowledge-1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed'],
    ];
    for (const [model, activeModel, expected] of cases) {
        const state = createAppState();
        state.runtime = { ...state.runtime, model };
        state.activeModel = activeModel;
        const { collector } = collectorFor({ state });
        const report = await collector.collect();
        assert.equal(report.model, expected);
    }
    const state = createAppState();
    state.activeModel = { name: '' };
    const report = await collectorFor({ state }).collector.collect();
    assert.equal(report.quantization, 'unknown');
});

test('the report reflects the state when the system facts arrive', async () => {
    const state = createAppState();
    let release;
    const { collector } = collectorFor({ state, info: () => new Promise((resolve) => { release = () => resolve(LINUX_INFO); }) });
    const pending = collector.collect();
    state.runtime = { ...state.runtime, status: 'offline' };
    collector.recordRuntimeError(new Error('tardivo'));
    release();
    const report = await pending;
    assert.equal(report.runtimeStatus, 'offline');
    assert.equal(report.recentRuntimeErrors.length, 1);
    report.recentRuntimeErrors[0].message = 'modificato';
    assert.equal(collector.snapshot().errors[0].message, 'tardivo', 'the report holds copies');
});

// --- The settings dialog's area and buttons -------------------------------------------

let page;
let savedNavigator;
beforeEach(() => {
    page = installPageWindow({ html: skeletonBodyHtml() });
    savedNavigator = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
});
afterEach(async () => {
    if (savedNavigator) Object.defineProperty(globalThis, 'navigator', savedNavigator);
    else delete globalThis.navigator;
    await page.restore();
});

function setClipboard(clipboard) {
    Object.defineProperty(globalThis, 'navigator', { configurable: true, writable: true, value: clipboard ? { clipboard } : {} });
}

const area = () => document.querySelector('#betaDiagnosticsText');
const toastText = () => document.querySelector('#toast').textContent;

test('the area shows the collection under way, then the report', async () => {
    const { collector } = collectorFor();
    assert.equal(area().textContent, 'Diagnostica non ancora raccolta.');
    const pending = refreshDiagnosticsReport(collector);
    assert.equal(area().textContent, 'Raccolta diagnostica…');
    const text = await pending;
    assert.equal(area().textContent, text);
    assert.ok(text.startsWith('Tamsel 0.9.9-beta.5 BETA\nOS: linux 12'));
});

test('a collection that fails leaves "Diagnostica non disponibile." and copies nothing', async (t) => {
    const error = t.mock.method(console, 'error', () => {});
    const written = [];
    setClipboard({ writeText: async (text) => { written.push(text); } });
    const { collector } = collectorFor({ info: () => Promise.reject(new Error('interfacce non caricate')) });
    assert.equal(await refreshDiagnosticsReport(collector), '');
    assert.equal(area().textContent, 'Diagnostica non disponibile.');
    assert.equal(error.mock.calls[0].arguments[0], 'Errore diagnostica:');
    await copyDiagnosticsReport(collector);
    assert.equal(toastText(), 'Diagnostica non disponibile');
    assert.deepEqual(written, []);
});

test('copying puts this collection\'s text on the clipboard, then says so', async () => {
    const written = [];
    setClipboard({ writeText: async (text) => { written.push(text); } });
    const { collector, clock } = collectorFor();
    collector.recordRuntimeError(new Error('primo'));
    await refreshDiagnosticsReport(collector);
    clock.time += 1;
    collector.recordRuntimeError(new Error('secondo'));
    await copyDiagnosticsReport(collector);
    assert.equal(written.length, 1);
    assert.match(written[0], /secondo/);
    assert.equal(written[0], area().textContent);
    assert.equal(toastText(), 'Diagnostica copiata');
});

test('a clipboard that refuses gives the failure toast, the report stays visible', async (t) => {
    const error = t.mock.method(console, 'error', () => {});
    setClipboard({ writeText: () => Promise.reject(new Error('NotAllowedError')) });
    const { collector } = collectorFor();
    await copyDiagnosticsReport(collector);
    assert.equal(toastText(), 'Impossibile copiare la diagnostica');
    assert.equal(error.mock.calls.at(-1).arguments[0], 'Errore copia diagnostica:');
    assert.ok(area().textContent.startsWith('Tamsel '));
});

test('the fallback copy counts only when the copy command reports success', async (t) => {
    t.mock.method(console, 'error', () => {});
    setClipboard(null);
    const { collector } = collectorFor();
    const copied = [];
    for (const result of [true, false]) {
        document.execCommand = (command) => {
            const selected = document.querySelector('textarea[readonly]');
            copied.push([command, selected?.value.startsWith('Tamsel '), selected?.style.position, selected?.style.opacity]);
            return result;
        };
        await copyDiagnosticsReport(collector);
        assert.equal(toastText(), result ? 'Diagnostica copiata' : 'Impossibile copiare la diagnostica');
        assert.equal(document.querySelector('textarea[readonly]'), null, 'the helper area is removed');
    }
    assert.deepEqual(copied, [['copy', true, 'fixed', '0'], ['copy', true, 'fixed', '0']]);

    delete document.execCommand;
    await copyDiagnosticsReport(collector);
    assert.equal(toastText(), 'Impossibile copiare la diagnostica', 'no copy command at all');
});

test('without the area nothing is collected and copying reports it', async () => {
    area().remove();
    let asked = 0;
    const collector = createDiagnosticsCollector({ getSystemInfo: async () => { asked += 1; return LINUX_INFO; } });
    assert.equal(await refreshDiagnosticsReport(collector), '');
    await copyDiagnosticsReport(collector);
    assert.equal(asked, 0);
    assert.equal(toastText(), 'Diagnostica non disponibile');
});
