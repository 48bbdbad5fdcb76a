// The document viewer on the page's real skeleton and document store: opening and leaving,
// badges and the cited passage, the three kinds of view (extracted tables, Markdown tables,
// text only) with their tabs, cells, provenance, pager and structure facts, and PDF page images
// through the shell's channel, answers of earlier openings dropped.

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { skeletonBodyHtml } from './support/page-skeleton.mjs';
import { installShellChannel } from './support/shell-channel.mjs';
import {
    XLSX_ANSWER, PDF_ANSWER, extractedFile, textFile, indexFiles, deferred,
} from './support/indexed-documents.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import { showPanelTab } from '../../ui/right-panel.js';
import { openDocument, leaveDocumentViewer, renderHighlightedText } from '../../ui/documents/document-viewer.js';
import { BLOCK_CHARS } from '../../ui/documents/text-blocks.js';
import { locateHighlight } from '../../ui/knowledge/passage-highlight.js';
import {
    currentCellSelection, findMarkdownTables, parsePipeRow, isSeparatorRow, splitLines, locateCellProvenance,
    pdfPageForTable, regionPercent, isValidPageImage, extractedTablesOf, renderMarkedRange,
} from '../../ui/documents/evidence-views.js';
import { until } from './support/until.mjs';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

let page;
let shell = null;
beforeEach(() => {
    page = installPageWindow({ html: skeletonBodyHtml() });
    document.querySelector('#chatApp').removeAttribute('inert'); // as after start-up
    Object.assign(AppState, createAppState());
});
afterEach(async () => {
    shell?.remove();
    shell = null;
    await page.restore();
});

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const texts = (selector) => $$(selector).map((element) => element.textContent);
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));


/** The tabs shown and the one selected, and which panels are visible. */
function tabState() {
    const names = ['evidence', 'original', 'structure', 'ai'];
    return {
        shown: names.filter((name) => !$(`#dvTab-${name}`).hidden),
        selected: names.filter((name) => $(`#dvTab-${name}`).getAttribute('aria-selected') === 'true'),
        tabbable: names.filter((name) => $(`#dvTab-${name}`).tabIndex === 0),
        panels: ['#dvEvidencePanel', '#dvOriginalPanel', '#dvStructurePanel', '#dvAiPanel'].filter((id) => !$(id).hidden),
    };
}

function facts() {
    return Object.fromEntries($$('#dvStructurePanel .dv-structure-fact').map((fact) => [fact.querySelector('dt').textContent, fact.querySelector('dd').textContent]));
}

function key(target, name) {
    target.dispatchEvent(new window.KeyboardEvent('keydown', { key: name, bubbles: true }));
}

function pdfShell(answers) {
    shell = installShellChannel(page.window, { commands: { render_knowledge_pdf_page: (args) => answers(args) } });
    return shell;
}

test('references without a known document give the toast and leave the panel as it was', async () => {
    indexFiles([textFile('note.txt', 'Testo')]);
    for (const ref of [undefined, null, {}, { docId: '' }, { docId: 'doc-sconosciuto' }]) {
        $('#toast').textContent = '';
        await openDocument(ref);
        assert.equal($('#toast').textContent, 'Documento non disponibile', JSON.stringify(ref));
        assert.equal($('#docViewer').hidden, true);
    }
});

test('a stored document that fails its validation ends the opening with its message', async () => {
    const { 'cartella.xlsx': doc } = indexFiles([extractedFile(XLSX_ANSWER)]);
    doc.knowledgeDocument = { ...doc.knowledgeDocument, version: 2 };
    await openDocument({ docId: doc.id });
    assert.equal($('#toast').textContent, 'Schema Knowledge non compatibile');
    assert.equal($('#docViewer').hidden, true);
});

