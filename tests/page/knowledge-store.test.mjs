// The knowledge index in memory: text preparation, passages and their overlaps, document ids,
// table rows as passages, and the replacement of a source's index as a whole.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { chunkText, normalizeForSearch, tidyText } from '../../ui/knowledge/chunker.js';
import {
    createDocumentStore, fnv1aBase36, formatLabel, indexedDocumentFor, MAX_ROW_CHUNKS_PER_DOCUMENT,
} from '../../ui/knowledge/document-store.js';

const SOURCE = Object.freeze({ id: 'k-1', name: 'Contratti' });
const DOCX_ID = 'doc-0B9C7C4E-2a8e-4b5f-9a51-1f0e0c8a7d11';
const SHA = 'c'.repeat(64);

/** A text of `length` characters with no blank, so that trimming never changes it. */
function letters(length, seed = 'a') {
    let text = '';
    for (let i = 0; text.length < length; i += 1) text += String.fromCharCode(seed.charCodeAt(0) + (i % 20));
    return text;
}

function structuredDocument(relativePath, fileName, tables, format = fileName.split('.').pop()) {
    return {
        schema: 'qv.knowledge.document',
        version: 1,
        source: { sourceId: SOURCE.id, relativePath, fileName, format, sha256: SHA },
        engine: 'tabular-v4',
        blocks: [],
        tables,
        issues: [],
        verification: 'not_verified',
    };
}

function table(id, rowCount, { origin = {}, headers = ['Nome', ''], page = null } = {}) {
    const rows = [];
    for (let i = 1; i <= rowCount; i += 1) {
        rows.push({
            index: i,
            cells: headers.map((_, column) => ({
                value: `v${i}.${column + 1}`,
                originalValue: `v${i}.${column + 1}`,
                provenance: { row: i + 1, column: column + 1, page: typeof page === 'function' ? page(i, column) : page },
            })),
        });
    }
    return { id, origin, headers, rows };
}

test('text is tidied and normalised for search as the index compares it', () => {
    const cases = [
        [tidyText, '  uno \t\r\ndue\rtre  \n\n', 'uno\ndue\ntre'],
        [tidyText, null, ''],
        [normalizeForSearch, 'Perché l’IVA è al 22%?', 'perche l iva e al 22'],
        // Canonical decomposition only: a superscript two is no digit and goes.
        [normalizeForSearch, 'Ça\u00A0coûte—10€/m²', 'ca coute 10 m'],
        [normalizeForSearch, '  ***  ', ''],
    ];
    for (const [operation, input, expected] of cases) assert.equal(operation(input), expected, `${operation.name}(${JSON.stringify(input)})`);

    // Latin-1 text takes a table rather than the decomposition: the same result for every character.
    const decomposed = (text) => text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().replace(/[^a-z0-9]+/g, ' ').trim();
    for (let code = 0; code < 0x300; code += 1) {
        const character = String.fromCharCode(code);
        for (const text of [`Èx${character}y`, `x${character}y’`]) assert.equal(normalizeForSearch(text), decomposed(text), `U+${code.toString(16)}`);
    }
});

test('passages: paragraphs are packed, carried over with a 200-character tail, and long ones cut into windows', () => {
    const [a, b, c] = [letters(1000, 'a'), letters(1000, 'A'), letters(1000, '0')];
    assert.deepEqual(chunkText(`${a}\n\n${b}\n\n\n${c}`), [
        a,
        `${a.slice(-200)}\n\n${b}`,
        `${b.slice(-200)}\n\n${c}`,
    ]);

    const long = letters(4000);
    assert.deepEqual(chunkText(long), [long.slice(0, 1800), long.slice(1600, 3400), long.slice(3200, 4000)]);
    // A window that ends exactly at the paragraph's end is the last one.
    assert.deepEqual(chunkText(letters(3400)).map((chunk) => chunk.length), [1800, 1800]);

    // Small paragraphs share a passage; a long paragraph flushes it and carries nothing on.
    const small = ['uno', 'due', 'tre'].join('\n\n');
    assert.deepEqual(chunkText(`${small}\n\n${letters(1801)}\n\nquattro`), [small, letters(1801).slice(0, 1800), letters(1801).slice(1600), 'quattro']);

    // The carried tail is not measured again: a passage may reach 200 + 2 + 1800 characters.
    const full = letters(1800, 'a');
    const chunks = chunkText(`${letters(100, 'A')}\n\n${full}`);
    assert.equal(chunks[1].length, 100 + 2 + 1800);
    assert.deepEqual(chunkText(' \n\n \r\n\t'), []);
    assert.deepEqual(chunkText('  uno  \n\n\n  due\n\ntre'), ['uno\n\ndue\n\ntre']);
});

