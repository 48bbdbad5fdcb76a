// The model server client: the server-sent event parser over any cut of the body, the
// messages and body of a request, continuation on "length", and every RuntimeError code, against
// a model server stand-in on loopback (and, for the cuts, bodies streamed from memory).

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { startModelServer, chunkEvent, segmentBody, DONE_EVENT } from './support/model-server.mjs';
import { createLlamaRuntime, createRuntimeFetch, buildChatMessages, managedReasoningFor } from '../../ui/chat/llama-runtime.js';
import { createRuntimeConfig, MANAGED_ENDPOINT, CONTINUATION_PROMPT } from '../../ui/chat/runtime-config.js';
import { parseStreamEvent } from '../../ui/chat/stream-events.js';
import { RuntimeError } from '../../ui/chat/runtime-error.js';

let server;
before(async () => {
    server = await startModelServer({ modelId: 'models/tiny-model.gguf' });
});
after(async () => {
    await server.close();
});
beforeEach(() => {
    server.reset();
    server.state.health = 200;
    server.state.models = { data: [{ id: 'models/tiny-model.gguf', owned_by: 'llamacpp', meta: { n_params: 4.02e9 } }] };
});

function configFor(baseUrl, timeouts = {}) {
    const config = createRuntimeConfig();
    config.llama.baseUrl = baseUrl;
    Object.assign(config.llama.timeouts, timeouts);
    return config;
}

/** A client of the stand-in server, through the page's own fetch. */
function client(timeouts, baseUrl = server.url) {
    return createLlamaRuntime({ config: configFor(baseUrl, timeouts), fetchImpl: createRuntimeFetch({ inShell: () => false }) });
}

const context = (question = 'Domanda') => ({ payload: [{ role: 'system', content: 'Sistema' }, { role: 'user', content: question }] });

async function collect(iterable) {
    let text = '';
    for await (const piece of iterable) text += piece;
    return text;
}

async function failure(promise) {
    try {
        await promise;
    } catch (error) {
        return error;
    }
    assert.fail('expected a failure');
}

/** A client whose chat answers are the given byte chunks, streamed from memory. */
function memoryClient(chunks) {
    const encoder = new TextEncoder();
    const fetchImpl = async (url) => {
        if (url.endsWith('/v1/models')) return Response.json({ data: [{ id: 'm' }] });
        const body = new ReadableStream({
            start(controller) {
                for (const chunk of chunks) controller.enqueue(typeof chunk === 'string' ? encoder.encode(chunk) : chunk);
                controller.close();
            },
        });
        return new Response(body, { status: 200 });
    };
    return createLlamaRuntime({ config: configFor('http://127.0.0.1:9'), fetchImpl });
}

test('the event parser: data lines joined and trimmed, comments skipped, [DONE], errors and metrics', () => {
    const cases = [
        // event, text, finish reason, done
        [': keep-alive', '', null, false],
        ['event: message\nid: 4', '', null, false],
        ['data: [DONE]', '', null, true],
        ['data:   [DONE]  ', '', null, true],
        ['data: {"choices":[{"delta":{"content":"Ciao"},"finish_reason":null}]}', 'Ciao', null, false],
        ['data:{"choices":[{"delta":{"content":" a"},\r\ndata: "finish_reason":"length"}]}', ' a', 'length', false],
        ['data: {"choices":[{"delta":{"content":42}}]}', '', null, false],
        ['data: {"choices":[]}', '', null, false],
        ['data: {}', '', null, false],
    ];
    for (const [event, text, finishReason, done] of cases) {
        const parsed = parseStreamEvent(event);
        assert.deepEqual([parsed.text, parsed.finishReason, parsed.done], [text, finishReason, done], event);
    }
    const metrics = parseStreamEvent('data: {"usage":{"completion_tokens":7,"prompt_tokens":"x"},"timings":{"predicted_n":9,"predicted_per_second":31.5}}').metrics;
    assert.deepEqual(metrics, { generatedTokens: 7, tokensPerSecond: 31.5, promptTokens: null });
    assert.equal(parseStreamEvent('data: {"timings":{"predicted_n":9}}').metrics.generatedTokens, 9);
    assert.equal(parseStreamEvent('data: {"choices":[]}').metrics, null);

    const errors = [
        ['data: {nope', 'RUNTIME_BAD_RESPONSE', 'Stream del runtime non valido'],
        ['data: "testo"', 'RUNTIME_BAD_RESPONSE', 'Stream del runtime non valido'],
        ['data: {"error":{"message":"Contesto esaurito"}}', 'RUNTIME_STREAM_ERROR', 'Contesto esaurito'],
        ['data: {"error":true}', 'RUNTIME_STREAM_ERROR', 'Errore durante la generazione'],
    ];
    for (const [event, code, message] of errors) {
        assert.throws(() => parseStreamEvent(event), (error) => error instanceof RuntimeError
            && error.code === code && error.message === message, event);
    }
});

