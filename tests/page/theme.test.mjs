// ThemeController: the stored preference, the effective theme on the root element, the
// header button's cycle, the settings' marks and the system's colour scheme.

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import {
    initTheme, applyTheme, cycleTheme, renderThemeControls, systemTheme, themeToast,
} from '../../ui/theme.js';

const THEME_KEY = 'tamsel-chat-theme';
const MARKUP = `
  <button id="themeBtn">◐</button>
  <dialog id="settingsModal"><div class="theme-options">
    <button class="theme-option" data-theme="light">Chiaro</button>
    <button class="theme-option" data-theme="dark">Scuro</button>
    <button class="theme-option" data-theme="system">Sistema</button>
  </div></dialog>
  <div id="toast"></div>`;

/** The system's colour scheme, switchable by the test; one for the whole file, like the OS. */
const systemScheme = Object.assign(new EventTarget(), { media: '(prefers-color-scheme: dark)', matches: false });
function setSystemDark(dark) {
    systemScheme.matches = dark;
    systemScheme.dispatchEvent(new Event('change'));
}

const unhandled = [];
process.on('unhandledRejection', (reason) => unhandled.push(reason));

let page;
beforeEach(() => {
    page = installPageWindow({ html: MARKUP });
    page.window.matchMedia = (query) => {
        assert.equal(query, '(prefers-color-scheme: dark)');
        return systemScheme;
    };
    systemScheme.matches = false;
    unhandled.length = 0;
});
afterEach(async () => {
    await page.restore();
});

function shown() {
    const root = document.documentElement;
    return {
        theme: root.getAttribute('data-theme'),
        preference: root.getAttribute('data-theme-preference'),
        symbol: document.querySelector('#themeBtn').textContent,
        pressed: [...document.querySelectorAll('.theme-option')]
            .filter((option) => option.getAttribute('aria-pressed') === 'true' && option.classList.contains('active'))
            .map((option) => option.dataset.theme),
    };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

test('a first start applies and stores "system", following the system scheme', async () => {
    systemScheme.matches = true;
    await initTheme();
    assert.deepEqual(shown(), { theme: 'dark', preference: 'system', symbol: '◐', pressed: ['system'] });
    await settled();
    assert.equal(localStorage.getItem(THEME_KEY), 'system');
    for (const option of document.querySelectorAll('.theme-option:not([data-theme="system"])')) {
        assert.equal(option.getAttribute('aria-pressed'), 'false');
    }
});

test('the header button cycles system, light, dark and back, each with its toast', async () => {
    await initTheme();
    const steps = [
        ['light', '☀', 'Tema chiaro'],
        ['dark', '☾', 'Tema scuro'],
        ['system', '◐', 'Tema di sistema'],
    ];
    for (const [preference, symbol, toast] of steps) {
        assert.equal(await cycleTheme(), preference);
        assert.equal(shown().preference, preference);
        assert.equal(shown().symbol, symbol);
        assert.deepEqual(shown().pressed, [preference]);
        assert.equal(document.querySelector('#toast').textContent, toast);
        await settled();
        assert.equal(localStorage.getItem(THEME_KEY), preference);
    }
});

test('an unrecognised stored value reads as "system" and is replaced at start-up', async () => {
    // Texts that name members every object has are unknown values too.
    for (const stored of ['seppia', 'toString', 'constructor', '__proto__']) {
        localStorage.setItem(THEME_KEY, stored);
        assert.equal(await cycleTheme(), 'system', `cycling from "${stored}" leads to "system"`);
        assert.equal(document.querySelector('#toast').textContent, 'Tema di sistema');
    }

    localStorage.setItem(THEME_KEY, 'seppia');
    await initTheme();
    await settled();
    assert.equal(localStorage.getItem(THEME_KEY), 'system');
    assert.equal(shown().preference, 'system');
    renderThemeControls('seppia');
    assert.equal(shown().symbol, '◐');
});

test('the system scheme changes the page only under "system"', async () => {
    await initTheme();
    assert.equal(shown().theme, 'light');
    setSystemDark(true);
    await settled();
    assert.equal(shown().theme, 'dark');

    applyTheme('light');
    await settled();
    setSystemDark(false);
    setSystemDark(true);
    await settled();
    assert.deepEqual(shown(), { theme: 'light', preference: 'light', symbol: '☀', pressed: ['light'] });
    assert.equal(systemTheme(), 'dark');
});

test('choosing "dark" again applies it again; toasts follow the table', () => {
    applyTheme('dark');
    applyTheme('dark');
    assert.equal(shown().theme, 'dark');
    assert.deepEqual(
        ['system', 'light', 'dark', 'seppia', undefined].map(themeToast),
        ['Tema di sistema', 'Tema chiaro', 'Tema scuro', 'Tema scuro', 'Tema scuro'],
    );
});

test('a storage that refuses reads and writes breaks neither start-up nor the button', async () => {
    const refusing = {
        getItem() { throw new Error('Accesso allo storage negato'); },
        setItem() { throw new Error('Quota superata'); },
        removeItem() {},
    };
    Object.defineProperty(globalThis, 'localStorage', { configurable: true, writable: true, value: refusing });
    const warnings = [];
    const originalWarn = console.warn;
    console.warn = (...args) => warnings.push(args[0]);
    try {
        systemScheme.matches = true;
        await initTheme();
        assert.deepEqual(shown(), { theme: 'dark', preference: 'system', symbol: '◐', pressed: ['system'] });
        // The cycle goes on from the preference on show when the stored one cannot be read.
        assert.equal(await cycleTheme(), 'light');
        assert.equal(await cycleTheme(), 'dark');
        setSystemDark(false);
        await settled();
        assert.equal(shown().theme, 'dark');
    } finally {
        console.warn = originalWarn;
    }
    assert.deepEqual(unhandled, []);
    assert.ok(warnings.includes('Lettura del tema non riuscita:'));
    assert.ok(warnings.includes('Salvataggio del tema non riuscito:'));
});
