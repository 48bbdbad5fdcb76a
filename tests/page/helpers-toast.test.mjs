import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { showToast } from '../../ui/helpers/toast.js';

let page;
beforeEach((t) => {
    page = installPageWindow({ html: '<div id="toast" class="toast" role="status" aria-live="polite"></div>' });
    t.mock.timers.enable({ apis: ['setTimeout'] });
});
afterEach(async () => { await page.restore(); });

const toast = () => document.querySelector('#toast');

test('a toast shows its text for 2,200 ms', (t) => {
    showToast('Errore di salvataggio locale');
    assert.equal(toast().textContent, 'Errore di salvataggio locale');
    assert.ok(toast().classList.contains('show'));
    t.mock.timers.tick(2199);
    assert.ok(toast().classList.contains('show'));
    t.mock.timers.tick(1);
    assert.equal(toast().classList.contains('show'), false);
});

test('a second toast replaces the first at once and restarts the timer', (t) => {
    showToast('primo');
    t.mock.timers.tick(1000);
    showToast('secondo');
    assert.equal(toast().textContent, 'secondo');
    t.mock.timers.tick(2199);
    assert.ok(toast().classList.contains('show'), 'hidden by the first timer');
    t.mock.timers.tick(1);
    assert.equal(toast().classList.contains('show'), false);
});

test('the message is shown as text, and nothing happens without #toast', (t) => {
    showToast('<b onclick="x()">File</b>');
    assert.equal(toast().children.length, 0);
    assert.equal(toast().textContent, '<b onclick="x()">File</b>');
    showToast(404);
    assert.equal(toast().textContent, '404');
    t.mock.timers.tick(2200);

    toast().remove();
    assert.doesNotThrow(() => showToast('perso'));
});
