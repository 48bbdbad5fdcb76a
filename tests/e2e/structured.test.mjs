// The structured extraction commands through the page's channel in the real
// app, with the real extractor program from the build's resource folder: a
// PDF of a granted, bound folder is extracted by the program and then from
// the result cache, a page of it comes back as an image, and a later failed
// extraction is recovered from the registered one.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFile, mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Driver } from './webdriver.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../core/extractor/fixtures');

describe('the structured extraction commands', () => {
  let driver;
  let session;
  let folder;
  let pdf;
  const sourceId = 'k-1718000000000-def456';

  before(async () => {
    driver = await Driver.start({ env: (h) => ({ TAMSEL_TEST_DIALOG_PICK: path.join(h, 'Bilanci') }) });
    folder = path.join(driver.home, 'Bilanci');
    pdf = path.join(folder, 'Relazione.pdf');
    await mkdir(folder);
    await copyFile(path.join(fixtures, 'testo-tre-pagine.pdf'), pdf);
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
  const refused = async (cmd, args) => {
    const answer = await session.invoke(cmd, args);
    assert.equal(answer.ok, false, `${cmd} answered`);
    return answer.error;
  };

  test('extract, answer from the cache, preview a page, recover', async () => {
    assert.equal(await refused('extract_structured_for_knowledge', { path: pdf, sourceId }),
      'Documento fuori dallo scope autorizzato');
    await ok('plugin:dialog|open', { directory: true, recursive: true, title: 'Seleziona cartella Knowledge' });
    await ok('bind_knowledge_source_folder', { sourceId, folderPath: folder });

    const digest = createHash('sha256').update(await readFile(pdf)).digest('hex');
    const fresh = await ok('extract_structured_for_knowledge', { path: pdf, sourceId });
    assert.equal(fresh.cacheHit, false);
    assert.equal(fresh.originalSha256, digest);
    assert.equal(fresh.result.status, 'ok');
    assert.equal(fresh.result.filename, 'Relazione.pdf');
    assert.equal(fresh.result.texts.length, 3);
    const cached = await ok('extract_structured_for_knowledge', { path: pdf, sourceId });
    assert.equal(cached.cacheHit, true);
    assert.deepEqual(cached.result, fresh.result);

    const page = await ok('render_knowledge_pdf_page',
      { path: pdf, sourceId, expectedSha256: digest.toUpperCase(), page: 2 });
    assert.deepEqual([page.page, page.pageCount, page.filename, page.sha256], [2, 3, 'Relazione.pdf', digest]);
    assert.match(page.image, /^data:image\/png;base64,iVBORw0KGgo/);
    assert.equal(await refused('render_knowledge_pdf_page', { path: pdf, sourceId, expectedSha256: digest, page: 1001 }),
      'Richiesta pagina PDF non valida');

    const recovered = await ok('recover_registered_structured_for_knowledge',
      { sourceId, folderPath: folder, failedPaths: [pdf], failedDirectories: [] });
    assert.equal(recovered.length, 1);
    assert.deepEqual([recovered[0].path, recovered[0].originalSha256, recovered[0].cacheHit], [pdf, digest, true]);
    assert.deepEqual(recovered[0].result, fresh.result);
  });
});