test('a text document: title, badges, the cited passage marked, two tabs, and the way back', async () => {
    const text = 'Premessa.\n\nIl canone annuo è di <b>1200</b> euro.\n\nFine.';
    const { '<img src=x>.txt': doc } = indexFiles([textFile('<img src=x>.txt', text)]);
    showPanelTab('help');
    await openDocument({ docId: doc.id, page: 3, highlight: 'canone ANNUO' });
    await nextFrame();

    assert.equal($('#docViewer').hidden, false);
    assert.equal($('#dvTitle').textContent, '<img src=x>.txt');
    assert.deepEqual(texts('#dvBadges .doc-badge'), ['fonte: Archivio prove', 'formato: TXT', 'pagina: 3']);
    assert.equal($('#dvBody').textContent, text);
    assert.deepEqual(texts('#dvBody mark'), ['canone annuo']);
    assert.equal($$('#docViewer img, #docViewer b').length, 0, 'outside text never becomes markup');
    assert.deepEqual(tabState(), { shown: ['original', 'ai'], selected: ['original'], tabbable: ['original'], panels: ['#dvOriginalPanel'] });
    assert.equal($('#dvPdfSourcePanel').hidden, true);
    assert.equal(document.activeElement, $('#dvBody'));
    assert.equal(currentCellSelection(), null);

    // Every arrow, Home and End goes to the other tab; choosing "Testo fonte" marks the passage again.
    key($('#dvTab-original'), 'Home');
    assert.deepEqual(tabState().selected, ['ai']);
    assert.equal(document.activeElement, $('#dvTab-ai'));
    $('#dvBody').textContent = 'cambiato';
    key($('#dvTab-ai'), 'ArrowLeft');
    assert.deepEqual(tabState().panels, ['#dvOriginalPanel']);
    assert.deepEqual(texts('#dvBody mark'), ['canone annuo']);

    leaveDocumentViewer();
    assert.equal($('#docViewer').hidden, true);
    assert.equal($('#helpView').hidden, false, 'back to the Guida tab it was opened from');

    // A highlight the text does not hold leaves it unmarked, scrolled to its top.
    await openDocument({ docId: doc.id, highlight: 'assente' });
    await nextFrame();
    assert.equal($$('#dvBody mark').length, 0);
    assert.equal($('#dvBody').scrollTop, 0);
    assert.deepEqual(texts('#dvBadges .doc-badge'), ['fonte: Archivio prove', 'formato: TXT']);
});

