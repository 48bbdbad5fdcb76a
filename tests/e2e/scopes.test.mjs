// What the page may reach of the file system: the application's own folders and
// the folders granted through the folder dialog (kept across restarts), and
// nothing it may change. The dialog's test seam (TAMSEL_TEST_DIALOG_PICK, only
// with --automation) stands in for the user's choice.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, stat, symlink, writeFile } from 'node:fs/promises';
import path from 'node:path';

import { Driver } from './webdriver.mjs';

const DIALOG_TITLE = 'Seleziona cartella Knowledge';
const REFUSED = 'Percorso non consentito: ';

describe('file-system scopes', () => {
  let driver;
  let session;
  let home;
  let knowledge; // the folder the dialog "chooses"
  let outside; // a folder never granted
  let local; // the application's local-data (and data) folder
  let stateFile;

  before(async () => {
    driver = await Driver.start({
      env: (h) => ({ TAMSEL_TEST_DIALOG_PICK: path.join(h, 'Knowledge docs') }),
    });
    home = driver.home;
    knowledge = path.join(home, 'Knowledge docs');
    outside = path.join(home, 'outside');
    local = path.join(home, '.local/share/app.tamsel.local');
    stateFile = path.join(local, 'scope-state.json');

    await mkdir(path.join(knowledge, 'sub/deep'), { recursive: true });
    await mkdir(outside);
    await writeFile(path.join(knowledge, 'a.txt'), 'ciao\n');
    // Invalid UTF-8 (a lone 0xFF, a truncated sequence) after a byte-order mark.
    await writeFile(path.join(knowledge, 'bad.txt'), Buffer.from([0xef, 0xbb, 0xbf, 0x61, 0xff, 0x62, 0xc3]));
    await writeFile(path.join(knowledge, 'sub/deep/nested.txt'), 'profondo');
    await writeFile(path.join(knowledge, '.hidden.txt'), 'nascosto');
    await writeFile(path.join(outside, 'secret.txt'), 'segreto');
    await symlink(path.join(outside, 'secret.txt'), path.join(knowledge, 'link-out.txt'));
    await symlink(outside, path.join(knowledge, 'link-dir'));

    session = await driver.newSession();
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
  });

  const listNames = async (dir) => {
    const answer = await session.invoke('plugin:fs|read_dir', { path: dir });
    assert.equal(answer.ok, true, answer.error);
    return answer.value.map((e) => e.name).sort();
  };

  const assertRefused = async (cmd, target) => {
    const answer = await session.invoke(cmd, { path: target });
    assert.equal(answer.ok, false, `${cmd} ${target} was admitted`);
    assert.equal(answer.type, 'string');
    assert.equal(answer.error, REFUSED + target);
  };

  test('before any grant the page reaches its own folders and nothing else', async () => {
    await mkdir(path.join(local, 'models'));
    await writeFile(path.join(local, 'models/m.gguf'), 'x');
    assert.deepEqual(await listNames(path.join(local, 'models')), ['m.gguf']);

    for (const target of [home, knowledge, path.join(knowledge, 'a.txt'), '/', '/etc']) {
      await assertRefused('plugin:fs|read_dir', target);
    }
    // WebKit's own data, wherever it lies in the application's folders, stays out of reach.
    for (const target of [path.join(local, 'webview'), path.join(home, '.cache/app.tamsel.local/webview'),
      path.join(local, 'localstorage'), path.join(local, 'WebKitCache/x')]) {
      await assertRefused('plugin:fs|read_dir', target);
    }
    const relative = await session.invoke('plugin:fs|read_dir', { path: 'Knowledge docs' });
    assert.equal(relative.error, 'Percorso non assoluto: Knowledge docs');
    const noPath = await session.invoke('plugin:fs|read_dir', {});
    assert.match(noPath.error, /`path`.*plugin:fs\|read_dir/);
  });

  test('a flat choice grants the folder and its own files, not its subfolders', async () => {
    const chosen = await session.invoke('plugin:dialog|open',
      { directory: true, recursive: false, title: DIALOG_TITLE });
    assert.deepEqual(chosen, { ok: true, value: knowledge });

    const answer = await session.invoke('plugin:fs|read_dir', { path: knowledge });
    assert.equal(answer.ok, true, answer.error);
    const byName = Object.fromEntries(answer.value.map((e) => [e.name, e]));
    assert.deepEqual(Object.keys(byName).sort(),
      ['.hidden.txt', 'a.txt', 'bad.txt', 'link-dir', 'link-out.txt', 'sub']);
    assert.deepEqual(byName['a.txt'], { name: 'a.txt', isDirectory: false, isFile: true, isSymlink: false });
    assert.deepEqual(byName.sub, { name: 'sub', isDirectory: true, isFile: false, isSymlink: false });
    assert.deepEqual(byName['link-dir'], { name: 'link-dir', isDirectory: false, isFile: false, isSymlink: true });

    assert.deepEqual(await session.invoke('plugin:fs|read_text_file', { path: path.join(knowledge, 'a.txt') }),
      { ok: true, value: 'ciao\n' });
    // The byte-order mark is dropped; each invalid sequence becomes U+FFFD.
    assert.deepEqual(await session.invoke('plugin:fs|read_text_file', { path: path.join(knowledge, 'bad.txt') }),
      { ok: true, value: 'a\uFFFDb\uFFFD' });
    await assertRefused('plugin:fs|read_text_file', path.join(knowledge, 'sub/deep/nested.txt'));
  });

  test('a recursive choice grants the whole tree, through the page\'s own shell modules', async () => {
    // The page's dialog, path and fs modules as the native bridge loads them.
    const result = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const [title, folder] = arguments;
      (async () => {
        const main = document.querySelector('script[type=module][src]').src;
        const code = await (await fetch(main)).text();
        const load = (name) => {
          const found = code.match(new RegExp('assets/' + name + '-[A-Za-z0-9_-]+\\\\.js'));
          if (!found) throw new Error('no chunk ' + name);
          return import('/' + found[0]);
        };
        const [dialog, pathModule, fs] = await Promise.all([load('dialog'), load('path'), load('fs')]);
        const chosen = await dialog.open({ directory: true, recursive: true, title });
        const file = await pathModule.join(chosen, 'sub/deep', 'nested.txt');
        return { chosen, file, text: await fs.readTextFile(file), entries: await fs.readDir(chosen + '/sub') };
      })().then((value) => done({ value }), (e) => done({ error: typeof e === 'string' ? e : String(e) }));`,
    [DIALOG_TITLE, knowledge]);
    assert.equal(result.error, undefined);
    assert.equal(result.value.chosen, knowledge);
    assert.equal(result.value.file, path.join(knowledge, 'sub/deep/nested.txt'));
    assert.equal(result.value.text, 'profondo');
    assert.deepEqual(result.value.entries, [{ name: 'deep', isDirectory: true, isFile: false, isSymlink: false }]);
  });

  test('inside a granted folder, dot-files and links that lead outside are refused', async () => {
    for (const target of [
      path.join(knowledge, '.hidden.txt'),
      path.join(knowledge, 'link-out.txt'),
      path.join(knowledge, 'link-dir/secret.txt'),
      path.join(knowledge, '..', 'outside', 'secret.txt'),
      path.join(outside, 'secret.txt'),
    ]) {
      await assertRefused('plugin:fs|read_text_file', target);
    }
    await assertRefused('plugin:fs|read_dir', path.join(knowledge, 'link-dir'));
    await assertRefused('plugin:fs|read_dir', outside);
  });

  test('writing, removing, creating, launching and unknown operations are refused before they run', async () => {
    const inside = (name) => path.join(knowledge, name);
    const calls = [
      ['plugin:fs|write_text_file', { path: inside('written.txt'), data: 'x' }],
      ['plugin:fs|write_file', { path: inside('written.bin'), data: [1, 2] }],
      ['plugin:fs|remove', { path: inside('a.txt') }],
      ['plugin:fs|rename', { oldPath: inside('a.txt'), newPath: inside('b.txt') }],
      ['plugin:fs|copy_file', { fromPath: inside('a.txt'), toPath: inside('c.txt') }],
      ['plugin:fs|mkdir', { path: inside('made') }],
      ['plugin:fs|truncate', { path: inside('a.txt'), len: 0 }],
      ['plugin:fs|stat', { path: inside('a.txt') }],
      ['plugin:fs|exists', { path: inside('a.txt') }],
      ['plugin:shell|spawn', { program: 'touch', args: [inside('spawned')] }],
      ['plugin:shell|open', { path: 'https://example.com/' }],
      ['plugin:os|hostname', {}],
      ['plugin:window|close', {}],
      ['plugin:webview|create_webview_window', { options: { label: 'other', url: 'https://example.com/' } }],
      ['plugin:dialog|save', {}],
      ['plugin:made|up', {}],
    ];
    for (const [cmd, args] of calls) {
      const answer = await session.invoke(cmd, args);
      assert.deepEqual(answer, { ok: false, error: `${cmd} not allowed`, type: 'string' });
    }
    assert.equal(await readFile(inside('a.txt'), 'utf8'), 'ciao\n');
    for (const name of ['written.txt', 'written.bin', 'b.txt', 'c.txt', 'made', 'spawned']) {
      await assert.rejects(stat(inside(name)), { code: 'ENOENT' }, name);
    }
    assert.equal(await session.execute('return document.title.length > 0;'), true); // the window is still there
  });

  test('the state file of the grants is out of the page\'s reach, beside what it may list', async () => {
    assert.ok((await listNames(local)).includes('scope-state.json'));
    await assertRefused('plugin:fs|read_text_file', stateFile);
    await assertRefused('plugin:fs|read_text_file', `${local}/./scope-state.json`);
  });

  test('grants survive a restart; a corrupted state file loses them without an error', async () => {
    const nested = path.join(knowledge, 'sub/deep/nested.txt');
    await session.close();
    const kept = JSON.parse(await readFile(stateFile, 'utf8'));
    assert.ok(kept.allowed.includes(`${knowledge}/**`), JSON.stringify(kept));

    session = await driver.newSession();
    assert.deepEqual(await session.invoke('plugin:fs|read_text_file', { path: nested }),
      { ok: true, value: 'profondo' });
    await session.close();

    await writeFile(stateFile, '{"format":"tamsel-scope-state","version":1,"allowed":[');
    session = await driver.newSession();
    await assertRefused('plugin:fs|read_text_file', nested);
    await assertRefused('plugin:fs|read_dir', knowledge);
    // The file is written anew, holding nothing granted.
    const rewritten = JSON.parse(await readFile(stateFile, 'utf8'));
    assert.deepEqual(rewritten.allowed, []);
  });
});
