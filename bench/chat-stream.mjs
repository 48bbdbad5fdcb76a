#!/usr/bin/env node
// A streamed answer through the app's whole path against curl straight to the same server.
//
//   node bench/chat-stream.mjs [--runs N] [--warmup N] [--words N] [--stream-tokens N]
//                              [--threads N] [--app PATH] [--json FILE]
//
// llama-server (the build beside the app) serves, on 127.0.0.1:8080, a tiny generated model
// whose answer to any question is a fixed reply of --words distinct words (one token each).
// The app, driven through WebKitWebDriver on a private Xvfb with a fresh HOME, asks a
// question in a new conversation: page → channel → the shell's loopback HTTP facility →
// server, and back into the DOM. Measured in the page from the click on the send button: the
// time to the first text on screen and to the end of the request (the answer stored). curl -N
// then sends the very same request body; its times run from its spawn to the first text piece
// on its output and to its exit. Runs alternate; the figures are medians and page/curl ratios.
//
// Responsiveness: a second model babbles without end; while the page shows the first
// --stream-tokens tokens (its answer continued past the 1024-token limit), a message loop
// in the page records the longest time the page could not run a task (the longest task, to
// within the loop's own step), and how many gaps exceeded 50 ms; then the answer is stopped.
//
// Binds 127.0.0.1:8080: on a shared machine run it in a private network namespace, e.g.
//   unshare -n sh -c 'ip link set lo up && exec make bench-chat'
// Exits non-zero only when something cannot be run, never because of a figure.
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { Driver, waitFor } from '../tests/e2e/webdriver.mjs';
import { tinyGgufBytes } from '../tests/support/tiny-gguf.mjs';
import { startLlamaServer, USER_SERVER as SERVER } from '../tests/support/llama-server.mjs';
import { BASE_SYSTEM_PROMPT } from '../ui/chat/context-builder.js';
import { createRuntimeConfig } from '../ui/chat/runtime-config.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ALIAS = 'bench-model';
const QUESTION = 'Ripeti la risposta di prova';
const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

