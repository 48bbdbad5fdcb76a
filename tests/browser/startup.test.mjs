// The built page in headless Chromium, as a plain-browser preview: start-up, the splash,
// the settings dialog, Escape over two layers, the drawer in a narrow window and the theme.
//
// Needs `npm run build` first (dist/) and Debian's /usr/bin/chromium.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startPreview, isUnreachableRuntimeReport } from './support/preview.mjs';

const WAIT = { timeout: 10_000 };

let preview;
let browser;
let baseUrl;
let context;
const pageErrors = [];

before(async () => {
    preview = await startPreview();
    baseUrl = preview.baseUrl;
    browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, timeout: WAIT.timeout });
    context = browser.context;
});

after(async () => {
    await browser?.close();
    await preview?.close();
});

async function openPage(query = '', { width = 1280, colorScheme = 'light' } = {}) {
    const page = await context.newPage();
    await page.setViewportSize({ width, height: 800 });
    await page.emulateMedia({ colorScheme });
    page.on('pageerror', (error) => pageErrors.push(error.message));
    page.on('console', (message) => {
        if (message.type() === 'error' && !isUnreachableRuntimeReport(message.text())) pageErrors.push(message.text());
    });
    await page.goto(`${baseUrl}/${query}`);
    await page.waitForFunction(() => {
        const splash = document.querySelector('#launchSplash');
        return splash?.hidden && !document.querySelector('#chatApp').hasAttribute('inert');
    }, null, WAIT);
    return page;
}

test('start-up completes in the preview and the splash hands over to the application', async (t) => {
    for (const query of ['', '?runtime=mock']) {
        await t.test(query || 'no parameter', async () => {
            const page = await openPage(query);
            const state = await page.evaluate(() => ({
                splashLeaving: document.querySelector('#launchSplash').classList.contains('is-leaving'),
                splashAriaHidden: document.querySelector('#launchSplash').getAttribute('aria-hidden'),
                theme: document.documentElement.dataset.theme,
                preference: document.documentElement.dataset.themePreference,
                systemMeta: document.querySelector('#systemMeta').textContent,
                contextLimit: document.querySelector('#contextMessageLimit').textContent,
                runtime: document.querySelector('#runtimeStatus').textContent,
                selectedModel: document.querySelector('#selectedModel').textContent,
                startupError: document.querySelector('#startupError')?.textContent ?? null,
                guideEntries: document.querySelectorAll('#helpEntries > *').length,
            }));
            assert.equal(state.splashLeaving, true);
            assert.equal(state.splashAriaHidden, 'true');
            assert.equal(state.startupError, null);
            assert.equal(state.theme, 'light');
            assert.equal(state.preference, 'system');
            assert.match(state.systemMeta, /^0\.9\.9-beta\.5 BETA · Local-first · \S+$/);
            assert.equal(state.contextLimit, '4');
            assert.equal(state.runtime, query ? 'SIMULATO' : 'OFFLINE');
            assert.equal(state.selectedModel, query ? 'Qwen3 4B Instruct 2507' : 'Runtime non disponibile');
            assert.ok(state.guideEntries > 0, 'the guide is filled');
            await page.close();
        });
    }
});

test('a native operation in the preview fails with its Italian message', async () => {
    const page = await openPage();
    await page.click('#modelTrigger');
    assert.equal(await page.getAttribute('#modelTrigger', 'aria-expanded'), 'true');
    await page.click('#addModel');
    await page.waitForFunction(
        () => document.querySelector('.model-install-status')?.textContent === "Installazione disponibile soltanto nell'app desktop.",
        null,
        WAIT,
    );
    assert.equal(await page.getAttribute('#modelMenu', 'class'), 'model-menu open');
    await page.close();
});

test('settings open on "Chiudi", collect diagnostics and close by the backdrop and Escape', async () => {
    const page = await openPage();
    await page.click('#settingsBtn');
    await page.waitForFunction(() => document.activeElement?.id === 'closeSettings', null, WAIT);
    assert.equal(await page.evaluate(() => document.querySelector('#settingsModal').open), true);
    await page.waitForFunction(
        () => !/non ancora raccolta|Raccolta/.test(document.querySelector('#betaDiagnosticsText').textContent),
        null,
        WAIT,
    );

    // A click inside the dialog's box keeps it open; one on the dimmed area around it closes it.
    await page.click('#settingsTitle');
    assert.equal(await page.evaluate(() => document.querySelector('#settingsModal').open), true);
    await page.mouse.click(5, 5);
    await page.waitForFunction(() => !document.querySelector('#settingsModal').open, null, WAIT);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'settingsBtn');

    // The web view's own Escape handling closes the modal dialog; focus returns to the button.
    await page.click('#settingsBtn');
    await page.waitForFunction(() => document.activeElement?.id === 'closeSettings', null, WAIT);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#settingsModal').open, null, WAIT);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'settingsBtn');
    await page.close();
});

