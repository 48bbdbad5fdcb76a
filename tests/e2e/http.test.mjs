// The page's HTTP facility: requests to a loopback server started here stream
// their body in order and can be cancelled at any stage (before the head too);
// every other address is refused before anything is sent, and the page's own
// fetch cannot reach loopback at all.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';

import { Driver, waitFor } from './webdriver.mjs';

// Runs `body` (an async function body using `invoke`, `send`, `get` and `text`) in the page;
// resolves with {value} or {error, type}. `send` starts a request and answers its id; `get`
// also waits for the head and answers {rid, status, statusText, headers}.
const PAGE_RUNNER = `
  const done = arguments[arguments.length - 1];
  const invoke = window.__TAMSEL__.invoke;
  const text = (b64) => new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
  const args = arguments[0];
  const send = async (request) => (await invoke('plugin:http|fetch', request)).rid;
  const withHead = async (rid) => ({ rid, ...(await invoke('plugin:http|head', { rid })) });
  const get = async (url) => withHead(await send({ method: 'GET', url, headers: [], body: null }));
  (async () => { BODY })().then((value) => done({ value }),
    (e) => done({ error: typeof e === 'string' ? e : String(e), type: typeof e }));`;

describe('HTTP through the shell', () => {
  let driver;
  let session;
  let server;
  let base;
  let connections = 0;
  const requests = [];
  const streams = []; // responses of /stream waiting for their next chunk
  let held = null; // the request of /hold, with whether it was closed
  let silent = null; // the request of /silent (never answered), with whether it was closed

  before(async () => {
    server = createServer((req, res) => {
      requests.push(`${req.method} ${req.url}`);
      let body = '';
      req.on('data', (d) => {
        body += d;
      });
      req.on('end', () => {
        if (req.url === '/stream') {
          res.writeHead(200, 'OK', { 'Content-Type': 'text/plain', 'X-Stream': 'sì' });
          res.write('chunk-0');
          streams.push({ res, next: 1 });
        } else if (req.url === '/next') {
          // Releases the next chunk of the open stream; the fifth ends it.
          const stream = streams[0];
          const n = stream.next++;
          if (n < 5) stream.res.write(`chunk-${n}`);
          if (n === 4) {
            stream.res.end();
            streams.shift();
          }
          res.end('ok');
        } else if (req.url === '/hold') {
          held = { closed: false };
          res.writeHead(200, { 'Content-Type': 'text/plain' });
          res.write('first');
          res.on('close', () => {
            held.closed = true;
          });
        } else if (req.url === '/silent') {
          silent = { closed: false };
          res.on('close', () => {
            silent.closed = true;
          });
        } else if (req.url === '/echo') {
          res.writeHead(201, 'Created', { 'Content-Type': 'application/json' });
          res.end(JSON.stringify({ method: req.method, body, header: req.headers['x-e2e'] ?? null }));
        } else {
          res.writeHead(404);
          res.end();
        }
      });
    });
    server.on('connection', () => {
      connections += 1;
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}`;

    driver = await Driver.start();
    session = await driver.newSession();
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    server?.closeAllConnections();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  });

  const inPage = (body, args = {}) => session.executeAsync(PAGE_RUNNER.replace('BODY', body), [args]);

  test('a streamed body arrives chunk by chunk, in order, with the head first', async () => {
    const result = await inPage(`
      const head = await get(args.base + '/stream');
      const chunks = [];
      for (;;) {
        const read = await invoke('plugin:http|read', { rid: head.rid });
        if (read.chunk) chunks.push(text(read.chunk));
        if (read.done) break;
        // The server sends the next chunk only when asked: each read holds exactly one.
        const next = await get(args.base + '/next');
        while (!(await invoke('plugin:http|read', { rid: next.rid })).done) {}
      }
      let afterEnd;
      try { await invoke('plugin:http|read', { rid: head.rid }); } catch (e) { afterEnd = e; }
      return { head, chunks, afterEnd };`, { base });
    assert.equal(result.error, undefined, result.error);
    const { head, chunks, afterEnd } = result.value;
    assert.equal(head.status, 200);
    assert.equal(head.statusText, 'OK');
    assert.equal(typeof head.rid, 'number');
    const headers = Object.fromEntries(head.headers.map(([k, v]) => [k.toLowerCase(), v]));
    assert.equal(headers['content-type'], 'text/plain');
    assert.deepEqual(chunks, ['chunk-0', 'chunk-1', 'chunk-2', 'chunk-3', 'chunk-4']);
    // The read that reported the end freed the request.
    assert.equal(afterEnd, 'Richiesta HTTP sconosciuta o già conclusa');
  });

  test('method, headers and body reach the server, also through localhost', async () => {
    const result = await inPage(`
      const head = await withHead(await send({ method: 'POST', url: args.url,
        headers: [['X-E2E', 'uno'], ['Content-Type', 'application/json']], body: '{"corpo":true}' }));
      let all = '';
      for (;;) {
        const read = await invoke('plugin:http|read', { rid: head.rid });
        all += text(read.chunk);
        if (read.done) break;
      }
      return { status: head.status, statusText: head.statusText, all };`,
    { url: `${base.replace('127.0.0.1', 'localhost')}/echo` });
    assert.equal(result.error, undefined, result.error);
    assert.equal(result.value.status, 201);
    assert.equal(result.value.statusText, 'Created');
    assert.deepEqual(JSON.parse(result.value.all), { method: 'POST', body: '{"corpo":true}', header: 'uno' });
  });

  test('cancelling ends the transfer and fails a read that was waiting', async () => {
    const result = await inPage(`
      const head = await get(args.base + '/hold');
      const first = text((await invoke('plugin:http|read', { rid: head.rid })).chunk);
      const waiting = invoke('plugin:http|read', { rid: head.rid }).then(() => 'answered', (e) => e);
      const cancelled = await invoke('plugin:http|cancel', { rid: head.rid });
      let later;
      try { await invoke('plugin:http|read', { rid: head.rid }); } catch (e) { later = e; }
      return { first, waiting: await waiting, cancelled, later };`, { base });
    assert.equal(result.error, undefined, result.error);
    assert.deepEqual(result.value, {
      first: 'first',
      waiting: 'Richiesta HTTP annullata',
      cancelled: null,
      later: 'Richiesta HTTP sconosciuta o già conclusa',
    });
    // The connection to the server is closed, not left hanging.
    await waitFor('the held connection to close', () => held?.closed === true, { timeout: 10000 });
  });

  test('a request is named before its head and can be cancelled while the head is awaited', async () => {
    const started = await inPage(`
      const rid = await send({ method: 'GET', url: args.base + '/silent', headers: [], body: null });
      window.e2eWaitingHead = invoke('plugin:http|head', { rid }).then(() => 'answered', (e) => e);
      const again = await invoke('plugin:http|head', { rid }).then(() => 'answered', (e) => e);
      return { rid, again };`, { base });
    assert.equal(started.error, undefined, started.error);
    assert.equal(typeof started.value.rid, 'number');
    assert.equal(started.value.again, 'Intestazioni della risposta HTTP già attese');
    await waitFor('the silent request to reach the server', () => silent !== null, { timeout: 10000 });
    const result = await inPage(`
      await invoke('plugin:http|cancel', { rid: args.rid });
      const waiting = await window.e2eWaitingHead;
      const later = await invoke('plugin:http|head', { rid: args.rid }).then(() => 'answered', (e) => e);
      return { waiting, later };`, { rid: started.value.rid });
    assert.equal(result.error, undefined, result.error);
    assert.deepEqual(result.value, {
      waiting: 'Richiesta HTTP annullata',
      later: 'Richiesta HTTP sconosciuta o già conclusa',
    });
    await waitFor('the silent connection to close', () => silent.closed === true, { timeout: 10000 });
  });

  test('any address but plain http on loopback is refused before anything is sent', async () => {
    const port = server.address().port;
    const before = { connections, requests: requests.length };
    const refused = [
      'http://192.0.2.1/',
      'http://192.0.2.1:8080/v1/models',
      `https://127.0.0.1:${port}/echo`,
      `https://localhost:${port}/echo`,
      `http://user:secret@127.0.0.1:${port}/echo`,
      `http://[::1]:${port}/echo`,
      `ftp://127.0.0.1:${port}/`,
      'not a url',
    ];
    for (const url of refused) {
      const result = await inPage(`
        return await get(args.url);`, { url });
      assert.equal(result.type, 'string', `${url} was not refused`);
      assert.equal(result.error, `URL non consentito (solo http://127.0.0.1 e http://localhost): ${url}`);
    }
    assert.deepEqual({ connections, requests: requests.length }, before);
  });

  test('the page\'s own fetch cannot reach the loopback server, while the facility can', async () => {
    const before = requests.length;
    const result = await inPage(`
      let direct;
      try { await fetch(args.base + '/echo'); direct = 'reached'; } catch (e) { direct = e.name; }
      const head = await get(args.base + '/echo');
      await invoke('plugin:http|cancel', { rid: head.rid });
      return { direct, status: head.status };`, { base });
    assert.equal(result.error, undefined, result.error);
    assert.deepEqual(result.value, { direct: 'TypeError', status: 201 });
    assert.deepEqual(requests.slice(before), ['GET /echo']);
  });

  test('malformed requests are refused with the argument error', async () => {
    for (const [cmd, args, pattern] of [
      ['plugin:http|fetch', { method: 'GET' }, /`url`.*plugin:http\|fetch/],
      ['plugin:http|fetch', { url: `${base}/echo`, headers: [['only-a-name']] }, /`headers`/],
      ['plugin:http|head', {}, /`rid`.*plugin:http\|head/],
      ['plugin:http|read', { rid: 'uno' }, /`rid`.*plugin:http\|read/],
      ['plugin:http|cancel', {}, /`rid`.*plugin:http\|cancel/],
    ]) {
      const answer = await session.invoke(cmd, args);
      assert.equal(answer.ok, false);
      assert.match(answer.error, pattern);
    }
  });
});