test('a streamed body cut at any byte gives the same text: LF or CRLF events, a character split between reads', async () => {
    const pieces = ['Perché ', 'il 10%', ' 🙂', ' è dovuto'];
    for (const newline of ['\n', '\r\n']) {
        const body = `: ping${newline}${newline}${segmentBody(pieces, 'stop')}`.replaceAll('\n\n', newline + newline);
        const bytes = new TextEncoder().encode(body);
        for (let cut = 1; cut < bytes.length; cut += 1) {
            let end = null;
            const runtime = memoryClient([bytes.slice(0, cut), bytes.slice(cut)]);
            const text = await collect(runtime.streamSingle(context(), [], { onSegmentEnd: (info) => { end = info; } }));
            assert.equal(text, pieces.join(''), `cut at ${cut} (${JSON.stringify(newline)})`);
            assert.deepEqual(end, { finishReason: 'stop', sawDone: true });
        }
    }
    // One byte at a time.
    const bytes = new TextEncoder().encode(segmentBody(pieces));
    const runtime = memoryClient(Array.from(bytes, (byte) => Uint8Array.of(byte)));
    assert.equal(await collect(runtime.streamSingle(context(), [], {})), pieces.join(''));
});

test('what follows [DONE] is dropped unparsed; a body without [DONE] is incomplete whatever its finish', async () => {
    const after = memoryClient([`${segmentBody(['Fine'])}data: {rotto\n\ndata: {"choices":[{"delta":{"content":"dopo"}}]}\n\n`]);
    assert.equal(await collect(after.streamSingle(context(), [], {})), 'Fine');
    const tail = memoryClient([`${chunkEvent({ text: 'Resto' })}data: [DONE]`]);
    assert.equal(await collect(tail.streamSingle(context(), [], {})), 'Resto', 'a last event without its blank line');

    const cut = memoryClient([segmentBody(['Parziale'], 'stop', { done: false })]);
    const pieces = [];
    const error = await failure((async () => {
        for await (const piece of cut.streamSingle(context(), [], {})) pieces.push(piece);
    })());
    assert.deepEqual(pieces, ['Parziale'], 'the text before the end was passed on');
    assert.equal(error.code, 'RUNTIME_STREAM_INCOMPLETE');
    assert.equal(error.message, 'Lo stream si è chiuso senza [DONE]: risposta non completata');
});

test('the request: one slash after the base URL, the body keys in order, the model id from the list', async () => {
    server.state.chat = [segmentBody(['ok'])];
    const runtime = client({}, `${server.url}/`);
    assert.equal(await collect(runtime.stream(context(), [], {})), 'ok');
    const [models, chat] = server.requests;
    assert.deepEqual([models.method, models.url, chat.method, chat.url], ['GET', '/v1/models', 'POST', '/v1/chat/completions']);
    assert.equal(chat.headers['content-type'], 'application/json');
    assert.equal(chat.headers.accept, 'text/event-stream');
    assert.deepEqual(Object.keys(chat.body), ['model', 'messages', 'temperature', 'top_p', 'max_tokens', 'stream', 'stream_options']);
    assert.deepEqual(chat.body, {
        model: 'models/tiny-model.gguf',
        messages: context().payload,
        temperature: 0.7,
        top_p: 0.8,
        max_tokens: 1024,
        stream: true,
        stream_options: { include_usage: true },
    });

    // The model id is cached: a second answer asks for no model list.
    server.reset();
    await collect(runtime.stream(context(), [], {}));
    assert.deepEqual(server.requests.map((entry) => entry.url), ['/v1/chat/completions']);
    runtime.clearModelCache();
    server.reset();
    await collect(runtime.stream(context(), [], {}));
    assert.equal(server.requests[0].url, '/v1/models');
});

