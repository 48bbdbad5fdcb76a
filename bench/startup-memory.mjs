#!/usr/bin/env node
// Startup time and memory of the desktop app, against a bare WebKitGTK window.
//
//   node bench/startup-memory.mjs [--runs N] [--settle MS] [--app PATH] [--json FILE]
//
// Each run starts the program with a fresh HOME on a private Xvfb and measures
// the time from the spawn to the first page's load-finished and to the end of
// the page's start-up (the moment its splash starts leaving; for a page
// without a splash, its load event), as seen by a GTK module (load-probe.c,
// loaded through GTK_MODULES, so the program carries no code of its own for
// this). After a settle period it reads VmRSS
// (/proc/PID/status) and Pss (/proc/PID/smaps_rollup) of the program and of
// every process below it (WebKit's web and network processes, the sandbox's
// bwrap), summed per kind. The baseline is bare-webview.c, one window showing
// one small page through a custom scheme with the app's view settings,
// compiled here. App and baseline
// runs alternate; the figures are medians, and app/bare is our own overhead.
//
// The app is, in order: --app, TAMSEL_APP_BIN, core/build/tamsel-knowledge.
// Exits non-zero only when something cannot be run, never because of a figure.
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs, promisify } from 'node:util';

import {
  EXIT_TIMEOUT_MS, compileWebKitProgram, descendants, kindOf, memoryOf, processTable, startXvfb, stopProcess,
} from './webkit-processes.mjs';

const benchDir = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(benchDir, '..');
const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const nowMs = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC, like the probe's line

const LOAD_TIMEOUT_MS = 30000;
const KINDS = ['ui', 'web', 'network', 'other'];
const PHASE_LABEL = {
  toLoadStart: 'spawn -> load started',
  toCommit: 'load started -> first bytes',
  toDomReady: 'first bytes -> DOM ready',
  toStartupEnd: 'DOM ready -> end of start-up',
};
const KIND_LABEL = {
  ui: 'UI process', web: 'WebKitWebProcess', network: 'WebKitNetworkProcess', other: 'other (bwrap)',
};

