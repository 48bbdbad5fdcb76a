// Documents in the page's real document store, for tests of the viewer and the analysis: the
// extractor's answers for the spreadsheet and PDF fixtures (as the extractor writes them for
// core/extractor/fixtures/cartella.xlsx and tabella.pdf), built into knowledge documents and
// indexed under a source of their own.

import { DocumentStore } from '../../../ui/knowledge/document-store.js';
import { buildKnowledgeDocument, scannedFileFromDocument } from '../../../ui/documents/knowledge-document.js';

export const SOURCE = Object.freeze({ id: 'k-test', name: 'Archivio prove' });
export const FOLDER = '/dati/prove';

export const XLSX_ANSWER = Object.freeze({
    filename: 'cartella.xlsx',
    sha256: '33fba1d1a2e46138646092d4a00918110ed80e330bc884334b856c33c8cd726a',
    status: 'ok',
    format: 'xlsx',
    texts: [],
    tables: [
        {
            id: 'sheet-1', method: 'xlsx_ooxml', header: true,
            origin: { type: 'sheet', sheet: 'Dati', row_start: 3, column_start: 2 },
            pages: [],
            rows: [['Cliente', 'Data', 'Quantità', 'Prezzo', 'Totale'], ['Rossi', '2024-03-05', '3', '2.5', '7.5'],
                ['Bianchi S.p.A.', '2024-12-31', '10', '1.25', '12.5'], ['Totale generale', '', '13', '', '20']],
            spans: [{ row: 4, column: 1, row_span: 1, column_span: 2, address: 'B6:C6' }],
            issues: [],
        },
        {
            id: 'sheet-3', method: 'xlsx_ooxml', header: true,
            origin: { type: 'sheet', sheet: 'Nascosto', row_start: 1, column_start: 1 },
            pages: [], rows: [['Codice', 'Valore'], ['A1', '42']], spans: [],
            issues: [{ code: 'hidden_sheet', level: 'info', message: 'Foglio nascosto incluso nell\'indice: «Nascosto»' }],
        },
    ],
    issues: [{ code: 'empty_sheet', level: 'info', message: 'Foglio vuoto: «Vuoto»' }],
});

export const PDF_ANSWER = Object.freeze({
    filename: 'tabella.pdf',
    sha256: '645585d550ae3d180cc6d15240654cea8988516c67adc40d218cee4eccfb0fa3',
    status: 'ok',
    format: 'pdf',
    texts: [{
        content: 'Vendite del primo trimestre per regione.\nRegione Vendite Crescita\nNord 1200 5%\nCentro 980 3%\nSud 760 7%\nIsole 410 2%\nLe vendite sono cresciute in tutte le regioni.',
        origin: { type: 'page', page: 1 },
    }],
    tables: [{
        id: 'p1-t1', method: 'pdf_layout', header: true,
        origin: { type: 'page', page: 1 }, pages: [1],
        rows: [['Regione', 'Vendite', 'Crescita'], ['Nord', '1200', '5%'], ['Centro', '980', '3%'], ['Sud', '760', '7%'], ['Isole', '410', '2%']],
        spans: [], issues: [],
        segments: [{ origin: { type: 'page', page: 1 }, geometry: { bbox: [58.2, 51.25, 221.18, 127.95], page_size: [595.3, 841.89] } }],
        geometry: { bbox: [58.2, 51.25, 221.18, 127.95], page_size: [595.3, 841.89] },
    }],
    issues: [],
});

/** The scanned file of an extraction answer, as the folder scan makes it. */
export function extractedFile(answer, fileName = answer.filename) {
    const document = buildKnowledgeDocument(answer, { sourceId: SOURCE.id, relativePath: fileName, fileName, sha256: answer.sha256 });
    return scannedFileFromDocument(document, `${FOLDER}/${fileName}`);
}

/** The scanned file of a text file. */
export function textFile(name, text) {
    return { path: `${FOLDER}/${name}`, name, relativePath: name, text };
}

/** Indexes the files as the test source (replacing what it held) and answers its documents by title. */
export function indexFiles(files) {
    DocumentStore.clearSource(SOURCE.id);
    DocumentStore.indexSource(SOURCE, files);
    return Object.fromEntries(DocumentStore.listBySource(SOURCE.id).map((document) => [document.title, document]));
}

/** A promise with its settling functions, for answers that arrive when the test says. */
export function deferred() {
    let resolve;
    let reject;
    const promise = new Promise((ok, fail) => {
        resolve = ok;
        reject = fail;
    });
    return { promise, resolve, reject };
}
