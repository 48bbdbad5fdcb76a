#!/usr/bin/env node
// The document viewer in WebKitGTK: opening a 100,000-cell spreadsheet and a 300-page PDF.
//
//   node bench/document-viewer.mjs [--rows 10000] [--columns 10] [--pages 300] [--json FILE]
//
// It starts a bare WebKitGTK view (bare-webview.c, compiled here) on a private Xvfb with a fresh
// HOME, showing a page served from this repository on a loopback port of the system's choosing.
// The page (document-viewer-page.mjs) puts up the app's own markup and style sheet, indexes the
// two documents through the app's modules and opens them in the viewer, step by step; for each
// step it reports the time until the next frame was painted and the longest task the page ran,
// and the web process's memory (PSS and RSS) is read after it. Goal: every step painted within
// 200 ms and no task over 100 ms. Exits non-zero only when something cannot be run.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import {
  compileWebKitProgram, descendants, kindOf, memoryOf, processTable, startXvfb, stopProcess,
} from './webkit-processes.mjs';

const benchDir = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(benchDir, '..');
const RUN_TIMEOUT_MS = 10 * 60 * 1000;
const PAINT_GOAL_MS = 200;
const TASK_GOAL_MS = 100;

const PAGE = `<!DOCTYPE html><html lang="it"><head><meta charset="utf-8"><title>bench</title>
<script type="module" src="/bench/document-viewer-page.mjs"></script></head><body></body></html>`;

const TYPES = { '.mjs': 'text/javascript', '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html' };
// What the page may load: the app's modules, its markup and style sheet, and the bench page.
const SERVED = ['ui', 'bench'].map((folder) => path.join(repoRoot, folder) + path.sep);
const SERVED_FILES = ['index.html', 'styles.css'].map((name) => path.join(repoRoot, name));

function options() {
  const { values } = parseArgs({
    options: {
      rows: { type: 'string', default: '10000' },
      columns: { type: 'string', default: '10' },
      pages: { type: 'string', default: '300' },
      json: { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help) {
    console.log('usage: node bench/document-viewer.mjs [--rows N] [--columns N] [--pages N] [--json FILE]');
    process.exit(0);
  }
  return { rows: Number(values.rows), columns: Number(values.columns), pages: Number(values.pages), json: values.json };
}

function startServer(onReport) {
  const server = createServer(async (request, response) => {
    try {
      const url = new URL(request.url, 'http://127.0.0.1');
      if (request.method === 'POST' && url.pathname === '/report') {
        let body = '';
        for await (const piece of request) body += piece;
        response.writeHead(200, { 'content-type': 'application/json' });
        response.end(JSON.stringify((await onReport(JSON.parse(body))) ?? {}));
        return;
      }
      if (url.pathname === '/') {
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        response.end(PAGE);
        return;
      }
      const file = path.resolve(repoRoot, `.${decodeURIComponent(url.pathname)}`);
      const type = TYPES[path.extname(file)];
      if (!type || !(SERVED.some((prefix) => file.startsWith(prefix)) || SERVED_FILES.includes(file))) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'content-type': `${type}; charset=utf-8`, 'cache-control': 'no-store' });
      response.end(await readFile(file));
    } catch (error) {
      response.writeHead(500).end(String(error));
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function webProcessMemory(viewPid) {
  const web = descendants(viewPid, await processTable()).filter((p) => kindOf(p.comm) === 'web');
  if (web.length !== 1) throw new Error(`expected one WebKitWebProcess below the view, found ${web.length}`);
  return memoryOf(web[0].pid);
}

async function runPage(bare, display, opts) {
  const home = await mkdtemp(path.join(os.tmpdir(), 'bench-home-'));
  const env = { ...process.env, HOME: home, DISPLAY: display, GDK_BACKEND: 'x11', GSETTINGS_BACKEND: 'memory' };
  for (const key of ['WAYLAND_DISPLAY', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[key];
  let finish;
  const finished = new Promise((resolve, reject) => {
    finish = { resolve, reject };
  });
  const memory = {};
  let child;
  const server = await startServer(async (report) => {
    if (report.kind === 'measure') {
      memory[report.label] = await webProcessMemory(child.pid);
      return memory[report.label];
    }
    if (report.kind === 'done') finish.resolve(report);
    if (report.kind === 'failed') finish.reject(new Error(`the page failed: ${report.message}`));
    return {};
  });
  const url = `http://127.0.0.1:${server.address().port}/?rows=${opts.rows}&columns=${opts.columns}&pages=${opts.pages}`;
  child = spawn(bare, [url], { cwd: home, env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr = (stderr + d).slice(-4000);
  });
  child.once('exit', (code, signal) => finish.reject(new Error(`the view ended (${signal || code}): ${stderr}`)));
  const timer = setTimeout(() => finish.reject(new Error('no result in time')), RUN_TIMEOUT_MS);
  try {
    return { ...(await finished), memory };
  } finally {
    clearTimeout(timer);
    child.removeAllListeners('exit');
    await stopProcess(child);
    server.close();
    await rm(home, { recursive: true, force: true });
  }
}

function table(run) {
  const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
  const rows = [['step', 'script', 'painted', 'longest task', 'web process PSS', 'RSS', 'goal']];
  for (const r of run.results) {
    const met = r.painted <= PAINT_GOAL_MS && r.longestTask <= TASK_GOAL_MS;
    rows.push([r.name, `${r.script.toFixed(0)} ms`, `${r.painted.toFixed(0)} ms`, `${r.longestTask.toFixed(0)} ms`, mib(r.memory.pss), mib(r.memory.rss), met ? 'met' : 'MISSED']);
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map((row) => row[i].length)));
  const line = (row) => row.map((cell, i) => (i === 0 ? cell.padEnd(widths[i]) : cell.padStart(widths[i]))).join('  ');
  return [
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
