// The page-load handler on the real skeleton: the splash always leaves, and a failed start-up
// tells the user what failed and still leaves a page whose controls answer.
// (One page per process: the wiring attaches its listeners once.)

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import { bootPage, startupSteps, SPLASH_LEAVE_MS } from '../../ui/startup.js';
import { hasWiredEvents } from '../../ui/wiring.js';

const unhandled = [];
process.on('unhandledRejection', (reason) => unhandled.push(reason));

let page;
let consoleErrors;
let originalError;
beforeEach(() => {
    page = installPageWindow({ html: pageBodyMarkup(), libraries: ['marked', 'DOMPurify'] });
    Object.assign(AppState, createAppState());
    consoleErrors = [];
    originalError = console.error;
    console.error = (...args) => consoleErrors.push(args);
});
afterEach(async () => {
    console.error = originalError;
    await page.restore();
});

async function waitFor(condition, what, timeoutMs = 2000) {
    const deadline = Date.now() + timeoutMs;
    while (!condition()) {
        if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 10));
    }
}

function splashState() {
    const splash = document.querySelector('#launchSplash');
    return {
        leaving: splash.classList.contains('is-leaving'),
        hidden: splash.hidden,
        ariaHidden: splash.getAttribute('aria-hidden'),
        inert: document.querySelector('#chatApp').hasAttribute('inert'),
    };
}

test('a failed runtime probe: the splash leaves, the message names the step, the controls answer', async () => {
    localStorage.setItem('tamsel-chat-conversations-v1', JSON.stringify([
        { id: 'chat-1', title: 'Contratti', preview: '', updatedAt: 10, messages: [{ role: 'user', text: 'Ciao', timestamp: 5 }] },
    ]));
    const failure = Object.assign(new Error('Il server del modello non risponde'), { code: 'RUNTIME_OFFLINE' });
    const started = Date.now();
    await bootPage({ ...startupSteps, probeRuntime: () => Promise.reject(failure) });

    assert.deepEqual(splashState(), { leaving: true, hidden: false, ariaHidden: null, inert: true });
    const notice = document.querySelector('#startupError');
    assert.equal(notice.getAttribute('role'), 'alert');
    assert.equal(
        notice.textContent,
        'Avvio incompleto: errore durante la verifica del runtime del modello (Il server del modello non risponde). '
            + 'Alcune funzioni potrebbero non rispondere.',
    );
    assert.equal(document.querySelector('#toast').textContent, notice.textContent);
    assert.deepEqual(consoleErrors[0], ['Avvio non completato:', failure]);

    await waitFor(() => splashState().hidden, 'the splash to hide');
    assert.ok(Date.now() - started >= SPLASH_LEAVE_MS - 5);
    assert.deepEqual(splashState(), { leaving: true, hidden: true, ariaHidden: 'true', inert: false });

    // The steps after the failed one that draw and wire the page were completed.
    assert.equal(AppState.activeId, 'chat-1');
    assert.match(document.querySelector('#conversation').textContent, /Ciao/);
    assert.equal(document.querySelector('#contextMessageLimit').textContent, '4');
    assert.equal(hasWiredEvents(), true);
    const strict = document.querySelector('#strictBtn');
    strict.click();
    assert.equal(strict.getAttribute('aria-pressed'), 'true');
    assert.equal(document.querySelector('#toast').textContent, 'Modalità Strict attiva');
    assert.deepEqual(unhandled, []);
});

test('a start-up that succeeds shows no message and hands over after 270 ms', async () => {
    await bootPage();
    assert.equal(document.querySelector('#startupError'), null);
    assert.equal(splashState().leaving, true);
    await waitFor(() => !splashState().inert, 'the application to take input');
    assert.deepEqual(splashState(), { leaving: true, hidden: true, ariaHidden: 'true', inert: false });
    assert.deepEqual(consoleErrors, []);
    assert.deepEqual(unhandled, []);
});

test('a failed guide still lets start-up read the stores before the page is drawn', async () => {
    localStorage.setItem('tamsel-chat-conversations-v1', JSON.stringify([
        { id: 'chat-9', title: 'Bilanci', preview: '', updatedAt: 20, messages: [{ role: 'user', text: 'Saldo', timestamp: 5 }] },
    ]));
    const failure = new Error('Manuale non leggibile');
    await bootPage({ ...startupSteps, initGuide: () => { throw failure; } });

    assert.deepEqual(AppState.conversations.map((entry) => entry.id), ['chat-9'], 'the stored history was read');
    assert.equal(AppState.activeId, 'chat-9');
    assert.match(document.querySelector('#conversation').textContent, /Saldo/);
    assert.equal(
        document.querySelector('#startupError').textContent,
        'Avvio incompleto: errore durante la preparazione della guida (Manuale non leggibile). '
            + 'Alcune funzioni potrebbero non rispondere.',
    );
    assert.deepEqual(consoleErrors, [['Avvio non completato:', failure]]);
    await waitFor(() => !splashState().inert, 'the application to take input');
    assert.deepEqual(unhandled, []);
});
