// Start-up and exit of the application process itself, without WebDriver.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';

import { Driver, appBinary, waitFor } from './webdriver.mjs';

const TITLE = '"Tamsel Knowledge — Beta 0.9.9.5"';

let driver;

before(async () => {
  driver = await Driver.start();
});

after(async () => {
  await driver?.stop();
});

function startApp(env) {
  const child = spawn(appBinary(), [], { env: { ...driver.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { stdout: '', stderr: '' };
  child.stdout.on('data', (d) => (out.stdout += d));
  child.stderr.on('data', (d) => (out.stderr += d));
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal, ...out })));
  return { child, ended };
}

async function endedWithin(app, ms) {
  const timer = setTimeout(() => app.child.kill('SIGKILL'), ms);
  try {
    return await app.ended;
  } finally {
    clearTimeout(timer);
  }
}

test('a failed build of the application is reported on standard error with status 101', async () => {
  const app = startApp({ DISPLAY: ':4095', WAYLAND_DISPLAY: '' });
  const result = await endedWithin(app, 20000);
  assert.equal(result.code, 101, result.stderr);
  assert.match(result.stderr, /^error while building Tamsel: \S.*$/m);
});

test('the application shows its window and ends with status 0 when asked to', async () => {
  const app = startApp({});
  try {
    await waitFor('the window "main"', async () => (await driver.x11('xwininfo', ['-root', '-tree'])).includes(TITLE), {
      timeout: 20000,
    });
  } catch (e) {
    app.child.kill('SIGKILL');
    throw e;
  }
  app.child.kill('SIGTERM');
  const result = await endedWithin(app, 10000);
  assert.deepEqual({ code: result.code, signal: result.signal }, { code: 0, signal: null }, result.stderr);
  // No model server was started, so the exit hook has nothing to report.
  assert.doesNotMatch(result.stderr, /Errore arresto/);
  assert.doesNotMatch(await driver.x11('xwininfo', ['-root', '-tree']), new RegExp(TITLE));
});
