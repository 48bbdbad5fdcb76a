// The page's wiring on the real skeleton: Escape order, presses and clicks outside, the busy
// guards, the composer's keys, the tool library, the settings, the feedback link and the model
// switch. One page for the whole file: the wiring attaches its listeners once.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow, MOCK_PAGE_URL } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { installShellChannel } from './support/shell-channel.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import { wireEvents, handleModelSwitch } from '../../ui/wiring.js';
import { setActivationInProgress } from '../../ui/chat/request-state.js';

let page;
const $ = (selector) => document.querySelector(selector);
const toast = () => $('#toast').textContent;

before(() => {
    page = installPageWindow({ html: pageBodyMarkup(), libraries: ['marked', 'DOMPurify'], width: 700 });
    page.window.confirm = () => true;
    $('#chatApp').removeAttribute('inert');
    wireEvents();
    wireEvents();
});
after(async () => {
    await page.restore();
});

beforeEach(() => {
    Object.assign(AppState, createAppState());
    $('#toast').textContent = '';
    $('#chatInspector').classList.remove('is-open');
    $('#chatSidebar').classList.remove('open');
    $('#autocompletePopup').classList.remove('show');
    $('#modelMenu').classList.remove('open');
    $('#composer').value = '';
    for (const dialog of document.querySelectorAll('dialog')) {
        delete dialog.showModal;
        if (dialog.open) dialog.close();
    }
});

