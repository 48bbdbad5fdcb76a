// Files the page offers as downloads are saved where the user chooses: the
// export of the history, pressed in the real application, lands a file equal
// to what the page offered, under the page's file name; any other download
// is refused. The save dialog's test seam (TAMSEL_TEST_SAVE_PICK, only with
// --automation) names the folder the user accepts the proposed name in.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readdir, readFile } from 'node:fs/promises';
import path from 'node:path';

import { Driver, waitFor } from './webdriver.mjs';

let driver;
let session;
let saveFolder;

const CONVERSATION = {
  id: 'chat-1718000000000-abc123',
  title: 'Analisi: costi / ricavi 2024',
  updatedAt: 1718000000000,
  messages: [
    { role: 'user', text: 'Quali sono i costi?', timestamp: 1717999990000 },
    { role: 'assistant', text: 'I costi **principali** sono tre.', timestamp: 1718000000000, status: 'complete' },
  ],
};

before(async () => {
  driver = await Driver.start({ env: (home) => ({ TAMSEL_TEST_SAVE_PICK: (saveFolder = path.join(home, 'Esportazioni')) }) });
  await mkdir(saveFolder);
  session = await driver.newSession();
  // The stored history is read at start-up: store it, then load the page again.
  await session.execute(`
    localStorage.setItem('tamsel-chat-conversations-v1', JSON.stringify([arguments[0]]));
    window.__beforeReload = true;
    location.reload();
    return null;`, [CONVERSATION]);
  await waitFor('the page to load again', () => session.execute(
    "return window.__beforeReload === undefined && document.readyState === 'complete';"));
  await session.waitForStart();
});

after(async () => {
  await session?.close();
  await driver?.stop();
});

test('the history export lands a file equal to what the page offered; other downloads are refused', async () => {
  // What the page offers, as the engine receives it.
  await session.execute(`
    window.__offered = [];
    const create = URL.createObjectURL;
    URL.createObjectURL = (blob) => { window.__offered.push(blob.text()); return create.call(URL, blob); };
    // A download of a file that the page did not make itself: refused.
    const link = document.createElement('a');
    link.href = '/index.html';
    link.download = 'pagina.html';
    document.body.append(link);
    link.click();
    link.remove();
    return null;`);

  await session.click('#exportAll');
  const offered = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    Promise.all(window.__offered).then(done, (e) => done('error: ' + e));`);
  assert.equal(offered.length, 1);
  assert.equal(JSON.parse(offered[0]).conversations[0].title, CONVERSATION.title);

  const saved = await waitFor('the export to be saved', async () => {
    const names = await readdir(saveFolder);
    return names.length === 1 && /^cronologia-completa-\d+\.json$/.test(names[0]) ? names[0] : false;
  });
  assert.equal(await readFile(path.join(saveFolder, saved), 'utf8'), offered[0]);
  // Nothing else was written: no temporary file, no refused download, here or in HOME.
  assert.deepEqual(await readdir(saveFolder), [saved]);
  assert.deepEqual((await readdir(driver.home)).filter((n) => !n.startsWith('.')).sort(), ['Esportazioni']);
  assert.equal(await session.execute('return location.href;'), 'tamsel://localhost/index.html');
});
