// The document viewer in the built page in headless Chromium with the preview runtime
// (?runtime=mock): the demo document opens from the citation of an answer with its cited
// passage marked, its tabs and its way back; the analysis panel refuses to post in the preview,
// and a plan posted to the page runs section by section to a complete stored answer.
//
// Needs `npm run build` first (dist/) and Debian's /usr/bin/chromium.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startPreview } from './support/preview.mjs';
import { buildAnalysisPlan } from '../../ui/documents/document-analysis.js';

const WAIT = { timeout: 15_000 };
const DEMO_SENTENCE = 'In caso di inadempienza, la parte lesa ha diritto a un risarcimento pari al 10% del valore del contratto, previa notifica entro 30 giorni.';

let preview;
let browser;
const pageErrors = [];

before(async () => {
    preview = await startPreview();
    browser = await launchBrowser({ timeout: WAIT.timeout });
});
after(async () => {
    await browser?.close();
    await preview?.close();
});

const idle = (page) => page.waitForFunction(() => document.querySelector('#send').textContent === '↑', null, WAIT);
const texts = (page, selector) => page.$$eval(selector, (elements) => elements.map((element) => element.textContent));

test('the demo document opens from a citation, and its analysis runs in the chat', async () => {
    const page = await browser.context.newPage();
    page.on('pageerror', (error) => pageErrors.push(error.message));
    page.on('console', (message) => {
        if (message.type() === 'error') pageErrors.push(message.text());
    });
    await page.goto(`${preview.baseUrl}/?runtime=mock`);
    await page.waitForFunction(() => !document.querySelector('#chatApp').hasAttribute('inert'), null, WAIT);

    await page.fill('#composer', '@Archivio_Locale Quali penali prevede il contratto?');
    await page.press('#composer', 'Enter');
    await idle(page);
    await page.click('#conversation .citation');
    await page.waitForFunction(() => !document.querySelector('#docViewer').hidden, null, WAIT);

    assert.equal(await page.textContent('#dvTitle'), 'Contratto di Fornitura Servizi IT - 2023');
    assert.deepEqual(await texts(page, '#dvBadges .doc-badge'), ['id: DOC-8892', 'pagine: 12', 'autore: Ufficio Legale', 'data: 12-10-2023', 'pagina: 4']);
    assert.deepEqual(await texts(page, '#dvBody mark'), [DEMO_SENTENCE]);
    assert.deepEqual(await page.$$eval('#dvEvidenceTabs [role="tab"]', (tabs) => tabs.filter((tab) => !tab.hidden).map((tab) => [tab.textContent, tab.getAttribute('aria-selected')])),
        [['Testo fonte', 'true'], ['Analisi AI', 'false']]);
    await page.waitForFunction(() => document.activeElement?.id === 'dvBody', null, WAIT);
    assert.equal(await page.isVisible('#dvBody mark'), true);
    assert.equal(await page.isVisible('#dvPdfSourcePanel'), false);

    // The analysis tab: the full analysis is offered, and the preview refuses to post it.
    await page.focus('#dvTab-original');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.isVisible('#dvAiPanel'), true);
    assert.deepEqual(await page.$$eval('#dvAiPanel .dv-ai-controls button', (buttons) => buttons.map((button) => button.disabled)), [true, false]);
    await page.evaluate(() => {
        window.__posted = 0;
        window.addEventListener('inspector-analysis-request', () => { window.__posted += 1; });
    });
    await page.click('#dvAiPanel .dv-ai-controls button:nth-child(2)');
    assert.equal(await page.textContent('#dvAiPanel [role="status"]'), 'Avvia prima un modello locale. La modalità mock non esegue questa analisi.');
    assert.equal(await page.evaluate(() => window.__posted), 0);

    // A plan of the demo text posted to the page: the send flow runs it to a complete answer.
    const fullText = await page.textContent('#dvBody');
    const plan = buildAnalysisPlan({ id: 'doc-contract-2023', title: 'Contratto di Fornitura Servizi IT - 2023', fullText }, 'full');
    plan.originalCheck = 'unavailable';
    await page.evaluate((posted) => window.dispatchEvent(new CustomEvent('inspector-analysis-request', { detail: { plan: posted } })), plan);
    await page.waitForFunction(() => document.querySelectorAll('#conversation .message:not(.message-user)').length === 2, null, WAIT);
    await idle(page);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tamsel-chat-conversations-v1')));
    const analysis = stored[0].messages.at(-1);
    assert.equal(analysis.status, 'complete');
    assert.match(analysis.text, /^\s*### Sezione 1\/1 · caratteri 1–\d+/);
    assert.match(analysis.text, /\*\*Copertura:\*\* 1\/1 sezioni del testo indicizzato esaminate\./);
    assert.match(await page.textContent('#conversation .message:last-child'), /Copertura: 1\/1 sezioni/);

    // Back to the Inspector.
    await page.click('#closeDocBtn');
    assert.equal(await page.isVisible('#docViewer'), false);
    assert.equal(await page.isVisible('#defaultInspector'), true);
    assert.deepEqual(pageErrors, []);
    await page.close();
});