test('evidence joins the system message as numbered blocks; a payload without one gains a system message', () => {
    const evidence = [
        { sourceId: 'k-1', score: 3, snippet: { docName: 'Contratto.pdf', docId: 'doc-1', page: 4, text: '  Penale del 10%.  ' } },
        { snippet: { docId: 'doc-2', text: 'Durata annuale.' } },
        { text: 'Passaggio senza nome.' },
        { snippet: { docName: 'Vuoto.txt', text: '   ' } },
        null,
    ];
    const blocks = 'Evidenze documentali autorizzate per questa richiesta:\n\n'
        + '[Contratto.pdf, pagina 4]\nPenale del 10%.\n\n---\n\n[doc-2]\nDurata annuale.\n\n---\n\n[Fonte 3]\nPassaggio senza nome.';
    const messages = buildChatMessages(context(), evidence);
    assert.deepEqual(messages, [{ role: 'system', content: `Sistema\n\n${blocks}` }, { role: 'user', content: 'Domanda' }]);
    assert.deepEqual(buildChatMessages({ payload: [{ role: 'user', content: 'Q' }] }, evidence.slice(1, 2)), [
        { role: 'system', content: 'Evidenze documentali autorizzate per questa richiesta:\n\n[doc-2]\nDurata annuale.' },
        { role: 'user', content: 'Q' },
    ]);
    const original = context();
    assert.deepEqual(buildChatMessages(original, []), original.payload);
    assert.notEqual(buildChatMessages(original, [])[0], original.payload[0], 'the messages are copies');
    assert.deepEqual(buildChatMessages({ payload: 'no' }, []), []);
});

test('reasoning_effort "none" only for a verified Qwen3.5 model on the managed endpoint whose alias is served', async () => {
    const snapshot = (verifiedModelId, expectedAlias = 'alias-1') => ({
        status: 'process_started', endpoint: MANAGED_ENDPOINT, expectedAlias, verifiedModelId,
    });
    const base = { isNative: true, runtimeMode: 'llama', endpoint: MANAGED_ENDPOINT, modelAlias: 'alias-1' };
    const cases = [
        ['qwen35-9b managed, alias served', base, snapshot('qwen35-9b'), true],
        ['qwen35-4b managed, alias served', base, snapshot('qwen35-4b'), true],
        ['the instruct model', base, snapshot('qwen3-4b-instruct-2507'), false],
        ['another alias', base, snapshot('qwen35-9b', 'alias-2'), false],
        ['the user-run endpoint', { ...base, endpoint: 'http://127.0.0.1:8080' }, snapshot('qwen35-9b'), false],
        ['outside the shell', { ...base, isNative: false }, snapshot('qwen35-9b'), false],
        ['a stopping server', base, { ...snapshot('qwen35-9b'), status: 'stopping' }, false],
        ['an empty alias', { ...base, modelAlias: '' }, snapshot('qwen35-9b', ''), false],
    ];
    for (const [name, args, managedStatus, expected] of cases) {
        const option = managedReasoningFor({ ...args, managedStatus });
        assert.equal(option !== null, expected, name);
        if (expected) assert.deepEqual(option, { reasoningEffort: 'none', modelAlias: 'alias-1', verifiedModelId: managedStatus.verifiedModelId });
    }

    // The body carries it only when, at the request, the base URL is the managed one and the
    // served model id is the option's alias.
    const option = { reasoningEffort: 'none', modelAlias: 'models/tiny-model.gguf', verifiedModelId: 'qwen35-9b' };
    const sent = async (baseUrl, managedReasoning) => {
        server.reset();
        const fetchImpl = (url, init) => globalThis.fetch(url.replace(baseUrl, server.url), init);
        const runtime = createLlamaRuntime({ config: configFor(baseUrl), fetchImpl });
        await collect(runtime.stream(context(), [], { managedReasoning }));
        return server.chatRequests()[0].body;
    };
    const managed = await sent(MANAGED_ENDPOINT, option);
    assert.equal(managed.reasoning_effort, 'none');
    assert.deepEqual(Object.keys(managed).slice(5), ['reasoning_effort', 'stream', 'stream_options']);
    assert.equal('reasoning_effort' in await sent('http://127.0.0.1:8080', option), false);
    assert.equal('reasoning_effort' in await sent(MANAGED_ENDPOINT, { ...option, modelAlias: 'altro' }), false);
    assert.equal('reasoning_effort' in await sent(MANAGED_ENDPOINT, { ...option, verifiedModelId: 'qwen3-4b-instruct-2507' }), false);
});

