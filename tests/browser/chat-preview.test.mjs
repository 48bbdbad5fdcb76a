// The chat in the built page in headless Chromium with the preview runtime (?runtime=mock): a
// question streams its fixed answer, a stop keeps what arrived, the history lists and searches
// the conversations, and an exported file imports back. An imported answer loads nothing
// from outside the app.
//
// Needs `npm run build` first (dist/) and Debian's /usr/bin/chromium.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launchBrowser, startPreview } from './support/preview.mjs';

const WAIT = { timeout: 15_000 };

let preview;
let browser;
const pageErrors = [];
const outsideRequests = [];

before(async () => {
    preview = await startPreview();
    browser = await launchBrowser({ timeout: WAIT.timeout });
});
after(async () => {
    await browser?.close();
    await preview?.close();
});

async function openPreview() {
    const page = await browser.context.newPage();
    page.on('pageerror', (error) => pageErrors.push(error.message));
    page.on('console', (message) => {
        if (message.type() === 'error') pageErrors.push(message.text());
    });
    page.on('request', (request) => {
        if (!request.url().startsWith(preview.baseUrl) && !request.url().startsWith('blob:')) outsideRequests.push(request.url());
    });
    page.on('dialog', (dialog) => dialog.accept());
    await page.goto(`${preview.baseUrl}/?runtime=mock`);
    await page.waitForFunction(() => !document.querySelector('#chatApp').hasAttribute('inert'), null, WAIT);
    return page;
}

const idle = (page) => page.waitForFunction(() => document.querySelector('#send').textContent === '↑', null, WAIT);

test('ask, stream, stop, history, export and import in the preview', async () => {
    const page = await openPreview();
    assert.equal(await page.textContent('#runtimeStatus'), 'SIMULATO');

    // The answer arrives in pieces: the live text grows before the request ends.
    await page.fill('#composer', 'Ciao, come funziona?');
    await page.evaluate(() => {
        window.__lengths = [];
        new MutationObserver(() => {
            const live = document.querySelector('#conversation .answer-appear');
            if (live) window.__lengths.push(live.textContent.length);
        }).observe(document.querySelector('#conversation'), { childList: true, subtree: true, characterData: true });
    });
    await page.press('#composer', 'Enter');
    await page.waitForFunction(() => document.querySelector('#runtimeStatus').textContent === 'GENERAZIONE', null, WAIT);
    await idle(page);
    const lengths = await page.evaluate(() => window.__lengths);
    assert.ok(new Set(lengths).size > 3, `the answer grew piece by piece (${lengths.length} redraws)`);
    const answer = await page.textContent('#conversation .message:not(.message-user) .text-content');
    assert.match(answer, /^Richiesta ricevuta\./);
    assert.match(answer, /streaming asincrono/);
    assert.equal(await page.$eval('#conversation .message:not(.message-user) strong', (strong) => strong.textContent), 'Qwen3 4B Instruct 2507');
    assert.equal(await page.textContent('.history-item-title'), 'Ciao, come funziona?');
    assert.equal(await page.$eval('#composer', (composer) => composer === document.activeElement), true);

    // A stop during the answer keeps what arrived. The page's clock is held, so the answer
    // cannot end before the stop however slow the machine is.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    // (a verification with the archive's demo passage: without evidence it is answered at once)
    await page.fill('#composer', '@Archivio_Locale /verifica Un\'altra domanda');
    await page.press('#composer', 'Enter');
    await page.clock.runFor(200);
    await page.waitForFunction(() => document.querySelector('#conversation .answer-appear')?.textContent.length > 0, null, WAIT);
    await page.click('#send');
    await idle(page);
    await page.clock.resume();
    const notes = await page.$$eval('.request-note', (elements) => elements.map((element) => element.textContent));
    assert.deepEqual(notes, ['Generazione interrotta dall’utente.']);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tamsel-chat-conversations-v1')));
    assert.deepEqual(stored[0].messages.map((message) => message.status ?? 'question'), ['question', 'complete', 'question', 'cancelled']);
    assert.ok(stored[0].messages[3].text.length > 0 && !stored[0].messages[3].text.includes('La verifica riguarda'));

    // A second conversation; the search finds a word that stands only in an answer.
    await page.click('#newChat');
    await page.fill('#composer', '#tabella riepilogo');
    await page.press('#composer', 'Enter');
    await idle(page);
    assert.equal(await page.$$eval('#conversation table', (tables) => tables.length), 1);
    assert.equal(await page.$$eval('.history-item', (items) => items.length), 2);
    await page.fill('#historySearch', 'ASINCRONO');
    assert.deepEqual(await page.$$eval('.history-item-title', (items) => items.map((item) => item.textContent)), ['Ciao, come funziona?']);
    await page.fill('#historySearch', '');

    // Export everything, clear, then import the file back.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#exportAll')]);
    assert.match(download.suggestedFilename(), /^cronologia-completa-\d{13}\.json$/);
    const exported = JSON.parse(await readFile(await download.path(), 'utf8'));
    assert.deepEqual([exported.app, exported.version, exported.conversations.length], ['Chat locale — Tamsel', 2, 2]);

    await page.click('#clearAll');
    await page.waitForFunction(() => document.querySelector('#historyEmpty').hidden === false, null, WAIT);
    exported.conversations.find((entry) => entry.title === 'Ciao, come funziona?').messages.push({
        role: 'assistant', text: 'Immagine remota: ![x](http://immagini.example/foto.png)', timestamp: Date.now(), status: 'complete',
    });
    await page.setInputFiles('#importFile', {
        name: 'cronologia.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(exported)),
    });
    await page.waitForFunction(() => document.querySelector('#toast').textContent === '2 conversazione/i importata/e', null, WAIT);
    assert.deepEqual(await page.$$eval('.history-item-title', (items) => items.map((item) => item.textContent)).then((titles) => titles.sort()),
        ['Ciao, come funziona?', 'riepilogo']);
    await page.click('.history-item:has-text("Ciao, come funziona?")');
    assert.equal(await page.$$eval('#conversation .message', (rows) => rows.length), 5);
    assert.deepEqual(await page.$$eval('#conversation img', (images) => images.map((image) => [image.alt, image.hasAttribute('src')])), [['x', false]]);
    await page.close();
});

test('nothing was fetched from outside the app, and no page error was reported', () => {
    assert.deepEqual(outsideRequests, []);
    assert.deepEqual(pageErrors, []);
});
