// LlamaRuntime: the page's client of the model server's OpenAI-compatible HTTP interface. It
// reads the server's health and loaded model, streams one chat completion as server-sent
// events, continues an answer that the token limit cut off, and turns every failure into a
// RuntimeError with a stable code. A failure that follows the caller's abort always passes
// unchanged. The rest of the page reaches it only through RuntimeService.
//
// Inside the desktop shell every request goes through the shell's HTTP facility (the page's
// own fetch cannot reach loopback there); in a plain browser the page's fetch serves.

import { hasDesktopShell } from '../native-bridge.js';
import { trailingText } from '../helpers/text.js';
import { finiteOr } from '../stores/record-fields.js';
import {
    RuntimeConfig, MANAGED_ENDPOINT, NO_REASONING_MODELS, CONTINUATION_PROMPT, MAX_SEGMENTS,
    continuationTailLength,
} from './runtime-config.js';
import {
    RuntimeError, RUNTIME_ERROR_CODES as CODES, RUNTIME_MESSAGES as MESSAGES, httpErrorMessage,
    throwIfAborted,
} from './runtime-error.js';
import { parseStreamEvent, createEventSplitter } from './stream-events.js';

/** The header of the evidence block merged into the system message. */
export const EVIDENCE_HEADING = 'Evidenze documentali autorizzate per questa richiesta:';

function isNonEmptyString(value) {
    return typeof value === 'string' && value.length > 0;
}


/** Loads the shell's HTTP module once; the loaded fetch, or the failure, serves every request. */
function shellFetchLoader(load = () => import('../shell/http.js')) {
    let loaded = null;
    return () => {
        if (loaded === null) {
            loaded = Promise.resolve()
                .then(load)
                .then((module) => {
                    if (!module || typeof module.fetch !== 'function') {
                        throw new RuntimeError(MESSAGES.shellHttpUnavailable, CODES.shellHttpUnavailable);
                    }
                    return module.fetch;
                });
        }
        return loaded;
    };
}

/**
 * The transport: the shell's HTTP facility inside the desktop shell, else the page's fetch.
 * `inShell` and `loadShellHttp` replace the shell test and the module load (tests only).
 */
export function createRuntimeFetch({ inShell = hasDesktopShell, loadShellHttp } = {}) {
    const shellFetch = shellFetchLoader(loadShellHttp);
    return async function runtimeFetch(url, init) {
        if (inShell()) return (await shellFetch())(url, init);
        if (typeof globalThis.fetch !== 'function') {
            throw new RuntimeError(MESSAGES.fetchUnavailable, CODES.fetchUnavailable);
        }
        return globalThis.fetch(url, init);
    };
}

/** An abort controller of one request, aborted (with the caller's reason) when the caller's signal aborts. */
function linkAbort(signal) {
    const controller = new AbortController();
    if (!signal) return { controller, unlink() {} };
    const onAbort = () => controller.abort(signal.reason);
    if (signal.aborted) onAbort();
    else signal.addEventListener('abort', onAbort, { once: true });
    return { controller, unlink: () => signal.removeEventListener('abort', onAbort) };
}

/** The error text of a failed answer's body: `error.message`, `message`, the JSON, or the trimmed text. */
async function failureText(response) {
    let text;
    try {
        text = await response.text();
    } catch {
        return '';
    }
    try {
        const body = JSON.parse(text);
        if (typeof body?.error?.message === 'string' && body.error.message) return body.error.message;
        if (typeof body?.message === 'string' && body.message) return body.message;
        return JSON.stringify(body);
    } catch {
        return String(text).trim();
    }
}

/** Passes a 2xx answer; otherwise fails with the code its status gives. */
async function checkAnswer(response) {
    if (response.ok) return response;
    const status = response.status;
    const text = await failureText(response);
    if (status === 503) throw new RuntimeError(text || MESSAGES.loading, CODES.loading, { httpStatus: status });
    if (status === 404) throw new RuntimeError(text || MESSAGES.notFound, CODES.modelUnavailable, { httpStatus: status });
    throw new RuntimeError(text || httpErrorMessage(status), CODES.httpError, { httpStatus: status });
}

