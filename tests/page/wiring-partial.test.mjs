// When the model menu's elements are missing, the model manager set-up throws and the wiring
// ends there: the handlers attached before it stay, the later ones are never attached.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { wireEvents, hasWiredEvents } from '../../ui/wiring.js';
import { AppState } from '../../ui/state.js';

const page = installPageWindow({ html: pageBodyMarkup() });
after(() => page.restore());
const $ = (selector) => document.querySelector(selector);

test('the wiring stops at the model manager panel and keeps what it attached before', () => {
    $('#addModel').remove();
    assert.throws(() => wireEvents(), { message: 'Elementi Model Manager non trovati' });
    assert.equal(hasWiredEvents(), true);

    $('#strictBtn').click();
    assert.equal(AppState.strictMode, true);
    $('#modelTrigger').click();
    assert.ok($('#modelMenu').classList.contains('open'));
    $('#inspectorToggle').click();
    assert.ok($('#chatInspector').classList.contains('is-open'));

    // Attached after the panel, so never: the theme button, the settings, Escape.
    $('#themeBtn').click();
    assert.equal(document.documentElement.hasAttribute('data-theme-preference'), false);
    $('#settingsBtn').click();
    assert.equal($('#settingsModal').open, false);
    document.body.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    assert.ok($('#chatInspector').classList.contains('is-open'));
});