test('continuation: "length" goes on with the tail of the answer, up to 24 segments; metrics add up', async (t) => {
    await t.test('three cuts then the end: four segments, complete', async () => {
        server.state.chat = [
            segmentBody(['Uno '], 'length', { tokens: 3 }),
            segmentBody(['due '], 'length', { tokens: 4 }),
            segmentBody(['tre '], 'length', { tokens: 5 }),
            segmentBody(['quattro.'], 'stop', { tokens: 6 }),
        ];
        const finishes = [];
        const metrics = [];
        const text = await collect(client().stream(context(), [], {
            onFinish: (info) => finishes.push(info),
            onMetrics: (report) => metrics.push(report),
        }));
        assert.equal(text, 'Uno due tre quattro.');
        assert.deepEqual(finishes, [{
            finishReason: 'stop', segments: 4, doneReceived: true, complete: true, requestedMaxTokens: 1024,
            generatedTokens: 18, promptTokens: 12,
        }]);
        assert.deepEqual(metrics.map((report) => report.generatedTokens), [3, 7, 12, 18]);
        assert.equal(metrics.at(-1).tokensPerSecond, 40);
        const [first, second] = server.chatRequests();
        assert.deepEqual(first.body.messages, context().payload);
        assert.deepEqual(second.body.messages, [
            ...context().payload,
            { role: 'assistant', content: 'Uno ' },
            { role: 'user', content: CONTINUATION_PROMPT },
        ]);
    });

    await t.test('a cut with an empty segment ends at once, incomplete', async () => {
        server.reset();
        server.state.chat = [segmentBody([], 'length', { tokens: 0 })];
        const finishes = [];
        await collect(client().stream(context(), [], { onFinish: (info) => finishes.push(info) }));
        assert.equal(server.chatRequests().length, 1);
        assert.deepEqual(finishes.map((info) => [info.finishReason, info.complete, info.segments, info.generatedTokens]), [['length', false, 1, null]]);
    });

    await t.test('the 24th cut ends the sequence; a continuation carries the last 2867 code units', async () => {
        server.reset();
        const segment = 'abcdefghij'.repeat(100);
        server.state.chat = [segmentBody([segment], 'length')];
        const finishes = [];
        await collect(client().stream(context(), [], { onFinish: (info) => finishes.push(info) }));
        const requests = server.chatRequests();
        assert.equal(requests.length, 24);
        assert.deepEqual(finishes.map((info) => [info.finishReason, info.complete, info.segments]), [['length', false, 24]]);
        const tailOf = (index) => requests[index].body.messages.at(-2).content;
        assert.equal(tailOf(2), segment.repeat(2), 'shorter than the limit: the whole answer');
        assert.equal(tailOf(3), segment.repeat(3).slice(-2867));
    });

    await t.test('a failed segment ends the answer with its failure and no finish', async () => {
        server.reset();
        server.state.chat = [segmentBody(['Uno '], 'length'), { status: 500, body: '{"message":"Crash"}' }];
        const finishes = [];
        const error = await failure(collect(client().stream(context(), [], { onFinish: (info) => finishes.push(info) })));
        assert.deepEqual([error.code, error.message, error.httpStatus], ['RUNTIME_HTTP_ERROR', 'Crash', 500]);
        assert.deepEqual(finishes, []);
    });
});

