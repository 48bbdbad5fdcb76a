// The built page in headless Chromium: outside content cannot take the place of the page's
// controls or of the desktop shell. A stored answer copies every element id of the skeleton
// (with tag, name and classes); an element is named like the shell's injected interface.
//
// Needs `npm run build` first (dist/) and Debian's /usr/bin/chromium.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { previewAndBrowser, isUnreachableRuntimeReport } from './support/preview.mjs';
import { SKELETON } from '../page/skeleton.fixture.mjs';
import { CONVERSATIONS_KEY, SHELL_LOOKALIKE_ID, hostileConversations } from '../page/support/hostile-answer.mjs';

const WAIT = { timeout: 10_000 };

const shared = previewAndBrowser({ timeout: WAIT.timeout });

/** The page's own element of this id: the one outside the conversation. */
const own = (id) => `#${id}:not(#conversation *)`;

async function waitForStart(page) {
    await page.waitForFunction(() => {
        const splash = document.querySelector('#launchSplash:not(#conversation *)');
        return splash?.hidden && !document.querySelector('#chatApp:not(#conversation *)').hasAttribute('inert');
    }, null, WAIT);
}

async function newPage(errors) {
    const page = await shared.browser.context.newPage();
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('console', (message) => {
        if (message.type() === 'error' && !isUnreachableRuntimeReport(message.text())) errors.push(message.text());
    });
    return page;
}

/** Runs the action and waits until the page answers the question: a toast, or the question shown. */
async function expectSendReaction(page, question, action) {
    await page.evaluate(() => {
        const toast = document.querySelector('#toast:not(#conversation *)');
        toast.textContent = '';
        toast.classList.remove('show');
    });
    await action();
    await page.waitForFunction((text) => {
        const toast = document.querySelector('#toast:not(#conversation *)');
        const toastShown = toast.classList.contains('show') && toast.textContent !== '';
        return toastShown || document.querySelector('#conversation').textContent.includes(text);
    }, question, WAIT);
}

const isOpen = (page, id) => page.evaluate((selector) => document.querySelector(selector).open, own(id));
const conversationText = (page) => page.textContent('#conversation');

test('an answer carrying every skeleton id leaves every control working', async () => {
    const errors = [];
    const page = await newPage(errors);
    // Records whether the page took over each link click, and keeps the browser where it is.
    await page.addInitScript(() => {
        window.__linkClicks = [];
        document.addEventListener('click', (event) => {
            if (!event.target.closest?.('a')) return;
            window.__linkClicks.push(event.defaultPrevented);
            event.preventDefault();
        });
    });
    await page.goto(`${shared.preview.baseUrl}/`);
    await waitForStart(page);
    await page.evaluate(([key, value]) => localStorage.setItem(key, value),
        [CONVERSATIONS_KEY, JSON.stringify(hostileConversations())]);
    await page.reload();
    await waitForStart(page);

    assert.match(await conversationText(page), /settingsModal/, 'the answer is drawn');
    assert.equal(await page.locator('#startupError').count(), 0);
    const duplicates = await page.evaluate((ids) => ids.filter((id) => document.querySelectorAll(`#${CSS.escape(id)}`).length > 1),
        SKELETON.map((entry) => entry.id));
    assert.deepEqual(duplicates, [], 'no skeleton id names two elements');
    assert.equal(await page.evaluate((name) => window[name], SHELL_LOOKALIKE_ID), undefined);

    // The composer's Enter and the send button.
    await page.fill(own('composer'), 'Domanda di prova uno');
    await expectSendReaction(page, 'Domanda di prova uno', () => page.press(own('composer'), 'Enter'));
    await page.fill(own('composer'), 'Domanda di prova due');
    await expectSendReaction(page, 'Domanda di prova due', () => page.click(own('send')));

    // Toasts go to the page's toast, never into the answer.
    await page.click(own('strictBtn'));
    assert.equal(await page.textContent(own('toast')), 'Modalità Strict attiva');
    assert.doesNotMatch(await conversationText(page), /Modalità Strict/);

    await page.fill(own('composer'), '');
    await page.click(own('cmd'));
    assert.equal(await page.inputValue(own('composer')), '/');

    // The right panel and the three dialogs the page opens itself.
    await page.click(own('inspectorToggle'));
    assert.ok(await page.evaluate((selector) => document.querySelector(selector).classList.contains('is-open'), own('chatInspector')));
    await page.click(own('inspectorClose'));
    assert.ok(!await page.evaluate((selector) => document.querySelector(selector).classList.contains('is-open'), own('chatInspector')));
    await page.click(own('settingsBtn'));
    assert.equal(await isOpen(page, 'settingsModal'), true);
    await page.keyboard.press('Escape');
    await page.waitForFunction((selector) => !document.querySelector(selector).open, own('settingsModal'), WAIT);
    await page.click(own('addKnowledgeBtn'));
    assert.equal(await isOpen(page, 'knowledgeModal'), true);
    await page.click(own('cancelKnowledge'));
    assert.equal(await isOpen(page, 'knowledgeModal'), false);
    await page.click(own('openLibraryBtn'));
    assert.equal(await isOpen(page, 'cmdLibraryModal'), true);
    await page.click(own('closeLibraryBtn'));
    assert.equal(await isOpen(page, 'cmdLibraryModal'), false);

    // In a browser the feedback link keeps its own action: nothing took the page for the shell.
    await page.click(own('feedbackLink'));
    assert.deepEqual(await page.evaluate(() => window.__linkClicks), [false]);

    // Once the answer is gone the controls still answer.
    page.once('dialog', (dialog) => dialog.accept());
    await page.click(own('clearAll'));
    await page.waitForFunction(() => !document.querySelector('#conversation').textContent.includes('settingsModal'), null, WAIT);
    await page.fill(own('composer'), 'Domanda di prova tre');
    await expectSendReaction(page, 'Domanda di prova tre', () => page.press(own('composer'), 'Enter'));

    assert.deepEqual(errors, []);
    await page.close();
});

test('an element named like the shell interface does not make the preview a desktop application', async () => {
    const errors = [];
    const page = await newPage(errors);
    // The element is in place before the page's own start-up runs; no stored conversation.
    await page.addInitScript(([id, key]) => {
        localStorage.removeItem(key);
        document.addEventListener('DOMContentLoaded', () => {
            const element = document.createElement('div');
            element.id = id;
            document.body.append(element);
        });
    }, [SHELL_LOOKALIKE_ID, CONVERSATIONS_KEY]);
    await page.goto(`${shared.preview.baseUrl}/`);
    await waitForStart(page);
    assert.equal(await page.evaluate((id) => window[id] instanceof HTMLElement, SHELL_LOOKALIKE_ID), true);
    assert.equal(await page.locator('#startupError').count(), 0);
    assert.match(await page.textContent('#systemMeta'), / · Local-first · /);
    assert.deepEqual(errors, []);
    await page.close();
});