test('a spreadsheet: cell buttons, provenance, table choice, structure facts and the marked cell', async () => {
    const { 'cartella.xlsx': doc } = indexFiles([extractedFile(XLSX_ANSWER)]);
    await openDocument({ docId: doc.id });

    assert.deepEqual(tabState(), { shown: ['evidence', 'original', 'structure', 'ai'], selected: ['evidence'], tabbable: ['evidence'], panels: ['#dvEvidencePanel'] });
    assert.deepEqual(texts('.dv-evidence-table th'), ['Cliente', 'Data', 'Quantità', 'Prezzo', 'Totale']);
    assert.deepEqual(texts('.dv-evidence-cell').slice(10), ['Totale generale', '—', '13', '—', '20']);
    assert.equal($$('.dv-evidence-cell')[6].title, 'Riga 2, colonna Data');
    assert.deepEqual(texts('.dv-evidence-select option'), ['Tabella 1 · Dati', 'Tabella 2 · Nascosto']);
    assert.equal($('.dv-evidence-pager'), null);
    assert.deepEqual(texts('.dv-evidence-detail > *'), ['Cella B4 · Foglio Dati · Riga 1 · Cliente', 'Rossi']);
    assert.deepEqual($$('.dv-evidence-cell').map((cell) => cell.getAttribute('aria-pressed')).indexOf('true'), 0);

    // Choosing a cell: its location, the selection with the row's indexed line, the facts.
    $$('.dv-evidence-cell')[8].click();
    assert.deepEqual($$('.dv-evidence-cell').filter((cell) => cell.getAttribute('aria-pressed') === 'true').map((cell) => cell.textContent), ['1.25']);
    assert.deepEqual(texts('.dv-evidence-detail > *'), ['Cella E5 · Foglio Dati · Riga 2 · Prezzo', '1.25']);
    assert.deepEqual(currentCellSelection(), {
        value: '1.25',
        location: 'Cella E5 · Foglio Dati · Riga 2 · Prezzo',
        text: 'Tabella table-1 · Foglio Dati · Riga 2: Cliente: Bianchi S.p.A. | Data: 2024-12-31 | Quantità: 10 | Prezzo: 1.25 | Totale: 12.5',
    });
    assert.deepEqual(facts(), {
        Documento: 'cartella.xlsx',
        Formato: 'XLSX',
        Tabella: '1 di 2',
        Metodo: 'xlsx_ooxml',
        Dimensioni: '3 righe × 5 colonne',
        Foglio: 'Dati',
        Pagine: 'Non disponibili',
        Cella: 'Riga 2 · Prezzo',
        'Valore originale estratto': '1.25',
        'Indirizzo Excel': 'E5',
        'Pagina cella': 'Non determinata',
    });

    // The jump button shows the cell's value marked in its row line and focuses the tab.
    $('.dv-evidence-jump').click();
    assert.deepEqual(tabState().panels, ['#dvOriginalPanel']);
    assert.equal(document.activeElement, $('#dvTab-original'));
    const marked = $('#dvBody mark');
    assert.equal(marked.textContent, '1.25');
    assert.ok(marked.previousSibling.textContent.endsWith('Riga 2: Cliente: Bianchi S.p.A. | Data: 2024-12-31 | Quantità: 10 | Prezzo: '));
    assert.equal($('#dvPdfSourcePanel').hidden, true, 'no page image for a spreadsheet');

    // An empty value marks nothing; another table starts on its first cell.
    key($('#dvTab-original'), 'ArrowLeft');
    assert.deepEqual(tabState().selected, ['evidence']);
    $$('.dv-evidence-cell')[11].click();
    assert.deepEqual(texts('.dv-evidence-detail > *'), ['Cella C6 · Foglio Dati · Riga 3 · Data', 'Cella vuota']);
    key($('#dvTab-evidence'), 'End');
    key($('#dvTab-ai'), 'ArrowRight');
    key($('#dvTab-evidence'), 'ArrowRight');
    assert.deepEqual(tabState().selected, ['original']);
    assert.equal($$('#dvBody mark').length, 0);
    key($('#dvTab-original'), 'Home');
    const select = $('.dv-evidence-select');
    select.value = '1';
    select.dispatchEvent(new window.Event('change'));
    assert.deepEqual(texts('.dv-evidence-detail > *'), ['Cella A2 · Foglio Nascosto · Riga 1 · Codice', 'A1']);
    assert.equal(facts().Tabella, '2 di 2');
});

test('opened from a citation, the cited passage stays marked until a cell is chosen', async () => {
    const { 'cartella.xlsx': doc } = indexFiles([extractedFile(XLSX_ANSWER)]);
    const cited = 'Tabella table-1 · Foglio Dati · Riga 2: Cliente: Bianchi S.p.A. | Data: 2024-12-31 | Quantità: 10 | Prezzo: 1.25 | Totale: 12.5';
    await openDocument({ docId: doc.id, chunkId: `${doc.id}-table-1-row-2`, highlight: cited });
    assert.deepEqual(tabState().selected, ['original']);
    assert.deepEqual(texts('#dvBody mark'), [cited]);
    assert.equal(currentCellSelection().value, 'Rossi', 'the first cell is chosen for the analysis');
    key($('#dvTab-original'), 'ArrowLeft');
    $$('.dv-evidence-cell')[5].click();
    $('.dv-evidence-jump').click();
    assert.deepEqual(texts('#dvBody mark'), ['Bianchi S.p.A.']);
});

