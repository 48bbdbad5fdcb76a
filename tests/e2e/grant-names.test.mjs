// Folder names and grants across restarts: a folder whose path is not valid
// UTF-8 is refused with a clear message before anything is granted (the page
// could only be handed a lossy copy of its path), and leaves nothing behind;
// a name in UTF-8 beyond ASCII is granted and kept byte for byte. Two drivers
// share one HOME, so each new session is a restart on the same data.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { Driver } from './webdriver.mjs';

const DIALOG_TITLE = 'Seleziona cartella Knowledge';
const NOT_UTF8 = 'il nome contiene caratteri non validi (non UTF-8), rinominalo e riprova';

let home;
let good; // "Documenti è 📄", valid UTF-8
let bad; // "caf" + byte 0xE9 (Latin-1 "é"): not UTF-8

const bytes = (...parts) => Buffer.concat(parts.map((p) => (Buffer.isBuffer(p) ? p : Buffer.from(p))));

before(async () => {
  home = await mkdtemp(path.join(tmpdir(), 'tamsel-e2e-names-'));
  good = path.join(home, 'Documenti è 📄');
  bad = bytes(home, '/caf', Buffer.from([0xe9]));
  await mkdir(path.join(good, 'sub'), { recursive: true });
  await writeFile(path.join(good, 'sub', 'a.txt'), 'buono');
  await mkdir(path.join(good, 'misto'));
  await writeFile(bytes(good, '/misto/n', Buffer.from([0xf6]), '.txt'), 'x');
  await mkdir(bad);
  await writeFile(bytes(bad, '/b.txt'), 'x');
});

after(async () => {
  await rm(home, { recursive: true, force: true });
});

async function withDriver(pick, body) {
  const driver = await Driver.start({ home, env: { TAMSEL_TEST_DIALOG_PICK: pick } });
  try {
    await body(driver);
  } finally {
    await driver.stop();
  }
}

async function inSession(driver, body) {
  const session = await driver.newSession();
  try {
    await body(session);
  } finally {
    await session.close();
  }
}

const chooseFolder = (session) => session.invoke('plugin:dialog|open',
  { directory: true, recursive: true, title: DIALOG_TITLE });

test('a folder that is not UTF-8 is refused with a message; a UTF-8 name is kept across restarts', async () => {
  const stateFile = path.join(home, '.local/share/app.tamsel.local/scope-state.json');

  await withDriver(bad, (driver) => inSession(driver, async (session) => {
    assert.deepEqual(await chooseFolder(session), {
      ok: false,
      type: 'string',
      error: `Impossibile autorizzare la cartella ${home}/caf\uFFFD: ${NOT_UTF8}`,
    });
  }));

  await withDriver(good, async (driver) => {
    await inSession(driver, async (session) => {
      // Nothing came back from the refused choice, under any name.
      const lossy = await session.invoke('plugin:fs|read_dir', { path: `${home}/caf\uFFFD` });
      assert.equal(lossy.ok, false);
      assert.deepEqual(await chooseFolder(session), { ok: true, value: good });
      assert.deepEqual(await session.invoke('plugin:fs|read_text_file', { path: path.join(good, 'sub', 'a.txt') }),
        { ok: true, value: 'buono' });
      // A listing that would hand the page a lossy name is refused, naming it.
      const mixed = path.join(good, 'misto');
      assert.deepEqual(await session.invoke('plugin:fs|read_dir', { path: mixed }), {
        ok: false,
        type: 'string',
        error: `Impossibile leggere la cartella ${mixed}: il nome «n\uFFFD.txt» contiene caratteri non validi ` +
          '(non UTF-8), rinominalo e riprova',
      });
    });

    const kept = await readFile(stateFile);
    assert.equal(kept.includes(Buffer.from('\uFFFD')), false, kept.toString());
    assert.deepEqual(JSON.parse(kept.toString()).allowed, [good, `${good}/**`]);

    // Restarted: the grant holds without the dialog, under its exact name.
    await inSession(driver, async (session) => {
      assert.deepEqual(await session.invoke('plugin:fs|read_text_file', { path: path.join(good, 'sub', 'a.txt') }),
        { ok: true, value: 'buono' });
      const listing = await session.invoke('plugin:fs|read_dir', { path: good });
      assert.deepEqual(listing.value.map((e) => e.name).sort(), ['misto', 'sub']);
    });
  });
});