test('a passage read from the index is the passage the chunker cut, whatever the white space between paragraphs', () => {
    const store = createDocumentStore();
    const paragraphs = Array.from({ length: 40 }, (_, i) => `${i % 3 ? '' : '  '}${letters(150 + ((i * 97) % 500), 'a')}`);
    const text = paragraphs.map((paragraph, i) => `${paragraph}${i % 4 ? '\n\n' : '\n \n\n'}`).join('') + letters(4000, 'A');
    store.indexSource(SOURCE, [{ path: '/f/a.txt', name: 'a.txt', text }]);
    const chunks = store.getChunks([SOURCE.id]);
    assert.deepEqual(chunks.map((chunk) => chunk.text), chunkText(text));
    assert.deepEqual(chunks.map((chunk) => chunk.normalizedText), chunkText(text).map(normalizeForSearch));
    assert.deepEqual(Object.keys(chunks[0]), ['docId', 'chunkId', 'docName', 'page', 'text', 'sourceId', 'normalizedText', 'normalizedDocName']);
});

test('document ids: FNV-1a of the relative path in base 36, the registry id for DOCX', () => {
    assert.equal(fnv1aBase36('abc'), '7aigaz');
    assert.equal(fnv1aBase36(''), (2166136261).toString(36));
    // UTF-16 code units, not bytes: an astral character counts as its two surrogates.
    assert.notEqual(fnv1aBase36('😀'), fnv1aBase36('\u00F0\u009F\u0098\u0080'));

    const text = indexedDocumentFor(SOURCE, { path: '/f/sub/a.md', relativePath: 'sub/a.md', name: 'a.md', text: ' riga \r\n' });
    assert.deepEqual(text, {
        id: `doc-k-1-${fnv1aBase36('sub/a.md')}`,
        sourceId: 'k-1',
        title: 'a.md',
        path: '/f/sub/a.md',
        relativePath: 'sub/a.md',
        meta: { fonte: 'Contratti', formato: 'Markdown' },
        fullText: 'riga',
    });
    assert.equal(indexedDocumentFor(SOURCE, { path: '/f/x', name: 'x', text: 'y' }).id, `doc-k-1-${fnv1aBase36('x')}`);

    const docx = indexedDocumentFor(SOURCE, {
        path: '/f/a.DOCX', relativePath: 'a.DOCX', name: 'a.DOCX', text: 'parole', documentId: DOCX_ID,
        cachedTextPath: '/cache/t', originalSha256: SHA, cacheHit: 1,
    });
    assert.deepEqual(Object.keys(docx), ['id', 'sourceId', 'title', 'path', 'originalPath', 'cachedTextPath',
        'originalSha256', 'cacheHit', 'originalStatus', 'relativePath', 'meta', 'fullText']);
    assert.equal(docx.id, DOCX_ID);
    assert.equal(docx.originalPath, '/f/a.DOCX');
    assert.equal(docx.cacheHit, true);
    assert.equal(docx.originalStatus, 'present');
    for (const documentId of [undefined, 'doc-123', `${DOCX_ID}x`, DOCX_ID.replace('doc-', 'dok-')]) {
        assert.throws(() => indexedDocumentFor(SOURCE, { name: 'a.docx', text: 't', documentId }), { message: 'Documento DOCX senza ID persistente' });
    }
});

test('format labels by extension', () => {
    const cases = {
        'a.md': 'Markdown', 'a.MARKDOWN': 'Markdown', 'a.docx': 'Word (DOCX)', 'a.pdf': 'PDF', 'a.xlsx': 'Foglio di calcolo',
        'a.xlsm': 'Foglio di calcolo', 'a.xls': 'Foglio di calcolo', 'a.xlsb': 'Foglio di calcolo', 'a.ods': 'Foglio di calcolo',
        'a.csv': 'Dati tabellari', 'a.tsv': 'Dati tabellari', 'a.txt': 'TXT', md: 'TXT', 'a.md.bak': 'TXT',
    };
    for (const [name, label] of Object.entries(cases)) assert.equal(formatLabel(name), label, name);
});

