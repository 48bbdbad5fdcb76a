// The page side of the shell's HTTP facility (ui/shell/http.js) against a real HTTP server on
// the loopback address. The test stands in for the core: it carries out each request with
// Node's HTTP client, names it at once ("plugin:http|fetch"), answers its head when it arrives
// ("plugin:http|head") and hands the body over chunk by chunk ("plugin:http|read").

import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createServer, request as httpRequest } from 'node:http';

import { installPageWindow } from './support/page-window.mjs';
import { installShellChannel } from './support/shell-channel.mjs';
import { fetch as shellFetch, HTTP_OPERATIONS } from '../../ui/shell/http.js';

let server;
let baseUrl;
let releaseStream = null;
let streamClosed = null;
let silent = null; // the request of /silent: {closed}, once it has reached the server

before(async () => {
    server = createServer((request, response) => {
        const url = new URL(request.url, 'http://localhost');
        if (url.pathname === '/health') {
            response.writeHead(200, { 'content-type': 'application/json', 'x-server': 'llama' });
            response.end('{"status":"ok"}');
        } else if (url.pathname === '/echo') {
            let body = '';
            request.setEncoding('utf8');
            request.on('data', (chunk) => { body += chunk; });
            request.on('end', () => {
                response.writeHead(201, { 'content-type': 'application/json' });
                response.end(JSON.stringify({ method: request.method, auth: request.headers.authorization, body }));
            });
        } else if (url.pathname === '/stream') {
            response.writeHead(200, { 'content-type': 'text/event-stream' });
            response.write('data: {"piece":"Cia"}\n\n');
            const closed = new Promise((resolve) => response.on('close', resolve));
            streamClosed = closed;
            new Promise((resolve) => { releaseStream = resolve; }).then(() => {
                response.end('data: {"piece":"o è"}\n\ndata: [DONE]\n\n');
            });
        } else if (url.pathname === '/silent') {
            // A server that takes the request and says nothing, like a model still loading it.
            silent = { closed: new Promise((resolve) => response.on('close', resolve)) };
        } else {
            response.writeHead(503, 'Service Unavailable', { 'content-type': 'application/json' });
            response.end('{"error":{"message":"Loading model"}}');
        }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    baseUrl = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
});

/** The core's side of the protocol, over Node's HTTP client. `holdFetch` delays the id. */
function httpCommands({ holdFetch = null } = {}) {
    const open = new Map();
    let nextRid = 1;
    const cancelled = [];
    const commands = {
        [HTTP_OPERATIONS.fetch]: async ({ method, url, headers, body }) => {
            const rid = nextRid++;
            const entry = { chunks: [], ended: false, wake: null, head: null };
            entry.outgoing = httpRequest(url, { method, headers: Object.fromEntries(headers) });
            entry.head = new Promise((resolve, reject) => {
                entry.outgoing.on('response', (incoming) => {
                    incoming.on('data', (chunk) => { entry.chunks.push(chunk); entry.wake?.(); });
                    incoming.on('end', () => { entry.ended = true; entry.wake?.(); });
                    resolve({
                        status: incoming.statusCode,
                        statusText: incoming.statusMessage,
                        headers: Object.entries(incoming.headers),
                    });
                });
                entry.outgoing.on('error', (error) => {
                    open.delete(rid);
                    reject(entry.cancelled ? 'Richiesta HTTP annullata' : error.message);
                });
            });
            entry.head.catch(() => {});
            if (body !== null) entry.outgoing.write(body);
            entry.outgoing.end();
            open.set(rid, entry);
            if (holdFetch) await holdFetch;
            return { rid };
        },
        [HTTP_OPERATIONS.head]: ({ rid }) => {
            const entry = open.get(rid);
            if (!entry) throw 'Richiesta HTTP sconosciuta';
            return entry.head;
        },
        [HTTP_OPERATIONS.read]: async ({ rid }) => {
            const entry = open.get(rid);
            if (!entry) throw 'Richiesta HTTP sconosciuta';
            while (entry.chunks.length === 0 && !entry.ended) {
                await new Promise((resolve) => { entry.wake = resolve; });
                entry.wake = null;
            }
            if (entry.chunks.length > 0) return { done: false, chunk: entry.chunks.shift().toString('base64') };
            open.delete(rid);
            return { done: true, chunk: '' };
        },
        [HTTP_OPERATIONS.cancel]: ({ rid }) => {
            const entry = open.get(rid);
            if (entry) {
                cancelled.push(rid);
                entry.cancelled = true;
                entry.outgoing.destroy();
            }
            open.delete(rid);
            return null;
        },
    };
    return { commands, cancelled, open };
}

let page;
let core;
let shell;
/** Waits, within the test's own time limit, until `condition()` holds. */
async function until(condition) {
    while (!condition()) await new Promise((resolve) => setTimeout(resolve, 5));
}

beforeEach(() => {
    silent = null;
    page = installPageWindow();
    core = httpCommands();
    shell = installShellChannel(page.window, { commands: core.commands });
});
afterEach(async () => {
    await page.restore();
});

test('a GET answers status, headers and the whole body', async () => {
    const response = await shellFetch(`${baseUrl}/health`);
    assert.equal(response.status, 200);
    assert.equal(response.ok, true);
    assert.equal(response.headers.get('x-server'), 'llama');
    assert.deepEqual(await response.json(), { status: 'ok' });
    assert.equal(response.bodyUsed, true);
    await assert.rejects(response.text(), TypeError);
    assert.deepEqual(shell.calls.slice(0, 2), [
        { command: 'plugin:http|fetch', args: { method: 'GET', url: `${baseUrl}/health`, headers: [], body: null } },
        { command: 'plugin:http|head', args: { rid: 1 } },
    ]);
});

test('method, headers and a text body reach the server; an error status is not ok', async () => {
    const body = JSON.stringify({ messages: [{ role: 'user', content: 'Perché?' }] });
    const response = await shellFetch(`${baseUrl}/echo`, {
        method: 'post',
        headers: { Authorization: 'Bearer locale', 'Content-Type': 'application/json' },
        body,
    });
    assert.equal(response.status, 201);
    assert.deepEqual(await response.json(), { method: 'POST', auth: 'Bearer locale', body });

    const loading = await shellFetch(`${baseUrl}/v1/models`);
    assert.equal(loading.status, 503);
    assert.equal(loading.statusText, 'Service Unavailable');
    assert.equal(loading.ok, false);
    // A clone reads the same body apart, as the runtime client may read an error twice.
    const copy = loading.clone();
    assert.equal(copy.status, 503);
    assert.equal(copy.headers.get('content-type'), 'application/json');
    assert.deepEqual(await copy.json(), { error: { message: 'Loading model' } });
    assert.match(await loading.text(), /Loading model/);
    assert.throws(() => loading.clone(), TypeError);
});

test('the body streams: the first event arrives before the server has finished', async () => {
    const response = await shellFetch(`${baseUrl}/stream`);
    // The first read was asked for together with the head: the first bytes need no further round trip.
    assert.deepEqual(shell.commandNames(), [HTTP_OPERATIONS.fetch, HTTP_OPERATIONS.head, HTTP_OPERATIONS.read]);
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const first = await reader.read();
    assert.equal(decoder.decode(first.value), 'data: {"piece":"Cia"}\n\n');
    releaseStream();
    let rest = '';
    for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        rest += decoder.decode(value, { stream: true });
    }
    assert.equal(rest, 'data: {"piece":"o è"}\n\ndata: [DONE]\n\n');
    assert.equal(core.open.size, 0);
});

test('aborting a streaming answer cancels the request in the core and errors the reader', async () => {
    const controller = new AbortController();
    const response = await shellFetch(`${baseUrl}/stream`, { signal: controller.signal });
    const reader = response.body.getReader();
    await reader.read();
    controller.abort();
    await assert.rejects(reader.read(), { name: 'AbortError' });
    await streamClosed;
    assert.deepEqual(core.cancelled, [1]);
    releaseStream();
});

test('an aborted signal stops the request before it reaches the core', async () => {
    const controller = new AbortController();
    controller.abort();
    await assert.rejects(shellFetch(`${baseUrl}/health`, { signal: controller.signal }), { name: 'AbortError' });
    assert.deepEqual(shell.calls, []);
});

test('a request the core refuses rejects with the core message', async () => {
    await assert.rejects(shellFetch('http://127.0.0.1:1/health'), (error) => {
        assert.equal(typeof error, 'string');
        assert.match(error, /ECONNREFUSED/);
        return true;
    });
});

test('an abort while the head is awaited rejects at once and cancels the request in the core', { timeout: 10000 }, async () => {
    const controller = new AbortController();
    const pending = shellFetch(`${baseUrl}/silent`, { signal: controller.signal });
    await until(() => silent !== null && shell.commandNames().includes(HTTP_OPERATIONS.head));
    const reason = new Error('scaduto');
    controller.abort(reason);
    await assert.rejects(pending, (error) => error === reason);
    await silent.closed;
    assert.deepEqual(core.cancelled, [1]);
});

test('an abort before the core has named the request cancels it once the id arrives', { timeout: 10000 }, async () => {
    let release;
    core = httpCommands({ holdFetch: new Promise((resolve) => { release = resolve; }) });
    shell = installShellChannel(page.window, { commands: core.commands });
    const controller = new AbortController();
    const pending = shellFetch(`${baseUrl}/silent`, { signal: controller.signal });
    await until(() => silent !== null);
    controller.abort();
    await assert.rejects(pending, { name: 'AbortError' });
    release();
    await silent.closed;
    assert.deepEqual(core.cancelled, [1]);
    assert.equal(shell.commandNames().includes(HTTP_OPERATIONS.head), false);
});
