// The folder dialog: the system's chooser, titled by the page, modal to the
// main window and never blocking the page; and its test seam answering a
// cancel (TAMSEL_TEST_DIALOG_PICK set to "", only with --automation).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';

import { Driver, waitFor } from './webdriver.mjs';

const DIALOG_TITLE = 'Seleziona cartella Knowledge';
const MAIN_TITLE = 'Tamsel Knowledge — Beta 0.9.9.5';

// The id of the top-level window named `title`, from xwininfo's tree.
async function windowId(driver, title) {
  const tree = await driver.x11('xwininfo', ['-root', '-tree']);
  const line = tree.split('\n').find((l) => l.includes(`"${title}"`));
  return line ? line.trim().split(/\s+/)[0] : undefined;
}

describe('a cancelled choice', () => {
  let driver;
  let session;

  before(async () => {
    driver = await Driver.start({ env: { TAMSEL_TEST_DIALOG_PICK: '' } });
    session = await driver.newSession();
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
  });

  test('answers null and grants nothing', async () => {
    const folder = path.join(driver.home, 'Documents');
    await mkdir(folder);
    const answer = await session.invoke('plugin:dialog|open',
      { directory: true, recursive: true, title: DIALOG_TITLE });
    assert.deepEqual(answer, { ok: true, value: null });
    const listing = await session.invoke('plugin:fs|read_dir', { path: folder });
    assert.equal(listing.error, `Percorso non consentito: ${folder}`);
  });

  test('malformed options are refused before any dialog', async () => {
    for (const [args, key] of [
      [{ directory: 'yes' }, 'directory'],
      [{ directory: true, recursive: 1 }, 'recursive'],
      [{ directory: true, multiple: true }, 'multiple'],
      [{ directory: true, title: 7 }, 'title'],
    ]) {
      const answer = await session.invoke('plugin:dialog|open', args);
      assert.equal(answer.ok, false, JSON.stringify(args));
      assert.match(answer.error, new RegExp(`\`${key}\`.*plugin:dialog\\|open`));
    }
  });
});

describe('the real chooser', () => {
  let driver;
  let session;

  before(async () => {
    driver = await Driver.start({ env: { TAMSEL_TEST_DIALOG_PICK: null } });
    session = await driver.newSession();
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
  });

  test('opens titled by the page, over the main window, while the page stays responsive', async () => {
    // Not awaited: the answer comes only when the user responds.
    await session.execute(`
      window.__dialogAnswer = 'pending';
      window.__TAMSEL__.invoke('plugin:dialog|open', { directory: true, recursive: true, title: arguments[0] })
        .then((v) => { window.__dialogAnswer = v; }, (e) => { window.__dialogAnswer = 'error: ' + e; });
      return null;`, [DIALOG_TITLE]);
    const dialog = await waitFor('the chooser to show', () => windowId(driver, DIALOG_TITLE));
    const main = await windowId(driver, MAIN_TITLE);
    assert.ok(main);
    const transient = await driver.x11('xprop', ['-id', dialog, 'WM_TRANSIENT_FOR']);
    assert.equal(parseInt(transient.split('#').pop(), 16), parseInt(main, 16));

    // The event loop runs on: commands answer, and a second chooser is refused.
    const diagnostics = await session.invoke('get_system_diagnostics', {});
    assert.equal(diagnostics.ok, true);
    const second = await session.invoke('plugin:dialog|open', { directory: true, title: DIALOG_TITLE });
    assert.deepEqual(second, { ok: false, error: 'Una finestra di selezione è già aperta', type: 'string' });
    assert.equal(await session.execute('return window.__dialogAnswer;'), 'pending');
  });
});
