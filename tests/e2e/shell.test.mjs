// The application's window, page and command channel, driven through WebDriver.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';

import { Driver, PAGE_URL, waitFor } from './webdriver.mjs';

describe('the application shell', () => {
  let driver;
  let session;
  let openerLog;

  before(async () => {
    // The opener's test seam records addresses instead of launching a browser.
    driver = await Driver.start({
      env: (home) => ({ TAMSEL_TEST_OPENER_LOG: (openerLog = path.join(home, 'opened-links.txt')) }),
    });
    session = await driver.newSession();
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
  });

  test('loads the page from its own scheme, with the shell interface frozen in place', async () => {
    assert.equal(await session.url(), PAGE_URL);
    const shell = await session.execute(`
      const t = window.__TAMSEL__;
      return { frozen: Object.isFrozen(t), keys: Object.keys(t), os: t.os, osFrozen: Object.isFrozen(t.os),
               replaced: (() => {
                 try { window.__TAMSEL__ = null; } catch (e) { /* read-only */ }
                 return window.__TAMSEL__ === t;
               })() };`);
    assert.equal(shell.frozen, true);
    assert.deepEqual(shell.keys, ['invoke', 'listen', 'unlisten', 'os']);
    assert.equal(shell.replaced, true);
    assert.equal(shell.osFrozen, true);
    assert.equal(shell.os.platform, 'linux');
    assert.equal(shell.os.family, 'unix');
    assert.equal(shell.os.type, 'Linux');
    assert.equal(shell.os.eol, '\n');
    assert.equal(shell.os.exeExtension, '');
    assert.match(shell.os.arch, /^[a-z0-9_]+$/);
    assert.ok(shell.os.version.length > 0);
    assert.ok(shell.os.locale === null || /^[a-z]{2,3}(-[A-Za-z0-9]+)*$/.test(shell.os.locale));
  });

  test('the served content security policy stops inline scripts but lets script-set styles apply', async () => {
    // An inline script would run at once when inserted; the refusal is reported as a violation event.
    const result = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const probe = document.createElement('div');
      probe.style.width = '123px';
      document.body.appendChild(probe);
      const width = probe.getBoundingClientRect().width;
      probe.remove();
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.addEventListener('securitypolicyviolation', (e) => done({
        ran: window.__inlineRan === true, violation: e.effectiveDirective, width, secure: window.isSecureContext,
      }), { once: true });
      document.head.appendChild(script);`);
    assert.equal(result.ran, false);
    assert.match(String(result.violation), /^script-src/);
    assert.equal(result.width, 123);
    assert.equal(result.secure, true);
  });

  test('get_system_diagnostics answers the four facts in their order', async () => {
    const answer = await session.invoke('get_system_diagnostics', { unrelated: 1 });
    assert.equal(answer.ok, true, answer.error);
    assert.ok(answer.value.totalMemory > 0);
    assert.ok(answer.value.cpuCount >= 1);
    // WebDriver does not keep key order on its way back: read it in the page.
    const keys = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__TAMSEL__.invoke('get_system_diagnostics').then((v) => done(Object.keys(v).join(',')));`);
    assert.equal(keys, 'totalMemory,availableMemory,cpuModel,cpuCount');
  });

  test('the managed runtime state is there for the first command: stopped, keys in their order', async () => {
    const text = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__TAMSEL__.invoke('get_managed_runtime_status').then((v) => done(JSON.stringify(v)));`);
    assert.equal(text, '{"status":"stopped","endpoint":"http://127.0.0.1:18080","pid":null,"expectedAlias":null,'
      + '"verifiedModelId":null,"verifiedModelName":null}');
  });

  test('names outside the command table are refused with a plain string naming them', async () => {
    for (const name of ['no_such_command', 'Get_system_diagnostics', 'get_system_diagnostics ', '']) {
      const answer = await session.invoke(name, {});
      assert.equal(answer.ok, false, `"${name}" was accepted`);
      assert.equal(answer.type, 'string');
      assert.equal(answer.error, `command ${name} not found`);
    }
  });

  test('shell facility operations outside the grants are refused', async () => {
    for (const name of ['plugin:fs|write_text_file', 'plugin:dialog|save', 'plugin:unknown|x', 'plugin:fs']) {
      const answer = await session.invoke(name, { path: '/' });
      assert.equal(answer.ok, false);
      assert.equal(answer.type, 'string');
      assert.equal(answer.error, `${name} not allowed`);
    }
  });

  test('argument errors name the key and the command, and nothing is opened', async () => {
    for (const args of [{}, { url: 42 }, { url: null }]) {
      const answer = await session.invoke('open_external_link', args);
      assert.equal(answer.ok, false);
      assert.equal(answer.type, 'string');
      assert.match(answer.error, /`url`/);
      assert.match(answer.error, /open_external_link/);
    }
    await assert.rejects(readFile(openerLog, 'utf8'), { code: 'ENOENT' });
  });

  test('a plain web link is handed to the system opener and the call resolves with null', async () => {
    const answer = await session.invoke('open_external_link', { url: 'https://example.com/docs?q=1' });
    assert.deepEqual(answer, { ok: true, value: null });
    assert.equal(await readFile(openerLog, 'utf8'), 'https://example.com/docs?q=1\n');
  });

  test('malformed channel messages get an error answer and the channel keeps working', async () => {
    const answers = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const post = (m) => window.webkit.messageHandlers.tamsel.postMessage(m)
        .then((r) => r, (e) => ({ thrown: String(e) }));
      Promise.all([post('not json'), post('{"args":{}}'), post(42), post('['.repeat(100000)),
        post('a'.repeat(16 * 1024 * 1024 + 1))])
        .then(async (results) => done({ results, after: await window.__TAMSEL__.invoke('get_system_diagnostics') }));`);
    for (const reply of answers.results) {
      assert.equal(reply.ok, false);
      assert.match(reply.error, /^malformed message/);
    }
    assert.equal(typeof answers.after.cpuCount, 'number');
  });

  test('events reach listeners with their payload until they unlisten', async () => {
    const seen = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const got = [];
      window.__TAMSEL__.listen('e2e-event', (e) => got.push(e)).then((id) => {
        window.__TAMSEL_EVENT__('e2e-event', '{"b":1,"a":[2]}');
        window.__TAMSEL_EVENT__('other-event', '1');
        return window.__TAMSEL__.unlisten('e2e-event', id).then(() => {
          window.__TAMSEL_EVENT__('e2e-event', '3');
          done({ id, got });
        });
      });`);
    assert.deepEqual(seen.got, [{ event: 'e2e-event', id: seen.id, payload: { b: 1, a: [2] } }]);
  });

  test('the view does not leave the page: links, forms, scripts and new windows are refused', async () => {
    // A real server on loopback: any request reaching it means the view left.
    const requests = [];
    const server = createServer((req, res) => {
      requests.push(req.url);
      res.end('<title>elsewhere</title>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const base = `http://127.0.0.1:${server.address().port}`;
    try {
      const opened = await session.execute(
        `const base = arguments[0];
         window.__stay = 'marker';
         const a = document.createElement('a');
         a.href = base + '/link';
         document.body.appendChild(a);
         a.click();
         const blank = document.createElement('a');
         blank.href = base + '/blank';
         blank.target = '_blank';
         document.body.appendChild(blank);
         blank.click();
         const f = document.createElement('form');
         f.action = 'tamsel://localhost/index.html';
         f.method = 'get';
         document.body.appendChild(f);
         f.submit();
         const popup = window.open(base + '/popup');
         location.href = base + '/script';
         return popup;`,
        [base],
      );
      assert.equal(opened, null);
      // A refused navigation shows no sign; an allowed one would reach the
      // server or replace the document well within this bound.
      await assert.rejects(
        waitFor('a navigation away', async () =>
          requests.length > 0 ||
          (await session
            .execute('return location.href !== arguments[0] || window.__stay !== "marker";', [PAGE_URL])
            .catch(() => true)),
        { timeout: 1500 }),
        /timed out/,
      );
      assert.deepEqual(requests, []);
      assert.equal(await session.url(), PAGE_URL);
    } finally {
      server.close();
    }
  });

  test('the window "main" has its title, size and minimum size', async () => {
    const tree = await driver.x11('xwininfo', ['-root', '-tree']);
    const line = tree.split('\n').find((l) => l.includes('"Tamsel Knowledge — Beta 0.9.9.5"'));
    assert.ok(line, `no window titled "Tamsel Knowledge — Beta 0.9.9.5" in:\n${tree}`);
    assert.match(line, /\b1440x900\+/);
    const id = line.trim().split(/\s+/)[0];
    const hints = await driver.x11('xprop', ['-id', id, 'WM_NORMAL_HINTS', '_NET_WM_ICON']);
    assert.match(hints, /minimum size: 900 by 640/);
    assert.doesNotMatch(hints, /maximum size/);
    assert.match(hints, /Icon \(32 x 32\)/);
  });
});
