// Document evidence in the real application with the real llama-server on 127.0.0.1:8080
// serving a tiny generated model: a folder linked through the sources panel holds a Markdown
// price list with a pipe table and the extractor's spreadsheet and PDF fixtures. A question
// about a row cites it, the citation opens the viewer with the cited row marked, a chosen cell
// is marked in the indexed text, and a full analysis streams into the chat one section after
// another; a question about a spreadsheet cell cites its row, whose cells show with their
// addresses, and the PDF shows its page with the table's region over it. The dialog's test
// seam stands in for the user's choice of folder.
//
// Binds 127.0.0.1:8080: run it in a private network namespace on a shared machine.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Driver, appBinary, waitFor } from './webdriver.mjs';
import { tinyGgufBytes } from '../support/tiny-gguf.mjs';
import { startLlamaServer } from '../support/llama-server.mjs';

const CONVERSATIONS_KEY = 'tamsel-chat-conversations-v1';
const KNOWLEDGE_KEY = 'tamsel-chat-knowledge-v1';
const ENTER = '\uE007';
const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../core/extractor/fixtures');
const CITED_ROW = '| Toner stampante laser | 89,50 | Bianchi |';

// A price list with a pipe table, long enough for an analysis of three sections.
const PRICE_LIST = [
    '# Listino forniture 2024',
    '',
    '| Voce | Prezzo | Fornitore |',
    '|---|---:|---|',
    '| Cancelleria assortita | 120,00 | Rossi |',
    CITED_ROW,
    '| Carta riciclata A4 | 42,00 | Verdi |',
    '',
    ...Array.from({ length: 40 }, (_, i) => `Nota ${i + 1}: le consegne avvengono entro trenta giorni dall'ordine, salvo accordi diversi.`),
].join('\n');

let driver;
let session;
let modelsDir;
let stopServer = null;

const text = (selector) => session.execute('return document.querySelector(arguments[0])?.textContent ?? null;', [selector]);
const texts = (selector) => session.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', [selector]);
const visible = (selector) => session.execute('const e = document.querySelector(arguments[0]); return Boolean(e) && e.getClientRects().length > 0;', [selector]);
const stored = async (key) => JSON.parse(await session.execute('return localStorage.getItem(arguments[0]);', [key]) ?? '[]');
const idle = () => waitFor('the request to end', async () => (await text('#send')) === '↑', { timeout: 120000 });

before(async () => {
    modelsDir = await mkdtemp(path.join(tmpdir(), 'tamsel-models-'));
    await writeFile(path.join(modelsDir, 'chain.gguf'), tinyGgufBytes({ mode: 'chain' }));
    driver = await Driver.start({ env: (home) => ({ TAMSEL_TEST_DIALOG_PICK: path.join(home, 'Forniture') }) });
    const folder = path.join(driver.home, 'Forniture');
    await mkdir(folder);
    await writeFile(path.join(folder, 'listino.md'), PRICE_LIST);
    for (const name of ['cartella.xlsx', 'tabella.pdf']) await copyFile(path.join(FIXTURES, name), path.join(folder, name));
    stopServer = await startLlamaServer({ appBinary: appBinary(), model: path.join(modelsDir, 'chain.gguf'), alias: 'tiny-test' });
    session = await driver.newSession();
    await waitFor('the splash to leave', () => session.execute(
        "return document.querySelector('#launchSplash').hidden && !document.querySelector('#chatApp').hasAttribute('inert');",
    ), { timeout: 30000 });
    await waitFor('the model server to be ready', async () => (await text('#runtimeStatus')) === 'PRONTO', { timeout: 60000 });
});

after(async () => {
    await session?.close();
    await stopServer?.();
    await driver?.stop();
    if (modelsDir) await rm(modelsDir, { recursive: true, force: true });
});

