// Beta diagnostics: the last request's measurements and the newest runtime errors, kept in
// memory only, and a plain-text report of the computer, the model runtime and those records
// that a tester pastes into a problem report. Nothing here is stored, sent or written to disk.

import { AppState, APP_VERSION, APP_CHANNEL } from './state.js';
import { NativeBridge } from './native-bridge.js';
import { selectOne } from './helpers/dom.js';
import { showToast } from './helpers/toast.js';
import { leadingText } from './helpers/text.js';

/** Errors kept for the report, newest first. */
export const MAX_RUNTIME_ERRORS = 5;
/** UTF-16 code units kept of each error message, after masking. */
export const MAX_ERROR_MESSAGE_LENGTH = 240;
/** The context window configured for the model-server client (not asked of the server). */
export const CONFIGURED_CONTEXT_WINDOW = 4096;

const GIB = 1024 ** 3;
const SEPARATOR = ' · ';

function finiteOrNull(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function textOrNull(value) {
    return typeof value === 'string' ? value : null;
}

function isNonEmptyText(value) {
    return typeof value === 'string' && value !== '';
}

/** Bytes as GiB: two decimals below 10, one from 10 on; "n/a" unless a finite number above 0. */
export function formatGiB(bytes) {
    if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return 'n/a';
    const gib = bytes / GIB;
    return `${gib.toFixed(gib < 10 ? 2 : 1)} GiB`;
}

/** Milliseconds to the nearest whole number; "n/a" unless a finite number. */
export function formatMs(ms) {
    if (typeof ms !== 'number' || !Number.isFinite(ms)) return 'n/a';
    return `${Math.round(ms)} ms`;
}

/** Tokens per second with two decimals; "n/a" unless a finite number. */
export function formatTokenRate(rate) {
    if (typeof rate !== 'number' || !Number.isFinite(rate)) return 'n/a';
    return `${rate.toFixed(2)} tok/s`;
}

/** The last non-empty piece of a path split at "/" and "\"; the text itself or "n/a" without one. */
export function lastPathComponent(text) {
    const value = text === undefined || text === null ? '' : String(text);
    const pieces = value.split(/[/\\]/).filter((piece) => piece !== '');
    if (pieces.length > 0) return pieces[pieces.length - 1];
    return value !== '' ? value : 'n/a';
}

const QUANTIZATION_PATTERN = /\b(I?Q\d(?:_[A-Za-z0-9]+)+)\b/i;

/** The quantization named in a model's file name ("Q4_K_M (inferred)"), else "unknown". */
export function inferQuantization(name) {
    const match = QUANTIZATION_PATTERN.exec(String(name ?? ''));
    return match ? `${match[1].toUpperCase()} (inferred)` : 'unknown';
}

// Characters that end a path: white space, quotes and angle brackets.
const PATH_CHARS = `[^\\s"'<>]+`;
const MASKS = [
    new RegExp(`file:///${PATH_CHARS}`, 'gi'),
    new RegExp(`\\b[A-Za-z]:\\\\${PATH_CHARS}`, 'g'),
    new RegExp(`\\\\\\\\[^\\\\\\s"'<>]+\\\\${PATH_CHARS}`, 'g'),
    // A POSIX path starts a word (or follows an opening quote or bracket); "//" and a slash
    // glued to a word, a digit, ":" or "=" (web addresses, options) are left alone.
    /(?<=^|[\s"'([{])\/(?!\/)[^\s"'<>)}\]]+/g,
];

/** The text form of any value; one without a text form (no `toString`) counts as empty. */
function textOf(value) {
    if (value === undefined || value === null) return '';
    try {
        return String(value);
    } catch {
        return '';
    }
}

/** The message with local paths replaced by "[path]", cut to 240 code units (never half a character). Best effort. */
export function scrubErrorMessage(value) {
    let text = textOf(value);
    if (text === '') text = 'Errore runtime';
    for (const mask of MASKS) text = text.replace(mask, '[path]');
    return leadingText(text, MAX_ERROR_MESSAGE_LENGTH);
}

function emptyMetrics() {
    return {
        ttftMs: null,
        durationMs: null,
        generatedTokens: null,
        tokensPerSecond: null,
        promptTokens: null,
        finishReason: null,
        segments: null,
        requestedMaxTokens: null,
        completionStatus: null,
    };
}

function elapsed(from, to) {
    return finiteOrNull(from) !== null && finiteOrNull(to) !== null ? to - from : null;
}

function reportModelName(state) {
    const candidates = [state.runtime?.model?.name, state.runtime?.model?.id, state.activeModel?.name];
    return lastPathComponent(candidates.find(isNonEmptyText));
}

function orNA(value) {
    return value === null || value === undefined ? 'n/a' : String(value);
}

function errorLine(entry) {
    const http = typeof entry.httpStatus === 'number' && entry.httpStatus !== 0 ? `${SEPARATOR}HTTP ${entry.httpStatus}` : '';
    return `${entry.timestamp}${SEPARATOR}${entry.code}${http}${SEPARATOR}${entry.message}`;
}

/** The report's text: 23 entries joined with line feeds, without a final line feed. */
function reportToText(report) {
    const cpuCount = typeof report.cpuCount === 'number' && Number.isFinite(report.cpuCount) && report.cpuCount !== 0
        ? `${SEPARATOR}${report.cpuCount} logical CPU`
        : '';
    const errors = report.recentRuntimeErrors.length
        ? report.recentRuntimeErrors.map(errorLine).join('\n')
        : 'nessuno';
    return [
        `Tamsel ${report.appVersion} ${report.appChannel}`,
        `OS: ${report.os}${report.osVersion ? ` ${report.osVersion}` : ''}`,
        `Architettura: ${report.architecture || 'unknown'}`,
        `RAM totale: ${formatGiB(report.totalMemory)}${report.memoryEstimated ? ' (stima browser)' : ''}`,
        `RAM disponibile: ${formatGiB(report.availableMemory)}`,
        `CPU: ${report.cpuModel || 'n/a'}${cpuCount}`,
        `Runtime: ${report.runtime}`,
        `Endpoint: ${report.runtimeEndpoint}`,
        `Stato runtime: ${report.runtimeStatus}`,
        `Modello: ${report.model}`,
        `Dimensione modello: ${formatGiB(report.modelSize)}`,
        `Quantizzazione: ${report.quantization}`,
        `Context window configurata: ${report.contextWindow}`,
        `Ultimo TTFT: ${formatMs(report.lastTTFT)}`,
        `Durata ultima generazione: ${formatMs(report.lastDuration)}`,
        `Token generati: ${finiteOrNull(report.lastGeneratedTokens) ?? 'n/a'}`,
        `Velocità: ${formatTokenRate(report.lastTokensPerSecond)}`,
        `Token prompt (ultimo segmento): ${orNA(report.lastPromptTokens)}`,
        `Max token richiesti per segmento: ${orNA(report.lastRequestedMaxTokens)}`,
        `Segmenti generati: ${orNA(report.lastSegments)}`,
        `Finish reason: ${orNA(report.lastFinishReason)}`,
        `Esito risposta: ${orNA(report.lastCompletionStatus)}`,
        `Errori runtime recenti:\n${errors}`,
    ].join('\n');
}

/**
 * A diagnostics collector. `getSystemInfo` gives the computer's facts (a `SystemInfo`), `state`
 * is the page state read at collection time, `now` the clock of the error records.
 */
export function createDiagnosticsCollector({
    getSystemInfo = () => NativeBridge.getSystemInfo(),
    state = AppState,
    now = () => Date.now(),
} = {}) {
    let metrics = emptyMetrics();
    let errors = [];

    return {
        recordGeneration({
            startedAt, firstTokenAt, completedAt, generatedTokens, tokensPerSecond, promptTokens,
            finishReason, segments, requestedMaxTokens, completionStatus,
        } = {}) {
            metrics = {
                ttftMs: elapsed(startedAt, firstTokenAt),
                durationMs: elapsed(startedAt, completedAt),
                generatedTokens: finiteOrNull(generatedTokens),
                tokensPerSecond: finiteOrNull(tokensPerSecond),
                promptTokens: finiteOrNull(promptTokens),
                finishReason: textOrNull(finishReason),
                segments: Number.isInteger(segments) ? segments : null,
                requestedMaxTokens: finiteOrNull(requestedMaxTokens),
                completionStatus: textOrNull(completionStatus),
            };
        },

        recordRuntimeError(error) {
            const message = error?.message;
            const source = message === undefined || message === null || message === '' ? error : message;
            const entry = {
                timestamp: new Date(now()).toISOString(),
                code: typeof error?.code === 'string' ? error.code : 'RUNTIME_ERROR',
                message: scrubErrorMessage(source),
                httpStatus: finiteOrNull(error?.httpStatus),
            };
            errors = [entry, ...errors].slice(0, MAX_RUNTIME_ERRORS);
        },

        /** The last measurements and the kept errors, as copies. */
        snapshot() {
            return { metrics: { ...metrics }, errors: errors.map((entry) => ({ ...entry })) };
        },

        async collect() {
            const info = await getSystemInfo();
            const runtime = state.runtime ?? {};
            const model = reportModelName(state);
            return {
                appVersion: APP_VERSION,
                appChannel: APP_CHANNEL,
                os: info.os,
                osVersion: info.osVersion ?? null,
                architecture: info.architecture,
                totalMemory: info.totalMemory ?? null,
                availableMemory: info.availableMemory ?? null,
                memoryEstimated: info.memoryEstimated === true,
                cpuModel: info.cpuModel ?? null,
                cpuCount: info.cpuCount ?? null,
                runtime: runtime.mode || 'unknown',
                runtimeEndpoint: runtime.endpoint || 'n/a',
                runtimeStatus: runtime.status || 'unknown',
                model,
                modelSize: finiteOrNull(runtime.model?.sizeBytes),
                quantization: inferQuantization(model),
                contextWindow: CONFIGURED_CONTEXT_WINDOW,
                lastTTFT: metrics.ttftMs,
                lastDuration: metrics.durationMs,
                lastGeneratedTokens: metrics.generatedTokens,
                lastTokensPerSecond: metrics.tokensPerSecond,
                lastPromptTokens: metrics.promptTokens,
                lastFinishReason: metrics.finishReason,
                lastSegments: metrics.segments,
                lastRequestedMaxTokens: metrics.requestedMaxTokens,
                lastCompletionStatus: metrics.completionStatus,
                recentRuntimeErrors: errors.map((entry) => ({ ...entry })),
            };
        },

        toText: reportToText,
    };
}

/** The page's one diagnostics collector. */
export const DiagnosticsCollector = createDiagnosticsCollector();

/**
 * Collects the report into `#betaDiagnosticsText` and gives its text, or the empty text when
 * the element is missing or collecting failed.
 */
export async function refreshDiagnosticsReport(collector = DiagnosticsCollector) {
    const output = selectOne('#betaDiagnosticsText');
    if (!output) return '';
    output.textContent = 'Raccolta diagnostica…';
    try {
        const text = collector.toText(await collector.collect());
        output.textContent = text;
        return text;
    } catch (error) {
        console.error('Errore diagnostica:', error);
        output.textContent = 'Diagnostica non disponibile.';
        return '';
    }
}

/** The fallback copy through a hidden text area and the document's copy command. */
function copyWithTextArea(text) {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.top = '0';
    area.style.left = '0';
    area.style.opacity = '0';
    document.body.append(area);
    try {
        area.focus();
        area.select();
        if (document.execCommand('copy') !== true) throw new Error('Comando copia non eseguito');
    } finally {
        area.remove();
    }
}

/**
 * Collects the report afresh and puts this collection's text on the clipboard. The toast
 * "Diagnostica copiata" comes only after the copy really succeeded.
 */
export async function copyDiagnosticsReport(collector = DiagnosticsCollector) {
    const text = await refreshDiagnosticsReport(collector);
    if (!text) {
        showToast('Diagnostica non disponibile');
        return;
    }
    try {
        const clipboard = globalThis.navigator?.clipboard;
        if (clipboard && typeof clipboard.writeText === 'function') {
            await clipboard.writeText(text);
        } else {
            copyWithTextArea(text);
        }
    } catch (error) {
        console.error('Errore copia diagnostica:', error);
        showToast('Impossibile copiare la diagnostica');
        return;
    }
    showToast('Diagnostica copiata');
}
