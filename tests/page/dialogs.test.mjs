// showDialog / hideDialog with and without modal support, the settings dialog's operations and
// the narrow-window drawer.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import {
    showDialog, hideDialog, openSettingsDialog, closeSettingsDialog, supportsModalDialog, isDialogShown,
} from '../../ui/dialogs.js';
import { openSidebarDrawer, closeSidebarDrawer, toggleSidebarDrawer } from '../../ui/drawer.js';

const MARKUP = `
  <aside id="chatSidebar"></aside>
  <button id="sidebarBackdrop" hidden></button>
  <button id="menuToggle" aria-expanded="false">☰</button>
  <dialog id="settingsModal"><div class="modal"><p>Preferenze locali.</p>
    <button class="theme-option" data-theme="light">Chiaro</button>
    <button id="closeSettings">Chiudi</button></div></dialog>
  <dialog id="knowledgeModal"><label>Nome <input id="folderName"></label><button id="cancelKnowledge">Annulla</button></dialog>
  <dialog id="emptyModal"><p>Nulla da focalizzare</p></dialog>
  <div id="fallbackModal" hidden><select id="scope"><option>a</option></select><button>Ok</button></div>`;

let page;
afterEach(async () => {
    await page?.restore();
    page = null;
});

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

test('a dialog opens modally and focuses the target or its first control on the next frame', async () => {
    page = installPageWindow({ html: MARKUP });
    const knowledge = document.querySelector('#knowledgeModal');
    assert.equal(supportsModalDialog(knowledge), true);
    showDialog(knowledge);
    assert.equal(knowledge.open, true);
    assert.notEqual(document.activeElement?.id, 'folderName', 'focus moves only on the next frame');
    await nextFrame();
    assert.equal(document.activeElement.id, 'folderName', 'the first control is an input');

    // Already open: nothing opens twice, the focus moves again.
    let opened = 0;
    knowledge.showModal = () => { opened += 1; };
    document.querySelector('#cancelKnowledge').focus();
    showDialog(knowledge, document.querySelector('#folderName'));
    await nextFrame();
    assert.equal(opened, 0);
    assert.equal(document.activeElement.id, 'folderName');

    hideDialog(knowledge);
    assert.equal(knowledge.open, false);
    hideDialog(knowledge);
    assert.equal(knowledge.open, false, 'closing a closed dialog does nothing');

    const empty = document.querySelector('#emptyModal');
    document.querySelector('#cancelKnowledge').focus();
    showDialog(empty);
    await nextFrame();
    assert.equal(document.activeElement.id, 'cancelKnowledge', 'no control: focus stays');
    hideDialog(empty);
});

test('without modal support a dialog is shown and hidden through its hidden attribute', async () => {
    page = installPageWindow({ html: MARKUP });
    const fallback = document.querySelector('#fallbackModal');
    assert.equal(supportsModalDialog(fallback), false);
    showDialog(fallback);
    assert.equal(fallback.hidden, false);
    assert.equal(isDialogShown(fallback), true);
    await nextFrame();
    assert.equal(document.activeElement.id, 'scope');
    hideDialog(fallback);
    assert.equal(fallback.hidden, true);
    assert.equal(isDialogShown(fallback), false);
    assert.doesNotThrow(() => {
        showDialog(null);
        hideDialog(undefined);
    });
});

test('the settings dialog opens on "Chiudi" and closes; nothing happens when it is missing', async () => {
    page = installPageWindow({ html: MARKUP });
    const settings = document.querySelector('#settingsModal');
    openSettingsDialog();
    assert.equal(settings.open, true);
    await nextFrame();
    assert.equal(document.activeElement.id, 'closeSettings');
    closeSettingsDialog();
    assert.equal(settings.open, false);

    settings.remove();
    assert.doesNotThrow(() => {
        openSettingsDialog();
        closeSettingsDialog();
    });
});

function drawerState() {
    return {
        open: document.querySelector('#chatSidebar').classList.contains('open'),
        backdropHidden: document.querySelector('#sidebarBackdrop').hidden,
        expanded: document.querySelector('#menuToggle').getAttribute('aria-expanded'),
    };
}

const CLOSED = { open: false, backdropHidden: true, expanded: 'false' };
const OPEN = { open: true, backdropHidden: false, expanded: 'true' };

test('the drawer opens only at 768 pixels or less, and closes at any width', async (t) => {
    for (const [width, opens] of [[768, true], [600, true], [769, false], [1280, false]]) {
        await t.test(`${width} px`, async () => {
            page = installPageWindow({ html: MARKUP, width });
            openSidebarDrawer();
            assert.deepEqual(drawerState(), opens ? OPEN : CLOSED);
            toggleSidebarDrawer();
            assert.deepEqual(drawerState(), CLOSED);
            toggleSidebarDrawer();
            assert.deepEqual(drawerState(), opens ? OPEN : CLOSED);
            closeSidebarDrawer();
            closeSidebarDrawer();
            assert.deepEqual(drawerState(), CLOSED);
            await page.restore();
            page = null;
        });
    }
});

test('the drawer operations skip missing elements', () => {
    page = installPageWindow({ html: '<aside id="chatSidebar"></aside>', width: 500 });
    openSidebarDrawer();
    assert.equal(document.querySelector('#chatSidebar').classList.contains('open'), true);
    toggleSidebarDrawer();
    assert.equal(document.querySelector('#chatSidebar').classList.contains('open'), false);
});
