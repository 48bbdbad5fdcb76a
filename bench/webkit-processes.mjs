// What the benchmarks share about WebKitGTK programs: compiling a small one, a private X server,
// stopping a program, and the processes below it with their memory.
import { execFile, spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { promisify } from 'node:util';

import { descendants, processTable } from '../tests/e2e/processes.mjs';

export { descendants, processTable };

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const EXIT_TIMEOUT_MS = 10000;

/** Compiles one C file against WebKitGTK into `output`; answers `output`. */
export async function compileWebKitProgram(source, output, extraFlags = []) {
  const { stdout } = await run('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1']);
  await run('gcc', ['-O2', '-Wall', '-Wextra', ...extraFlags, '-o', output, source, ...stdout.trim().split(/\s+/)]);
  return output;
}

// A private X server on a display number of its own, reported on fd 3 once it is ready. Taking
// the lowest free number would share ":0" with the other private X servers of a busy machine,
// whose clean-up can take the socket away: a random high number, tried again when it is taken.
export async function startXvfb() {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startXvfbOn(300 + Math.floor(Math.random() * 600));
    } catch (e) {
      if (attempt >= 5) throw e;
    }
  }
}

async function startXvfbOn(number) {
  const child = spawn('Xvfb', [`:${number}`, '-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1920x1200x24'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start within 10 s: ${stderr}`)), 10000);
    child.once('error', (e) => reject(new Error(`cannot start Xvfb: ${e.message}`)));
    child.once('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${stderr}`)));
    child.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${out.trim()}`);
      }
    });
  }).catch(async (e) => {
    await stopProcess(child);
    throw e;
  });
  return { child, display };
}

export async function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  if (await Promise.race([exited.then(() => true), sleep(EXIT_TIMEOUT_MS).then(() => false)])) return;
  child.kill('SIGKILL');
  await exited;
}

export function kindOf(comm) {
  if (comm.startsWith('WebKitWebProces')) return 'web';
  if (comm.startsWith('WebKitNetworkPr')) return 'network';
  return 'other';
}

export async function memoryOf(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kib = (text, key) => {
    const m = text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'));
    return m ? Number(m[1]) : 0;
  };
  return { rss: kib(status, 'VmRSS'), pss: kib(rollup, 'Pss') };
}