function options() {
  const { values } = parseArgs({
    options: {
      runs: { type: 'string', default: '7' },
      warmup: { type: 'string', default: '1' },
      settle: { type: 'string', default: '3000' },
      nice: { type: 'string', default: '0' },
      app: { type: 'string' },
      json: { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help) {
    console.log('usage: node bench/startup-memory.mjs [--runs N] [--warmup N] [--settle MS] [--nice N] ' +
      '[--app PATH] [--json FILE]');
    process.exit(0);
  }
  const int = (name, min) => {
    const n = Number(values[name]);
    if (!Number.isInteger(n) || n < min) throw new Error(`--${name} must be an integer >= ${min}`);
    return n;
  };
  return {
    runs: int('runs', 1),
    warmup: int('warmup', 0),
    settleMs: int('settle', 0),
    nice: int('nice', -20),
    app: path.resolve(repoRoot, values.app || process.env.TAMSEL_APP_BIN || 'core/build/tamsel-knowledge'),
    json: values.json,
  };
}

async function compile(outDir) {
  const probe = await compileWebKitProgram(path.join(benchDir, 'load-probe.c'), path.join(outDir, 'load-probe.so'),
    ['-fPIC', '-shared']);
  const bare = await compileWebKitProgram(path.join(benchDir, 'bare-webview.c'), path.join(outDir, 'bare-webview'));
  return { probe, bare };
}

// One start of `binary`: the load time in ms and the memory (KiB) per kind.
async function measure(binary, { display, probe, settleMs, nice }) {
  const home = await mkdtemp(path.join(os.tmpdir(), 'bench-home-'));
  const env = { ...process.env, HOME: home, DISPLAY: display, GDK_BACKEND: 'x11', GSETTINGS_BACKEND: 'memory',
    GTK_MODULES: probe };
  for (const key of ['WAYLAND_DISPLAY', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME',
    'WEBKIT_INSPECTOR_SERVER']) delete env[key];

  const started = nowMs();
  // With --nice both programs run at that niceness (nice execs them: the pid stays theirs).
  const [command, args] = nice ? ['nice', ['-n', String(nice), binary]] : [binary, []];
  const child = spawn(command, args, { cwd: home, env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  let seen = [];
  try {
    // The probe's lines: the page's load, then the end of its start-up (either may come first).
    const times = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no page load and start-up within ${LOAD_TIMEOUT_MS} ms`)),
        LOAD_TIMEOUT_MS);
      const done = (f, v) => {
        clearTimeout(timer);
        f(v);
      };
      child.once('error', (e) => done(reject, e));
      child.once('exit', (code, sig) => done(reject, new Error(`exited (${sig || code}) before the page started`)));
      child.stderr.on('data', (d) => {
        stderr += d;
        const at = (what) => {
          const m = stderr.match(new RegExp(`^page-${what} (\\d+(?:\\.\\d+)?)$`, 'm'));
          return m ? Number(m[1]) : undefined;
        };
        const failed = stderr.match(/^page-load-failed (.*)$/m);
        if (failed) done(reject, new Error(`the page failed to load: ${failed[1]}`));
        const loaded = at('loaded');
        const startedUp = at('startup-done');
        if (loaded !== undefined && startedUp !== undefined) {
          done(resolve, {
            loaded, startedUp, domReady: at('dom-ready'), loadStarted: at('load-started'), committed: at('committed'),
          });
        }
      });
    });

    // The page settles; its web process must be up before memory is read.
    await sleep(settleMs);
    const deadline = nowMs() + LOAD_TIMEOUT_MS;
    let table;
    for (;;) {
      table = await processTable();
      seen = descendants(child.pid, table);
      if (seen.some((p) => kindOf(p.comm) === 'web')) break;
      if (nowMs() > deadline) throw new Error('no WebKitWebProcess below the program');
      await sleep(100);
    }
    // WebKit processes of other programs share library pages with ours and so lower their PSS.
    const ours = new Set(seen.map((p) => p.pid));
    const foreignWebKit = [...table].filter(([pid, p]) => !ours.has(pid) && /^WebKit(WebProces|NetworkPr)/.test(p.comm))
      .length;
    const memory = Object.fromEntries(KINDS.map((k) => [k, { rss: 0, pss: 0, count: 0 }]));
    const measured = [{ pid: child.pid, kind: 'ui' }, ...seen.map((p) => ({ pid: p.pid, kind: kindOf(p.comm) }))];
    for (const { pid, kind } of measured) {
      try {
        const m = await memoryOf(pid);
        memory[kind].rss += m.rss;
        memory[kind].pss += m.pss;
        memory[kind].count += 1;
      } catch (e) {
        if (pid === child.pid) throw e;
      }
    }
    return {
      loadMs: times.loaded - started,
      startupMs: times.startedUp - started,
      // Where the time to the end of start-up goes, phase by phase.
      phases: {
        toLoadStart: times.loadStarted - started,
        toCommit: times.committed - times.loadStarted,
        toDomReady: times.domReady - times.committed,
        toStartupEnd: times.startedUp - times.domReady,
      },
      memory,
      foreignWebKit,
    };
  } catch (e) {
    e.message += stderr.trim() ? `\n--- its standard error:\n${stderr.trim().split('\n').slice(-15).join('\n')}` : '';
    throw e;
  } finally {
    if (!seen.length && child.exitCode === null) seen = descendants(child.pid, await processTable());
    await stopProcess(child);
    // WebKit's processes end with their parent; wait for them so that runs do not overlap.
    const deadline = nowMs() + EXIT_TIMEOUT_MS;
    for (;;) {
      const alive = seen.filter((p) => existsSync(`/proc/${p.pid}`));
      if (!alive.length) break;
      if (nowMs() > deadline) {
        for (const p of alive) {
          try {
            process.kill(p.pid, 'SIGKILL');
          } catch {
            // gone
          }
        }
        break;
      }
      await sleep(50);
    }
    await rm(home, { recursive: true, force: true });
  }
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

function summarise(samples) {
  const pick = (f) => median(samples.map(f));
  const spread = (key) => ({
    median: pick((s) => s[key]),
    min: Math.min(...samples.map((s) => s[key])),
    max: Math.max(...samples.map((s) => s[key])),
  });
  const out = { loadMs: spread('loadMs'), startupMs: spread('startupMs'), rss: {}, pss: {}, phases: {} };
  for (const phase of Object.keys(PHASE_LABEL)) out.phases[phase] = pick((s) => s.phases[phase]);
  for (const what of ['rss', 'pss']) {
    for (const k of KINDS) out[what][k] = pick((s) => s.memory[k][what]);
    out[what].total = pick((s) => KINDS.reduce((sum, k) => sum + s.memory[k][what], 0));
  }
  return out;
}

function table(app, bare, runs) {
  const mib = (kib) => (kib / 1024).toFixed(1);
  const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(2)}x` : '-');
  const rows = [['', 'app', 'bare', 'app/bare']];
  const timeRows = (label, key) => {
    rows.push([label, app[key].median.toFixed(0), bare[key].median.toFixed(0),
      ratio(app[key].median, bare[key].median)]);
    rows.push(['  fastest .. slowest (ms)', `${app[key].min.toFixed(0)} .. ${app[key].max.toFixed(0)}`,
      `${bare[key].min.toFixed(0)} .. ${bare[key].max.toFixed(0)}`, '']);
  };
  timeRows('start -> page loaded (ms)', 'loadMs');
  timeRows('start -> end of start-up (ms)', 'startupMs');
  for (const [phase, label] of Object.entries(PHASE_LABEL)) {
    rows.push([`  ${label} (ms)`, app.phases[phase].toFixed(0), bare.phases[phase].toFixed(0),
      ratio(app.phases[phase], bare.phases[phase])]);
  }
  for (const what of ['pss', 'rss']) {
    for (const k of [...KINDS, 'total']) {
      const label = `${what.toUpperCase()} ${k === 'total' ? 'total' : KIND_LABEL[k]} (MiB)`;
      rows.push([label, mib(app[what][k]), mib(bare[what][k]), ratio(app[what][k], bare[what][k])]);
    }
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
  const line = (r) => r.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ');
  return [`medians of ${runs} runs each`, line(rows[0]), ...rows.slice(1).map(line)].join('\n');
}

async function main() {
  const opts = options();
  if (!existsSync(opts.app)) throw new Error(`the app is not built: ${opts.app} (run make core, or pass --app)`);
  const outDir = await mkdtemp(path.join(os.tmpdir(), 'bench-build-'));
  let xvfb;
  try {
    const { probe, bare } = await compile(outDir);
    xvfb = await startXvfb();
    const webkit = (await run('pkg-config', ['--modversion', 'webkit2gtk-4.1'])).stdout.trim();
    const cpus = os.cpus();
    const machine = `${cpus.length} logical CPUs (${cpus[0]?.model.trim() || 'unknown'}), ` +
      `${(os.totalmem() / 2 ** 30).toFixed(1)} GiB RAM, WebKitGTK ${webkit}, Xvfb`;
    console.log(`machine: ${machine}`);
    const shown = path.relative(repoRoot, opts.app);
    console.log(`app: ${shown.startsWith('..') ? opts.app : shown}; ${opts.warmup} warm-up + ${opts.runs} runs each, ` +
      `settle ${opts.settleMs} ms${opts.nice ? `, nice ${opts.nice}` : ''}; load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);

    const programs = { app: opts.app, bare };
    const samples = { app: [], bare: [] };
    for (let round = 0; round < opts.warmup + opts.runs; round++) {
      const order = round % 2 ? ['bare', 'app'] : ['app', 'bare'];
      for (const which of order) {
        let sample;
        try {
          sample = await measure(programs[which], { display: xvfb.display, probe, settleMs: opts.settleMs,
            nice: opts.nice });
        } catch (e) {
          throw new Error(`${which} run ${round + 1}: ${e.message}`);
        }
        const warm = round < opts.warmup;
        if (!warm) samples[which].push(sample);
        const pss = KINDS.reduce((sum, k) => sum + sample.memory[k].pss, 0) / 1024;
        console.log(`  ${warm ? 'warm-up' : `run ${round - opts.warmup + 1}`} ${which}: ` +
          `loaded ${sample.loadMs.toFixed(0)} ms, started ${sample.startupMs.toFixed(0)} ms` +
          ` (${Object.values(sample.phases).map((ms) => ms.toFixed(0)).join(' + ')})` +
          `, PSS ${pss.toFixed(1)} MiB` +
          (sample.foreignWebKit ? ` (${sample.foreignWebKit} other WebKit processes running)` : ''));
      }
    }
    const app = summarise(samples.app);
    const bareSummary = summarise(samples.bare);
    console.log(`\n${table(app, bareSummary, opts.runs)}`);
    if (opts.json) {
      await writeFile(opts.json, JSON.stringify({ machine, runs: opts.runs, settleMs: opts.settleMs,
        medians: { app, bare: bareSummary }, samples }, null, 2));
    }
  } finally {
    if (xvfb) await stopProcess(xvfb.child);
    await rm(outDir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`bench: ${e.message}`);
  process.exit(1);
});