/** The failure of a request that did not get its answer: the caller's abort, a timeout, or offline. */
function connectFailure(error, signal, timedOut) {
    if (signal?.aborted) return error;
    if (timedOut) return new RuntimeError(MESSAGES.connectTimeout, CODES.timeout, { cause: error });
    if (error instanceof RuntimeError) return error;
    return new RuntimeError(MESSAGES.offline, CODES.offline, { cause: error });
}

function releaseBody(response) {
    try {
        const cancelled = response?.body?.cancel?.();
        if (cancelled && typeof cancelled.catch === 'function') cancelled.catch(() => {});
    } catch {
        // the body was already taken or closed
    }
}

/** The last non-empty part of a model id split at "/" and "\", or the id itself. */
export function modelNameOf(id) {
    const parts = id.split(/[/\\]/).filter((part) => part !== '');
    return parts.length > 0 ? parts[parts.length - 1] : id;
}

/** The messages of a request: the context's payload, with the evidence merged into the system message. */
export function buildChatMessages(context, evidence) {
    const payload = Array.isArray(context?.payload) ? context.payload : [];
    const messages = payload.map((message) => ({ ...message }));
    const blocks = [];
    for (const item of Array.isArray(evidence) ? evidence : []) {
        const snippet = item && typeof item === 'object' && item.snippet ? item.snippet : item;
        if (!snippet || typeof snippet.text !== 'string' || snippet.text.trim() === '') continue;
        const number = blocks.length + 1;
        const label = snippet.docName || snippet.docId || `Fonte ${number}`;
        const page = snippet.page !== undefined && snippet.page !== null && snippet.page !== ''
            ? `, pagina ${snippet.page}`
            : '';
        blocks.push(`[${label}${page}]\n${snippet.text.trim()}`);
    }
    if (blocks.length === 0) return messages;
    const evidenceText = `${EVIDENCE_HEADING}\n\n${blocks.join('\n\n---\n\n')}`;
    if (messages[0]?.role === 'system') {
        messages[0].content = `${messages[0].content}\n\n${evidenceText}`.trim();
    } else {
        messages.unshift({ role: 'system', content: evidenceText });
    }
    return messages;
}

/**
 * The managed reasoning option, or null: only on the managed endpoint of the desktop shell,
 * for a verified Qwen3.5 model whose alias is the model the server reports.
 */
export function managedReasoningFor({ isNative, runtimeMode, endpoint, modelAlias, managedStatus } = {}) {
    if (isNative !== true || runtimeMode !== 'llama' || endpoint !== MANAGED_ENDPOINT) return null;
    if (!managedStatus || managedStatus.status !== 'process_started' || managedStatus.endpoint !== MANAGED_ENDPOINT) {
        return null;
    }
    if (!NO_REASONING_MODELS.includes(managedStatus.verifiedModelId)) return null;
    if (!isNonEmptyString(modelAlias) || modelAlias !== managedStatus.expectedAlias) return null;
    return { reasoningEffort: 'none', modelAlias, verifiedModelId: managedStatus.verifiedModelId };
}

/** Races a read against a timer; the timer's win answers `{timedOut: true}`. */
function readWithin(reader, ms) {
    let timer;
    const timeout = new Promise((resolve) => {
        timer = setTimeout(() => resolve({ timedOut: true }), ms);
    });
    return Promise.race([reader.read(), timeout]).finally(() => clearTimeout(timer));
}

/**
 * Makes a client over a configuration (`RuntimeConfig` by default) and a transport
 * (`createRuntimeFetch()` by default). The page uses the one `LlamaRuntime` below.
 */
