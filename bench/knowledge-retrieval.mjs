#!/usr/bin/env node
// Knowledge retrieval in WebKitGTK's own JavaScript engine.
//
//   node bench/knowledge-retrieval.mjs [--sizes 10000000,100000000] [--questions N] [--settle MS]
//                                      [--typographic] [--json FILE]
//
// For each corpus size it starts a bare WebKitGTK view (bare-webview.c, compiled here) on a
// private Xvfb with a fresh HOME, showing a page served from this repository on a loopback port
// of the system's choosing. The page (knowledge-retrieval-page.mjs) imports the app's own
// knowledge modules, generates and indexes the corpus, and asks questions of 1, 3 and 6 terms
// through the retrieval and through a plain reference scan of the same rules: it reports the
// latencies, whether both found the same passages with the same scores, and the longest pause
// the page saw while a search ran. The web process's memory (PSS and RSS) is read before the
// corpus is built and after it is indexed; the difference over the indexed characters is the
// index's cost per character. Exits non-zero only when something cannot be run.
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { compileWebKitProgram, startXvfb, stopProcess } from './webkit-processes.mjs';
import { startPageServer, webProcessMemory, withBareView } from './bare-view-page.mjs';

const benchDir = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const RUN_TIMEOUT_MS = 30 * 60 * 1000;

const PAGE = `<!DOCTYPE html><html lang="it"><head><meta charset="utf-8"><title>bench</title>
<script type="module" src="/bench/knowledge-retrieval-page.mjs"></script></head><body></body></html>`;

function options() {
  const { values } = parseArgs({
    options: {
      sizes: { type: 'string', default: '10000000,100000000' },
      questions: { type: 'string', default: '5' },
      settle: { type: 'string', default: '10000' },
      typographic: { type: 'boolean', default: false },
      json: { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help) {
    console.log('usage: node bench/knowledge-retrieval.mjs [--sizes N,N] [--questions N] [--settle MS] [--json FILE]');
    process.exit(0);
  }
  const sizes = values.sizes.split(',').map(Number);
  if (sizes.some((n) => !Number.isInteger(n) || n < 100000)) throw new Error('--sizes: integers of at least 100000');
  return {
    sizes, questions: Number(values.questions), settleMs: Number(values.settle), typographic: values.typographic, json: values.json,
  };
}

async function runSize(size, { bare, display, port, questions, settleMs, typographic }) {
  const memory = {};
  const url = `http://127.0.0.1:${port}/?size=${size}&questions=${questions}&typographic=${typographic ? 1 : 0}`;
  const result = await withBareView({ bare, display, url, timeoutMs: RUN_TIMEOUT_MS }, (view) => new Promise((resolve, reject) => {
    state.handle = async (report) => {
      if (report.kind === 'measure') {
        if (report.settle) await sleep(settleMs);
        memory[report.label] = await webProcessMemory(view.pid);
        return memory[report.label];
      }
      if (report.kind === 'progress') {
        const now = await webProcessMemory(view.pid);
        console.log(`    ${(report.indexedChars / 1e6).toFixed(0)} M chars indexed, web process RSS ${(now.rss / 1024).toFixed(0)} MiB`);
      }
      if (report.kind === 'done') resolve(report.size);
      if (report.kind === 'failed') reject(new Error(`the page failed: ${report.message}`));
      return {};
    };
  }));
  const before = memory[`before ${size}`];
  const after = memory[`indexed ${size}`];
  return {
    ...result,
    pssBytesPerChar: ((after.pss - before.pss) * 1024) / result.indexedChars,
    rssBytesPerChar: ((after.rss - before.rss) * 1024) / result.indexedChars,
    webProcess: { before, after },
  };
}

const state = { handle: async () => ({}) };

function table(runs) {
  const rows = [['corpus', 'terms', 'median', 'slowest', 'reference scan', 'longest pause', 'same results']];
  for (const run of runs) {
    for (const r of run.results) {
      rows.push([`${(run.indexedChars / 1e6).toFixed(0)} M chars`, String(r.terms), `${r.medianMs.toFixed(0)} ms`,
        `${r.maxMs.toFixed(0)} ms`, `${r.referenceMedianMs.toFixed(0)} ms`, `${r.longestPauseMs.toFixed(0)} ms`,
        r.same ? 'yes' : 'NO']);
    }
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map((row) => row[i].length)));
  const line = (row) => row.map((cell, i) => (i < 2 ? cell.padEnd(widths[i]) : cell.padStart(widths[i]))).join('  ');
  const memory = runs.map((run) => `${(run.indexedChars / 1e6).toFixed(0)} M chars: ${run.chunks} passages, ` +
    `indexed in ${(run.indexMs / 1000).toFixed(1)} s (${(run.indexedChars / run.indexMs / 1000).toFixed(1)} M chars/s), ` +
    `web process +${run.pssBytesPerChar.toFixed(2)} B/char PSS, +${run.rssBytesPerChar.toFixed(2)} B/char RSS`);
  return [line(rows[0]), ...rows.slice(1).map(line), '', ...memory].join('\n');
}

async function main() {
  const opts = options();
  const outDir = await mkdtemp(path.join(os.tmpdir(), 'bench-build-'));
  let xvfb;
  let server;
  try {
    const bare = await compileWebKitProgram(path.join(benchDir, 'bare-webview.c'), path.join(outDir, 'bare-webview'));
    xvfb = await startXvfb();
    server = await startPageServer({ page: PAGE, folders: ['ui', 'bench', 'tests/support'], onReport: (report) => state.handle(report) });
    const port = server.address().port;
    const cpus = os.cpus();
    console.log(`machine: ${cpus.length} logical CPUs (${cpus[0]?.model.trim() || 'unknown'}), ` +
      `${(os.totalmem() / 2 ** 30).toFixed(1)} GiB RAM; load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    const runs = [];
    for (const size of opts.sizes) {
      const run = await runSize(size, { bare, display: xvfb.display, port, ...opts });
      console.log(`  ${(size / 1e6).toFixed(0)} M: done`);
      runs.push(run);
    }
    console.log(`\n${table(runs)}`);
    if (opts.json) await writeFile(opts.json, JSON.stringify(runs, null, 2));
  } finally {
    server?.close();
    if (xvfb) await stopProcess(xvfb.child);
    await rm(outDir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`bench: ${e.message}`);
  process.exit(1);
});
