// When one control's set-up fails (here the model manager panel, whose elements are missing),
// the wiring reports that failure and every other control is still wired.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { wireEvents, hasWiredEvents } from '../../ui/wiring.js';
import { AppState } from '../../ui/state.js';

const page = installPageWindow({ html: pageBodyMarkup() });
after(() => page.restore());
const $ = (selector) => document.querySelector(selector);

test('a failed set-up is reported and the controls before and after it are wired', async () => {
    $('#addModel').remove();
    const errors = [];
    const originalError = console.error;
    console.error = (...args) => errors.push(args);
    try {
        assert.throws(() => wireEvents(), { message: 'Elementi Model Manager non trovati' });
    } finally {
        console.error = originalError;
    }
    assert.equal(hasWiredEvents(), true);
    assert.equal(errors.length, 1, 'the one failure is written to the console');

    // Before the failed step.
    $('#strictBtn').click();
    assert.equal(AppState.strictMode, true);
    $('#modelTrigger').click();
    assert.ok($('#modelMenu').classList.contains('open'));
    $('#inspectorToggle').click();
    assert.ok($('#chatInspector').classList.contains('is-open'));

    // After it: the theme, the settings and its dialogs, outside clicks and Escape.
    $('#themeBtn').click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.ok(document.documentElement.hasAttribute('data-theme-preference'));
    $('#settingsBtn').click();
    assert.equal($('#settingsModal').open, true);
    $('#closeSettings').click();
    assert.equal($('#settingsModal').open, false);
    $('#conversation').click();
    assert.equal($('#modelMenu').classList.contains('open'), false);
    document.body.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    assert.equal($('#chatInspector').classList.contains('is-open'), false);
});
