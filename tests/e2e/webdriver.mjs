// Drives the real application through WebKitWebDriver (W3C WebDriver over HTTP,
// with Node's own fetch). Each test file starts its own driver with a fresh
// HOME; the display is the one in DISPLAY, or a private Xvfb started here.
// The application accepts WebDriver only when started with --automation, a
// test aid that also enables its test seams (TAMSEL_TEST_OPENER_LOG: the
// system opener appends each address to that file instead of launching it).
// The window checks use xwininfo and xprop (Debian's x11-utils).
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export const PAGE_URL = 'tamsel://localhost/index.html';

export function appBinary() {
  return path.resolve(repoRoot, process.env.TAMSEL_APP_BIN || 'core/build/tamsel-knowledge');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a value other than undefined/false, or fails
// after `timeout` ms with `what` and the last error seen.
export async function waitFor(what, probe, { timeout = 15000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false) return value;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await sleep(interval);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Ends a process group started with `detached: true`: TERM, then KILL after a bound.
async function killGroup(child, graceMs = 5000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const signal = (sig) => {
    try {
      process.kill(-child.pid, sig);
    } catch {
      // already gone
    }
  };
  signal('SIGTERM');
  const timer = setTimeout(() => signal('SIGKILL'), graceMs);
  await Promise.race([exited, sleep(graceMs + 2000)]);
  clearTimeout(timer);
}

// A private X server, when the tests do not run under one already.
async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1920x1200x24'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${stderr}`)), 15000);
    child.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${out.trim()}`);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended (${code}): ${stderr}`));
    });
  });
  return { display, stop: () => killGroup(child) };
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
    this.scriptTimeout = 30000; // the WebDriver default
  }

  command(method, suffix, body, timeout) {
    return this.driver.request(method, `/session/${this.id}${suffix}`, body, timeout);
  }

  // Runs `script` (a function body) in the page and returns its value.
  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  // Runs `script`; it ends by calling its last argument with the result, within
  // `timeout` ms (the session's script timeout, set when it changes).
  async executeAsync(script, args = [], timeout = 30000) {
    if (timeout !== this.scriptTimeout) {
      await this.command('POST', '/timeouts', { script: timeout });
      this.scriptTimeout = timeout;
    }
    return this.command('POST', '/execute/async', { script, args }, timeout + 5000);
  }

  // The element the CSS selector finds first, as the driver's element reference.
  async element(selector) {
    const found = await this.command('POST', '/element', { using: 'css selector', value: selector });
    return Object.values(found)[0];
  }

  // A real click through the automation, on the element the selector finds.
  async click(selector) {
    await this.command('POST', `/element/${await this.element(selector)}/click`, {});
  }

  // Types the text into the element the selector finds, as keystrokes ("\uE007" is Enter).
  async type(selector, text) {
    await this.command('POST', `/element/${await this.element(selector)}/value`, { text });
  }

  // Calls window.__TAMSEL__.invoke in the page. Answers {ok:true,value} or
  // {ok:false,error,type} where `type` is the JavaScript type of the rejection.
  invoke(cmd, args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       const call = arguments.length > 2 ? window.__TAMSEL__.invoke(arguments[0], arguments[1])
                                         : window.__TAMSEL__.invoke(arguments[0]);
       call.then((value) => done({ ok: true, value }),
                 (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error),
                                   type: typeof error }));`,
      args === undefined ? [cmd] : [cmd, args],
    );
  }

  // A PNG of the view. The driver waits for the view's next paint, which
  // without compositing only comes when something changes: a nearly
  // transparent pixel in the corner keeps changing while the picture is taken.
  async screenshot() {
    await this.execute(`
      const dot = document.createElement('div');
      dot.id = '__e2e_repaint';
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;z-index:2147483647;pointer-events:none';
      document.documentElement.appendChild(dot);
      let odd = false;
      dot.__timer = setInterval(() => {
        dot.style.background = (odd = !odd) ? 'rgba(0,0,0,0.01)' : 'transparent';
      }, 30);
      return null;`);
    try {
      return Buffer.from(await this.command('GET', '/screenshot', undefined, 15000), 'base64');
    } finally {
      await this.execute(`
        const dot = document.getElementById('__e2e_repaint');
        if (dot) { clearInterval(dot.__timer); dot.remove(); }
        return null;`);
    }
  }

  url() {
    return this.command('GET', '/url');
  }

  title() {
    return this.command('GET', '/title');
  }

  // Waits until the view shows our page, fully loaded, with the shell's script in place.
  waitForPage(timeout = 20000) {
    return waitFor(
      'the page to load',
      async () => {
        const state = await this.execute(
          'return { href: location.href, ready: document.readyState, shell: typeof window.__TAMSEL__ };',
        );
        return state.href === PAGE_URL && state.ready === 'complete' && state.shell === 'object' ? state : false;
      },
      { timeout },
    );
  }

  // Waits until the start-up splash has gone and the page's controls take input.
  waitForStart(timeout = 30000) {
    return waitFor('the splash to leave', () => this.execute(
      `return document.querySelector('#launchSplash').hidden && !document.querySelector('#chatApp').hasAttribute('inert');`,
    ), { timeout });
  }

  async close() {
    if (!this.id) return;
    const id = this.id;
    this.id = null;
    try {
      await this.driver.request('DELETE', `/session/${id}`, undefined, 10000);
    } catch {
      // the driver is stopped next in any case
    }
  }
}

// Node passes the environment as text; a value given as a Buffer (bytes that
// need not be UTF-8, such as a path in another encoding) is set by a shell
// that then runs the command, each byte written as an octal escape.
function spawnWithEnv(command, args, env, options) {
  const bytes = Object.entries(env).filter(([, value]) => Buffer.isBuffer(value));
  if (bytes.length === 0) return spawn(command, args, { ...options, env });
  const text = Object.fromEntries(Object.entries(env).filter(([, value]) => !Buffer.isBuffer(value)));
  const exports = bytes.map(([key, value]) => {
    const escaped = [...value].map((b) => `\\${b.toString(8).padStart(3, '0')}`).join('');
    return `export ${key}="$(printf '${escaped}')";`;
  }).join(' ');
  return spawn('/bin/sh', ['-c', `${exports} exec "$@"`, 'sh', command, ...args], { ...options, env: text });
}

export class Driver {
  // env: extra environment for the driver and so for the application it
  // starts (null removes a variable; a Buffer is set byte for byte), or a
  // function from the HOME to it. home: an existing folder to use as HOME
  // (left in place by stop), so that a later driver starts the application
  // on the same data; by default a fresh one, removed by stop.
  static async start({ env = {}, home } = {}) {
    const driver = new Driver();
    try {
      await driver.#start(env, home);
    } catch (e) {
      await driver.stop();
      throw e;
    }
    return driver;
  }

  async #start(extraEnv, home) {
    this.ownsHome = !home;
    this.home = home ?? await mkdtemp(path.join(tmpdir(), 'tamsel-e2e-'));
    let display = process.env.DISPLAY;
    if (!display) {
      this.xvfb = await startXvfb();
      display = this.xvfb.display;
    }
    this.display = display;

    const env = { ...process.env };
    for (const key of Object.keys(env)) {
      if (key.startsWith('XDG_') || key === 'WEBKIT_INSPECTOR_SERVER') delete env[key];
    }
    Object.assign(env, {
      HOME: this.home,
      DISPLAY: display,
      GSETTINGS_BACKEND: 'memory',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      NO_AT_BRIDGE: '1',
      // A file the page offers is not saved (the save dialog cancelled) unless a test picks where.
      TAMSEL_TEST_SAVE_PICK: '',
      ...(typeof extraEnv === 'function' ? extraEnv(this.home) : extraEnv),
    });
    // A null value removes a variable.
    for (const [key, value] of Object.entries(env)) if (value === null) delete env[key];
    this.env = env;

    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      this.base = `http://127.0.0.1:${port}`;
      this.output = '';
      this.child = spawnWithEnv('WebKitWebDriver', [`--port=${port}`], env, {
        stdio: ['ignore', 'pipe', 'pipe'],
        detached: true,
      });
      const collect = (d) => {
        this.output = (this.output + d).slice(-20000);
      };
      this.child.stdout.on('data', collect);
      this.child.stderr.on('data', collect);
      try {
        await waitFor('WebKitWebDriver to listen', async () => {
          if (this.child.exitCode !== null) throw new Error(`driver ended: ${this.output}`);
          const status = await this.request('GET', '/status', undefined, 2000);
          return status && status.ready === true;
        }, { timeout: 10000 });
        return;
      } catch (e) {
        await killGroup(this.child);
        if (attempt >= 3) throw e;
      }
    }
  }

  async request(method, suffix, body, timeout = 30000) {
    const response = await fetch(this.base + suffix, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
    const text = await response.text();
    let data;
    try {
      data = JSON.parse(text);
    } catch {
      throw new Error(`${method} ${suffix}: HTTP ${response.status}: ${text.slice(0, 500)}`);
    }
    if (!response.ok) {
      const v = data.value || {};
      throw new Error(`${method} ${suffix}: ${v.error || response.status}: ${v.message || text.slice(0, 500)}`);
    }
    return data.value;
  }

  // Starts the application (or another build of it, `binary`) and waits until it shows the page.
  async newSession({ binary = appBinary() } = {}) {
    const value = await this.request(
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
        },
      },
      60000,
    );
    const session = new Session(this, value.sessionId);
    try {
      await session.waitForPage();
    } catch (e) {
      await session.close();
      throw new Error(`${e.message}\n--- driver and application output ---\n${this.output}`);
    }
    return session;
  }

  // Runs an X client (xprop, xwininfo) on the application's display.
  x11(tool, args) {
    return new Promise((resolve, reject) => {
      execFile(tool, ['-display', this.display, ...args], { timeout: 10000 }, (error, stdout, stderr) => {
        if (error) reject(new Error(`${tool}: ${error.message} ${stderr}`));
        else resolve(stdout);
      });
    });
  }

  async stop() {
    await killGroup(this.child);
    this.child = null;
    if (this.xvfb) await this.xvfb.stop();
    this.xvfb = null;
    if (this.home && this.ownsHome) await rm(this.home, { recursive: true, force: true });
    this.home = null;
  }
}
