// The knowledge document model: extraction answers (shaped as the extractor writes them) become
// documents with blocks, tables and cell provenance; its limits, messages, validation and the
// indexed text, and the row chunks the document store makes of its tables.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
    buildKnowledgeDocument, mergeDocxText, validateKnowledgeDocument, flattenKnowledgeDocument,
    scannedFileFromDocument, columnLetters,
} from '../../ui/documents/knowledge-document.js';
import { createDocumentStore } from '../../ui/knowledge/document-store.js';

const SHA = 'ab'.repeat(32);
const META = Object.freeze({ sourceId: 'k-1', relativePath: 'dati/cartella.xlsx', fileName: 'cartella.xlsx', sha256: SHA });

function answer(fields = {}) {
    return { filename: 'cartella.xlsx', sha256: SHA, status: 'ok', texts: [], tables: [], issues: [], ...fields };
}

function sheetTable(fields = {}) {
    return {
        id: 'sheet-1',
        method: 'xlsx_ooxml',
        origin: { type: 'sheet', sheet: 'Dati', row_start: 3, column_start: 2 },
        pages: [],
        rows: [['Nome', 'Anni'], ['Rossi', 42]],
        ...fields,
    };
}

function failure(action) {
    try {
        action();
    } catch (error) {
        return error.message;
    }
    return null;
}

test('answers and source metadata that are refused, with the message of each', () => {
    const cases = [
        ['status not ok, tables present', answer({ status: 'error', tables: [sheetTable()] }), META, 'Estrazione tabellare non riuscita: non indicizzare il documento'],
        ['no answer at all', null, META, 'Estrazione tabellare non riuscita: non indicizzare il documento'],
        ['blank source id', answer({ tables: [sheetTable()] }), { ...META, sourceId: '  ' }, 'ID Knowledge non valido'],
        ['missing relative path', answer({ tables: [sheetTable()] }), { ...META, relativePath: undefined }, 'Percorso relativo non valido'],
        ['file name not text', answer({ tables: [sheetTable()] }), { ...META, fileName: 7 }, 'Nome file non valido'],
        ['a ".." part', answer({ tables: [sheetTable()] }), { ...META, relativePath: 'dati/../x.xlsx' }, 'Percorso relativo non sicuro'],
        ['a leading separator', answer({ tables: [sheetTable()] }), { ...META, relativePath: '/cartella.xlsx' }, 'Percorso relativo non sicuro'],
        ['a doubled backslash', answer({ tables: [sheetTable()] }), { ...META, relativePath: 'dati\\\\x.xlsx' }, 'Percorso relativo non sicuro'],
        ['another file name in the answer', answer({ filename: 'altro.xlsx', tables: [sheetTable()] }), META, 'Nome documento non corrispondente all’estrazione'],
        ['a digest that is not 64 hex digits', answer({ sha256: 'xyz', tables: [sheetTable()] }), META, 'SHA-256 documento non valido'],
        ['digests that differ', answer({ sha256: 'cd'.repeat(32), tables: [sheetTable()] }), META, 'Documento non corrispondente alla sorgente richiesta'],
        ['nothing indexable', answer({ texts: [{ content: '   ' }], tables: [sheetTable({ rows: [] })] }), META, 'Nessun contenuto indicizzabile'],
        ['a row that is not a list', answer({ tables: [sheetTable({ rows: [['a'], 'b'] })] }), META, 'Riga tabellare non valida'],
        ['rows without cells', answer({ tables: [sheetTable({ rows: [[], []] })] }), META, 'Numero colonne non valido'],
        ['a null text entry', answer({ texts: [null], tables: [sheetTable()] }), META, failure(() => buildKnowledgeDocument(answer({ texts: [null] }), META))],
    ];
    for (const [name, result, metadata, message] of cases) {
        assert.ok(message, name);
        assert.equal(failure(() => buildKnowledgeDocument(result, metadata)), message, name);
    }
});