test('a structured document must belong to the source, path and name it is indexed under', () => {
    const document = structuredDocument('dati/p.xlsx', 'p.xlsx', [table('table-1', 1)]);
    const file = { path: '/f/dati/p.xlsx', relativePath: 'dati/p.xlsx', name: 'p.xlsx', text: '', knowledgeDocument: document };
    assert.equal(indexedDocumentFor(SOURCE, file).knowledgeDocument, document);
    for (const wrong of [{ id: 'k-2', name: 'x' }]) {
        assert.throws(() => indexedDocumentFor(wrong, file), { message: 'Documento strutturato associato alla fonte sbagliata' });
    }
    assert.throws(() => indexedDocumentFor(SOURCE, { ...file, relativePath: 'p.xlsx' }), { message: 'Documento strutturato associato alla fonte sbagliata' });
    assert.throws(() => indexedDocumentFor(SOURCE, { ...file, knowledgeDocument: { ...document, version: 2 } }), { message: 'Schema Knowledge non compatibile' });
});

test('table rows become passages, at most 10,000 per document, with the page their cells share', () => {
    const store = createDocumentStore();
    const sheet = structuredDocument('p.xlsx', 'p.xlsx', [
        table('table-1', 12000, { origin: { sheet: 'Dati', page: 3 } }),
        table('table-2', 5),
    ]);
    const pages = structuredDocument('r.pdf', 'r.pdf', [
        table('table-1', 3, { page: (row, column) => (row === 2 && column === 1 ? 8 : row === 3 && column === 1 ? null : 7) }),
    ], 'pdf');
    const result = store.indexSource(SOURCE, [
        { path: '/f/p.xlsx', relativePath: 'p.xlsx', name: 'p.xlsx', text: '', knowledgeDocument: sheet },
        { path: '/f/r.pdf', relativePath: 'r.pdf', name: 'r.pdf', text: '', knowledgeDocument: pages },
    ]);
    const chunks = store.getChunks([SOURCE.id]);
    const rows = chunks.filter((chunk) => 'tableId' in chunk);
    const sheetId = `doc-k-1-${fnv1aBase36('p.xlsx')}`;
    const sheetRows = rows.filter((chunk) => chunk.docId === sheetId);
    assert.equal(sheetRows.length, MAX_ROW_CHUNKS_PER_DOCUMENT);
    assert.ok(sheetRows.every((chunk) => chunk.tableId === 'table-1'), 'the second table gives none');
    assert.deepEqual(sheetRows[0], {
        docId: sheetId,
        chunkId: `${sheetId}-table-1-row-1`,
        docName: 'p.xlsx',
        page: null,
        text: 'Tabella table-1 · Foglio Dati · Pagina 3 · Riga 1: Nome: v1.1 | Colonna 2: v1.2',
        sourceId: 'k-1',
        tableId: 'table-1',
        rowIndex: 1,
        normalizedText: 'tabella table 1 foglio dati pagina 3 riga 1 nome v1 1 colonna 2 v1 2',
        normalizedDocName: 'p xlsx',
    });
    // Row 1: both cells on page 7; row 2: pages 7 and 8; row 3: one cell on 7, one without a page.
    assert.deepEqual(rows.filter((chunk) => chunk.docName === 'r.pdf').map((chunk) => chunk.page), [7, null, 7]);
    // The rows are also part of the document's text, which is cut into text passages first.
    const textChunks = chunks.filter((chunk) => !('tableId' in chunk) && chunk.docId === sheetId);
    assert.ok(textChunks.length > 0);
    assert.equal(textChunks[0].chunkId, `${sheetId}-chunk-1`);
    assert.equal(textChunks[0].page, null);
    assert.equal(result.documentCount, 2);
    assert.equal(result.chunkCount, chunks.length);
});