function options() {
  const { values } = parseArgs({
    options: {
      runs: { type: 'string', default: '7' },
      warmup: { type: 'string', default: '1' },
      words: { type: 'string', default: '600' },
      'stream-tokens': { type: 'string', default: '2000' },
      threads: { type: 'string', default: '2' },
      app: { type: 'string' },
      json: { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help) {
    console.log('usage: node bench/chat-stream.mjs [--runs N] [--warmup N] [--words N] [--stream-tokens N] '
      + '[--threads N] [--app PATH] [--json FILE]');
    process.exit(0);
  }
  const int = (name, min) => {
    const n = Number(values[name]);
    if (!Number.isInteger(n) || n < min) throw new Error(`--${name} must be an integer >= ${min}`);
    return n;
  };
  const app = path.resolve(repoRoot, values.app || process.env.TAMSEL_APP_BIN || 'core/build/tamsel-knowledge');
  process.env.TAMSEL_APP_BIN = app;
  return {
    runs: int('runs', 1),
    warmup: int('warmup', 0),
    words: int('words', 2),
    streamTokens: int('stream-tokens', 1),
    threads: int('threads', 1),
    app,
    json: values.json,
  };
}

/** A chain model answering `words` distinct words, and a babbling one that never stops by itself. */
async function writeModels(dir, words) {
  const reply = Array.from({ length: words }, (_, i) => `p${i}`).join(' ');
  // The embedding must hold one dimension per distinct word and two more; heads divide it. A
  // wide embedding needs less noise to keep the chain's choice sure.
  const embd = Math.ceil((words + 2) / 8) * 8;
  await writeFile(path.join(dir, 'reply.gguf'), tinyGgufBytes({
    mode: 'chain', reply, embd, ff: 64, heads: 4, kvHeads: 2, noise: 0.0005,
  }));
  await writeFile(path.join(dir, 'babble.gguf'), tinyGgufBytes({ mode: 'babble', stopProb: 0.0001, noise: 0.001 }));
  return reply;
}

function startServer(model, threads) {
  return startLlamaServer({ appBinary: process.env.TAMSEL_APP_BIN, model, alias: ALIAS, threads });
}

/** The body the page sends for the question in a new conversation. */
function pageBody() {
  const { llama } = createRuntimeConfig();
  return JSON.stringify({
    model: ALIAS,
    messages: [{ role: 'system', content: BASE_SYSTEM_PROMPT }, { role: 'user', content: QUESTION }],
    temperature: llama.temperature,
    top_p: llama.topP,
    max_tokens: llama.maxTokens,
    stream: true,
    stream_options: { include_usage: true },
  });
}

/** curl -N with the body: times from its spawn to the first text piece and to its exit. */
function curlRun(bodyFile) {
  return new Promise((resolve, reject) => {
    const started = nowMs();
    let firstToken = null;
    let text = '';
    const child = spawn('curl', ['-N', '-s', '-H', 'Content-Type: application/json', '-H', 'Accept: text/event-stream',
      '--data-binary', `@${bodyFile}`, `${SERVER}/v1/chat/completions`]);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (data) => {
      if (firstToken === null && /"content":"[^"]/.test(text + data)) firstToken = nowMs() - started;
      text = (text + data).slice(-200);
    });
    child.on('error', reject);
    child.on('exit', (code) => {
      if (code !== 0 || firstToken === null) reject(new Error(`curl failed (${code})`));
      else resolve({ ttft: firstToken, total: nowMs() - started });
    });
  });
}

// In the page: a new conversation, the question, then the times from the click on the send
// button to the first text of the answer on screen and to the end of the request.
const PAGE_RUN = `
  const done = arguments[arguments.length - 1];
  const question = arguments[0];
  document.querySelector('#newChat').click();
  const composer = document.querySelector('#composer');
  const send = document.querySelector('#send');
  composer.value = question;
  let firstToken = null;
  let started = null;
  const observer = new MutationObserver(() => {
    if (started === null) return;
    if (firstToken === null && document.querySelector('#conversation .answer-appear')?.textContent.trim()) {
      firstToken = performance.now() - started;
    }
    if (send.textContent === '↑') {
      observer.disconnect();
      const total = performance.now() - started;
      const answer = [...document.querySelectorAll('#conversation .message:not(.message-user) .text-content')].at(-1);
      done({ ttft: firstToken, total, text: answer ? answer.textContent.trim() : '' });
    }
  });
  observer.observe(document.querySelector('#chatApp'), { childList: true, subtree: true, characterData: true });
  setTimeout(() => {
    started = performance.now();
    send.click();
  }, 50);`;

// In the page: the longest gap between the steps of a message loop while the answer shows its
// first tokens, then a stop.
const PAGE_STREAM = `
  const done = arguments[arguments.length - 1];
  const [question, tokens] = [arguments[0], arguments[1]];
  document.querySelector('#newChat').click();
  document.querySelector('#composer').value = question;
  const channel = new MessageChannel();
  let last = performance.now();
  let longest = 0;
  let over50 = 0;
  let measuring = false;
  let finished = false;
  channel.port1.onmessage = () => {
    const now = performance.now();
    if (measuring) {
      longest = Math.max(longest, now - last);
      if (now - last > 50) over50 += 1;
    }
    last = now;
    if (!finished) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  const started = performance.now();
  document.querySelector('#send').click();
  const check = () => {
    const live = document.querySelector('#conversation .answer-appear');
    const count = live ? live.textContent.trim().split(/\\s+/).filter(Boolean).length : 0;
    if (count > 0) measuring = true;
    if (count >= tokens) {
      finished = true;
      const elapsed = performance.now() - started;
      document.querySelector('#send').click();
      done({ longest, over50, tokens: count, elapsed });
      return;
    }
    setTimeout(check, 20);
  };
  check();`;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function main() {
  const opts = options();
  const work = await mkdtemp(path.join(os.tmpdir(), 'tamsel-bench-chat-'));
  let stopServer = null;
  let driver = null;
  let session = null;
  try {
    const reply = await writeModels(work, opts.words);
    const bodyFile = path.join(work, 'body.json');
    await writeFile(bodyFile, pageBody());
    stopServer = await startServer(path.join(work, 'reply.gguf'), opts.threads);

    driver = await Driver.start();
    session = await driver.newSession();
    await session.command('POST', '/timeouts', { script: 600000 });
    await waitFor('the page to be ready', async () => (await session.execute(
      "return document.querySelector('#runtimeStatus').textContent;",
    )) === 'PRONTO', { timeout: 30000 });

    const samples = { page: [], curl: [] };
    for (let i = 0; i < opts.warmup + opts.runs; i += 1) {
      const page = await session.executeAsync(PAGE_RUN, [QUESTION], 300000);
      if (page.text !== reply) throw new Error(`the page showed another answer: ${page.text.slice(0, 80)}…`);
      const curl = await curlRun(bodyFile);
      if (i < opts.warmup) continue;
      samples.page.push(page);
      samples.curl.push(curl);
      console.log(`run ${i - opts.warmup + 1}: page ttft ${page.ttft.toFixed(1)} ms total ${page.total.toFixed(1)} ms · `
        + `curl ttft ${curl.ttft.toFixed(1)} ms total ${curl.total.toFixed(1)} ms`);
    }

    await stopServer();
    stopServer = await startServer(path.join(work, 'babble.gguf'), opts.threads);
    const stream = await session.executeAsync(PAGE_STREAM, [QUESTION, opts.streamTokens], 600000);
    await waitFor('the stopped request to end', async () => (await session.execute(
      "return document.querySelector('#send').textContent;",
    )) === '↑', { timeout: 60000 });

    const figure = (who, key) => median(samples[who].map((sample) => sample[key]));
    const result = {
      words: opts.words,
      runs: opts.runs,
      page: { ttftMs: figure('page', 'ttft'), totalMs: figure('page', 'total') },
      curl: { ttftMs: figure('curl', 'ttft'), totalMs: figure('curl', 'total') },
      responsiveness: stream,
    };
    result.ratio = { ttft: result.page.ttftMs / result.curl.ttftMs, total: result.page.totalMs / result.curl.totalMs };
    console.log(`\nmedian of ${opts.runs} runs, ${opts.words}-token answer | page | curl -N | page/curl`);
    console.log(`time to first token | ${result.page.ttftMs.toFixed(1)} ms | ${result.curl.ttftMs.toFixed(1)} ms | ${result.ratio.ttft.toFixed(3)}`);
    console.log(`total time | ${result.page.totalMs.toFixed(1)} ms | ${result.curl.totalMs.toFixed(1)} ms | ${result.ratio.total.toFixed(3)}`);
    console.log(`while ${stream.tokens} tokens streamed (${(stream.elapsed / 1000).toFixed(1)} s): longest task `
      + `${stream.longest.toFixed(1)} ms, ${stream.over50} over 50 ms`);
    if (opts.json) await writeFile(opts.json, `${JSON.stringify({ ...result, samples }, null, 2)}\n`);
  } finally {
    await session?.close();
    await driver?.stop();
    if (stopServer) await stopServer();
    await rm(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
