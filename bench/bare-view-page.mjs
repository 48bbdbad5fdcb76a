// What the benchmarks that run a page of this repository in the bare WebKitGTK view share: a
// loopback server for the page, the repository files it loads and the reports it posts, and one
// run of the view on a private display with a fresh HOME.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { descendants, kindOf, memoryOf, processTable, stopProcess } from './webkit-processes.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const TYPES = { '.mjs': 'text/javascript', '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html' };

/**
 * Serves `page` at "/", the repository's files below `folders` and the named `files` (scripts,
 * style sheets and markup only), and answers each POST /report with what `onReport` gives for
 * the posted JSON. Listens on a loopback port of the system's choosing.
 */
export function startPageServer({ page, folders, files = [], onReport }) {
  const served = folders.map((folder) => path.join(repoRoot, folder) + path.sep);
  const servedFiles = files.map((name) => path.join(repoRoot, name));
  const server = createServer(async (request, response) => {
    try {
      const url = new URL(request.url, 'http://127.0.0.1');
      if (request.method === 'POST' && url.pathname === '/report') {
        let body = '';
        for await (const piece of request) body += piece;
        const answer = await onReport(JSON.parse(body));
        response.writeHead(200, { 'content-type': 'application/json' });
        response.end(JSON.stringify(answer ?? {}));
        return;
      }
      if (url.pathname === '/') {
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        response.end(page);
        return;
      }
      const file = path.resolve(repoRoot, `.${decodeURIComponent(url.pathname)}`);
      const type = TYPES[path.extname(file)];
      if (!type || !(served.some((prefix) => file.startsWith(prefix)) || servedFiles.includes(file))) {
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

/** The memory (KiB of PSS and RSS) of the one web process below the view. */
export async function webProcessMemory(viewPid) {
  const web = descendants(viewPid, await processTable()).filter((p) => kindOf(p.comm) === 'web');
  if (web.length !== 1) throw new Error(`expected one WebKitWebProcess below the view, found ${web.length}`);
  return memoryOf(web[0].pid);
}

/**
 * Runs the bare view `bare` on `url` on `display` with a fresh HOME, and answers what
 * `whileRunning(view)` resolves to; fails when the view ends first or after `timeoutMs`. The view
 * is stopped and its HOME removed in every case.
 */
export async function withBareView({ bare, display, url, timeoutMs }, whileRunning) {
  const home = await mkdtemp(path.join(os.tmpdir(), 'bench-home-'));
  const env = { ...process.env, HOME: home, DISPLAY: display, GDK_BACKEND: 'x11', GSETTINGS_BACKEND: 'memory' };
  for (const key of ['WAYLAND_DISPLAY', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[key];
  const view = spawn(bare, [url], { cwd: home, env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  view.stderr.on('data', (d) => {
    stderr = (stderr + d).slice(-4000);
  });
  let timer;
  const failed = new Promise((resolve, reject) => {
    view.once('exit', (code, signal) => reject(new Error(`the view ended (${signal || code}): ${stderr}`)));
    timer = setTimeout(() => reject(new Error('no result in time')), timeoutMs);
  });
  try {
    return await Promise.race([whileRunning(view), failed]);
  } finally {
    clearTimeout(timer);
    view.removeAllListeners('exit');
    await stopProcess(view);
    await rm(home, { recursive: true, force: true });
  }
}