test('a cited row opens in the viewer, a chosen cell is marked, and an analysis streams section by section', async () => {
    // Link the folder through the sources panel.
    await session.click('#addKnowledgeBtn');
    await session.type('#folderName', 'Forniture');
    await session.click('#chooseKnowledgeFolder');
    await waitFor('the chosen folder', async () => (await session.execute("return document.querySelector('#folderPath').value;")) !== '');
    await session.click('#confirmKnowledge');
    await waitFor('the source to be indexed', async () => (await stored(KNOWLEDGE_KEY)).some((source) => source.status === 'ready'), { timeout: 60000 });

    // A question about one row: the answer cites the price list.
    await session.type('#composer', '@Forniture Quanto costa il toner stampante laser?');
    await session.type('#composer', ENTER);
    await waitFor('the request to start', async () => (await text('#send')) !== '↑' || (await stored(CONVERSATIONS_KEY)).length > 0);
    await idle();
    const answer = (await stored(CONVERSATIONS_KEY))[0].messages.at(-1);
    assert.equal(answer.status, 'complete');
    assert.equal(answer.citations[0].docName, 'listino.md');

    await session.click('#conversation .citation');
    await waitFor('the viewer', () => visible('#docViewer'));
    assert.equal(await text('#dvTitle'), 'listino.md');
    assert.deepEqual(await texts('#dvEvidenceTabs [role="tab"][aria-selected="true"]'), ['Testo fonte']);
    const [marked] = await texts('#dvBody mark');
    assert.ok(marked.includes('Toner stampante laser'), `the cited row is marked: ${marked}`);

    // The table's cells: choosing the price marks that cell in the indexed text.
    await session.click('#dvTab-evidence');
    assert.deepEqual(await texts('.dv-evidence-table th'), ['Voce', 'Prezzo', 'Fornitore']);
    await session.execute("[...document.querySelectorAll('.dv-evidence-cell')].find((cell) => cell.textContent === '89,50').click();");
    assert.deepEqual(await texts('.dv-evidence-detail > *'), ['Riga 6 del testo · Prezzo (colonna 2)', '89,50']);
    await session.click('.dv-evidence-jump');
    assert.deepEqual(await texts('#dvBody mark'), ['89,50']);

    // The whole document analysed: its sections arrive one after another.
    await session.click('#dvTab-ai');
    await session.execute(`
        window.__sections = [];
        new MutationObserver(() => {
            const live = document.querySelector('#conversation .answer-appear');
            if (live) window.__sections.push((live.textContent.match(/Sezione \\d+\\/\\d+/g) ?? []).length);
        }).observe(document.querySelector('#conversation'), { childList: true, subtree: true, characterData: true });`);
    const buttons = '#dvAiPanel .dv-ai-controls button';
    await session.execute('document.querySelectorAll(arguments[0])[1].click();', [buttons]);
    await waitFor('the analysis to start', async () => (await text('#dvAiPanel [role="status"]')).includes('avviata nella chat'));
    assert.equal(await text('#dvAiPanel [role="status"]'), 'Verifica originale non disponibile. Analisi del testo indicizzato avviata nella chat.');
    await waitFor('the analysis to be stored', async () => (await stored(CONVERSATIONS_KEY))[0].messages.length === 4, { timeout: 120000 });
    await idle();
    const analysis = (await stored(CONVERSATIONS_KEY))[0].messages.at(-1);
    const total = Math.ceil(PRICE_LIST.length / 2800);
    assert.equal(analysis.status, 'complete');
    assert.deepEqual(analysis.text.match(/### Sezione \d+\/\d+/g), Array.from({ length: total }, (_, i) => `### Sezione ${i + 1}/${total}`));
    assert.match(analysis.text, new RegExp(`\\*\\*Copertura:\\*\\* ${total}/${total} sezioni`));
    const seen = await session.execute('return window.__sections;');
    for (let count = 1; count <= total; count += 1) assert.ok(seen.includes(count), `the live answer once showed ${count} section(s): ${[...new Set(seen)]}`);
});

test('a cited spreadsheet cell with its address, and the PDF page with its table region', async (t) => {
    const [source] = await stored(KNOWLEDGE_KEY);
    if (source?.files !== 3) {
        // The core's structured extraction answers only "not in this build" until it lands.
        const answer = await session.invoke('extract_structured_for_knowledge', { path: path.join(driver.home, 'Forniture', 'tabella.pdf'), sourceId: source.id });
        assert.equal(answer.error, 'Funzione non disponibile in questa build', `only the Markdown file was indexed: ${answer.error}`);
        t.skip('this build has no structured extraction');
        return;
    }
    await session.type('#composer', '@Forniture Qual è il totale di Bianchi S.p.A.?');
    await session.type('#composer', ENTER);
    await waitFor('the request to start', async () => (await stored(CONVERSATIONS_KEY))[0].messages.length === 5);
    await idle();
    const answer = (await stored(CONVERSATIONS_KEY))[0].messages.at(-1);
    const cited = answer.citations.findIndex((citation) => citation.docName === 'cartella.xlsx');
    assert.notEqual(cited, -1, JSON.stringify(answer.citations));
    await session.execute("[...document.querySelectorAll('#conversation .message:last-child .citation')][arguments[0]].click();", [cited]);
    await waitFor('the viewer on the spreadsheet', async () => (await text('#dvTitle')) === 'cartella.xlsx');
    const [row] = await texts('#dvBody mark');
    assert.match(row, /^Tabella table-1 · Foglio Dati · Riga 2: Cliente: Bianchi S\.p\.A\. \| /);
    assert.deepEqual(await texts('#dvEvidenceTabs [role="tab"]:not([hidden])'), ['Evidenza', 'Testo fonte', 'Struttura', 'Analisi AI']);

    await session.click('#dvTab-evidence');
    assert.deepEqual(await texts('.dv-evidence-table th'), ['Cliente', 'Data', 'Quantità', 'Prezzo', 'Totale']);
    await session.execute("[...document.querySelectorAll('.dv-evidence-cell')].find((cell) => cell.textContent === '12.5').click();");
    assert.deepEqual(await texts('.dv-evidence-detail > *'), ['Cella F5 · Foglio Dati · Riga 2 · Totale', '12.5']);
    await session.click('.dv-evidence-jump');
    assert.deepEqual(await texts('#dvBody mark'), ['12.5']);

    // The PDF from the sources panel's file list: its table's page with the region over it.
    await session.click('#closeDocBtn');
    await waitFor('the Inspector', () => visible('#inspectorSources .inspector-source-files'));
    await session.execute("document.querySelector('#inspectorSources .inspector-source-files').click();");
    await waitFor('the file list', () => visible('#knowledgeFilesList .knowledge-file-row'));
    await session.execute("[...document.querySelectorAll('#knowledgeFilesList .knowledge-file-row')].find((row) => row.querySelector('strong').textContent === 'tabella.pdf').click();");
    await waitFor('the viewer on the PDF', async () => (await text('#dvTitle')) === 'tabella.pdf');
    assert.deepEqual(await texts('.dv-evidence-table th'), ['Regione', 'Vendite', 'Crescita']);
    await session.click('#dvTab-original');
    await waitFor('the page image', () => visible('#dvPdfSourcePanel .dv-pdf-source-image'), { timeout: 60000 });
    const notes = await texts('#dvPdfSourcePanel .dv-evidence-note');
    assert.match(notes[0], /^Pagina 1 di \d+ · PDF originale letto localmente$/);
    assert.equal(notes[1], 'Riquadro verde = area della tabella. Non rappresenta la posizione esatta della cella.');
    assert.equal(await visible('.dv-pdf-source-frame .dv-pdf-source-region'), true);
    const natural = await session.execute("const image = document.querySelector('.dv-pdf-source-image'); return [image.complete, image.naturalWidth > 0];");
    assert.deepEqual(natural, [true, true], 'the page image decodes');
});
