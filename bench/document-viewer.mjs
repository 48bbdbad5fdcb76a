#!/usr/bin/env node
// The document viewer in WebKitGTK: opening a 100,000-cell spreadsheet and a 300-page PDF.
//
//   node bench/document-viewer.mjs [--rows 10000] [--columns 10] [--pages 300] [--runs 5] [--json FILE]
//
// It starts a bare WebKitGTK view (bare-webview.c, compiled here) on a private Xvfb with a fresh
// HOME, showing a page served from this repository on a loopback port of the system's choosing.
// The page (document-viewer-page.mjs) puts up the app's own markup and style sheet, indexes the
// two documents through the app's modules and opens them in the viewer, step by step, the whole
// series `--runs` times; for each step it reports the median over the runs of the time until the
// next frame was painted and of the longest task the page ran, the worst longest task, and the
// web process's memory (PSS and RSS) read after the step's last run. Goal: every step painted within
// 200 ms and no task over 100 ms. Exits non-zero only when something cannot be run.
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { compileWebKitProgram, startXvfb, stopProcess } from './webkit-processes.mjs';
import { startPageServer, webProcessMemory, withBareView } from './bare-view-page.mjs';

const benchDir = path.dirname(fileURLToPath(import.meta.url));
const RUN_TIMEOUT_MS = 10 * 60 * 1000;
const PAINT_GOAL_MS = 200;
const TASK_GOAL_MS = 100;

const PAGE = `<!DOCTYPE html><html lang="it"><head><meta charset="utf-8"><title>bench</title>
<script type="module" src="/bench/document-viewer-page.mjs"></script></head><body></body></html>`;

function options() {
  const { values } = parseArgs({
    options: {
      rows: { type: 'string', default: '10000' },
      columns: { type: 'string', default: '10' },
      pages: { type: 'string', default: '300' },
      runs: { type: 'string', default: '5' },
      json: { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help) {
    console.log('usage: node bench/document-viewer.mjs [--rows N] [--columns N] [--pages N] [--runs N] [--json FILE]');
    process.exit(0);
  }
  return { rows: Number(values.rows), columns: Number(values.columns), pages: Number(values.pages), runs: Number(values.runs), json: values.json };
}

/** One run of the page: its final report with the web process's memory after each step. */
async function runPage(bare, display, opts) {
  const memory = {};
  let handle = async () => ({});
  // The page may load the app's modules, its markup and style sheet, and the bench page.
  const server = await startPageServer({ page: PAGE, folders: ['ui', 'bench'], files: ['index.html', 'styles.css'], onReport: (report) => handle(report) });
  const url = `http://127.0.0.1:${server.address().port}/?rows=${opts.rows}&columns=${opts.columns}&pages=${opts.pages}&runs=${opts.runs}`;
  try {
    return await withBareView({ bare, display, url, timeoutMs: RUN_TIMEOUT_MS }, (view) => new Promise((resolve, reject) => {
      handle = async (report) => {
        if (report.kind === 'measure') {
          memory[report.label] = await webProcessMemory(view.pid);
          return memory[report.label];
        }
        if (report.kind === 'done') resolve({ ...report, memory });
        if (report.kind === 'failed') reject(new Error(`the page failed: ${report.message}`));
        return {};
      };
    }));
  } finally {
    server.close();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function table(run) {
  const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
  const ms = (value) => `${value.toFixed(0)} ms`;
  const rows = [['step', 'script', 'painted', 'longest task', 'worst task', 'web process PSS', 'RSS', 'goal (medians)']];
  for (const r of run.results) {
    const of = (key) => r.runs.map((figures) => figures[key]);
    const painted = median(of('painted'));
    const longest = median(of('longestTask'));
    const met = painted <= PAINT_GOAL_MS && longest <= TASK_GOAL_MS;
    rows.push([r.name, ms(median(of('script'))), ms(painted), ms(longest), ms(Math.max(...of('longestTask'))),
      mib(r.memory.pss), mib(r.memory.rss), met ? 'met' : 'MISSED']);
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map((row) => row[i].length)));
  const line = (row) => row.map((cell, i) => (i === 0 ? cell.padEnd(widths[i]) : cell.padStart(widths[i]))).join('  ');
  return [
    `${run.results[0].runs.length} runs of every step; script, painted and longest task are medians`,
    `spreadsheet: ${run.cells} cells (${run.rows} rows × ${run.columns} columns and the header), indexed text ${(run.sheetChars / 1e6).toFixed(2)} M chars`,
    `PDF: ${run.pages} pages with a table each, indexed text ${(run.pdfChars / 1e6).toFixed(2)} M chars; both indexed in ${(run.indexMs / 1000).toFixed(1)} s`,
    `web process before indexing: PSS ${mib(run.memory.page.pss)}, after: PSS ${mib(run.memory.indexed.pss)}`,
    '',
    line(rows[0]),
    ...rows.slice(1).map(line),
  ].join('\n');
}

async function main() {
  const opts = options();
  const outDir = await mkdtemp(path.join(os.tmpdir(), 'bench-build-'));
  let xvfb;
  try {
    const bare = await compileWebKitProgram(path.join(benchDir, 'bare-webview.c'), path.join(outDir, 'bare-webview'));
    xvfb = await startXvfb();
    const cpus = os.cpus();
    console.log(`machine: ${cpus.length} logical CPUs (${cpus[0]?.model.trim() || 'unknown'}), ` +
      `${(os.totalmem() / 2 ** 30).toFixed(1)} GiB RAM; load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    const run = await runPage(bare, xvfb.display, opts);
    console.log(`\n${table(run)}`);
    if (opts.json) await writeFile(opts.json, JSON.stringify(run, null, 2));
  } finally {
    if (xvfb) await stopProcess(xvfb.child);
    await rm(outDir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`bench: ${e.message}`);
  process.exit(1);
});
