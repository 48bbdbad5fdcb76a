// The in-page half of the document viewer benchmark. It runs in a bare WebKitGTK view on the
// app's own markup, style sheet and page modules: it indexes a spreadsheet of 100,000 cells and
// a PDF of 300 pages (extraction answers of the sizes the address gives), opens each in the
// viewer as a citation and as a file of the sources panel would, and then works its evidence
// views. For every step it reports the time until the next frame was painted and the longest
// task the page ran meanwhile; the benchmark's server reads the web process's memory when asked.

import { buildKnowledgeDocument, scannedFileFromDocument } from '../ui/documents/knowledge-document.js';
import { DocumentStore } from '../ui/knowledge/document-store.js';
import { openDocument } from '../ui/documents/document-viewer.js';

const params = new URLSearchParams(location.search);
const ROWS = Number(params.get('rows') || 10000);
const COLUMNS = Number(params.get('columns') || 10);
const PAGES = Number(params.get('pages') || 300);
const RUNS = Math.max(1, Number(params.get('runs') || 1));
const SOURCE = { id: 'k-bench', name: 'Banco' };
const SHA = 'a'.repeat(64);

async function report(kind, data = {}) {
    const response = await fetch('/report', { method: 'POST', body: JSON.stringify({ kind, ...data }) });
    return response.json();
}

/** The app's markup without its scripts, and its style sheet. */
async function installSkeleton() {
    const html = await (await fetch('/index.html')).text();
    const parsed = new DOMParser().parseFromString(html, 'text/html');
    for (const script of parsed.querySelectorAll('script')) script.remove();
    const style = document.createElement('link');
    style.rel = 'stylesheet';
    style.href = '/styles.css';
    const loaded = new Promise((resolve) => {
        style.onload = resolve;
        style.onerror = resolve;
    });
    document.head.append(style);
    document.body.replaceWith(document.adoptNode(parsed.body));
    document.querySelector('#chatApp')?.removeAttribute('inert');
    await loaded;
}

function spreadsheetAnswer() {
    const header = Array.from({ length: COLUMNS }, (_, c) => `Campo ${c + 1}`);
    const rows = [header];
    for (let r = 1; r <= ROWS; r += 1) {
        rows.push(Array.from({ length: COLUMNS }, (_, c) => (c === 0 ? `Cliente ${r}` : String((r * 31 + c * 17) % 10007))));
    }
    return {
        filename: 'grande.xlsx', sha256: SHA, status: 'ok', texts: [], issues: [],
        tables: [{ id: 'sheet-1', method: 'xlsx_ooxml', header: true, origin: { type: 'sheet', sheet: 'Dati', row_start: 1, column_start: 1 }, rows }],
    };
}

function pdfAnswer() {
    const sentence = 'Il fornitore garantisce la continuità del servizio secondo i livelli concordati nel presente allegato. ';
    const texts = [];
    const tables = [];
    for (let page = 1; page <= PAGES; page += 1) {
        texts.push({ content: `Pagina ${page}. ${sentence.repeat(24)}`, origin: { type: 'page', page } });
        const rows = [['Voce', 'Quantità', 'Prezzo', 'Totale']];
        for (let r = 1; r <= 20; r += 1) rows.push([`Voce ${page}.${r}`, String(r), `${r * 3},50`, `${r * r * 3},50`]);
        const geometry = { bbox: [56, 400, 540, 720], page_size: [595, 842] };
        tables.push({ id: `p${page}-t1`, method: 'pdf_layout', header: true, origin: { type: 'page', page }, pages: [page], rows, geometry, segments: [{ origin: { type: 'page', page }, geometry }] });
    }
    return { filename: 'lungo.pdf', sha256: SHA, status: 'ok', texts, tables, issues: [] };
}