test('over the open Inspector, one Escape closes only the modal dialog', async (t) => {
    const page = await openPage();
    const inspectorOpen = () => page.evaluate(() => document.querySelector('#chatInspector').classList.contains('is-open'));
    const dialogOpen = (id) => page.evaluate((selector) => document.querySelector(selector).open, `#${id}`);
    for (const [opener, dialog] of [['settingsBtn', 'settingsModal'], ['addKnowledgeBtn', 'knowledgeModal'],
        ['openLibraryBtn', 'cmdLibraryModal']]) {
        await t.test(dialog, async () => {
            await page.click('#inspectorToggle');
            // Opened from the keyboard: a press outside would close the Inspector first.
            await page.focus(`#${opener}`);
            await page.keyboard.press('Enter');
            assert.equal(await dialogOpen(dialog), true);
            assert.equal(await inspectorOpen(), true);

            await page.keyboard.press('Escape');
            await page.waitForFunction((selector) => !document.querySelector(selector).open, `#${dialog}`, WAIT);
            assert.equal(await inspectorOpen(), true, 'the Inspector stays open');
            await page.keyboard.press('Escape');
            assert.equal(await inspectorOpen(), false);
        });
    }
    await page.close();
});

test('the drawer opens and closes at narrow width and closes when the window widens', async () => {
    const page = await openPage('', { width: 600 });
    const drawer = () => page.evaluate(() => ({
        open: document.querySelector('#chatSidebar').classList.contains('open'),
        backdropHidden: document.querySelector('#sidebarBackdrop').hidden,
        expanded: document.querySelector('#menuToggle').getAttribute('aria-expanded'),
    }));
    assert.deepEqual(await drawer(), { open: false, backdropHidden: true, expanded: 'false' });
    await page.click('#menuToggle');
    assert.deepEqual(await drawer(), { open: true, backdropHidden: false, expanded: 'true' });
    await page.click('#sidebarBackdrop', { position: { x: 590 - 300, y: 400 } });
    assert.deepEqual(await drawer(), { open: false, backdropHidden: true, expanded: 'false' });

    await page.click('#menuToggle');
    await page.keyboard.press('Escape');
    assert.equal((await drawer()).open, false);

    await page.click('#menuToggle');
    await page.setViewportSize({ width: 1000, height: 800 });
    await page.waitForFunction(() => !document.querySelector('#chatSidebar').classList.contains('open'), null, WAIT);
    await page.setViewportSize({ width: 600, height: 800 });
    assert.equal((await drawer()).open, false, 'narrowing does not open the drawer');
    await page.close();
});

test('the theme cycles, is kept across a reload and follows the system under "system"', async () => {
    const page = await openPage('', { colorScheme: 'light' });
    const theme = () => page.evaluate(() => ({
        theme: document.documentElement.dataset.theme,
        preference: document.documentElement.dataset.themePreference,
        symbol: document.querySelector('#themeBtn').textContent,
    }));
    assert.deepEqual(await theme(), { theme: 'light', preference: 'system', symbol: '◐' });

    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark', null, WAIT);

    await page.click('#themeBtn');
    assert.deepEqual(await theme(), { theme: 'light', preference: 'light', symbol: '☀' });
    assert.equal(await page.textContent('#toast'), 'Tema chiaro');
    await page.click('#themeBtn');
    assert.deepEqual(await theme(), { theme: 'dark', preference: 'dark', symbol: '☾' });

    // Under "dark" a change of the system's scheme changes nothing.
    await page.emulateMedia({ colorScheme: 'light' });
    assert.equal((await theme()).theme, 'dark');

    await page.reload();
    await page.waitForFunction(() => document.querySelector('#launchSplash').hidden, null, WAIT);
    assert.deepEqual(await theme(), { theme: 'dark', preference: 'dark', symbol: '☾' });

    // The settings offer the three choices directly; the dialog stays open.
    await page.click('#settingsBtn');
    await page.click('.theme-option[data-theme="system"]');
    assert.deepEqual(await theme(), { theme: 'light', preference: 'system', symbol: '◐' });
    assert.equal(await page.getAttribute('.theme-option[data-theme="system"]', 'aria-pressed'), 'true');
    assert.equal(await page.getAttribute('.theme-option[data-theme="dark"]', 'aria-pressed'), 'false');
    assert.equal(await page.evaluate(() => document.querySelector('#settingsModal').open), true);
    await page.close();
});

test('no page error or console error came from any of the pages above', () => {
    assert.deepEqual(pageErrors, []);
});
