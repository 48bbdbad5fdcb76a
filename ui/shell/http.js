// HTTP through the shell: the core's HTTP client makes the request for the page (loopback
// only, by the permission set) and the page reads the response body chunk by chunk.
//
// The protocol with the core, in one place:
//   invoke("plugin:http|fetch", {method, url, headers: [[name, value], ...], body: text or null})
//     -> {rid}   the request passed the core's tests and is on its way
//   invoke("plugin:http|head", {rid}) -> {status, statusText, headers: [[name, value], ...]}
//   invoke("plugin:http|read", {rid}) -> {done, chunk}   chunk: the next body bytes in base64;
//                                        one read at a time, which may be asked before the head
//   invoke("plugin:http|cancel", {rid})                  ends the request at any stage, frees its id
// `fetch` below keeps the shape of the browser's fetch for the runtime client; its abort
// signal works at every stage, while the request connects and waits for its head too.

import { invoke } from './core.js';

export const HTTP_OPERATIONS = Object.freeze({
    fetch: 'plugin:http|fetch',
    head: 'plugin:http|head',
    read: 'plugin:http|read',
    cancel: 'plugin:http|cancel',
});

function abortReason(signal) {
    if (signal && signal.reason !== undefined) return signal.reason;
    return new DOMException('Richiesta HTTP annullata', 'AbortError');
}

function headerPairs(headers) {
    if (!headers) return [];
    if (typeof headers.entries === 'function' && !Array.isArray(headers)) {
        return Array.from(headers.entries(), ([name, value]) => [String(name), String(value)]);
    }
    if (Array.isArray(headers)) return headers.map(([name, value]) => [String(name), String(value)]);
    return Object.entries(headers).map(([name, value]) => [name, String(value)]);
}

function bodyText(body) {
    if (body === undefined || body === null) return null;
    if (typeof body === 'string') return body;
    if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return new TextDecoder().decode(body);
    return String(body);
}

function decodeBase64(text) {
    if (!text) return new Uint8Array(0);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
}

function cancelQuietly(rid) {
    Promise.resolve()
        .then(() => invoke(HTTP_OPERATIONS.cancel, { rid }))
        .catch(() => {});
}

/**
 * Waits for `promise` unless the signal aborts first; then rejects at once with the abort's
 * reason, and hands what the promise still brings to `onLate` (a failure is dropped).
 */
function unlessAborted(promise, signal, onLate) {
    if (!signal) return promise;
    return new Promise((resolve, reject) => {
        let settled = false;
        const onAbort = () => {
            if (settled) return;
            settled = true;
            reject(abortReason(signal));
        };
        signal.addEventListener('abort', onAbort, { once: true });
        promise.then(
            (value) => {
                signal.removeEventListener('abort', onAbort);
                if (settled) {
                    onLate(value);
                    return;
                }
                settled = true;
                resolve(value);
            },
            (error) => {
                signal.removeEventListener('abort', onAbort);
                if (settled) return;
                settled = true;
                reject(error);
            },
        );
        if (signal.aborted) onAbort();
    });
}

function invalidAnswer() {
    return new Error('Risposta HTTP della shell non valida');
}

function makeHeaders(pairs) {
    const headers = new Headers();
    for (const [name, value] of Array.isArray(pairs) ? pairs : []) {
        try {
            headers.append(name, value);
        } catch {
            // A header that the Headers class refuses is left out rather than failing the answer.
        }
    }
    return headers;
}

