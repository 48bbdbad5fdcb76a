// The model manager panel in headless Chromium, on the built page with the app's style sheet:
// a stand-in for the desktop shell's channel (installed before the page's scripts run) answers
// the model commands, so the panel draws its rows, runs an install with progress events and
// lays them out as the style sheet says.
//
// Needs `npm run build` first (dist/) and Debian's /usr/bin/chromium.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startPreview } from './support/preview.mjs';

const WAIT = { timeout: 10_000 };

let preview;
let browser;

before(async () => {
    preview = await startPreview();
    browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, timeout: WAIT.timeout });
    // A shell stand-in: model commands answer from `window.__core`, events go to listeners.
    await browser.context.addInitScript(() => {
        const listeners = new Map();
        let nextId = 1;
        const entry = (id, name, state) => ({
            id, name, fileName: `${id}.gguf`, downloadUrl: `https://example.invalid/${id}`,
            expectedSha256: '0'.repeat(64), filePresent: state !== 'absent', installed: state === 'installed',
            bytesOnDisk: state === 'absent' ? null : 1024,
        });
        window.__core = {
            models: [
                entry('qwen3-4b-instruct-2507', 'Qwen3 4B Instruct 2507', 'installed'),
                entry('qwen35-4b', 'Qwen3.5 4B', 'corrupt'),
                entry('qwen35-9b', 'Qwen3.5 9B', 'absent'),
            ],
            installs: [],
            emit(payload) {
                for (const [id, handler] of listeners) handler({ event: 'model-download-progress', id, payload });
            },
        };
        const answers = {
            get_managed_models: () => window.__core.models,
            get_managed_models_quick: () => window.__core.models.map(({ id, name, filePresent }) => ({ id, name, filePresent })),
            get_managed_runtime_status: () => ({ status: 'stopped', endpoint: 'http://127.0.0.1:18080', pid: null,
                expectedAlias: null, verifiedModelId: null, verifiedModelName: null }),
            install_managed_model: (args) => new Promise((resolve, reject) => {
                window.__core.installs.push({ args, resolve, reject });
            }),
            cancel_managed_model: () => true,
        };
        window.__TAMSEL__ = {
            os: { platform: 'linux', arch: 'x86_64', family: 'unix', type: 'linux', version: '6.1', locale: 'it-IT', eol: '\n', exeExtension: '' },
            invoke(command, args) {
                const answer = answers[command];
                return answer ? Promise.resolve().then(() => answer(args)) : Promise.reject('Funzione non disponibile in questa build');
            },
            listen(event, handler) {
                const id = nextId++;
                if (event === 'model-download-progress') listeners.set(id, handler);
                return Promise.resolve(id);
            },
            unlisten(event, id) {
                listeners.delete(id);
                return Promise.resolve();
            },
        };
    });
});

after(async () => {
    await browser?.close();
    await preview?.close();
});

async function openPage() {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(`${preview.baseUrl}/`);
    await page.waitForFunction(() => {
        const splash = document.querySelector('#launchSplash');
        return splash?.hidden && !document.querySelector('#chatApp').hasAttribute('inert');
    }, null, WAIT);
    return { page, errors };
}

const box = (page, selector) => page.evaluate((sel) => {
    const element = document.querySelector(sel);
    const rect = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    return { width: rect.width, height: rect.height, display: style.display, maxHeight: style.maxHeight,
        overflowY: style.overflowY, minHeight: style.minHeight, numeric: style.fontVariantNumeric, opacity: style.opacity };
}, selector);

test('the panel lists the models in the open menu and shows an install as the style sheet lays it out', async () => {
    const { page, errors } = await openPage();
    await page.click('#modelTrigger');
    await page.click('#manageModels');
    await page.waitForFunction(() => document.querySelector('.model-install-status')?.textContent
        === 'Seleziona un modello da installare o avviare.', null, WAIT);
    assert.equal(await page.getAttribute('#modelMenu', 'class'), 'model-menu open', 'the menu stays open');

    const rows = await page.$$eval('.model-install-entry', (entries) => entries.map((row) => [
        row.querySelector('strong').textContent,
        row.querySelector('.model-install-description > small').textContent,
        row.querySelector('.model-install-button').textContent,
    ]));
    assert.deepEqual(rows, [
        ['Qwen3 4B Instruct 2507', 'Installato e verificato · Ultimo utilizzato', 'Avvia'],
        ['Qwen3.5 4B', 'Checksum errato · reinstalla', 'Reinstalla'],
        ['Qwen3.5 9B', 'Non installato', 'Installa'],
    ]);
    // Hidden parts take no room; the list scrolls within min(260 px, 33 % of the height).
    assert.equal((await box(page, '.model-install-progress')).display, 'none');
    assert.equal((await box(page, '.model-cancel-button')).display, 'none');
    const list = await box(page, '.model-install-list');
    assert.equal(list.maxHeight, `${Math.min(260, 800 * 0.33)}px`);
    assert.equal(list.overflowY, 'auto');
    const statusLine = await box(page, '.model-install-status');
    assert.ok(statusLine.height >= 1.6 * 11 - 0.5, `status line ${statusLine.height}px`);
    assert.equal(statusLine.numeric, 'tabular-nums');
    const advice = await page.$eval('.model-install-usecase', (el) => getComputedStyle(el).display);
    assert.equal(advice, 'block');

    await page.click('.model-install-entry:nth-child(3) .model-install-button');
    await page.waitForFunction(() => window.__core.installs.length === 1, null, WAIT);
    await page.evaluate(() => window.__core.emit({ modelId: 'qwen35-9b', phase: 'downloading', downloadedBytes: 1355071078, totalBytes: 3188301414 }));
    assert.equal(await page.textContent('.model-install-status'), 'Download 42.5% · 1292.3 / 3040.6 MiB');
    const bar = await box(page, '.model-install-progress');
    assert.equal(bar.display, 'block');
    assert.equal(Math.round(bar.height), 7);
    assert.ok(bar.width > 200, `the bar spans the panel (${bar.width}px)`);
    const cancel = await box(page, '.model-cancel-button');
    assert.notEqual(cancel.display, 'none');
    const disabledRow = await box(page, '.model-install-entry:nth-child(1) .model-install-button');
    assert.equal(disabledRow.opacity, '0.5', 'row buttons wait, half transparent');

    await page.click('.model-cancel-button');
    await page.evaluate(() => {
        window.__core.emit({ modelId: 'qwen35-9b', phase: 'cancelled', downloadedBytes: 0, totalBytes: null });
        window.__core.installs[0].reject("Download annullato dall'utente");
    });
    await page.waitForFunction(() => document.querySelector('.model-install-status').textContent
        === "Operazione non completata: Download annullato dall'utente", null, WAIT);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.model-install-progress')).display === 'none', null, WAIT);
    assert.deepEqual(errors, []);
    await page.close();
});