test('table limits: rows, columns and cells, refused before the cells are copied', () => {
    const rows = (count, width) => Array.from({ length: count }, () => new Array(width).fill(''));
    const cases = [
        [100000, 20, null],
        [100000, 21, 'Tabella troppo grande per la memoria'],
        [100001, 1, 'Tabella troppo lunga'],
        [1, 16384, null],
        [1, 16385, 'Numero colonne non valido'],
    ];
    for (const [count, width, message] of cases) {
        const result = answer({ tables: [sheetTable({ rows: rows(count, width) })] });
        assert.equal(failure(() => buildKnowledgeDocument(result, META)), message, `${count} × ${width}`);
    }
});

test('blocks and tables keep their answer positions; issues and origins are normalised', () => {
    const document = buildKnowledgeDocument(answer({
        sha256: SHA.toUpperCase(),
        texts: [{ content: 'Primo', origin: { type: 'page', page: 2 } }, { content: ' \n' }, { content: ' Terzo ', origin: { page: '3', sheet: '', delimiter: '' } }],
        tables: [{ rows: [] }, sheetTable({ id: 9, method: '', issues: [{ level: 'fatal' }, 'x'] })],
        issues: [{ code: 'empty_sheet', level: 'info', message: 'Foglio vuoto' }],
    }), { ...META, sha256: SHA });
    assert.deepEqual(document.blocks.map((block) => [block.id, block.kind, block.text, block.origin]), [
        ['block-1', 'paragraph', 'Primo', { type: 'page', page: 2 }],
        ['block-3', 'paragraph', ' Terzo ', { type: 'document', delimiter: '' }],
    ]);
    assert.equal(document.source.sha256, SHA);
    assert.equal(document.source.format, 'xlsx');
    assert.deepEqual(document.tables.map((table) => [table.id, table.extractorId, table.method]), [['table-2', '9', 'unknown']]);
    assert.deepEqual(document.tables[0].issues, [
        { code: 'extraction_notice', severity: 'warning', message: '' },
        { code: 'extraction_notice', severity: 'warning', message: '' },
    ]);
    assert.deepEqual(document.issues, [{ code: 'empty_sheet', severity: 'info', message: 'Foglio vuoto' }]);
    assert.deepEqual(Object.keys(document), ['schema', 'version', 'source', 'engine', 'blocks', 'tables', 'issues', 'verification']);
    assert.equal(document.engine, 'tabular-v4');
    // A path whose parts are separated by backslashes passes; the texts are kept untrimmed.
    assert.equal(buildKnowledgeDocument(answer({ tables: [sheetTable()] }), { ...META, relativePath: 'dati\\cartella.xlsx' }).source.relativePath, 'dati\\cartella.xlsx');
});