test('a table of 41 rows pages by 40', async () => {
    const rows = [['N', 'Valore'], ...Array.from({ length: 41 }, (_, i) => [String(i + 1), `v${i + 1}`])];
    const answer = { ...XLSX_ANSWER, filename: 'lunga.csv', sha256: null, tables: [{ method: 'csv', origin: { type: 'sheet', delimiter: ',' }, rows }] };
    const { 'lunga.csv': doc } = indexFiles([extractedFile(answer)]);
    await openDocument({ docId: doc.id });
    const pager = () => ({
        text: $('.dv-evidence-pager span').textContent,
        disabled: $$('.dv-evidence-pager button').map((button) => button.disabled),
        rows: $$('.dv-evidence-table tbody tr').length,
    });
    assert.deepEqual(pager(), { text: 'Righe 1–40 di 41', disabled: [true, false], rows: 40 });
    $$('.dv-evidence-pager button')[1].click();
    assert.deepEqual(pager(), { text: 'Righe 41–41 di 41', disabled: [false, true], rows: 1 });
    assert.deepEqual(texts('.dv-evidence-detail > *'), ['Riga 41 · N', '41']);
    $$('.dv-evidence-pager button')[0].click();
    assert.equal(pager().text, 'Righe 1–40 di 41');
});

test('pipe rows, separator rows and the lines of a text', () => {
    const cells = (line) => parsePipeRow(line)?.map((cell) => cell.raw) ?? null;
    const rows = [
        ['| a | b |', ['a', 'b']],
        ['  |a|b|  ', ['a', 'b']],
        ['| a \\| b | c |', ['a \\| b', 'c']],
        ['| a \\\\| b |', ['a \\\\', 'b']],
        ['| solo |', null],
        ['a | b |', null],
        ['| a | b \\|', null],
        ['|', null],
        ['', null],
    ];
    for (const [line, expected] of rows) assert.deepEqual(cells(line), expected, line);
    const separators = [['|---|:---:|', true], ['| --- | ---: |', true], ['|--|---|', false], ['|- - -|---|', false], ['|---|', false], ['|:--x|---|', false]];
    for (const [line, expected] of separators) assert.equal(isSeparatorRow(parsePipeRow(line)), expected, line);
    assert.deepEqual(splitLines('a\r\nbb\n\nc'), [
        { text: 'a', start: 0, end: 1, number: 1 },
        { text: 'bb', start: 3, end: 5, number: 2 },
        { text: '', start: 6, end: 6, number: 3 },
        { text: 'c', start: 7, end: 8, number: 4 },
    ]);
});

test('Markdown tables are found outside fenced blocks, with their cells\' offsets', () => {
    const table = '| Nome | Città |\n|---|---|\n| Rossi \\| Bianchi | Roma |';
    const found = (title, text) => findMarkdownTables({ title, fullText: text }).map((entry) => [entry.headerLine, entry.rows.length]);
    const cases = [
        ['plain', 'note.md', table, [[1, 1]]],
        ['title not Markdown', 'note.txt', table, []],
        ['upper-case extension', 'NOTE.MarkDown', `intro\n${table}`, [[2, 1]]],
        ['separator of two hyphens', 'a.md', '| a | b |\n|--|---|\n| 1 | 2 |', []],
        ['header only', 'a.md', '| a | b |\n|---|---|\n', []],
        ['one column', 'a.md', '| a |\n|---|\n| 1 |', []],
        ['different cell count ends the body', 'a.md', `${table}\n| x |\n| 1 | 2 |`, [[1, 1]]],
        ['backtick fence', 'a.md', `\`\`\`\n${table}\n\`\`\`\n${table}`, [[6, 1]]],
        ['tilde does not close backticks', 'a.md', `\`\`\`\n~~~\n${table}\n\`\`\``, []],
        ['tilde fence, indented', 'a.md', `  ~~~~\n${table}\n~~~\n${table}`, [[6, 1]]],
    ];
    for (const [name, title, text, expected] of cases) assert.deepEqual(found(title, text), expected, name);

    const text = `Intro\r\n${table.replace(/\n/g, '\r\n')}`;
    const [entry] = findMarkdownTables({ title: 'a.md', fullText: text });
    assert.deepEqual(entry.columns, ['Nome', 'Città']);
    const [first, second] = entry.rows[0].cells;
    assert.deepEqual([first.value, first.rawValue, text.slice(first.start, first.end)], ['Rossi | Bianchi', 'Rossi \\| Bianchi', 'Rossi \\| Bianchi']);
    assert.equal(text.slice(second.start, second.end), 'Roma');
    assert.equal(text.slice(entry.rows[0].start, entry.rows[0].end), '| Rossi \\| Bianchi | Roma |');
    assert.equal(text.slice(entry.start, entry.end), table.replace(/\n/g, '\r\n'));
});

