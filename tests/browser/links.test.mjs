// The built page in headless Chromium, as a plain-browser preview: rendered answers and the
// guide never navigate the page. Links, forms, image-map areas and SVG links inside an answer
// are clicked, middle-clicked, submitted and dragged with real input; only safe web addresses
// reach the browser's window-opening operation, and the page stays where it is.
//
// Needs `npm run build` first (dist/) and Debian's /usr/bin/chromium.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startPreview } from './support/preview.mjs';

let preview;
let browser;
let baseUrl;
let context;
let requests;
const WAIT = { timeout: 10_000 };

before(async () => {
    preview = await startPreview();
    ({ baseUrl, requests } = preview);
    browser = await launchBrowser({ viewport: { width: 1400, height: 900 }, timeout: 10_000 });
    context = browser.context;
    // Records every call of the window-opening operation instead of opening anything.
    await context.addInitScript(() => {
        window.__opened = [];
        window.open = (...args) => {
            window.__opened.push(args);
            return null;
        };
    });
});

after(async () => {
    await browser?.close();
    await preview?.close();
});

// An answer as the page renders it: Markdown through marked, then DOMPurify with its
// defaults. Raw HTML in an answer survives sanitising as forms, areas and SVG links.
const ANSWER_MARKDOWN = [
    'Vedi [il sito](  HTTPS://Example.COM/Un%20Percorso  ) e [**un link _enfatizzato_**](https://example.org/enfasi).',
    '',
    'Da ignorare: [credenziali](https://utente:pw@example.com/), [ftp](ftp://example.com/f),',
    '[posta](mailto:qualcuno@example.com), [relativo](altra-pagina.html), [ancora](#sezione),',
    '[una barra](https:/example.com/), [dati](data:text/html,x).',
    '',
    '<form id="answerForm" action="https://example.com/invia" method="get"><input id="answerInput" name="q" value="x"><button id="answerSubmit">Invia</button></form>',
    '<form id="answerFormRelative" action="/altrove"><button id="answerSubmitRelative">Vai</button></form>',
    '',
    '<img src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7" width="120" height="40" usemap="#mappa" alt="mappa">',
    '<map name="mappa"><area id="answerArea" href="https://example.com/area" shape="rect" coords="0,0,60,40" alt="area"><area id="answerAreaRelative" href="/relativo" shape="rect" coords="60,0,120,40" alt="relativo"></map>',
    '',
    '<svg width="200" height="30"><a id="answerSvg" href="https://example.com/svg"><text x="0" y="20">link svg</text></a></svg>',
].join('\n');

async function openPage() {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    const navigations = [];
    page.on('framenavigated', (frame) => {
        if (frame === page.mainFrame()) navigations.push(frame.url());
    });
    await page.goto(`${baseUrl}/?runtime=mock`);
    await page.waitForFunction(() => {
        const splash = document.querySelector('#launchSplash');
        return splash?.hidden && !document.querySelector('#chatApp').hasAttribute('inert');
    }, undefined, WAIT);
    navigations.length = 0;
    return { page, errors, navigations };
}

async function showAnswer(page) {
    await page.evaluate((markdown) => {
        const html = window.DOMPurify.sanitize(window.marked.parse(markdown));
        const message = document.createElement('div');
        message.className = 'msg assistant';
        message.id = 'testAnswer';
        message.innerHTML = html;
        document.querySelector('#conversation').append(message);
    }, ANSWER_MARKDOWN);
}

const opened = (page) => page.evaluate(() => window.__opened.map((args) => [...args]));

