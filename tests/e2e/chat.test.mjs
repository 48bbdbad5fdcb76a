// The chat in the real application against the real llama-server on 127.0.0.1:8080 (the
// server a user runs), serving tiny generated models: a server that is down gives the offline
// state and the chat recovers once it is up; a question streams the model's fixed reply into the
// conversation; a stop ends a long answer midway; the conversation survives a restart; the
// history exports and imports back.
//
// Binds 127.0.0.1:8080: run it in a private network namespace on a shared machine.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { Driver, appBinary, waitFor } from './webdriver.mjs';
import { tinyGgufBytes, TINY_REPLY } from '../support/tiny-gguf.mjs';
import { startLlamaServer } from '../support/llama-server.mjs';

const CONVERSATIONS_KEY = 'tamsel-chat-conversations-v1';
const ALIAS = 'tiny-test';
const ENTER = '\uE007';

let driver;
let session;
let modelsDir;
let server = null;

async function startServer(model) {
  const stop = await startLlamaServer({ appBinary: appBinary(), model: path.join(modelsDir, model), alias: ALIAS });
  server = { stop: async () => { await stop(); server = null; } };
}

async function openApp() {
  session = await driver.newSession();
  await session.waitForStart();
}

const text = (selector) => session.execute('return document.querySelector(arguments[0])?.textContent ?? null;', [selector]);
const stored = async () => JSON.parse(await session.execute('return localStorage.getItem(arguments[0]);', [CONVERSATIONS_KEY]) ?? '[]');
const idle = () => waitFor('the request to end', async () => (await text('#send')) === '↑', { timeout: 60000 });

/** Types the question into the composer and sends it with Enter. */
async function ask(question) {
  await session.type('#composer', question);
  await session.type('#composer', ENTER);
  await waitFor('the request to start', async () => (await text('#send')) !== '↑'
    || (await stored()).some((conversation) => conversation.messages.some((message) => message.text === question)));
}

/** The last stored answer once the request has ended. */
async function lastAnswer() {
  await idle();
  const [conversation] = (await stored()).sort((a, b) => b.updatedAt - a.updatedAt);
  return conversation.messages.at(-1);
}

before(async () => {
  modelsDir = await mkdtemp(path.join(tmpdir(), 'tamsel-models-'));
  await writeFile(path.join(modelsDir, 'chain.gguf'), tinyGgufBytes({ mode: 'chain' }));
  // Random words without end: the answer goes on (and is continued) until it is stopped.
  await writeFile(path.join(modelsDir, 'babble.gguf'), tinyGgufBytes({ mode: 'babble', stopProb: 0.0001, noise: 0.001 }));
  driver = await Driver.start();
});

after(async () => {
  await session?.close();
  await server?.stop();
  await driver?.stop();
  if (modelsDir) await rm(modelsDir, { recursive: true, force: true });
});

test('with the server down the chat is offline, and recovers when it comes up: the fixed reply streams in', async () => {
  await openApp();
  assert.equal(await text('#runtimeStatus'), 'OFFLINE');
  assert.equal(await text('#selectedModel'), 'Runtime non disponibile');

  await ask('Ci sei?');
  let answer = await lastAnswer();
  assert.deepEqual([answer.status, answer.text], ['error', '']);
  assert.equal(await text('#toast'), 'Richiesta non completata. Puoi riprovare.');
  assert.equal(await text('#runtimeStatus'), 'OFFLINE');

  await startServer('chain.gguf');
  await ask('Come stai?');
  answer = await lastAnswer();
  assert.deepEqual([answer.status, answer.text, answer.finishReason, answer.generationSegments, answer.modelName],
    ['complete', TINY_REPLY, 'stop', 1, ALIAS]);
  assert.equal(await text('#runtimeStatus'), 'PRONTO');
  assert.equal(await text('#selectedModel'), ALIAS);
  const shown = await session.execute(
    "return [...document.querySelectorAll('#conversation .message:not(.message-user) .text-content')].at(-1).textContent;",
  );
  assert.equal(shown.trim(), TINY_REPLY);
  const [conversation] = await stored();
  assert.equal(conversation.title, 'Ci sei?');
  assert.deepEqual(conversation.messages.map((message) => message.role), ['user', 'assistant', 'user', 'assistant']);
});

test('a stop ends a long answer midway and keeps what had arrived', async () => {
  await server.stop();
  await startServer('babble.gguf');
  await session.execute("document.querySelector('#toast').textContent = ''; return null;");
  await ask('Parla senza fermarti');
  await waitFor('the first words of the answer', async () => (await session.execute(
    "return document.querySelector('#conversation .answer-appear')?.textContent.trim().length ?? 0;",
  )) > 0, { timeout: 60000 });
  await session.click('#send');
  const answer = await lastAnswer();
  assert.equal(answer.status, 'cancelled');
  assert.ok(answer.text.trim().length > 0, 'the words that arrived are kept');
  assert.ok(answer.text.split(/\s+/).length < 24 * 1024, 'the answer was cut short');
  assert.match(await text('#conversation'), /Generazione interrotta dall’utente\./);
  assert.equal(await text('#toast'), '', 'a stop is no failure');

  // The server is free again at once: the next question gets an answer.
  await ask('Di nuovo');
  await waitFor('the next answer to begin', async () => (await session.execute(
    "return document.querySelector('#conversation .answer-appear')?.textContent.trim().length ?? 0;",
  )) > 0, { timeout: 60000 });
  await session.click('#send');
  assert.equal((await lastAnswer()).status, 'cancelled');
});

test('the conversation survives a restart of the application', async () => {
  const before = await stored();
  await session.close();
  await openApp();
  assert.deepEqual(await stored(), before);
  assert.equal(await text('.history-item-title'), 'Ci sei?');
  const rows = await session.execute("return document.querySelectorAll('#conversation .message').length;");
  assert.equal(rows, before[0].messages.length);
  assert.match(await text('#conversation'), new RegExp(TINY_REPLY.replace(/[.!?]/g, '\\$&')));
  assert.equal(await text('#runtimeStatus'), 'PRONTO');
});

test('the history exports, and the exported file imports back', async () => {
  const before = await stored();
  await session.execute(`
    window.__offered = [];
    const create = URL.createObjectURL;
    URL.createObjectURL = (blob) => { window.__offered.push(blob.text()); return create.call(URL, blob); };
    window.confirm = () => true;
    return null;`);
  await session.click('#exportAll');
  const [exported] = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    Promise.all(window.__offered).then(done, (e) => done(['error: ' + e]));`);
  const file = JSON.parse(exported);
  assert.deepEqual([file.app, file.version, file.conversations], ['Chat locale — Tamsel', 2, before]);

  await session.click('#clearAll');
  await waitFor('the history to be empty', async () => (await stored()).length === 0);
  await session.execute(`
    const input = document.querySelector('#importFile');
    const transfer = new DataTransfer();
    transfer.items.add(new File([arguments[0]], 'cronologia.json', { type: 'application/json' }));
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return null;`, [exported]);
  await waitFor('the import', async () => (await text('#toast')) === '1 conversazione/i importata/e');
  assert.deepEqual(await stored(), before);
  assert.equal(await text('.history-item-title'), 'Ci sei?');
  assert.match(await text('#conversation'), new RegExp(TINY_REPLY.replace(/[.!?]/g, '\\$&')));
});