test('cells: padding, text forms, header flag, addresses, pages and spans', () => {
    // name, table fields, expected headers, first data row's values, its provenance
    const cases = [
        ['header row, addressed from B3', {}, ['Nome', 'Anni'], ['Rossi', '42'],
            { row: 2, column: 1, page: null, sheet: 'Dati', address: 'B4', cellRegion: null }],
        ['no header: numbered columns, first row is data row 1', { header: false }, ['Colonna 1', 'Colonna 2'], ['Nome', 'Anni'],
            { row: 1, column: 1, page: null, sheet: 'Dati', address: 'B3', cellRegion: null }],
        ['another method: no address', { method: 'csv' }, ['Nome', 'Anni'], ['Rossi', '42'],
            { row: 2, column: 1, page: null, sheet: 'Dati', address: null, cellRegion: null }],
        ['no column start: no address', { origin: { sheet: 'Dati', row_start: 3 } }, ['Nome', 'Anni'], ['Rossi', '42'],
            { row: 2, column: 1, page: null, sheet: 'Dati', address: null, cellRegion: null }],
        ['ragged rows padded, null, true and numbers as text', { rows: [['A', 'B', 'C'], [null, true], [1.5]] }, ['A', 'B', 'C'], ['', 'true', ''],
            { row: 2, column: 1, page: null, sheet: 'Dati', address: 'B4', cellRegion: null }],
        ['one listed page is the cells\' page', { method: 'pdf_layout', origin: { page: 4 }, pages: [2, 'x', 2] }, ['Nome', 'Anni'], ['Rossi', '42'],
            { row: 2, column: 1, page: 2, sheet: null, address: null, cellRegion: null }],
        ['several listed pages: no cell page', { method: 'pdf_layout', origin: { page: 4 }, pages: [2, 3] }, ['Nome', 'Anni'], ['Rossi', '42'],
            { row: 2, column: 1, page: null, sheet: null, address: null, cellRegion: null }],
        ['no listed page: the origin\'s page', { method: 'pdf_layout', origin: { page: 4 }, pages: [] }, ['Nome', 'Anni'], ['Rossi', '42'],
            { row: 2, column: 1, page: 4, sheet: null, address: null, cellRegion: null }],
    ];
    for (const [name, fields, headers, values, provenance] of cases) {
        const [table] = buildKnowledgeDocument(answer({ tables: [sheetTable(fields)] }), META).tables;
        assert.deepEqual(table.headers, headers, name);
        assert.deepEqual(table.rows[0].cells.map((cell) => cell.value), values, name);
        assert.deepEqual(table.rows[0].cells.map((cell) => cell.originalValue), values, name);
        assert.deepEqual(table.rows[0].cells[0].provenance, provenance, name);
        assert.equal(table.rows[0].index, 1, name);
    }
    const spans = [{ row: 4, column: 1, row_span: 1, column_span: 2, address: 'B6:C6' }];
    const [table] = buildKnowledgeDocument(answer({ tables: [sheetTable({ spans, rows: [['A', 'B'], ['1', '2'], ['3', '4']] })] }), META).tables;
    assert.equal(table.spans, spans, 'spans are passed on untouched');
    assert.equal(table.rows[1].cells[1].provenance.address, 'C5');
    assert.deepEqual(['A', 'Z', 'AA', 'ZZ', 'AAA', 'XFD'].map((_, i) => columnLetters([1, 26, 27, 702, 703, 16384][i])), ['A', 'Z', 'AA', 'ZZ', 'AAA', 'XFD']);
});

test('geometry: a region only when its numbers agree; segments keep their own', () => {
    const region = (bbox, pageSize) => buildKnowledgeDocument(answer({
        tables: [sheetTable({ method: 'pdf_layout', geometry: { bbox, page_size: pageSize }, segments: [{ origin: { page: 1 }, geometry: { bbox, page_size: pageSize } }] })],
    }), META).tables[0];
    const cases = [
        [[10, 20, 100, 200], [595, 842], true],
        [[10, 20, 596, 200], [595, 842], true],
        [[10, 20, 596.5, 200], [595, 842], false],
        [[-1, 20, 100, 200], [595, 842], false],
        [[10, 20, 10, 200], [595, 842], false],
        [['10', 20, 100, 200], [595, 842], false],
        [[10, 20, 100, 200], [0, 842], false],
        [[10, 20, 100], [595, 842], false],
    ];
    for (const [bbox, pageSize, valid] of cases) {
        const table = region(bbox, pageSize);
        const expected = valid ? { bbox, pageSize } : null;
        assert.deepEqual(table.tableRegion, expected, JSON.stringify(bbox));
        assert.deepEqual(table.segments, [{ origin: { type: 'document', page: 1 }, tableRegion: expected }]);
    }
});