test('a Markdown document: its table view, its selection and its marks', async () => {
    const text = '# Prezzi\n\n| Voce | Prezzo |\n|:---|---:|\n| Caffè | 1,20 |\n| Tè |  |\n\n| a | b |\n|---|---|\n| 1 | 2 |';
    const { 'prezzi.md': doc } = indexFiles([textFile('prezzi.md', text)]);
    await openDocument({ docId: doc.id });
    assert.deepEqual(tabState().shown, ['evidence', 'original', 'structure', 'ai']);
    assert.equal($('.dv-evidence-select-label').textContent, 'Tabella nel documento');
    assert.deepEqual(texts('.dv-evidence-select option'), ['Tabella 1 · riga 3', 'Tabella 2 · riga 8']);
    assert.deepEqual(texts('.dv-evidence-detail > *'), ['Riga 5 del testo · Voce (colonna 1)', 'Caffè']);
    assert.equal($$('.dv-evidence-cell')[1].title, 'Seleziona riga 5, Prezzo');
    assert.equal($('.dv-evidence-jump').textContent, 'Mostra cella nel testo fonte');

    $$('.dv-evidence-cell')[3].click();
    assert.deepEqual(texts('.dv-evidence-detail > *'), ['Riga 6 del testo · Prezzo (colonna 2)', 'Cella vuota']);
    assert.deepEqual(currentCellSelection(), { value: '', location: 'Riga 6 · Prezzo', text: '| Tè |  |' });
    const emptyAt = text.indexOf('|  |') + 3;
    assert.equal(facts()['Intervallo sorgente'], `Caratteri ${emptyAt}–${emptyAt}`);
    assert.equal(facts().Dimensioni, '2 righe dati × 2 colonne');
    $('.dv-evidence-jump').click();
    assert.deepEqual(texts('#dvBody mark'), ['| Tè |  |'], 'an empty cell marks its row line');
    key($('#dvTab-original'), 'ArrowLeft');
    $$('.dv-evidence-cell')[1].click();
    $('.dv-evidence-jump').click();
    assert.deepEqual(texts('#dvBody mark'), ['1,20']);
});

test('cell provenance in the indexed text: the last row line, the value after its column', () => {
    const [table] = extractedTablesOf(indexFiles([extractedFile(XLSX_ANSWER)])['cartella.xlsx']);
    const row = 'Tabella table-1 · Foglio Dati · Riga 1: Cliente: Rossi | Data: 2024-03-05 | Quantità: 3 | Prezzo: 2.5 | Totale: 7.5';
    const text = `Citazione: ${row}\n\n${row}\nFine`;
    const located = locateCellProvenance(table, 0, 3, text);
    assert.deepEqual(located.sourceRange, { start: text.lastIndexOf(row), end: text.lastIndexOf(row) + row.length });
    assert.equal(text.slice(located.cellRange.start, located.cellRange.end), '2.5');
    assert.deepEqual([located.rowIndex, located.columnIndex, located.columnName, located.provenance.address], [1, 4, 'Prezzo', 'E4']);
    const missing = locateCellProvenance(table, 0, 0, 'altro testo');
    assert.deepEqual([missing.sourceRange, missing.cellRange], [null, null]);
    assert.throws(() => locateCellProvenance(table, 9, 0, text), { message: 'Cella strutturata assente' });
    assert.throws(() => locateCellProvenance(table, 0, 5, text), { message: 'Cella strutturata assente' });
});