test('health and model information: ready, loading, offline, and the model record', async () => {
    const runtime = client({ healthMs: 1000 });
    assert.deepEqual(await runtime.health(), { status: 'ready', httpStatus: 200 });
    server.state.health = 503;
    assert.deepEqual(await runtime.health(), { status: 'loading', httpStatus: 503 });
    server.state.health = 404;
    const notFound = await runtime.health();
    assert.deepEqual([notFound.status, notFound.error.code], ['offline', 'MODEL_UNAVAILABLE']);

    server.state.models = { data: [{ id: 'C:\\modelli\\qwen/Qwen3-4B-Q4_K_M.gguf', owned_by: 7, meta: { size: 2.5e9, n_params: 'molti', n_ctx_train: 262144 } }] };
    assert.deepEqual(await runtime.getModelInfo(), {
        id: 'C:\\modelli\\qwen/Qwen3-4B-Q4_K_M.gguf',
        name: 'Qwen3-4B-Q4_K_M.gguf',
        ownedBy: null,
        sizeBytes: 2.5e9,
        parameterCount: null,
        trainingContext: 262144,
        rawMeta: { size: 2.5e9, n_params: 'molti', n_ctx_train: 262144 },
    });
    server.state.models = { data: [{ id: '///' }] };
    assert.equal((await runtime.getModelInfo()).name, '///');
});

