// llama-server as a user runs it, on 127.0.0.1:8080, for the end-to-end tests and the chat
// benchmark: the build beside the application, one model under a fixed alias.
import { spawn } from 'node:child_process';
import path from 'node:path';

import { waitFor } from '../e2e/webdriver.mjs';

export const USER_SERVER = 'http://127.0.0.1:8080';

/**
 * Starts the server beside `appBinary` on `model` and waits until it has loaded it; resolves
 * with the function that stops it. `threads` bounds its CPU threads (2 by default); `port` is
 * 8080 unless a test puts something of its own in front of it.
 */
export async function startLlamaServer({ appBinary, model, alias, threads = 2, port = 8080 }) {
  const base = `http://127.0.0.1:${port}`;
  const child = spawn(path.join(path.dirname(appBinary), 'llama-server'), [
    '-m', model, '--host', '127.0.0.1', '--port', String(port), '--alias', alias, '-c', '4096', '-np', '1',
    '-t', String(threads), '-tb', String(threads),
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  let output = '';
  child.stderr.on('data', (data) => {
    output = (output + data).slice(-4000);
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    await waitFor('llama-server to load its model', async () => {
      if (child.exitCode !== null) throw new Error(`llama-server ended (is ${base} free?): ${output}`);
      return (await fetch(`${base}/health`, { signal: AbortSignal.timeout(2000) })).status === 200;
    }, { timeout: 120000 });
  } catch (error) {
    child.kill('SIGKILL');
    await exited;
    throw error;
  }
  return async () => {
    child.kill('SIGKILL');
    await exited;
  };
}