function key(target, keyName, init = {}) {
    const event = new page.window.KeyboardEvent('keydown', { key: keyName, bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
}

function pointerDown(target) {
    target.dispatchEvent(new page.window.PointerEvent('pointerdown', { bubbles: true }));
}

function clickAt(target, clientX, clientY) {
    const event = new page.window.MouseEvent('click', { bubbles: true, cancelable: true, clientX, clientY });
    target.dispatchEvent(event);
    return event;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** Runs `body` with the page in the preview runtime, then waits (bounded) for its request to end. */
async function inPreview(body) {
    page.window.happyDOM.setURL(MOCK_PAGE_URL);
    try {
        await body();
        for (let waited = 0; AppState.request.phase !== 'idle'; waited += 10) {
            if (waited > 5000) throw new Error('the request did not end');
            await new Promise((resolve) => setTimeout(resolve, 10));
        }
    } finally {
        page.window.happyDOM.setURL('http://localhost/');
    }
}

test('Escape closes a fallback dialog first, then the right panel, then the drawer', () => {
    $('#inspectorToggle').click();
    $('#menuToggle').click();
    assert.ok($('#chatInspector').classList.contains('is-open'));
    assert.ok($('#chatSidebar').classList.contains('open'));

    // A settings dialog shown without modal support (un-hidden) goes first.
    const settings = $('#settingsModal');
    settings.showModal = undefined;
    settings.hidden = false;
    key(document.body, 'Escape');
    assert.equal(settings.hidden, true);
    assert.ok($('#chatInspector').classList.contains('is-open'), 'the panel stays');

    const knowledge = $('#knowledgeModal');
    knowledge.showModal = undefined;
    knowledge.hidden = false;
    key(document.body, 'Escape');
    assert.equal(knowledge.hidden, true);

    key(document.body, 'Escape');
    assert.equal($('#chatInspector').classList.contains('is-open'), false);
    assert.ok($('#chatSidebar').classList.contains('open'), 'the first Escape closes only the panel');
    key(document.body, 'Escape');
    assert.equal($('#chatSidebar').classList.contains('open'), false);
    key(document.body, 'Enter');
});

test('the Escape that meets an open modal dialog leaves the right panel and the drawer alone', () => {
    for (const id of ['settingsModal', 'knowledgeModal', 'knowledgeFilesModal', 'cmdLibraryModal']) {
        $('#inspectorToggle').click();
        $('#menuToggle').click();
        $(`#${id}`).showModal();
        key(document.body, 'Escape');
        assert.ok($('#chatInspector').classList.contains('is-open'), id);
        assert.ok($('#chatSidebar').classList.contains('open'), id);
        $(`#${id}`).close();
        key(document.body, 'Escape');
        assert.equal($('#chatInspector').classList.contains('is-open'), false, id);
        key(document.body, 'Escape');
    }
});

test('a press outside the right panel and its toggles closes it; inside it does not', () => {
    $('#inspectorToggle').click();
    for (const inside of ['#inspectorToggle', '#guideToggle', '#inspectorCommands']) {
        pointerDown($(inside));
        assert.ok($('#chatInspector').classList.contains('is-open'), inside);
    }
    pointerDown($('#chatScroll'));
    assert.equal($('#chatInspector').classList.contains('is-open'), false);
    assert.equal($('#inspectorToggle').getAttribute('aria-expanded'), 'false');
});

test('clicks outside close the model menu and the suggestions; the drawer toggle keeps the menu open', () => {
    $('#modelTrigger').click();
    assert.ok($('#modelMenu').classList.contains('open'));
    assert.equal($('#modelTrigger').getAttribute('aria-expanded'), 'true');
    $('#menuToggle').click();
    assert.ok($('#modelMenu').classList.contains('open'), 'the drawer toggle click stops at the button');
    assert.ok($('#chatSidebar').classList.contains('open'));

    $('#autocompletePopup').classList.add('show');
    $('#composer').click();
    assert.ok($('#autocompletePopup').classList.contains('show'), 'a click inside the composer keeps the suggestions');
    assert.equal($('#modelMenu').classList.contains('open'), false);
    $('#chatScroll').click();
    assert.equal($('#autocompletePopup').classList.contains('show'), false);

    $('#modelTrigger').click();
    $('#modelTrigger').click();
    assert.equal($('#modelMenu').classList.contains('open'), false);
    assert.equal($('#modelTrigger').getAttribute('aria-expanded'), 'false');
});

test('while a request runs the guarded actions are refused and the send button stops it', async () => {
    const controller = new AbortController();
    AppState.request = { ...AppState.request, phase: 'generating', requestId: 'req-1', controller };
    const refusals = [
        ['#newChat', 'Interrompi la richiesta prima di creare una nuova conversazione'],
        ['#clearAll', 'Interrompi la richiesta prima di svuotare la cronologia'],
        ['#modalClearAll', 'Interrompi la richiesta prima di svuotare la cronologia'],
        ['#chooseKnowledgeFolder', 'Interrompi la richiesta prima di modificare Knowledge'],
        ['#confirmKnowledge', 'Interrompi la richiesta prima di modificare Knowledge'],
    ];
    AppState.conversations = [{ id: 'chat-1', title: 'Uno', preview: '', updatedAt: 1, messages: [] }];
    for (const [selector, message] of refusals) {
        $('#toast').textContent = '';
        $(selector).click();
        await settle();
        assert.equal(toast(), message, selector);
    }
    assert.equal(AppState.conversations.length, 1);

    // Enter in the composer does nothing at all while busy.
    $('#composer').value = 'Una domanda';
    $('#toast').textContent = '';
    const enter = key($('#composer'), 'Enter');
    await settle();
    assert.equal(enter.defaultPrevented, true);
    assert.equal(toast(), '');

    await handleModelSwitch({ id: 'qwen35-4b' });
    assert.equal(toast(), 'Attendi la conclusione della risposta AI');

    // Not guarded: the strict toggle.
    $('#strictBtn').click();
    assert.equal(toast(), 'Modalità Strict attiva');

    $('#send').click();
    assert.equal(AppState.request.phase, 'stopping');
    assert.equal(controller.signal.aborted, true);
    $('#send').click();
    assert.equal(AppState.request.phase, 'stopping', 'a second stop does nothing');

    AppState.request = createAppState().request;
    $('#newChat').click();
    await settle();
    assert.equal(AppState.conversations.length, 2, 'idle again: a new conversation');
    assert.equal(AppState.activeId, AppState.conversations[0].id);
});

test('the composer keys: suggestions first, Enter sends, Shift+Enter and IME composition do not', async () => {
    const composer = $('#composer');
    composer.value = 'Confronta /con';
    AppState.currentAcItems = [{ id: '/confronta' }, { id: '/strict' }, { id: '/source' }];
    AppState.currentAcMatch = { start: 10, end: 14 };
    AppState.activeAcIndex = 0;
    $('#autocompletePopup').classList.add('show');

    const steps = [['ArrowUp', 2], ['ArrowUp', 1], ['ArrowDown', 2], ['ArrowDown', 0]];
    for (const [name, index] of steps) {
        assert.equal(key(composer, name).defaultPrevented, true);
        assert.equal(AppState.activeAcIndex, index, name);
    }
    assert.equal(key(composer, 'Tab').defaultPrevented, true);
    assert.equal(composer.value, 'Confronta /confronta ');
    assert.equal($('#autocompletePopup').classList.contains('show'), false);
    assert.equal(toast(), '', 'accepting a suggestion does not send');

    // Escape that closes the suggestions also runs the page's Escape steps.
    $('#inspectorToggle').click();
    $('#autocompletePopup').classList.add('show');
    AppState.currentAcItems = [{ id: '/strict' }];
    key(composer, 'Escape');
    assert.equal($('#autocompletePopup').classList.contains('show'), false);
    assert.equal($('#chatInspector').classList.contains('is-open'), false);

    const composing = key(composer, 'Enter', { isComposing: true, keyCode: 229 });
    await settle();
    assert.equal(composing.defaultPrevented, false);
    assert.equal(toast(), '');
    assert.equal(key(composer, 'Enter', { shiftKey: true }).defaultPrevented, false);
    await inPreview(async () => {
        composer.value = 'Una domanda';
        assert.equal(key(composer, 'Enter').defaultPrevented, true);
        await settle();
        assert.equal(AppState.request.phase, 'generating', 'Enter sent the question');
    });
    assert.deepEqual(AppState.conversations[0].messages.map((message) => message.role), ['user', 'assistant']);
    assert.equal(AppState.conversations[0].messages[0].text, 'Una domanda');
});

test('the tool library closes on a click outside its box, not on a keyboard activation inside', () => {
    const library = $('#cmdLibraryModal');
    $('#openLibraryBtn').click();
    assert.equal(library.open, true);
    library.getBoundingClientRect = () => ({ left: 100, top: 100, right: 500, bottom: 400, width: 400, height: 300 });
    const inner = document.createElement('button');
    $('#libraryContent').append(inner);

    // A keyboard activation reports the point 0,0 and its target is the control inside.
    clickAt(inner, 0, 0);
    assert.equal(library.open, true);
    clickAt(library, 300, 200);
    assert.equal(library.open, true, 'a click on the dialog inside its box');
    clickAt(library, 300, 450);
    assert.equal(library.open, false);
    inner.remove();

    $('#openLibraryBtn').click();
    $('#closeLibraryBtn').click();
    assert.equal(library.open, false);
});

test('the settings dialog: backdrop, focus back, theme options and the import input', async () => {
    const settings = $('#settingsModal');
    $('#settingsBtn').click();
    assert.equal(settings.open, true);
    clickAt(settings.querySelector('.modal'), 10, 10);
    assert.equal(settings.open, true, 'a click inside the box');
    clickAt(settings, 1, 1);
    assert.equal(settings.open, false);
    assert.equal(document.activeElement, $('#settingsBtn'));

    $('#settingsBtn').click();
    for (const [preference, message] of [['dark', 'Tema scuro'], ['dark', 'Tema scuro'], ['light', 'Tema chiaro'], ['system', 'Tema di sistema']]) {
        $(`.theme-option[data-theme="${preference}"]`).click();
        assert.equal(document.documentElement.getAttribute('data-theme-preference'), preference);
        assert.equal(toast(), message);
    }
    assert.equal(settings.open, true, 'the dialog stays open');
    $('#modalExportChat').click();
    assert.equal(toast(), 'Nessuna conversazione da esportare');
    assert.equal(settings.open, false);

    // Choosing the same file twice imports it twice.
    const input = $('#importFile');
    const file = { text: async () => JSON.stringify({ conversation: { id: 'chat-x', title: 'Importata', updatedAt: 7, messages: [] } }) };
    for (let round = 0; round < 2; round += 1) {
        Object.defineProperty(input, 'files', { configurable: true, value: [file] });
        input.dispatchEvent(new page.window.Event('change'));
        assert.equal(input.value, '');
        await settle();
    }
    assert.deepEqual(AppState.conversations.map((entry) => entry.title), ['Importata', 'Importata']);
    assert.notEqual(AppState.conversations[0].id, AppState.conversations[1].id);
});

test('the feedback link opens through the core in the desktop application and reports a failure', async () => {
    const link = $('#feedbackLink');
    const inBrowser = clickAt(link, 5, 5);
    assert.equal(inBrowser.defaultPrevented, false, 'a plain browser follows the link');

    const shell = installShellChannel(page.window, {
        commands: { open_feedback_page: () => { throw 'Operation not supported'; } },
    });
    const warnings = [];
    const originalWarn = console.warn;
    console.warn = (...args) => warnings.push(args);
    try {
        const inApp = clickAt(link, 5, 5);
        assert.equal(inApp.defaultPrevented, true);
        for (let i = 0; i < 20 && toast() === ''; i += 1) await settle();
    } finally {
        console.warn = originalWarn;
        shell.remove();
    }
    assert.equal(toast(), 'Impossibile aprire il feedback. Visita tamsel.app/feedback');
    assert.deepEqual(warnings, [['Apertura feedback non riuscita:', 'Operation not supported']]);
    assert.deepEqual(shell.calls, [{ command: 'open_feedback_page', args: {} }]);
});

test('the model switch: same model, missing entry, model not installed, activation refused', async () => {
    const quick = [
        { id: 'qwen3-4b-instruct-2507', name: 'Qwen3 4B Instruct 2507', filePresent: true },
        { id: 'qwen35-9b', name: 'Qwen3.5 9B', filePresent: false },
    ];
    const shell = installShellChannel(page.window, {
        commands: { get_managed_models_quick: () => quick, get_managed_runtime_status: () => ({ status: 'starting' }) },
    });
    try {
        AppState.runtime = { mode: 'llama', status: 'ready', endpoint: 'http://127.0.0.1:8080', model: null };
        AppState.activeModel = { id: 'served.gguf', managedId: null, name: 'served', available: true };
        $('#modelMenu').classList.add('open');
        await handleModelSwitch({ id: 'served.gguf' });
        assert.equal($('#modelMenu').classList.contains('open'), false, 'the user-run model again closes the menu');
        assert.deepEqual(shell.calls, []);

        await handleModelSwitch({ id: 'modello-ignoto' });
        assert.equal(toast(), 'Cambio modello non riuscito: Modello non disponibile nel catalogo');

        await handleModelSwitch({ id: 'qwen35-9b' });
        assert.equal(toast(), 'Installa Qwen3.5 9B prima di utilizzarlo');
        assert.ok($('#modelMenu').classList.contains('open'), '#addModel opened the model manager panel');
        assert.equal($('.model-install-panel').hidden, false);

        await handleModelSwitch({ id: 'qwen3-4b-instruct-2507' });
        assert.equal(toast(), 'Cambio modello non riuscito: Motore già in fase di avvio');

        setActivationInProgress(true);
        await handleModelSwitch({ id: 'qwen3-4b-instruct-2507' });
        assert.equal(toast(), 'Cambio modello già in corso');
    } finally {
        setActivationInProgress(false);
        shell.remove();
    }
});

test('window events: an analysis plan goes to the send flow; widening past 768 px closes the drawer', async () => {
    page.window.dispatchEvent(new page.window.CustomEvent('inspector-analysis-request', { detail: {} }));
    await settle();
    assert.equal(toast(), '');
    await inPreview(async () => {
        page.window.dispatchEvent(new page.window.CustomEvent('inspector-analysis-request', { detail: { plan: { title: 'Sezioni' } } }));
        await settle();
    });
    assert.equal(AppState.conversations[0].messages[0].text, 'Analizza la selezione di «Sezioni» (non il file originale).');

    $('#menuToggle').click();
    assert.ok($('#chatSidebar').classList.contains('open'));
    page.window.happyDOM.setViewport({ width: 760, height: 768 });
    page.window.dispatchEvent(new page.window.Event('resize'));
    assert.ok($('#chatSidebar').classList.contains('open'), 'still narrow');
    page.window.happyDOM.setViewport({ width: 769, height: 768 });
    page.window.dispatchEvent(new page.window.Event('resize'));
    assert.equal($('#chatSidebar').classList.contains('open'), false);
    assert.equal($('#sidebarBackdrop').hidden, true);
    page.window.happyDOM.setViewport({ width: 700, height: 768 });
});

test('the strict and provenance toggles flip their state, class and aria-pressed', () => {
    const cases = [
        ['#strictBtn', 'strictMode', 'Modalità Strict attiva', 'Modalità Strict disattivata'],
        ['#sourceBtn', 'sourceMode', 'Provenienza richiesta', 'Provenienza opzionale'],
    ];
    for (const [selector, field, onText, offText] of cases) {
        const button = $(selector);
        for (const [expected, message] of [[true, onText], [false, offText]]) {
            button.click();
            assert.equal(AppState[field], expected);
            assert.equal(button.classList.contains('enabled'), expected);
            assert.equal(button.getAttribute('aria-pressed'), String(expected));
            assert.equal(toast(), message);
        }
    }
});
