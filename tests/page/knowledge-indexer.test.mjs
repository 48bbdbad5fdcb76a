// The knowledge indexer over real folders: the shell's file access runs on the disk, the core's
// knowledge commands are answered here like the core's registry and caches would.

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { installPageWindow } from './support/page-window.mjs';
import { installShellChannel, fileSystemCommands } from './support/shell-channel.mjs';
import { createNativeBridge } from '../../ui/native-bridge.js';
import { createDocumentStore } from '../../ui/knowledge/document-store.js';
import { createKnowledgeIndexer, INDEXER_MESSAGES } from '../../ui/knowledge/knowledge-indexer.js';

const NO_EXTRACTOR = 'Motore PDF/Excel non incluso in questa build: documento non indicizzato';
const sha = (letter) => letter.repeat(64);
const uuid = (n) => `doc-00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

let page;
let root;
let source;
let store;

beforeEach(() => {
    page = installPageWindow();
    root = mkdtempSync(join(tmpdir(), 'tamsel-indexer-'));
    source = { id: 'k-1', name: 'Archivio', path: root, scope: 'recursive' };
    store = createDocumentStore();
});
afterEach(async () => {
    await page.restore();
    rmSync(root, { recursive: true, force: true });
});

function write(relative, text = `testo di ${relative}`) {
    const path = join(root, relative);
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, text);
    return path;
}

/** A registered DOCX as the core's recovery lists it. */
function record(relative, { id = 1, status = 'missing', text = `cache di ${relative}`, digest = sha('e'), ...rest } = {}) {
    return {
        schemaVersion: 1,
        documentId: uuid(id),
        sourceId: 'k-1',
        originalPath: join(root, relative),
        cachedTextPath: `/cache/${id}.txt`,
        originalSha256: digest,
        text,
        cacheError: null,
        originalStatus: status,
        ...rest,
    };
}

/**
 * The core as the scan and the indexer meet it: DOCX imported by name (`docx` maps a file name
 * to its id and digest, a missing name fails), no extractor, and the two recovery listings.
 */
function core({ docx = {}, records = [], structured = () => [] } = {}) {
    const shell = installShellChannel(page.window, {
        commands: {
            ...fileSystemCommands(),
            bind_knowledge_source_folder: ({ sourceId, folderPath }) => ({ schemaVersion: 1, sourceId, folderPath }),
            import_docx_for_knowledge: ({ path, sourceId }) => {
                const name = path.split('/').pop();
                if (!docx[name]) throw 'Lettura DOCX: file danneggiato';
                return {
                    text: `parole di ${name}`,
                    cachedTextPath: `/cache/${name}.txt`,
                    cacheHit: true,
                    documentId: docx[name].id,
                    sourceId,
                    originalPath: path,
                    originalSha256: docx[name].digest,
                };
            },
            extract_structured_for_knowledge: () => {
                throw NO_EXTRACTOR;
            },
            recover_registered_docx_for_knowledge: () => records,
            recover_registered_structured_for_knowledge: (args) => structured(args),
        },
    });
    const indexer = createKnowledgeIndexer({ bridge: createNativeBridge(), store });
    return { shell, indexer };
}

const titles = () => store.listBySource('k-1').map((document) => document.relativePath);

test('registered DOCX whose file is gone come back from their cached text, a moved one does not', async () => {
    write('nota.txt');
    write('nuovo nome.docx');
    const { indexer } = core({
        docx: { 'nuovo nome.docx': { id: uuid(2), digest: sha('b') } },
        records: [
            record('sparito.docx', { id: 1 }),
            // the same content, read under its new name: left out
            record('vecchio nome.docx', { id: 3, digest: sha('b') }),
            // read by the scan (same path, or same id)
            record('nuovo nome.docx', { id: 9, status: 'present', digest: sha('b') }),
            record('altrove.docx', { id: 2, status: 'present' }),
        ],
    });
    const result = await indexer.index(source);
    assert.deepEqual(result, {
        fileCount: 3,
        chunkCount: 3,
        readErrors: [],
        tableWarnings: [{ name: 'nuovo nome.docx', path: join(root, 'nuovo nome.docx'), message: NO_EXTRACTOR }],
        unsupportedFiles: 0,
        unsupportedContainers: 0,
        preservedPrevious: 0,
    });
    assert.deepEqual(titles(), ['nota.txt', 'nuovo nome.docx', 'sparito.docx']);
    const restored = store.listBySource('k-1')[2];
    assert.equal(restored.id, uuid(1));
    assert.equal(restored.originalStatus, 'missing');
    assert.equal(restored.fullText, 'cache di sparito.docx');
    assert.equal(restored.cacheHit, true);
});

test('in flat scope registered DOCX of subfolders are left alone', async () => {
    write('a.txt');
    const { indexer } = core({ records: [record('sotto/b.docx', { status: 'present' }), record('c.docx', { id: 2 })] });
    await indexer.index({ ...source, scope: 'flat' });
    assert.deepEqual(titles(), ['a.txt', 'c.docx']);
});

test('when the registry and the scan disagree the previous index stays', async () => {
    write('a.txt');
    write('rotto.docx');
    write('node_modules/dentro.docx');
    const cases = [
        // a registered DOCX that fails to import this time
        [{ records: [record('rotto.docx', { status: 'present' })] }, INDEXER_MESSAGES.docxImportIncomplete],
        // a registered DOCX that exists but lies where the scan does not look
        [{ docx: { 'rotto.docx': { id: uuid(5), digest: sha('c') } }, records: [record('node_modules/dentro.docx', { status: 'present' })] },
            INDEXER_MESSAGES.docxNotScanned],
        // (the bridge itself refuses a record of another source)
        [{ docx: { 'rotto.docx': { id: uuid(5), digest: sha('c') } }, records: [record('x.docx', { sourceId: 'k-2' })] },
            'Record recupero DOCX incoerente'],
        [{ docx: { 'rotto.docx': { id: uuid(5), digest: sha('c') } }, records: [{ ...record('x.docx'), originalPath: '/altrove/x.docx' }] },
            INDEXER_MESSAGES.recoveredOutside],
        [{ docx: { 'rotto.docx': { id: uuid(5), digest: sha('c') } }, records: [{ ...record('x.docx'), originalPath: `${root}/a/../x.docx` }] },
            INDEXER_MESSAGES.recoveredBadPath],
        [{ docx: { 'rotto.docx': { id: uuid(5), digest: sha('c') } }, records: [record('x.docx', { text: null, cacheError: 'Cache corrotta' })] },
            INDEXER_MESSAGES.docxCacheInvalid],
        [{ docx: { 'rotto.docx': { id: uuid(5), digest: sha('c') } }, records: [record('x.docx'), record('y.docx', { digest: sha('f') })] },
            INDEXER_MESSAGES.docxDuplicateId],
    ];
    store.indexSource(source, [{ path: join(root, 'vecchio.txt'), name: 'vecchio.txt', text: 'indice precedente' }]);
    for (const [setup, message] of cases) {
        const { indexer, shell } = core(setup);
        await assert.rejects(indexer.index(source), { message }, message);
        shell.remove();
    }
    assert.deepEqual(titles(), ['vecchio.txt']);
});

test('cached extractions bring back a failed PDF and the tables of a DOCX', async () => {
    write('a.txt');
    write('report.pdf');
    write('tabelle.docx');
    const extraction = (filename, digest, rows) => ({
        status: 'ok', filename, sha256: digest, texts: [{ content: `testo di ${filename}` }],
        tables: [{ method: 'pdf_lattice', pages: [2], rows }],
    });
    const requests = [];
    const { indexer } = core({
        docx: { 'tabelle.docx': { id: uuid(1), digest: sha('b') } },
        structured: (args) => {
            requests.push(args);
            return [
                { path: join(root, 'report.pdf'), originalSha256: sha('a'), cacheHit: true, result: extraction('report.pdf', sha('a'), [['Voce', 'Importo'], ['Canone', '100']]) },
                { path: join(root, 'tabelle.docx'), originalSha256: sha('b'), cacheHit: true, result: extraction('tabelle.docx', sha('b'), [['A'], ['1']]) },
                // skipped: outside the folder, digest not matching, name not matching
                { path: '/altrove/x.pdf', originalSha256: sha('a'), result: extraction('x.pdf', sha('a'), [['x']]) },
                { path: join(root, 'y.pdf'), originalSha256: sha('a'), result: extraction('y.pdf', sha('d'), [['x']]) },
                { path: join(root, 'z.pdf'), originalSha256: sha('a'), result: extraction('altro.pdf', sha('a'), [['x']]) },
            ];
        },
    });
    const result = await indexer.index(source);
    assert.deepEqual(requests, [{ sourceId: 'k-1', folderPath: root, failedPaths: [join(root, 'report.pdf'), join(root, 'tabelle.docx')], failedDirectories: [] }]);
    assert.equal(result.preservedPrevious, 2);
    assert.deepEqual(result.tableWarnings, []);
    // The PDF's read error stays: its fresh read failed, its previous extraction is indexed.
    assert.deepEqual(result.readErrors, [{ name: 'report.pdf', path: join(root, 'report.pdf'), format: 'PDF', structured: true, message: NO_EXTRACTOR }]);
    assert.deepEqual(titles(), ['a.txt', 'tabelle.docx', 'report.pdf']);
    const [, docx, pdf] = store.listBySource('k-1');
    assert.equal(docx.fullText, 'parole di tabelle.docx\n\nTabella table-1 · Riga 1: A: 1');
    assert.equal(pdf.fullText, 'testo di report.pdf', 'a PDF with text indexes its text');
    assert.ok(store.getChunks(['k-1']).some((chunk) => chunk.chunkId === `${pdf.id}-table-1-row-1` && chunk.page === 2));
});

test('a failed structured recovery is one cache error, and unreadable folders are asked for', async () => {
    write('a.txt');
    mkdirSync(join(root, 'chiusa'));
    const { indexer } = core({ structured: () => { throw 'Registro strutturato illeggibile'; } });
    const listing = fileSystemCommands()['plugin:fs|read_dir'];
    const calls = [];
    page.window.__TAMSEL__.invoke = ((invoke) => (command, args) => {
        calls.push([command, args]);
        if (command === 'plugin:fs|read_dir' && args.path.endsWith('chiusa')) return Promise.reject('Permesso negato');
        if (command === 'plugin:fs|read_dir') return Promise.resolve(listing(args));
        return invoke(command, args);
    })(page.window.__TAMSEL__.invoke);
    const result = await indexer.index({ ...source, path: `${root}/` });
    assert.deepEqual(calls.find(([command]) => command === 'recover_registered_structured_for_knowledge')[1].failedDirectories, [`${root}/chiusa`]);
    assert.deepEqual(result.readErrors, [
        { name: 'chiusa', format: 'DIRECTORY', message: 'Permesso negato' },
        { name: 'Registro strutturato', format: 'CACHE', message: 'Registro strutturato illeggibile' },
    ]);
    assert.equal(result.fileCount, 1);
});

test('an aborted index touches nothing; a superseded one says so', async () => {
    write('a.txt');
    const { indexer } = core();
    await assert.rejects(indexer.index(source, { signal: AbortSignal.abort() }), { name: 'AbortError' });
    assert.deepEqual(titles(), []);

    // The first re-index waits in the core until the second one has finished.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let recoveries = 0;
    page.window.__TAMSEL__.invoke = ((invoke) => async (command, args) => {
        if (command === 'recover_registered_docx_for_knowledge' && recoveries++ === 0) await held;
        return invoke(command, args);
    })(page.window.__TAMSEL__.invoke);
    const older = indexer.index(source);
    write('b.txt');
    const newer = await indexer.index(source);
    release();
    assert.equal(newer.superseded, undefined);
    assert.equal((await older).superseded, true);
    assert.deepEqual(titles(), ['a.txt', 'b.txt']);
});
