// A stand-in for llama-server on a loopback port chosen by the system: GET /health, GET
// /v1/models and POST /v1/chat/completions answered as server-sent events, each as the test
// sets it. Every request is recorded with its parsed body.

import { createServer } from 'node:http';

/** One server-sent event holding a chat chunk. */
export function chunkEvent({ text, finish = null, usage, timings } = {}) {
    const chunk = { choices: [{ index: 0, delta: text === undefined ? {} : { content: text }, finish_reason: finish }] };
    if (usage) chunk.usage = usage;
    if (timings) chunk.timings = timings;
    return `data: ${JSON.stringify(chunk)}\n\n`;
}

export const DONE_EVENT = 'data: [DONE]\n\n';

/** The body of one streamed segment: its pieces, the finish reason, the usage, then [DONE]. */
export function segmentBody(pieces, finish = 'stop', { tokens = pieces.length, done = true } = {}) {
    return [
        ...pieces.map((text) => chunkEvent({ text })),
        chunkEvent({ finish, usage: { completion_tokens: tokens, prompt_tokens: 12 }, timings: { predicted_per_second: 40 } }),
        done ? DONE_EVENT : '',
    ].join('');
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Starts the server. `state` can be changed at any time:
 * - `health`: the status of /health (200 by default), or "stall" (a 500 whose body never ends);
 * - `models`: the body of /v1/models (a model list naming `modelId` by default), {status, body},
 *   or "stall" (a head and a body that never ends);
 * - `chat`: a list of answers, one taken per chat request (the last one repeats). An answer is
 *   a string (an SSE body sent at once), {status, body} (a failed answer), {parts, gapMs}
 *   (the parts written one by one with a pause between them, for streaming and stalls; a part
 *   `null` stalls for good), or {silent: true} (no answer at all, not even a head).
 */
export async function startModelServer({ modelId = 'tiny-model.gguf' } = {}) {
    const requests = [];
    const open = new Set();
    const state = {
        health: 200,
        models: { object: 'list', data: [{ id: modelId, object: 'model', owned_by: 'llamacpp', meta: { n_params: 4.02e9, size: 2.5e9 } }] },
        chat: [segmentBody(['Ciao'])],
    };
    let chatCount = 0;

    async function answerChat(response) {
        const answer = state.chat[Math.min(chatCount, state.chat.length - 1)];
        chatCount += 1;
        if (typeof answer === 'string') {
            response.writeHead(200, { 'Content-Type': 'text/event-stream' });
            response.end(answer);
            return;
        }
        if (answer.silent) return;
        if (answer.status) {
            response.writeHead(answer.status, { 'Content-Type': 'application/json' });
            response.end(answer.body ?? '');
            return;
        }
        response.writeHead(200, { 'Content-Type': 'text/event-stream' });
        for (const part of answer.parts) {
            if (part === null) return; // stalls until the client goes away
            if (response.destroyed) return;
            response.write(part);
            await pause(answer.gapMs ?? 0);
        }
        response.end();
    }

    const server = createServer((request, response) => {
        open.add(response);
        response.on('close', () => open.delete(response));
        let body = '';
        request.on('data', (data) => {
            body += data;
        });
        request.on('end', () => {
            const record = { method: request.method, url: request.url, headers: request.headers, body: null };
            try {
                record.body = body ? JSON.parse(body) : null;
            } catch {
                record.body = body;
            }
            requests.push(record);
            if (request.url === '/health') {
                const status = state.health;
                if (status === 'stall') {
                    // A failed answer whose body never ends.
                    response.writeHead(500, { 'Content-Type': 'application/json' });
                    response.write('{');
                    return;
                }
                response.writeHead(status, { 'Content-Type': 'application/json' });
                response.end(status === 200 ? '{"status":"ok"}' : '{"error":{"message":"Loading model"}}');
            } else if (request.url === '/v1/models') {
                const models = state.models;
                if (models === 'stall') {
                    response.writeHead(200, { 'Content-Type': 'application/json' });
                    response.write('{"data":');
                    return;
                }
                if (typeof models === 'object' && models?.status) {
                    response.writeHead(models.status, { 'Content-Type': 'application/json' });
                    response.end(models.body ?? '');
                    return;
                }
                response.writeHead(200, { 'Content-Type': 'application/json' });
                response.end(typeof models === 'string' ? models : JSON.stringify(models));
            } else if (request.url === '/v1/chat/completions' && request.method === 'POST') {
                answerChat(response).catch(() => response.destroy());
            } else {
                response.writeHead(404, { 'Content-Type': 'text/plain' });
                response.end('File Not Found');
            }
        });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const url = `http://127.0.0.1:${server.address().port}`;
    return {
        url,
        state,
        requests,
        chatRequests: () => requests.filter((entry) => entry.url === '/v1/chat/completions'),
        reset() {
            requests.length = 0;
            chatCount = 0;
        },
        async close() {
            for (const response of open) response.destroy();
            server.closeAllConnections?.();
            await new Promise((resolve) => server.close(resolve));
        },
    };
}