test('every failure has its code and message; a failure after the caller\'s abort passes unchanged', async (t) => {
    const expectFailure = async (name, action, code, message, httpStatus = null) => {
        await t.test(name, async () => {
            const error = await failure(action());
            assert.ok(error instanceof RuntimeError, `${name}: ${error}`);
            assert.deepEqual([error.name, error.code, error.message, error.httpStatus], ['RuntimeError', code, message, httpStatus]);
        });
    };
    // The server's answer is set inside each subtest (the file's beforeEach runs before each).
    const chat = (answer, timeouts) => () => {
        server.state.chat = [answer];
        return collect(client(timeouts).stream(context(), [], {}));
    };
    const models = (answer) => () => {
        server.state.models = answer;
        return client().getModelInfo();
    };

    await expectFailure('a model list that is not JSON', models('{non json'), 'RUNTIME_BAD_RESPONSE', 'Risposta /v1/models non valida');
    await expectFailure('an empty model list', models({ data: [] }), 'MODEL_UNAVAILABLE', 'Nessun modello caricato nel runtime locale');
    await expectFailure('a model without id', models({ data: [{ id: '' }] }), 'MODEL_UNAVAILABLE', 'Nessun modello caricato nel runtime locale');
    await expectFailure('the model list answers 503', models({ status: 503, body: '' }), 'RUNTIME_LOADING', 'Il modello è ancora in caricamento', 503);
    await expectFailure('404 without text', chat({ status: 404, body: '' }), 'MODEL_UNAVAILABLE', 'Modello o endpoint non disponibile', 404);
    await expectFailure('503 with the error message', chat({ status: 503, body: '{"error":{"message":"x"}}' }), 'RUNTIME_LOADING', 'x', 503);
    await expectFailure('500 with a message', chat({ status: 500, body: '{"message":"Errore interno"}' }), 'RUNTIME_HTTP_ERROR', 'Errore interno', 500);
    await expectFailure('400 with other JSON', chat({ status: 400, body: '{"code":1}' }), 'RUNTIME_HTTP_ERROR', '{"code":1}', 400);
    await expectFailure('418 with plain text', chat({ status: 418, body: '  teiera \n' }), 'RUNTIME_HTTP_ERROR', 'teiera', 418);
    await expectFailure('502 without text', chat({ status: 502, body: '' }), 'RUNTIME_HTTP_ERROR', 'Errore HTTP 502 dal runtime locale', 502);
    await expectFailure('an error event', chat(`${chunkEvent({ text: 'a' })}data: {"error":{"message":"KV pieno"}}\n\n`), 'RUNTIME_STREAM_ERROR', 'KV pieno');
    await expectFailure('data that is not JSON', chat('data: <html>\n\n'), 'RUNTIME_BAD_RESPONSE', 'Stream del runtime non valido');
    await expectFailure('no [DONE]', chat(chunkEvent({ text: 'a', finish: 'stop' })), 'RUNTIME_STREAM_INCOMPLETE', 'Lo stream si è chiuso senza [DONE]: risposta non completata');
    await expectFailure('no first token in time', chat({ parts: [': ping\n\n', null] }, { firstTokenMs: 150 }), 'RUNTIME_TIMEOUT', 'Timeout in attesa del primo token');
    await expectFailure('no more tokens in time', chat({ parts: [chunkEvent({ text: 'a' }), null] }, { streamIdleMs: 150 }), 'RUNTIME_TIMEOUT', 'Il runtime non sta più producendo token');

    const closed = await startModelServer();
    const closedUrl = closed.url;
    await closed.close();
    await expectFailure('nothing listens', () => client({}, closedUrl).getModelInfo(), 'RUNTIME_OFFLINE', 'Runtime locale non raggiungibile');
    await t.test('a refused health check is offline', async () => {
        const health = await client({}, closedUrl).health();
        assert.deepEqual([health.status, health.error.code], ['offline', 'RUNTIME_OFFLINE']);
    });
    const never = (url, init) => new Promise((resolve, reject) => {
        init.signal.addEventListener('abort', () => reject(init.signal.reason));
    });
    const silent = createLlamaRuntime({ config: configFor(server.url, { connectMs: 100 }), fetchImpl: never });
    await expectFailure('no answer head in time', () => silent.getModelInfo(), 'RUNTIME_TIMEOUT', 'Timeout durante la connessione al runtime locale');

    await t.test('probes whose answer stalls after its head time out', async () => {
        server.state.health = 'stall';
        const health = await client({ healthMs: 150 }).health();
        assert.deepEqual([health.status, health.error.code], ['offline', 'RUNTIME_TIMEOUT']);
        server.state.models = 'stall';
        const error = await failure(client({ connectMs: 150 }).getModelInfo());
        assert.deepEqual([error.code, error.message], ['RUNTIME_TIMEOUT', 'Timeout durante la connessione al runtime locale']);
    });
    await t.test('outside the shell without fetch: FETCH_UNAVAILABLE', async () => {
        const saved = globalThis.fetch;
        globalThis.fetch = undefined;
        try {
            const error = await failure(client().getModelInfo());
            assert.deepEqual([error.code, error.message], ['FETCH_UNAVAILABLE', "API Fetch non disponibile nell'ambiente corrente"]);
        } finally {
            globalThis.fetch = saved;
        }
    });
    await t.test('in the shell without its HTTP operation: SHELL_HTTP_UNAVAILABLE, loaded once', async () => {
        let loads = 0;
        const fetchImpl = createRuntimeFetch({ inShell: () => true, loadShellHttp: async () => { loads += 1; return {}; } });
        const runtime = createLlamaRuntime({ config: configFor(server.url), fetchImpl });
        for (let i = 0; i < 2; i += 1) {
            const error = await failure(runtime.getModelInfo());
            assert.equal(error.code, 'SHELL_HTTP_UNAVAILABLE');
        }
        assert.equal(loads, 1);
    });

    await t.test('an abort while waiting for the head or the first token is the abort itself', async () => {
        server.state.chat = [{ parts: [': ping\n\n', null] }];
        const headNever = (url, init) => (url.endsWith('/v1/models') ? Promise.resolve(Response.json({ data: [{ id: 'm' }] })) : never(url, init));
        for (const [name, make] of [['head', () => headNever], ['first token', () => createRuntimeFetch({ inShell: () => false })]]) {
            const controller = new AbortController();
            const reason = new DOMException('Stop', 'AbortError');
            const runtime = createLlamaRuntime({ config: configFor(server.url, { connectMs: 60_000, firstTokenMs: 60_000 }), fetchImpl: make() });
            await runtime.getModelInfo();
            const pending = collect(runtime.stream(context(), [], { signal: controller.signal }));
            setTimeout(() => controller.abort(reason), 100);
            assert.equal(await failure(pending), reason, name);
        }
        const controller = new AbortController();
        controller.abort('già');
        assert.equal(await failure(client().health({ signal: controller.signal })), 'già', 'health passes an abort on');
    });
});