/** The response body as a stream that pulls chunks from the core until it reports the end. */
function bodyStream(rid, signal, firstRead) {
    let pendingRead = firstRead;
    let finished = false;
    let onAbort = null;
    const finish = () => {
        finished = true;
        if (signal && onAbort) signal.removeEventListener('abort', onAbort);
    };
    return new ReadableStream({
        start(controller) {
            if (!signal) return;
            onAbort = () => {
                if (finished) return;
                finish();
                cancelQuietly(rid);
                controller.error(abortReason(signal));
            };
            signal.addEventListener('abort', onAbort, { once: true });
        },
        async pull(controller) {
            if (finished) return;
            let answer;
            try {
                const read = pendingRead ?? invoke(HTTP_OPERATIONS.read, { rid });
                pendingRead = null;
                answer = await read;
            } catch (error) {
                if (finished) return;
                finish();
                cancelQuietly(rid);
                controller.error(error);
                return;
            }
            if (finished) return;
            const bytes = decodeBase64(answer && typeof answer.chunk === 'string' ? answer.chunk : '');
            if (bytes.length > 0) controller.enqueue(bytes);
            if (!answer || answer.done) {
                finish();
                controller.close();
            }
        },
        cancel() {
            if (finished) return;
            finish();
            cancelQuietly(rid);
        },
    });
}

/** A response with the parts of the browser's Response that the page uses. */
export class ShellResponse {
    #used = false;

    constructor({ url, status, statusText, headers, body }) {
        this.url = url;
        this.status = status;
        this.statusText = statusText;
        this.headers = headers;
        this.body = body;
    }

    get ok() {
        return this.status >= 200 && this.status <= 299;
    }

    get bodyUsed() {
        return this.#used;
    }

    async arrayBuffer() {
        if (this.#used) throw new TypeError('Corpo della risposta già letto');
        this.#used = true;
        const reader = this.body.getReader();
        const parts = [];
        let length = 0;
        for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            parts.push(value);
            length += value.length;
        }
        const all = new Uint8Array(length);
        let offset = 0;
        for (const part of parts) {
            all.set(part, offset);
            offset += part.length;
        }
        return all.buffer;
    }

    async text() {
        return new TextDecoder().decode(await this.arrayBuffer());
    }

    async json() {
        return JSON.parse(await this.text());
    }

    /** A second response over the same head; the two bodies are read apart. */
    clone() {
        if (this.#used) throw new TypeError('Corpo della risposta già letto');
        const [mine, theirs] = this.body.tee();
        this.body = mine;
        return new ShellResponse({
            url: this.url,
            status: this.status,
            statusText: this.statusText,
            headers: new Headers(this.headers),
            body: theirs,
        });
    }
}

/**
 * Makes an HTTP request through the shell. `init` takes `method` (GET by default),
 * `headers` (Headers, pairs or a plain object), `body` (text) and `signal`. Resolves once
 * the response head has arrived; the body streams through `body`. An abort rejects at once
 * with the signal's reason, at any stage, and cancels the request in the core.
 */
export async function fetch(url, init = {}) {
    const { signal } = init;
    if (signal?.aborted) throw abortReason(signal);
    const started = invoke(HTTP_OPERATIONS.fetch, {
        method: String(init.method || 'GET').toUpperCase(),
        url: String(url),
        headers: headerPairs(init.headers),
        body: bodyText(init.body),
    }).then((answer) => {
        if (!answer || typeof answer !== 'object' || !Number.isSafeInteger(answer.rid)) throw invalidAnswer();
        return answer.rid;
    });
    // Aborted before the id arrived: the request is cancelled as soon as it is known.
    const rid = await unlessAborted(started, signal, cancelQuietly);
    const headAnswer = invoke(HTTP_OPERATIONS.head, { rid });
    // The first read goes out with the head's: the core holds it until the first bytes, so
    // they come back without another round trip. Unused (a failed head, a cancel), it is dropped.
    const firstRead = invoke(HTTP_OPERATIONS.read, { rid });
    firstRead.catch(() => {});
    let head;
    try {
        head = await unlessAborted(headAnswer, signal, () => {});
        if (!head || typeof head !== 'object' || !Number.isInteger(head.status)) throw invalidAnswer();
    } catch (error) {
        cancelQuietly(rid);
        throw error;
    }
    return new ShellResponse({
        url: String(url),
        status: head.status,
        statusText: typeof head.statusText === 'string' ? head.statusText : '',
        headers: makeHeaders(head.headers),
        body: bodyStream(rid, signal, firstRead),
    });
}
