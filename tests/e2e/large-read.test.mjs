// Reading a large text file through the shell in the real app: the text
// arrives whole, the app's own process and the web process grow by a bounded
// multiple of the file's size (peaks read from /proc), nothing stays behind,
// and several large reads at once all finish.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

import { Driver, waitFor } from './webdriver.mjs';
import { descendants, processTable, residentMemory, resetPeak } from './processes.mjs';

const MiB = 1024 * 1024;
const SIZE = 32 * MiB; // two thirds of the read limit (48 MiB)
// The text: the second mark (three bytes, one character), then the control bytes.
const TEXT_LENGTH = SIZE - 6 + 1;
const SMALL_SIZE = 2 * MiB; // still sent as a stream
// Generous against the goals (3x in the app, 4x in the web process, which
// must hold the text itself) so as not to flake; the old path took 25x and 16x.
const APP_BOUND = 4;
const WEB_BOUND = 6;

// Two byte-order marks (the first is dropped), then every control byte, NUL
// included, over and over: each would take six bytes as a JSON escape.
function controlBytes(size) {
  const bytes = Buffer.alloc(size);
  bytes.set([0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf]);
  for (let i = 6; i < size; i++) bytes[i] = (i - 6) % 32;
  return bytes;
}

// Reads the files at once in the page and checks each text there, answering
// only its length and the first wrong character found.
const READ_IN_PAGE = `
  const done = arguments[arguments.length - 1];
  const [files] = arguments;
  const check = (text) => {
    let wrong = text.charCodeAt(0) === 0xfeff ? -1 : 0;
    for (let i = 1; wrong < 0 && i < text.length; i += 4093) if (text.charCodeAt(i) !== (i - 1) % 32) wrong = i;
    return { length: text.length, wrong };
  };
  const reads = files.map((file) => window.__TAMSEL__.invoke('plugin:fs|read_text_file', { path: file }));
  Promise.all(reads).then((texts) => done({ ok: true, texts: texts.map(check) }),
    (e) => done({ ok: false, error: String(e) }));`;

describe('large text reads', () => {
  let driver;
  let session;
  let file;
  let small;
  let app;
  let web;

  before(async () => {
    driver = await Driver.start({ env: (home) => ({ TAMSEL_TEST_DIALOG_PICK: path.join(home, 'Knowledge') }) });
    const folder = path.join(driver.home, 'Knowledge');
    await mkdir(folder);
    file = path.join(folder, 'controlli.txt');
    await writeFile(file, controlBytes(SIZE));
    small = path.join(folder, 'piccolo.txt');
    await writeFile(small, controlBytes(SMALL_SIZE));
    session = await driver.newSession();
    const chosen = await session.invoke('plugin:dialog|open', { directory: true, recursive: true });
    assert.equal(chosen.value, folder, chosen.error);

    const table = await processTable();
    const below = descendants(driver.child.pid, table);
    app = below.find((p) => p.comm.startsWith('tamsel-knowledg'))?.pid;
    web = app && descendants(app, table).find((p) => p.comm.startsWith('WebKitWebProces'))?.pid;
    assert.ok(app && web, `app and web process not found among ${JSON.stringify(below)}`);
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
  });

  test('a 32 MiB file of control bytes arrives whole within bounded memory, and nothing stays', async () => {
    const before = { app: await residentMemory(app), web: await residentMemory(web) };
    await resetPeak(app);
    await resetPeak(web);

    const answer = await session.executeAsync(READ_IN_PAGE, [[file]], 180000);
    assert.equal(answer.ok, true, answer.error);
    assert.deepEqual(answer.texts, [{ length: TEXT_LENGTH, wrong: -1 }]);

    const grown = {
      app: ((await residentMemory(app)).peak - before.app.rss) / SIZE,
      web: ((await residentMemory(web)).peak - before.web.rss) / SIZE,
    };
    assert.ok(grown.app <= APP_BOUND, `the app grew by ${grown.app.toFixed(2)}x the file's size`);
    assert.ok(grown.web <= WEB_BOUND, `the web process grew by ${grown.web.toFixed(2)}x the file's size`);

    // The app keeps nothing of the text once the page has it.
    await waitFor('the app to give the text back', async () =>
      (await residentMemory(app)).rss - before.app.rss < SIZE / 4, { timeout: 30000, interval: 500 });
  });

  test('more large reads at once than the read budget holds all finish', async () => {
    // Three of these files fill the budget (twice the limit); the fourth read
    // waits until one of their texts has been handed over to the page.
    const answer = await session.executeAsync(READ_IN_PAGE, [[file, file, file, small]], 300000);
    assert.equal(answer.ok, true, answer.error);
    assert.deepEqual(answer.texts, [...Array(3).fill({ length: TEXT_LENGTH, wrong: -1 }),
      { length: SMALL_SIZE - 5, wrong: -1 }]);
  });
});