async function settle(page) {
    // Two animation frames: long enough for a navigation or a handler's promise to start.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

test('links, forms, areas and SVG links of an answer never navigate the page', async () => {
    const { page, errors, navigations } = await openPage();
    const pagesBefore = context.pages().length;
    const address = page.url();
    await showAnswer(page);
    const answer = page.locator('#testAnswer');

    await answer.getByRole('link', { name: 'il sito' }).click();
    await answer.locator('em', { hasText: 'enfatizzato' }).click();
    for (const name of ['credenziali', 'ftp', 'posta', 'relativo', 'ancora', 'una barra']) {
        await answer.getByRole('link', { name, exact: true }).click();
    }
    await page.click('#answerSubmit');
    await page.click('#answerSubmitRelative');
    await page.focus('#answerInput');
    await page.keyboard.press('Enter');
    // The image map's areas receive the pointer where they cover the image.
    const image = await page.locator('#testAnswer img').boundingBox();
    await page.mouse.click(image.x + 20, image.y + 20);
    await page.mouse.click(image.x + 100, image.y + 20);
    await answer.locator('svg text').click();

    // Middle clicks: a safe link opens outside, an unsafe one opens nothing, no new tab.
    await answer.getByRole('link', { name: 'il sito' }).click({ button: 'middle' });
    await answer.getByRole('link', { name: 'ftp' }).click({ button: 'middle' });

    // A link dragged onto the composer brings no address with it.
    await answer.getByRole('link', { name: 'il sito' }).dragTo(page.locator('#composer'));
    await settle(page);

    assert.deepEqual(await opened(page), [
        ['https://example.com/Un%20Percorso', '_blank', 'noopener,noreferrer'],
        ['https://example.org/enfasi', '_blank', 'noopener,noreferrer'],
        ['https://example.com/area', '_blank', 'noopener,noreferrer'],
        ['https://example.com/svg', '_blank', 'noopener,noreferrer'],
        ['https://example.com/Un%20Percorso', '_blank', 'noopener,noreferrer'],
    ]);
    assert.equal(page.url(), address, 'the address did not change, not even its fragment');
    assert.deepEqual(navigations, []);
    assert.equal(context.pages().length, pagesBefore, 'no new browsing context');
    assert.equal(await page.inputValue('#composer'), '');
    assert.equal(await page.locator('#testAnswer').count(), 1, 'the page was not reloaded');
    assert.ok(!requests.some((line) => /altrove|relativo|altra-pagina|\?q=/.test(line)), requests.join('\n'));
    assert.deepEqual(errors, []);
    await page.close();
});

test('the guide: search, example prompts and the manual, whose links never navigate', async () => {
    const { page, errors, navigations } = await openPage();
    const address = page.url();

    await page.click('#guideToggle');
    await page.waitForSelector('#helpView:not([hidden])');
    assert.equal(await page.getAttribute('#guideToggle', 'aria-expanded'), 'true');
    assert.equal(await page.locator('#helpEntries .help-entry').count(), 11);

    await page.fill('#helpSearch', 'QUAL E');
    assert.deepEqual(await page.locator('#helpEntries .help-entry-title').allTextContents(),
        ['Come evito risposte su dati assenti?']);
    await page.fill('#composer', 'Ciao');
    await page.click('#helpEntries .help-entry-insert');
    assert.equal(await page.inputValue('#composer'),
        'Ciao\n\n/strict Qual è la data di scadenza indicata nei documenti? Se non è presente, dichiaralo esplicitamente.');
    assert.equal(await page.textContent('#toast'), 'Esempio aggiunto al testo esistente');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'composer');

    await page.click('#helpManualToggle');
    await page.waitForSelector('#helpManual:not([hidden])');
    assert.equal(await page.isVisible('#helpSearch'), false);
    await page.click('#helpManualContent summary');
    await page.click('#helpManualContent nav a[href="#manuale-12-come-segnalare-un-problema"]');
    await page.waitForFunction(() => {
        const heading = document.querySelector('#manuale-12-come-segnalare-un-problema');
        const view = document.querySelector('#helpView');
        const offset = heading.getBoundingClientRect().top - view.getBoundingClientRect().top;
        return offset >= 0 && offset < 40;
    }, undefined, WAIT);
    assert.equal(page.url(), address, 'reaching a section leaves the address as it was');
    assert.equal(await page.evaluate(() => document.querySelector('#helpManualContent details').open), true);

    const manual = page.locator('#helpManualContent');
    await manual.locator('#manuale-12-come-segnalare-un-problema ~ p a[href^="mailto:"]').click();
    await manual.locator('#manuale-13-velmora-e-tamsel-knowledge ~ ul a').first().click();
    await manual.locator('#manuale-13-velmora-e-tamsel-knowledge ~ ul a').first().click({ button: 'middle' });
    await settle(page);

    const velmora = await manual.locator('#manuale-13-velmora-e-tamsel-knowledge ~ ul a').first().getAttribute('href');
    assert.deepEqual(await opened(page), [
        [new URL(velmora).href, '_blank', 'noopener,noreferrer'],
        [new URL(velmora).href, '_blank', 'noopener,noreferrer'],
    ]);
    assert.equal(page.url(), address);
    assert.deepEqual(navigations, []);

    await page.click('#helpManualToggle');
    assert.equal(await page.isVisible('#helpSearch'), true);
    assert.equal(await page.inputValue('#helpSearch'), 'QUAL E');
    // The open panel may cover the header button: it is activated from the keyboard.
    await page.focus('#guideToggle');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.querySelector('#chatInspector').classList.contains('is-open')), false);
    assert.deepEqual(errors, []);
    await page.close();
});