test('the indexed text: PDF text only, spreadsheet row lines, merged DOCX, labels and empty tables', () => {
    const pdfAnswer = answer({
        filename: 'tabella.pdf',
        texts: [{ content: ' Vendite del trimestre. ', origin: { page: 1 } }, { content: 'Seconda pagina' }],
        tables: [sheetTable({ method: 'pdf_layout', origin: { page: 1 }, pages: [1] })],
    });
    const pdf = buildKnowledgeDocument(pdfAnswer, { ...META, relativePath: 'tabella.pdf', fileName: 'tabella.pdf' });
    assert.equal(flattenKnowledgeDocument(pdf), 'Vendite del trimestre.\n\nSeconda pagina');

    const sheet = buildKnowledgeDocument(answer({ tables: [sheetTable()] }), META);
    assert.equal(flattenKnowledgeDocument(sheet), 'Tabella table-1 · Foglio Dati · Riga 1: Nome: Rossi | Anni: 42');

    const labelled = buildKnowledgeDocument(answer({
        tables: [
            sheetTable({ method: 'x', origin: { sheet: 'S', page: 2 }, rows: [['', 'B'], ['1', '2']] }),
            sheetTable({ origin: {}, rows: [['Solo', 'Intestazione']] }),
        ],
    }), META);
    assert.equal(flattenKnowledgeDocument(labelled), [
        'Tabella table-1 · Foglio S · Pagina 2 · Riga 1: Colonna 1: 1 | B: 2',
        'Tabella table-2 · Solo | Intestazione',
    ].join('\n\n'));

    const docxAnswer = answer({ filename: 'relazione.docx', tables: [sheetTable({ method: 'docx', origin: { part: 'word/document.xml' } })] });
    const docxMeta = { ...META, relativePath: 'relazione.docx', fileName: 'relazione.docx' };
    const merged = mergeDocxText(buildKnowledgeDocument(docxAnswer, docxMeta), '  Testo Word  ');
    assert.notEqual(merged.engine, 'tabular-v4');
    assert.deepEqual(merged.blocks, [{ id: 'block-1', kind: 'text', text: '  Testo Word  ', origin: { type: 'document' } }]);
    assert.equal(flattenKnowledgeDocument(merged), 'Testo Word\n\nTabella table-1 · Riga 1: Nome: Rossi | Anni: 42');
    assert.equal(failure(() => mergeDocxText(sheet, 'testo')), 'Non e\u0300 un documento DOCX');
    assert.equal(failure(() => mergeDocxText(buildKnowledgeDocument(docxAnswer, docxMeta), ' \n')), 'Testo Word principale vuoto');
});

test('validation of stored documents and the scanned file of a document', () => {
    const document = buildKnowledgeDocument(answer({ tables: [sheetTable()] }), META);
    assert.equal(validateKnowledgeDocument(document), document);
    const cases = [
        [null, 'Schema Knowledge non compatibile'],
        [{ ...document, version: '1' }, 'Schema Knowledge non compatibile'],
        [{ ...document, schema: 'altro' }, 'Schema Knowledge non compatibile'],
        [{ ...document, source: undefined }, 'ID Knowledge non valido'],
        [{ ...document, source: { ...document.source, sha256: 'z' } }, 'SHA-256 documento non valido'],
        [{ ...document, blocks: [], tables: [] }, 'Contenuto Knowledge assente'],
        [{ ...document, blocks: null }, 'Contenuto Knowledge assente'],
    ];
    for (const [value, message] of cases) assert.equal(failure(() => validateKnowledgeDocument(value)), message);

    const file = scannedFileFromDocument(document, '/dati/cartella.xlsx');
    assert.deepEqual(Object.keys(file), ['path', 'name', 'relativePath', 'text', 'knowledgeDocument']);
    assert.equal(file.knowledgeDocument, document);
    assert.equal(failure(() => scannedFileFromDocument(document, ' ')), 'Percorso documento non valido');
});

test('row chunks: one per data row, with the row line, its page and the table', () => {
    const store = createDocumentStore({ previewDocuments: () => ({}) });
    const document = buildKnowledgeDocument(answer({
        filename: 'tabella.pdf',
        texts: [{ content: 'Vendite per regione', origin: { page: 1 } }],
        tables: [sheetTable({ method: 'pdf_layout', origin: { page: 1 }, pages: [1], rows: [['Regione', 'Vendite'], ['Nord', 1200], ['Sud', 760]] })],
    }), { ...META, relativePath: 'tabella.pdf', fileName: 'tabella.pdf' });
    store.indexSource({ id: 'k-1', name: 'Fonte' }, [scannedFileFromDocument(document, '/dati/tabella.pdf')]);
    const rows = store.getChunks(['k-1']).filter((chunk) => chunk.tableId);
    assert.deepEqual(rows.map((chunk) => [chunk.text, chunk.page, chunk.rowIndex]), [
        ['Tabella table-1 · Pagina 1 · Riga 1: Regione: Nord | Vendite: 1200', 1, 1],
        ['Tabella table-1 · Pagina 1 · Riga 2: Regione: Sud | Vendite: 760', 1, 2],
    ]);
});