test('the page and region of a PDF table, and the page-image test', () => {
    const region = (x1) => ({ bbox: [10, 20, x1, 200], pageSize: [600, 800] });
    const segment = (number, tableRegion = null) => ({ origin: { type: 'page', page: number }, tableRegion });
    // name, table, cell provenance, expected page, region (by its right edge) and first-page note
    const cases = [
        ['no pages at all', { pages: [], origin: {} }, null, null, null, false],
        ['the cell\'s own page wins', { pages: [2, 3], origin: { page: 3 }, segments: [segment(2, region(300))] }, { page: 2 }, 2, 300, false],
        ['several pages: the origin page', { pages: [2, 3], origin: { page: 3 }, segments: [segment(3, region(310))], tableRegion: region(400) }, null, 3, 310, true],
        ['several pages, no origin page: the first', { pages: [3, 2], origin: {}, segments: [segment(2, region(320))], tableRegion: region(400) }, null, 3, null, true],
        ['one page: the table region', { pages: [4], origin: { page: 4 }, segments: [], tableRegion: region(500) }, null, 4, 500, false],
        ['one page, origin elsewhere: no region', { pages: [4], origin: { page: 5 }, segments: [], tableRegion: region(500) }, null, 4, null, false],
        ['no listed page: the origin page and table region', { pages: [], origin: { page: 7 }, tableRegion: region(500) }, null, 7, 500, false],
    ];
    for (const [name, table, provenance, expectedPage, edge, firstPageOnly] of cases) {
        const result = pdfPageForTable({ segments: [], tableRegion: null, ...table }, provenance);
        assert.deepEqual([result.page, result.region?.bbox[2] ?? null, result.firstPageOnly], [expectedPage, edge, firstPageOnly], name);
    }
    assert.deepEqual(regionPercent({ bbox: [60, 80, 300, 400], pageSize: [600, 800] }), { left: 10, top: 10, width: 40, height: 40 });
    assert.notEqual(regionPercent(region(601)), null, 'one unit over the width is tolerated');
    for (const bad of [region(601.5), { bbox: [10, 20, 5, 30], pageSize: [600, 800] }, { bbox: [0, 0, 1, 1], pageSize: [0, 800] }, null]) {
        assert.equal(regionPercent(bad), null, JSON.stringify(bad));
    }

    const good = { page: 2, pageCount: 2, width: 1190, height: 1684, image: PNG };
    assert.equal(isValidPageImage(good, 2), true);
    const bad = [
        { page: 1 }, { pageCount: 1 }, { pageCount: 2.5 }, { width: 0 }, { height: 4001 }, { width: '1190' },
        { image: 'data:image/jpeg;base64,AAAA' }, { image: `${PNG}${'A'.repeat(8 * 1024 * 1024)}` },
    ];
    for (const change of bad) assert.equal(isValidPageImage({ ...good, ...change }, 2), false, JSON.stringify(change).slice(0, 60));
    assert.equal(isValidPageImage({ ...good, image: PNG.padEnd(8 * 1024 * 1024, 'A') }, 2), true);
});

