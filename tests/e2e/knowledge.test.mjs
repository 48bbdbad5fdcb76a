// The DOCX knowledge commands through the page's channel in the real app: a
// folder granted by the dialog is bound, a DOCX document is imported into the
// verified text cache and registered, its original's digest is tested, and
// after a restart the registered document comes back from the cache, also
// once its file is gone. The dialog's test seam stands in for the user's choice.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFile, mkdir, readFile, rm } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Driver } from './webdriver.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../core/tests/fixtures/docx');

describe('the DOCX knowledge commands', () => {
  let driver;
  let session;
  let folder;
  let docx;
  const sourceId = 'k-1718000000000-abc123';

  before(async () => {
    driver = await Driver.start({ env: (h) => ({ TAMSEL_TEST_DIALOG_PICK: path.join(h, 'Contratti') }) });
    folder = path.join(driver.home, 'Contratti');
    docx = path.join(folder, 'Relazione.docx');
    await mkdir(folder);
    await copyFile(path.join(fixtures, 'paragraphs.docx'), docx);
    session = await driver.newSession();
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
  });

  const ok = async (cmd, args) => {
    const answer = await session.invoke(cmd, args);
    assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
    return answer.value;
  };

  // The keys of an answer in the order the page sees them (the driver's own
  // transport does not keep the order of an object's keys).
  const keysInPage = (cmd, args) => session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__TAMSEL__.invoke(arguments[0], arguments[1]).then((v) => done(Object.keys(v)), (e) => done(String(e)));`,
    [cmd, args]);

  test('a folder the user never picked is refused', async () => {
    const answer = await session.invoke('bind_knowledge_source_folder', { sourceId, folderPath: folder });
    assert.deepEqual([answer.ok, answer.error], [false, 'Cartella Knowledge non autorizzata']);
  });

  test('bind, import, test the digest, list and recover', async () => {
    const picked = await ok('plugin:dialog|open', { directory: true, recursive: true, title: 'Seleziona cartella Knowledge' });
    assert.equal(picked, folder);

    const binding = await ok('bind_knowledge_source_folder', { sourceId, folderPath: folder });
    assert.deepEqual(binding, { schemaVersion: 1, sourceId, folderPath: folder });

    const expected = await readFile(path.join(fixtures, 'paragraphs.expected.txt'), 'utf8');
    const digest = createHash('sha256').update(await readFile(docx)).digest('hex');
    const imported = await ok('import_docx_for_knowledge', { path: docx, sourceId });
    assert.equal(imported.text, expected);
    assert.equal(imported.cacheHit, false);
    assert.equal(imported.originalSha256, digest);
    assert.match(imported.documentId, /^doc-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const again = await ok('import_docx_for_knowledge', { path: docx, sourceId });
    assert.equal(again.cacheHit, true);
    assert.equal(again.documentId, imported.documentId);
    assert.deepEqual(await keysInPage('import_docx_for_knowledge', { path: docx, sourceId }),
      ['text', 'cachedTextPath', 'cacheHit', 'documentId', 'sourceId', 'originalPath', 'originalSha256']);

    assert.equal(await ok('verify_knowledge_original_sha', { path: docx, sourceId, expectedSha256: digest.toUpperCase() }), true);
    assert.equal(await ok('verify_knowledge_original_sha', { path: docx, sourceId, expectedSha256: '0'.repeat(64) }), false);

    const listed = await ok('list_registered_docx_for_knowledge', { sourceId, folderPath: folder });
    assert.deepEqual(listed.map((r) => r.documentId), [imported.documentId]);

    const recovered = await ok('recover_registered_docx_for_knowledge', { sourceId, folderPath: folder });
    assert.equal(recovered.length, 1);
    assert.equal(recovered[0].text, expected);
    assert.equal(recovered[0].cacheError, null);
    assert.equal(recovered[0].originalStatus, 'present');

    const refused = await session.invoke('import_docx_for_knowledge', { path: path.join(folder, 'a.pdf'), sourceId });
    assert.deepEqual([refused.ok, refused.error], [false, 'Formato non supportato: richiesto DOCX']);
  });

  test('after a restart the registered text comes back verified, also without its file', async () => {
    await session.close();
    await rm(docx);
    session = await driver.newSession();
    const recovered = await ok('recover_registered_docx_for_knowledge', { sourceId, folderPath: folder });
    assert.equal(recovered.length, 1);
    assert.equal(recovered[0].originalStatus, 'missing');
    assert.equal(recovered[0].text, await readFile(path.join(fixtures, 'paragraphs.expected.txt'), 'utf8'));
  });
});
