#!/usr/bin/env node
// Memory and time of reading one large text file through the shell, in the
// real app driven by WebKitWebDriver (as the end-to-end tests do).
//
//   node bench/large-read.mjs [--runs N] [--size MIB] [--app PATH] [--json FILE]
//
// Two files of the read limit's size are read, each `runs` times in a freshly
// started app, by the page's own channel: one of control bytes (each of which would take six
// bytes as a JSON escape) and one of plain text. For each read it reports the
// time in the page from the call to the whole text, how far the app's own
// process and the web process grew at their peak over their size before the
// read (VmHWM after resetting it through /proc/PID/clear_refs, against VmRSS),
// and what the app still holds 10 s after the read. Figures are medians, in
// MiB and as multiples of the file's size.
//
// The app is, in order: --app, TAMSEL_APP_BIN, core/build/tamsel-knowledge.
// Exits non-zero only when something cannot be run, never because of a figure.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { Driver } from '../tests/e2e/webdriver.mjs';
import { descendants, processTable, residentMemory, resetPeak } from '../tests/e2e/processes.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const MiB = 1024 * 1024;
const KEPT_AFTER_MS = 10000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function options() {
  const { values } = parseArgs({
    options: {
      runs: { type: 'string', default: '3' },
      size: { type: 'string', default: '32' },
      app: { type: 'string' },
      json: { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help) {
    console.log('usage: node bench/large-read.mjs [--runs N] [--size MIB] [--app PATH] [--json FILE]');
    process.exit(0);
  }
  const int = (name) => {
    const n = Number(values[name]);
    if (!Number.isInteger(n) || n < 1) throw new Error(`--${name} must be a positive integer`);
    return n;
  };
  if (values.app) process.env.TAMSEL_APP_BIN = path.resolve(repoRoot, values.app);
  return { runs: int('runs'), size: int('size') * MiB, json: values.json };
}

const FILES = {
  'control bytes': (size) => {
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; i++) bytes[i] = i % 32;
    return bytes;
  },
  'plain text': (size) => {
    const line = Buffer.from('Il modello locale risponde con i passi dei documenti collegati, senza rete.\n');
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; i += line.length) line.copy(bytes, i, 0, Math.min(line.length, size - i));
    return bytes;
  },
};

const READ = `
  const done = arguments[arguments.length - 1];
  const started = performance.now();
  window.__TAMSEL__.invoke('plugin:fs|read_text_file', { path: arguments[0] }).then(
    (text) => done({ ms: performance.now() - started, length: text.length }),
    (e) => done({ error: String(e) }));`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// One read of `file` in a freshly started app, so that no earlier text lingers
// in the web process.
async function measureOnce(name, size) {
  const driver = await Driver.start({ env: (home) => ({ TAMSEL_TEST_DIALOG_PICK: path.join(home, 'Knowledge') }) });
  try {
    const folder = path.join(driver.home, 'Knowledge');
    await mkdir(folder);
    const file = path.join(folder, 'file.txt');
    await writeFile(file, FILES[name](size));
    const session = await driver.newSession();
    try {
      const chosen = await session.invoke('plugin:dialog|open', { directory: true, recursive: true });
      if (!chosen.ok) throw new Error(`the folder dialog failed: ${chosen.error}`);
      const table = await processTable();
      const app = descendants(driver.child.pid, table).find((p) => p.comm.startsWith('tamsel-knowledg'))?.pid;
      const web = app && descendants(app, table).find((p) => p.comm.startsWith('WebKitWebProces'))?.pid;
      if (!app || !web) throw new Error('the app or its web process was not found');

      const before = { app: await residentMemory(app), web: await residentMemory(web) };
      await resetPeak(app);
      await resetPeak(web);
      const read = await session.executeAsync(READ, [file], 300000);
      if (read.error) throw new Error(`the read failed: ${read.error}`);
      const peak = { app: (await residentMemory(app)).peak, web: (await residentMemory(web)).peak };
      await sleep(KEPT_AFTER_MS);
      return {
        ms: read.ms,
        app: peak.app - before.app.rss,
        web: peak.web - before.web.rss,
        kept: (await residentMemory(app)).rss - before.app.rss,
      };
    } finally {
      await session.close();
    }
  } finally {
    await driver.stop();
  }
}

async function measure(name, size, runs) {
  const samples = [];
  for (let run = 0; run < runs; run++) {
    const sample = await measureOnce(name, size);
    samples.push(sample);
    console.log(`  ${name} run ${run + 1}: ${sample.ms.toFixed(0)} ms, app +${(sample.app / MiB).toFixed(1)} MiB, ` +
      `web +${(sample.web / MiB).toFixed(1)} MiB, app keeps ${(sample.kept / MiB).toFixed(1)} MiB`);
  }
  return samples;
}

async function main() {
  const { runs, size, json } = options();
  const results = {};
  for (const name of Object.keys(FILES)) results[name] = await measure(name, size, runs);

  const mib = (b) => `${(b / MiB).toFixed(1)} MiB`;
  const times = (b) => `${(b / size).toFixed(2)}×`;
  console.log(`\nmedians of ${runs} reads of a ${size / MiB} MiB file`);
  console.log('| file | time | app process grows | web process grows | app keeps after 10 s |');
  console.log('|---|---:|---:|---:|---:|');
  for (const [name, samples] of Object.entries(results)) {
    const m = (key) => median(samples.map((s) => s[key]));
    console.log(`| ${name} | ${m('ms').toFixed(0)} ms | ${mib(m('app'))} (${times(m('app'))}) | ` +
      `${mib(m('web'))} (${times(m('web'))}) | ${mib(m('kept'))} |`);
  }
  if (json) await writeFile(json, JSON.stringify({ size, runs, results }, null, 2));
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