test('a source is replaced whole: vanished and blank files go, a failed build changes nothing', async () => {
    const store = createDocumentStore();
    const other = { id: 'k-2', name: 'Altro' };
    store.indexSource(other, [{ path: '/o/z.txt', name: 'z.txt', text: 'zeta' }]);
    const first = store.indexSource(SOURCE, [
        { path: '/f/a.txt', name: 'a.txt', text: 'alfa' },
        { path: '/f/b.txt', name: 'b.txt', text: 'beta' },
        { path: '/f/vuoto.txt', name: 'vuoto.txt', text: ' \n\r\n\t ' },
    ]);
    assert.deepEqual(first, { documentCount: 2, chunkCount: 2 });

    assert.throws(() => store.indexSource(SOURCE, [
        { path: '/f/c.txt', name: 'c.txt', text: 'gamma' },
        { path: '/f/d.docx', name: 'd.docx', text: 'delta' },
    ]), { message: 'Documento DOCX senza ID persistente' });
    assert.deepEqual(store.listBySource(SOURCE.id).map((document) => document.title), ['a.txt', 'b.txt']);

    store.indexSource(SOURCE, [{ path: '/f/b.txt', name: 'b.txt', text: 'beta due' }]);
    assert.deepEqual(store.listBySource(SOURCE.id).map((document) => document.fullText), ['beta due']);
    assert.equal(await store.get(`doc-k-1-${fnv1aBase36('a.txt')}`), null);
    assert.deepEqual(store.getChunks(['k-2', 'sconosciuta', SOURCE.id]).map((chunk) => chunk.text), ['zeta', 'beta due']);

    store.clearSource(SOURCE.id);
    assert.deepEqual(store.getChunks([SOURCE.id]), []);
    assert.equal((await store.get(`doc-k-2-${fnv1aBase36('z.txt')}`)).title, 'z.txt');
});

test('two paths whose hashes collide keep two documents, each with passages of its own', async () => {
    // Found by search: distinct relative paths with one 32-bit FNV-1a hash.
    const seen = new Map();
    let pair = null;
    for (let i = 0; pair === null; i += 1) {
        const path = `f${i.toString(36)}.txt`;
        const hash = fnv1aBase36(path);
        if (seen.has(hash)) pair = [seen.get(hash), path];
        else seen.set(hash, path);
    }
    const store = createDocumentStore();
    store.indexSource(SOURCE, pair.map((name) => ({ path: `/f/${name}`, name, text: `testo di ${name}` })));
    const documents = store.listBySource(SOURCE.id);
    const base = `doc-k-1-${fnv1aBase36(pair[0])}`;
    assert.deepEqual(documents.map((document) => document.id), [base, `${base}-2`]);
    assert.equal((await store.get(`${base}-2`)).title, pair[1]);
    assert.deepEqual(store.getChunks([SOURCE.id]).map((chunk) => [chunk.chunkId, chunk.text]), [
        [`${base}-chunk-1`, `testo di ${pair[0]}`],
        [`${base}-2-chunk-1`, `testo di ${pair[1]}`],
    ]);
});

test('an older re-index never replaces a newer one, and none installs after the source is cleared', () => {
    const store = createDocumentStore();
    const files = (text) => [{ path: '/f/a.txt', name: 'a.txt', text }];
    const older = store.beginIndex(SOURCE.id);
    const newer = store.beginIndex(SOURCE.id);
    assert.equal(store.indexSource(SOURCE, files('nuovo'), newer).superseded, undefined);
    assert.deepEqual(store.indexSource(SOURCE, files('vecchio'), older), { documentCount: 1, chunkCount: 1, superseded: true });
    assert.equal(store.listBySource(SOURCE.id)[0].fullText, 'nuovo');

    const running = store.beginIndex(SOURCE.id);
    store.clearSource(SOURCE.id);
    assert.equal(store.indexSource(SOURCE, files('orfano'), running).superseded, true);
    assert.deepEqual(store.listBySource(SOURCE.id), []);
    assert.deepEqual(store.getChunks([SOURCE.id]), []);
    // A re-index started after the removal installs again (the panel never starts one).
    assert.equal(store.indexSource(SOURCE, files('di nuovo'), store.beginIndex(SOURCE.id)).superseded, undefined);
});