test('a PDF table: its page with the table region over it, a refused answer, a failure', async () => {
    const { 'tabella.pdf': doc } = indexFiles([extractedFile(PDF_ANSWER)]);
    const answers = [];
    const core = pdfShell((args) => {
        const answer = deferred();
        answers.push({ args, answer });
        return answer.promise;
    });
    await openDocument({ docId: doc.id });
    // The indexed text of a PDF holds its text blocks, not its row lines: no mark, cells rebuilt.
    assert.equal(currentCellSelection().text, 'Tabella table-1 · Riga 1: Regione: Nord | Vendite: 1200 | Crescita: 5%');
    assert.deepEqual(texts('.dv-evidence-detail > *'), ['Pagina 1 · Riga 1 · Regione', 'Nord']);
    assert.equal(facts()['Regione PDF della tabella'], '58.2, 51.25, 221.18, 127.95');
    assert.equal($('#dvPdfSourcePanel').hidden, true, 'nothing requested before "Testo fonte"');

    $('#dvTab-original').click();
    assert.equal($('#dvPdfSourcePanel').textContent, 'Caricamento pagina originale 1…');
    assert.equal($$('#dvBody mark').length, 0);
    await until(() => answers.length === 1, 'the page request');
    assert.deepEqual(core.calls.map((call) => call.args), [{ path: '/dati/prove/tabella.pdf', sourceId: 'k-test', expectedSha256: PDF_ANSWER.sha256, page: 1 }]);
    answers[0].answer.resolve({ page: 1, pageCount: 3, width: 1190, height: 1684, image: PNG, sha256: PDF_ANSWER.sha256, filename: 'tabella.pdf' });
    await until(() => $('.dv-pdf-source-frame'), 'the page image');
    assert.deepEqual(texts('#dvPdfSourcePanel .dv-evidence-note'), [
        'Pagina 1 di 3 · PDF originale letto localmente',
        'Riquadro verde = area della tabella. Non rappresenta la posizione esatta della cella.',
    ]);
    const image = $('.dv-pdf-source-frame .dv-pdf-source-image');
    assert.equal(image.alt, 'Pagina 1 del documento originale');
    assert.equal(image.getAttribute('src'), PNG);
    const box = $('.dv-pdf-source-frame .dv-pdf-source-region');
    assert.equal(box.getAttribute('aria-label'), 'Regione della tabella, non della singola cella');
    assert.equal(Number.parseFloat(box.style.left).toFixed(3), (100 * 58.2 / 595.3).toFixed(3));
    assert.equal(Number.parseFloat(box.style.height).toFixed(3), (100 * (127.95 - 51.25) / 841.89).toFixed(3));

    // Each choice of "Testo fonte" asks again; an answer for another page is refused.
    $('#dvTab-evidence').click();
    $('#dvTab-original').click();
    await until(() => answers.length === 2, 'the second request');
    answers[1].answer.resolve({ page: 2, pageCount: 3, width: 10, height: 10, image: PNG });
    await until(() => $('#dvPdfSourcePanel').textContent.startsWith('PDF originale'), 'the refusal');
    assert.equal($('#dvPdfSourcePanel').textContent, 'PDF originale non visualizzabile: Anteprima PDF non valida. Il testo indicizzato resta disponibile qui sotto.');
    $('#dvTab-original').click();
    await until(() => answers.length === 3, 'the third request');
    answers[2].answer.reject('Documento modificato: ricarica la Knowledge prima di visualizzare la fonte');
    await until(() => $('#dvPdfSourcePanel').textContent.includes('Documento modificato'), 'the failure');
    assert.equal($('#dvPdfSourcePanel').textContent, 'PDF originale non visualizzabile: Documento modificato: ricarica la Knowledge prima di visualizzare la fonte. Il testo indicizzato resta disponibile qui sotto.');
});

test('a PDF without tables previews its first page; a page that arrives after another opening is dropped', async () => {
    const textOnly = { ...PDF_ANSWER, filename: 'testo.pdf', tables: [] };
    const { 'testo.pdf': pdf, 'note.txt': note } = indexFiles([extractedFile(textOnly), textFile('note.txt', 'Note')]);
    const answers = [];
    pdfShell(() => {
        const answer = deferred();
        answers.push(answer);
        return answer.promise;
    });
    await openDocument({ docId: pdf.id });
    assert.deepEqual(tabState().shown, ['original', 'ai']);
    assert.equal($('#dvPdfSourcePanel').textContent, 'Caricamento prima pagina del PDF originale…');
    await until(() => answers.length === 1, 'the first page request');
    answers[0].resolve({ page: 1, pageCount: 2, width: 600, height: 800, image: PNG });
    await until(() => $('#dvPdfSourcePanel img'), 'the first page');
    assert.equal($('#dvPdfSourcePanel .dv-evidence-note').textContent, 'Pagina 1 di 2 · PDF originale, nessuna tabella selezionata');
    assert.equal($('#dvPdfSourcePanel img').alt, 'Pagina 1 del PDF originale');

    // Slow answers: the second opening of the PDF loses its page to the text file opened after it.
    await openDocument({ docId: pdf.id });
    await until(() => answers.length === 2, 'the second request');
    await openDocument({ docId: note.id });
    let delivered = false;
    answers[1].resolve({ page: 1, pageCount: 2, width: 600, height: 800, image: PNG });
    answers[1].promise.then(() => setTimeout(() => { delivered = true; }, 0));
    await until(() => delivered, 'the late answer');
    assert.equal($('#dvPdfSourcePanel').hidden, true);
    assert.equal($('#dvPdfSourcePanel').childElementCount, 0);

    await openDocument({ docId: pdf.id });
    await until(() => answers.length === 3, 'the third request');
    answers[2].reject(new Error(''));
    await until(() => $('#dvPdfSourcePanel').textContent.startsWith('Anteprima'), 'the failure');
    assert.equal($('#dvPdfSourcePanel').textContent, 'Anteprima originale non disponibile: errore locale. Il testo indicizzato rimane accessibile.');
});