function indexDocuments() {
    const note = { path: '/banco/nota.txt', name: 'nota.txt', relativePath: 'nota.txt', text: 'Una nota di una riga.' };
    const files = [note, ...[spreadsheetAnswer(), pdfAnswer()].map((answer) => scannedFileFromDocument(
        buildKnowledgeDocument(answer, { sourceId: SOURCE.id, relativePath: answer.filename, fileName: answer.filename, sha256: SHA }),
        `/banco/${answer.filename}`,
    ))];
    DocumentStore.indexSource(SOURCE, files);
    return Object.fromEntries(DocumentStore.listBySource(SOURCE.id).map((document) => [document.title, document]));
}

/**
 * Runs a step and answers the milliseconds until the frame after it was painted (the first
 * task after the next animation frame) and the longest task seen meanwhile, found as the
 * longest gap of a chain of zero-delay messages that runs beside the step.
 */
async function measure(step) {
    const channel = new MessageChannel();
    let last = performance.now();
    let longest = 0;
    let running = true;
    channel.port1.onmessage = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (running) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
    const start = performance.now();
    last = start;
    await step();
    const script = performance.now() - start;
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const painted = performance.now() - start;
    // One more turn of the chain, so that the gap of the step's last task is counted.
    await new Promise((resolve) => setTimeout(resolve, 20));
    running = false;
    channel.port1.close();
    return { painted, script, longestTask: longest };
}

const click = (selector, index = 0) => () => document.querySelectorAll(selector)[index].click();

async function main() {
    await installSkeleton();
    await report('measure', { label: 'page' });
    const started = performance.now();
    const documents = indexDocuments();
    const indexMs = performance.now() - started;
    await report('measure', { label: 'indexed' });
    const sheet = documents['grande.xlsx'];
    const pdf = documents['lungo.pdf'];
    // A row and a page from the middle of each document.
    const rowLine = sheet.fullText.slice(sheet.fullText.lastIndexOf(`Tabella table-1 · Foglio Dati · Riga ${Math.ceil(ROWS / 2)}: `)).split('\n')[0];
    const middlePage = Math.ceil(PAGES / 2);
    const pageText = pdf.knowledgeDocument.blocks[middlePage - 1].text.slice(0, 200);

    const steps = [
        ['a one-line text file (the panel opens)', () => openDocument({ docId: documents['nota.txt'].id })],
        ['spreadsheet from the files dialog', () => openDocument({ docId: sheet.id })],
        ['spreadsheet: a cell chosen', click('.dv-evidence-cell', 57)],
        ['spreadsheet: next 40 rows', click('.dv-evidence-pager button', 1)],
        ['spreadsheet: "Testo fonte" with the cell marked', click('#dvTab-original')],
        ['spreadsheet from a cited row (Testo fonte)', () => openDocument({ docId: sheet.id, highlight: rowLine })],
        ['PDF from a cited passage (Testo fonte)', () => openDocument({ docId: pdf.id, page: middlePage, highlight: pageText })],
        ['PDF: "Evidenza" of its first table', click('#dvTab-evidence')],
        ['PDF: the last page\'s table chosen', () => {
            const select = document.querySelector('.dv-evidence-select');
            select.value = String(PAGES - 1);
            select.dispatchEvent(new Event('change'));
        }],
        ['PDF: "Struttura"', click('#dvTab-structure')],
    ];
    // The steps run `RUNS` times in turn; each step reports every run's figures.
    const results = steps.map(([name]) => ({ name, runs: [] }));
    for (let run = 0; run < RUNS; run += 1) {
        for (const [index, [name, step]] of steps.entries()) {
            const result = await measure(step);
            results[index].runs.push(result);
            results[index].memory = await report('measure', { label: name });
        }
    }
    await report('done', {
        rows: ROWS, columns: COLUMNS, cells: (ROWS + 1) * COLUMNS, pages: PAGES, indexMs,
        sheetChars: sheet.fullText.length, pdfChars: pdf.fullText.length, results,
    });
}

main().catch((error) => report('failed', { message: String(error?.stack || error) }));
