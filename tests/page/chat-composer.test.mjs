// Composer assistance: suggestions for the word before the caret, accepting one in the middle of
// the text, inserting triggers and tools, the quick tools and the tool library's favourites.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import { PreferenceStore } from '../../ui/stores/index.js';
import {
    updateAutocomplete, acceptAutocomplete, insertTrigger, insertTool, renderQuickTools,
} from '../../ui/chat/composer-assist.js';
import { openToolLibrary } from '../../ui/chat/tool-library.js';

let page;
const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

before(() => {
    page = installPageWindow({ html: pageBodyMarkup() });
    $('#chatApp').removeAttribute('inert');
});
after(async () => {
    await page.restore();
});
beforeEach(() => {
    Object.assign(AppState, createAppState());
    localStorage.clear();
    AppState.knowledge = [{ id: 'k-1', name: 'Archivio Clienti', status: 'ready', files: 2, active: true, sourceToken: '@Clienti' }];
    $('#composer').value = '';
});

function type(text, caret = text.length) {
    const composer = $('#composer');
    composer.value = text;
    composer.setSelectionRange(caret, caret);
    updateAutocomplete();
}

const shown = () => $$('#autocompletePopup .ac-item .ac-id').map((id) => id.textContent);

test('suggestions: the trigger word before the caret, filtered by what follows the trigger, case ignored', () => {
    const cases = [
        ['@', ['@Archivio_Locale', '@Clienti']],
        ['Cerca @arch', ['@Archivio_Locale']],
        ['Cerca @ARCH', ['@Archivio_Locale']],
        ['/', ['/strict', '/source', '/confronta', '/verifica']],
        ['/s', ['/strict', '/source']],
        ['#', ['#tabella', '#json']],
        ['parola@', []],
        ['@nessuno', []],
        ['@arch fine', []],
    ];
    for (const [text, ids] of cases) {
        type(text);
        assert.deepEqual(shown(), ids, text);
        assert.equal($('#autocompletePopup').classList.contains('show'), ids.length > 0, text);
    }
    type('Cerca @arch');
    const [option] = $$('#autocompletePopup .ac-item');
    assert.deepEqual([option.id, option.getAttribute('role'), option.getAttribute('aria-selected')], ['ac-option-0', 'option', 'true']);
    assert.ok(option.classList.contains('selected'));
    assert.equal($('.ac-id', option).className, 'ac-id src');
    assert.equal($('#composer').getAttribute('aria-expanded'), 'true');
    assert.equal($('#composer').getAttribute('aria-activedescendant'), 'ac-option-0');
    assert.deepEqual(AppState.currentAcMatch, { triggerWord: '@arch', start: 6, end: 11 });

    type('@');
    $$('#autocompletePopup .ac-item')[1].dispatchEvent(new page.window.MouseEvent('mouseenter'));
    assert.equal(AppState.activeAcIndex, 1);
    assert.equal($('#composer').getAttribute('aria-activedescendant'), 'ac-option-1');
    $$('#autocompletePopup .ac-item')[1].click();
    assert.equal($('#composer').value, '@Clienti ');
    assert.equal($('#autocompletePopup').classList.contains('show'), false);
    assert.equal($('#composer').hasAttribute('aria-activedescendant'), false);
    assert.deepEqual([AppState.currentAcItems, AppState.currentAcMatch, AppState.activeAcIndex], [[], null, -1]);
    assert.equal($('#selectedSourcesNote').textContent, 'Fonti selezionate (1): @Clienti');
    assert.equal($('#selectedSourcesNote').hidden, false);
});

test('accepting a suggestion in the middle of the text replaces only the typed word', () => {
    type('Confronta /con e poi altro', 14);
    acceptAutocomplete('/confronta');
    const composer = $('#composer');
    assert.equal(composer.value, 'Confronta /confronta  e poi altro');
    assert.equal(composer.selectionStart, 21);
    assert.equal(document.activeElement, composer);
});

test('inserting a trigger or a tool adds a blank only when needed', () => {
    const composer = $('#composer');
    for (const start of ['Ciao', 'Ciao ']) {
        composer.value = start;
        insertTrigger('/');
        assert.equal(composer.value, `${start.trim()} /`);
        assert.equal(shown().length, 4, 'the command list opens');
    }
    composer.value = '';
    insertTool('@Archivio_Locale');
    assert.equal(composer.value, '@Archivio_Locale ');
    insertTool('#json');
    assert.equal(composer.value, '@Archivio_Locale #json ');
    assert.equal(composer.selectionStart, composer.value.length);
    assert.equal($('#autocompletePopup').classList.contains('show'), false);
});

test('the library: sections in order, the archive always listed, stars that persist and redraw the quick tools', async () => {
    AppState.knowledge = [];
    AppState.favoriteToolIds = await PreferenceStore.getFavorites();
    renderQuickTools();
    assert.deepEqual($$('#quickTools .tool').map((button) => button.textContent), ['＋ /confronta', '＋ @Archivio_Locale', '＋ #tabella']);

    openToolLibrary();
    const sections = $$('#libraryContent .lib-category');
    assert.deepEqual(sections.map((section) => $('.lib-category-title', section).textContent),
        ['@ Fonti e Contesto', '/ Comandi Operativi', '# Formattazione']);
    const archive = $('.lib-item', sections[0]);
    assert.equal(archive.getAttribute('aria-label'), 'Inserisci @Archivio_Locale');
    assert.equal($('.lib-item-desc', archive).textContent, "Archivio disponibile dopo l'indicizzazione di almeno una fonte");

    const star = (id) => $$('#libraryContent .lib-item').find((item) => $('.lib-item-id', item).textContent === id).querySelector('.fav-btn');
    assert.equal(star('#json').getAttribute('aria-label'), 'Aggiungi #json ai preferiti');
    star('#json').click();
    assert.equal(star('#json').getAttribute('aria-pressed'), 'true');
    assert.equal(star('#json').getAttribute('aria-label'), 'Rimuovi #json dai preferiti');
    assert.equal($('#composer').value, '', 'a star inserts nothing');
    assert.deepEqual($$('#quickTools .tool').map((button) => button.textContent).at(-1), '＋ #json');
    assert.deepEqual([...(await PreferenceStore.getFavorites())], ['@Archivio_Locale', '/confronta', '#tabella', '#json']);

    star('/confronta').click();
    assert.deepEqual([...(await PreferenceStore.getFavorites())], ['@Archivio_Locale', '#tabella', '#json']);

    const entry = $$('#libraryContent .lib-item').find((item) => $('.lib-item-id', item).textContent === '/verifica');
    entry.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    assert.equal($('#composer').value, '/verifica ');
    assert.equal($('#cmdLibraryModal').open, false, 'inserting closes the library');
});