test('a long text is shown in blocks cut after line feeds, the whole text kept and its mark in one block', () => {
    const line = (n) => `Tabella table-1 · Riga ${n}: Cliente: Cliente ${n} | Importo: ${n * 7}\n`;
    const long = Array.from({ length: 2000 }, (_, i) => line(i + 1)).join('');
    const body = $('#dvBody');
    const blockTexts = () => $$('#dvBody .doc-text-block').map((block) => block.textContent);
    // name, text, range to mark (null: none)
    const cases = [
        ['short text: plain nodes', 'breve', { start: 1, end: 3 }],
        ['long text, no mark', long, null],
        ['a mark across a block\'s length', long, { start: BLOCK_CHARS - 20, end: BLOCK_CHARS + 3000 }],
        ['a mark across the line feed after it', long, { start: BLOCK_CHARS + 1, end: BLOCK_CHARS + 200 }],
        ['one long line, no line feed', 'parola '.repeat(5000), { start: 30000, end: 30010 }],
        ['no line feed, no blank, characters of two code units', 'x😀'.repeat(9000), { start: 2, end: 5 }],
        ['a mark at the very end', long, { start: long.length - 5, end: long.length }],
    ];
    for (const [name, text, range] of cases) {
        renderMarkedRange(body, text, range);
        assert.equal(body.textContent, text, name);
        const marks = $$('#dvBody mark');
        assert.deepEqual(marks.map((mark) => mark.textContent), range ? [text.slice(range.start, range.end)] : [], name);
        if (text.length <= BLOCK_CHARS) {
            assert.deepEqual(blockTexts(), [], name);
            continue;
        }
        const blocks = blockTexts();
        assert.ok(blocks.length > 1, name);
        assert.ok(blocks.slice(0, -1).every((block) => /[\n ]$|x😀$|😀x$/u.test(block)), name);
        if (range) assert.equal(marks[0].closest('.doc-text-block').parentElement, body, name);
    }

    // The same text with its mark moved keeps the blocks the mark neither left nor entered.
    const far = long.length - 100;
    renderMarkedRange(body, long, { start: 10, end: 20 });
    const firstNodes = () => $$('#dvBody .doc-text-block').map((block) => block.firstChild);
    const kept = firstNodes();
    renderMarkedRange(body, long, { start: far, end: far + 5 });
    const now = firstNodes();
    assert.equal(body.textContent, long);
    assert.deepEqual(texts('#dvBody mark'), [long.slice(far, far + 5)]);
    assert.equal(now.length, kept.length);
    const redone = now.flatMap((node, index) => (node === kept[index] ? [] : [index]));
    assert.deepEqual(redone, [0, now.length - 1], 'only the first and the last block redone');

    // A cited line far into a long text is found where the search of the whole text finds it.
    const cited = line(1500).trim().toUpperCase();
    renderHighlightedText(body, long, cited);
    const { start, end } = locateHighlight(long, cited);
    assert.deepEqual(texts('#dvBody mark'), [long.slice(start, end)]);
    renderHighlightedText(body, `${long}${cited}`, cited.toLowerCase().replace(/ /g, '  '));
    assert.deepEqual(texts('#dvBody mark'), [long.slice(start, end)], 'a spaced-out highlight: the first match ignoring case');
});