export function createLlamaRuntime({ config = RuntimeConfig, fetchImpl = createRuntimeFetch() } = {}) {
    let cachedModel = null;
    const llama = () => config.llama;
    const urlOf = (path) => `${llama().baseUrl.replace(/\/$/, '')}${path}`;

    /**
     * A GET whose whole answer (head and the body `read` takes from it) must arrive within
     * `ms`: a server that sends its head and stalls cannot hold a probe.
     */
    async function timedGet(path, ms, signal, read) {
        const { controller, unlink } = linkAbort(signal);
        let timedOut = false;
        const timer = setTimeout(() => {
            timedOut = true;
            controller.abort();
        }, ms);
        try {
            const response = await fetchImpl(urlOf(path), { method: 'GET', signal: controller.signal });
            return await read(response, controller.signal);
        } catch (error) {
            throw connectFailure(error, signal, timedOut);
        } finally {
            clearTimeout(timer);
            unlink();
        }
    }

    async function health({ signal } = {}) {
        try {
            return await timedGet(llama().healthEndpoint, llama().timeouts.healthMs, signal, async (response) => {
                if (response.status === 503) {
                    releaseBody(response);
                    return { status: 'loading', httpStatus: 503 };
                }
                await checkAnswer(response);
                releaseBody(response);
                return { status: 'ready', httpStatus: response.status };
            });
        } catch (error) {
            if (signal?.aborted) throw error;
            return { status: 'offline', error };
        }
    }

    async function getModelInfo({ signal } = {}) {
        return timedGet(llama().modelsEndpoint, llama().timeouts.connectMs, signal, async (response, requestSignal) => {
            await checkAnswer(response);
            let body;
            try {
                body = await response.json();
            } catch (cause) {
                // Cut off by the caller's abort or by the time limit: not a bad answer.
                if (requestSignal.aborted) throw cause;
                throw new RuntimeError(MESSAGES.badModelList, CODES.badResponse, { cause });
            }
            const first = Array.isArray(body?.data) ? body.data[0] : undefined;
            const id = first?.id;
            if (!isNonEmptyString(id)) throw new RuntimeError(MESSAGES.noModel, CODES.modelUnavailable);
            const meta = first.meta && typeof first.meta === 'object' ? first.meta : null;
            const info = {
                id,
                name: modelNameOf(id),
                ownedBy: typeof first.owned_by === 'string' ? first.owned_by : null,
                sizeBytes: finiteOr(meta?.size, null),
                parameterCount: finiteOr(meta?.n_params, null),
                trainingContext: finiteOr(meta?.n_ctx_train, null),
                rawMeta: meta,
            };
            cachedModel = info;
            return info;
        });
    }

    async function modelIdFor(signal) {
        if (cachedModel) return cachedModel.id;
        return (await getModelInfo({ signal })).id;
    }

    function requestBody(modelId, messages, options) {
        const settings = llama();
        const body = {
            model: modelId,
            messages,
            temperature: settings.temperature,
            top_p: settings.topP,
            max_tokens: settings.maxTokens,
        };
        const reasoning = options?.managedReasoning;
        if (settings.baseUrl === MANAGED_ENDPOINT && reasoning?.reasoningEffort === 'none'
            && NO_REASONING_MODELS.includes(reasoning.verifiedModelId)
            && isNonEmptyString(modelId) && modelId === reasoning.modelAlias) {
            body.reasoning_effort = 'none';
        }
        body.stream = true;
        body.stream_options = { include_usage: true };
        return body;
    }

    /** One streamed completion: yields text pieces; reports its end to `onSegmentEnd`. */
    async function* streamSingle(context, evidence, options = {}, messages) {
        const { signal } = options;
        throwIfAborted(signal);
        const modelId = await modelIdFor(signal);
        const body = requestBody(modelId, messages ?? buildChatMessages(context, evidence), options);
        const { controller, unlink } = linkAbort(signal);
        let reader = null;
        try {
            let timedOut = false;
            const connectTimer = setTimeout(() => {
                timedOut = true;
                controller.abort();
            }, llama().timeouts.connectMs);
            let response;
            try {
                response = await fetchImpl(urlOf(llama().chatEndpoint), {
                    method: 'POST',
                    headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream' },
                    body: JSON.stringify(body),
                    signal: controller.signal,
                });
            } catch (error) {
                throw connectFailure(error, signal, timedOut);
            } finally {
                clearTimeout(connectTimer);
            }
            await checkAnswer(response);
            if (!response.body || typeof response.body.getReader !== 'function') {
                throw new RuntimeError(MESSAGES.noStream, CODES.badResponse);
            }
            reader = response.body.getReader();

            const decoder = new TextDecoder('utf-8');
            const splitter = createEventSplitter();
            let finishReason = null;
            let sawDone = false;
            let yielded = false;
            const take = (event) => {
                const parsed = parseStreamEvent(event);
                if (parsed.metrics) options.onEventMetrics?.(parsed.metrics);
                if (parsed.done) sawDone = true;
                if (parsed.finishReason !== null) finishReason = parsed.finishReason;
                return parsed.text;
            };

            while (!sawDone) {
                throwIfAborted(signal);
                const limit = yielded ? llama().timeouts.streamIdleMs : llama().timeouts.firstTokenMs;
                let result;
                try {
                    result = await readWithin(reader, limit);
                } catch (error) {
                    if (signal?.aborted) throw error;
                    if (error instanceof RuntimeError) throw error;
                    throw new RuntimeError(MESSAGES.incomplete, CODES.streamIncomplete, { cause: error });
                }
                if (result.timedOut) {
                    controller.abort();
                    throwIfAborted(signal);
                    throw new RuntimeError(yielded ? MESSAGES.idleTimeout : MESSAGES.firstTokenTimeout, CODES.timeout);
                }
                const text = result.done ? decoder.decode() : decoder.decode(result.value, { stream: true });
                for (const event of splitter.push(text)) {
                    const piece = take(event);
                    // What follows "[DONE]" in the same read is dropped unparsed.
                    if (sawDone) break;
                    if (piece !== '') {
                        yielded = true;
                        yield piece;
                    }
                }
                if (result.done) break;
            }
            if (!sawDone) {
                const rest = splitter.rest();
                if (rest.trim() !== '') {
                    const piece = take(rest);
                    if (!sawDone && piece !== '') yield piece;
                }
            }
            if (!sawDone) throw new RuntimeError(MESSAGES.incomplete, CODES.streamIncomplete);
            options.onSegmentEnd?.({ finishReason, sawDone });
        } finally {
            if (reader) {
                try {
                    reader.cancel().catch(() => {});
                } catch {
                    // the reader is already released
                }
            }
            unlink();
        }
    }

    /** The whole answer over one or more segments: continues on "length" up to MAX_SEGMENTS. */
    async function* stream(context, evidence, options = {}) {
        const base = buildChatMessages(context, evidence);
        let messages = base;
        let answer = '';
        let totalTokens = 0;
        let tokensPerSecond = null;
        let promptTokens = null;
        const totalOrNull = () => (totalTokens === 0 ? null : totalTokens);
        for (let segment = 1; segment <= MAX_SEGMENTS; segment += 1) {
            let segmentTokens = null;
            let end = { finishReason: null, sawDone: false };
            const segmentOptions = {
                ...options,
                onMetrics: undefined,
                onEventMetrics(metrics) {
                    if (metrics.generatedTokens !== null) segmentTokens = metrics.generatedTokens;
                    if (metrics.tokensPerSecond !== null) tokensPerSecond = metrics.tokensPerSecond;
                    if (metrics.promptTokens !== null) promptTokens = metrics.promptTokens;
                },
                onSegmentEnd(info) {
                    end = info;
                },
            };
            let segmentText = '';
            for await (const piece of streamSingle(context, evidence, segmentOptions, messages)) {
                segmentText += piece;
                answer += piece;
                yield piece;
            }
            totalTokens += segmentTokens ?? 0;
            options.onMetrics?.({ generatedTokens: totalOrNull(), tokensPerSecond, promptTokens });
            const finishReason = end.finishReason ?? 'unknown';
            const finish = (complete, reason, doneReceived) => options.onFinish?.({
                finishReason: reason,
                segments: segment,
                doneReceived,
                complete,
                requestedMaxTokens: llama().maxTokens,
                generatedTokens: totalOrNull(),
                promptTokens,
            });
            if (finishReason !== 'length') {
                finish(finishReason === 'stop', finishReason, end.sawDone);
                return;
            }
            if (segmentText.trim() === '' || segment === MAX_SEGMENTS) {
                finish(false, 'length', true);
                return;
            }
            messages = [
                ...base,
                { role: 'assistant', content: trailingText(answer, continuationTailLength(llama().contextWindow)) },
                { role: 'user', content: CONTINUATION_PROMPT },
            ];
        }
    }

    return {
        clearModelCache() {
            cachedModel = null;
        },
        health,
        getModelInfo,
        stream,
        streamSingle,
        managedReasoningFor,
        buildChatMessages,
    };
}

/** The page's one client. */
export const LlamaRuntime = createLlamaRuntime();
