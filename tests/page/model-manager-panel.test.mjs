// The model manager panel on the real skeleton, talking to a stand-in core through the shell's
// channel: opening, the rows and their states, install with progress and cancel, start, and
// answers that arrive out of order. Also the model advice it shows.

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { installShellChannel } from './support/shell-channel.mjs';
import { ModelManagerPanel, formatMiB } from '../../ui/models/model-manager-panel.js';
import { MODEL_ADVICE, modelAdviceFor } from '../../ui/models/model-advice.js';
import { until } from './support/until.mjs';

const $ = (selector) => document.querySelector(selector);
const status = () => $('.model-install-status').textContent;
const progress = () => $('.model-install-progress');
const cancelButton = () => $('.model-cancel-button');

function deferred() {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}


const CATALOGUE = [
    ['qwen3-4b-instruct-2507', 'Qwen3 4B Instruct 2507'],
    ['qwen35-4b', 'Qwen3.5 4B'],
    ['qwen35-9b', 'Qwen3.5 9B'],
];

function managed(states = {}) {
    return CATALOGUE.map(([id, name]) => {
        const state = states[id] ?? 'absent';
        return {
            id,
            name,
            fileName: `${id}.gguf`,
            downloadUrl: `https://huggingface.co/x/${id}`,
            expectedSha256: 'a'.repeat(64),
            filePresent: state !== 'absent',
            installed: state === 'installed',
            bytesOnDisk: state === 'absent' ? null : 1000,
        };
    });
}

const STOPPED = { status: 'stopped', endpoint: 'http://127.0.0.1:18080', pid: null, expectedAlias: null,
    verifiedModelId: null, verifiedModelName: null };

let page;
let shell;
let core;
let activations;
let requestActive;

/** A stand-in core whose answers the test sets, or holds back with a deferred. */
function installCore() {
    core = {
        models: managed(),
        snapshot: STOPPED,
        modelsAnswer: null,     // a deferred to hold the next get_managed_models
        install: null,          // the deferred of the running install
        cancelError: null,
    };
    shell = installShellChannel(page.window, {
        commands: {
            get_managed_models: () => {
                const held = core.modelsAnswer;
                core.modelsAnswer = null;
                return held ? held.promise : structuredClone(core.models);
            },
            get_managed_runtime_status: () => core.snapshot,
            install_managed_model: () => {
                core.install = deferred();
                return core.install.promise;
            },
            cancel_managed_model: () => {
                if (core.cancelError) throw core.cancelError;
                return true;
            },
        },
    });
}

function setUpPanel({ activate } = {}) {
    activations = [];
    requestActive = false;
    ModelManagerPanel({
        activateManagedRuntime: async (id) => {
            activations.push(id);
            if (activate) return activate(id);
            return undefined;
        },
        isRequestActive: () => requestActive,
    });
}

const commandNames = () => shell.commandNames();
const rows = () => [...document.querySelectorAll('.model-install-entry')].map((row) => ({
    name: row.querySelector('strong').textContent,
    state: row.querySelector('.model-install-description > small').textContent,
    button: row.querySelector('.model-install-button').textContent,
    disabled: row.querySelector('.model-install-button').disabled,
}));
const rowButton = (index) => document.querySelectorAll('.model-install-button')[index];

async function openPanel() {
    $('#manageModels').click();
    await until(() => status() !== 'Verifica installazioni...', 'the opening');
}

function emit(payload) {
    shell.emit('model-download-progress', payload);
}

beforeEach(() => {
    page = installPageWindow({ html: pageBodyMarkup() });
});
afterEach(async () => {
    shell?.remove();
    shell = null;
    await page.restore();
});

test('set-up needs the menu elements and builds the hidden panel before #addModel, fetching nothing', () => {
    installCore();
    $('#manageModels').remove();
    assert.throws(() => setUpPanel(), { message: 'Elementi Model Manager non trovati' });
    assert.equal($('.model-install-panel'), null);

    page.restore();
    page = installPageWindow({ html: pageBodyMarkup() });
    installCore();
    setUpPanel();
    const panel = $('.model-install-panel');
    assert.equal(panel.tagName, 'SECTION');
    assert.equal(panel.hidden, true);
    assert.equal(panel.nextElementSibling, $('#addModel'));
    assert.deepEqual([...panel.children].map((child) => `${child.tagName}.${child.className}`), [
        'STRONG.', 'SMALL.', 'DIV.model-install-list', 'P.model-install-status', 'PROGRESS.model-install-progress',
        'DIV.model-install-controls',
    ]);
    assert.equal(panel.children[0].textContent, 'Modelli locali');
    assert.equal(panel.children[1].textContent, 'Un solo modello in esecuzione alla volta · GGUF verificati');
    assert.equal(status(), 'Verifica installazioni...');
    assert.equal($('.model-install-status').getAttribute('aria-live'), 'polite');
    assert.equal(progress().max, 100);
    assert.equal(progress().getAttribute('aria-label'), 'Avanzamento download o avvio del modello');
    assert.equal(progress().hidden, true);
    assert.equal(cancelButton().textContent, 'Annulla download');
    assert.equal(cancelButton().hidden, true);
    assert.deepEqual(commandNames(), []);
});

test('outside the desktop application the panel says so, lists nothing and calls no command', () => {
    setUpPanel();
    let reachedDocument = false;
    document.addEventListener('click', () => { reachedDocument = true; });
    $('#addModel').click();
    assert.equal(reachedDocument, false, 'the click stays in the menu');
    assert.equal($('.model-install-panel').hidden, false);
    assert.ok($('#modelMenu').classList.contains('open'));
    assert.equal($('#modelTrigger').getAttribute('aria-expanded'), 'true');
    assert.equal(status(), "Installazione disponibile soltanto nell'app desktop.");
    assert.equal($('.model-install-list').children.length, 0);
});

test('each row shows its state, its advice and the fitting action', async () => {
    installCore();
    localStorage.setItem('tamsel-chat-selected-model-v1', 'qwen35-4b');
    core.models = managed({ 'qwen3-4b-instruct-2507': 'corrupt', 'qwen35-4b': 'installed' });
    setUpPanel();
    await openPanel();
    assert.equal(status(), 'Seleziona un modello da installare o avviare.');
    assert.equal(progress().hidden, true);
    assert.deepEqual(rows(), [
        { name: 'Qwen3 4B Instruct 2507', state: 'Checksum errato · reinstalla', button: 'Reinstalla', disabled: false },
        { name: 'Qwen3.5 4B', state: 'Installato e verificato · Ultimo utilizzato', button: 'Avvia', disabled: false },
        { name: 'Qwen3.5 9B', state: 'Non installato', button: 'Installa', disabled: false },
    ]);
    const entry = $('.model-install-entry');
    assert.equal(entry.getAttribute('style'),
        'display:flex;gap:10px;justify-content:space-between;align-items:center;flex-wrap:wrap;padding:10px 0;border-bottom:1px solid var(--line);');
    assert.equal(entry.querySelector('.model-install-usecase').textContent,
        'Leggero · attività quotidiane · Studio, bozze, riscrittura e riassunti brevi.');
    assert.equal(entry.querySelector('.model-install-caution').textContent,
        'Per lavori lunghi o tecnici, controlla risposte e fonti.');

    // The running model: "In esecuzione", with "Attivo" disabled; also the last used one.
    core.snapshot = { ...STOPPED, status: 'process_started', pid: 42, verifiedModelId: 'qwen35-4b' };
    await openPanel();
    await until(() => rows()[1].state.startsWith('In esecuzione'), 'the redraw');
    assert.deepEqual(rows()[1], { name: 'Qwen3.5 4B', state: 'In esecuzione · Ultimo utilizzato', button: 'Attivo', disabled: true });
    // A model the page has no advice for shows none.
    core.models = [{ ...managed()[0], id: 'altro', name: 'Altro' }];
    await openPanel();
    await until(() => rows().length === 1, 'the redraw');
    assert.equal($('.model-install-usecase'), null);
});

test('a failed status list is reported on opening', async () => {
    installCore();
    core.modelsAnswer = deferred();
    setUpPanel();
    $('#addModel').click();
    assert.equal(status(), 'Verifica installazioni...');
    assert.equal(progress().hidden, false);
    assert.equal(progress().hasAttribute('value'), false, 'indeterminate while the files are hashed');
    core.modelsAnswer.reject('Impossibile leggere il modello locale: Permission denied');
    await until(() => status() !== 'Verifica installazioni...');
    assert.equal(status(), 'Impossibile verificare i modelli: Impossibile leggere il modello locale: Permission denied');
    assert.equal(progress().hidden, true);
});

test('an install shows its progress, verifies the result and starts the model', async () => {
    installCore();
    setUpPanel();
    await openPanel();
    rowButton(1).click();
    await until(() => shell.listenerCount('model-download-progress') === 1 && core.install, 'the install');
    assert.equal(status(), 'Preparazione download...');
    assert.equal(cancelButton().hidden, false);
    assert.ok(rows().every((row) => row.disabled), 'every row button waits');
    // The subscription stood before the install was asked for.
    assert.deepEqual(commandNames().slice(-1), ['install_managed_model']);

    const steps = [
        [{ phase: 'downloading', downloadedBytes: 0, totalBytes: 3188301414 }, 'Download 0.0% · 0.0 / 3040.6 MiB', 0],
        [{ phase: 'downloading', downloadedBytes: 1355071078, totalBytes: 3188301414 }, 'Download 42.5% · 1292.3 / 3040.6 MiB', 42.5],
        [{ phase: 'downloading', downloadedBytes: 5000, totalBytes: 4000 }, 'Download 100.0% · 0.0 / 0.0 MiB', 100],
        [{ phase: 'downloading', downloadedBytes: 'molti', totalBytes: null }, 'Download: 0.0 MiB', null],
        [{ phase: 'downloading', downloadedBytes: 2097152, totalBytes: 0 }, 'Download: 2.0 MiB', null],
        [{ phase: 'verifying', downloadedBytes: 0, totalBytes: null }, 'Verifica integrità SHA-256...', null],
        [{ phase: 'boh', downloadedBytes: 0, totalBytes: null }, 'Verifica integrità SHA-256...', null],
        [{ phase: 'installed', downloadedBytes: 10, totalBytes: 10 }, 'Download verificato. Aggiornamento stato...', null],
    ];
    for (const [payload, text, value] of steps) {
        emit({ modelId: 'qwen35-4b', ...payload });
        assert.equal(status(), text, payload.phase);
        if (value === null) assert.equal(progress().hasAttribute('value'), false, text);
        else assert.ok(Math.abs(progress().value - value) < 0.01, text);
        // Another model's events change nothing.
        emit({ modelId: 'qwen35-9b', phase: 'error', downloadedBytes: 0, totalBytes: null });
        emit(null);
        assert.equal(status(), text);
    }

    core.models = managed({ 'qwen35-4b': 'installed' });
    core.install.resolve(null);
    await until(() => status() === 'Modello pronto · chat collegata.', 'the start');
    assert.deepEqual(activations, ['qwen35-4b']);
    await until(() => rows()[1]?.button === 'Avvia', 'the final refresh');
    assert.equal(cancelButton().hidden, true);
    assert.equal(progress().hidden, true);
    assert.equal(shell.listenerCount('model-download-progress'), 0, 'the subscription ended');
    assert.ok(rows().every((row) => !row.disabled));
});

test('an install that ends while the chat is busy leaves the start to the user', async () => {
    installCore();
    setUpPanel();
    await openPanel();
    rowButton(2).click();
    await until(() => core.install, 'the install');
    requestActive = true;
    core.models = managed({ 'qwen35-9b': 'installed' });
    core.install.resolve(null);
    await until(() => rows()[2]?.button === 'Avvia' && !rows()[2].disabled, 'the final refresh');
    assert.equal(status(), 'Modello installato. Termina la richiesta AI e premi Avvia.');
    assert.deepEqual(activations, []);
});

test('install failures: the core refuses, the re-check disagrees, the start fails', async (t) => {
    const cases = [
        ['refused by the core', (install) => install.reject('Un download è già in corso'),
            'Operazione non completata: Un download è già in corso'],
        ['not confirmed by the re-check', (install) => install.resolve(null),
            'Operazione non completata: Verifica del modello installato non riuscita'],
        ['activation refused', (install) => {
            core.models = managed({ 'qwen35-9b': 'installed' });
            install.resolve(null);
        }, 'Operazione non completata: Runtime gestito non avviato'],
    ];
    for (const [name, settle, text] of cases) {
        await t.test(name, async () => {
            await page.restore();
            page = installPageWindow({ html: pageBodyMarkup() });
            installCore();
            setUpPanel({ activate: () => Promise.reject(new Error('Runtime gestito non avviato')) });
            await openPanel();
            rowButton(2).click();
            await until(() => core.install, 'the install');
            settle(core.install);
            await until(() => status() === text, text);
            await until(() => !rows()[2].disabled, 'the final refresh');
            assert.equal(cancelButton().hidden, true);
            assert.equal(progress().hidden, true);
        });
    }
});

test('cancel sends one request, shows its failure and lets the core end the install', async () => {
    installCore();
    core.models = managed({ 'qwen35-9b': 'corrupt' });
    setUpPanel();
    await openPanel();
    rowButton(2).click();
    await until(() => core.install, 'the install');
    emit({ modelId: 'qwen35-9b', phase: 'downloading', downloadedBytes: 100, totalBytes: 1000 });

    core.cancelError = 'Stato del download non disponibile';
    cancelButton().click();
    await until(() => status().startsWith('Errore annullamento'), 'the refusal');
    assert.equal(status(), 'Errore annullamento: Stato del download non disponibile');
    assert.equal(cancelButton().disabled, false);

    core.cancelError = null;
    cancelButton().click();
    cancelButton().click();
    assert.equal(status(), 'Interruzione del download...');
    assert.equal(cancelButton().disabled, true);
    await until(() => commandNames().filter((name) => name === 'cancel_managed_model').length === 2, 'the cancel');
    assert.deepEqual(shell.calls.filter((call) => call.command === 'cancel_managed_model').map((call) => call.args),
        [{ modelId: 'qwen35-9b' }, { modelId: 'qwen35-9b' }], 'the refused one and one more');

    emit({ modelId: 'qwen35-9b', phase: 'cancelled', downloadedBytes: 0, totalBytes: null });
    assert.equal(status(), 'Download annullato.');
    core.install.reject("Download annullato dall'utente");
    await until(() => status() === "Operazione non completata: Download annullato dall'utente");
    await until(() => !rows()[2].disabled, 'the final refresh');
    assert.equal(rows()[2].state, 'Checksum errato · reinstalla', 'the damaged file is still there');
    assert.equal(cancelButton().hidden, true);
    assert.equal(progress().hidden, true);
});

test('a start waits for the chat, and reports what the activation says', async () => {
    installCore();
    core.models = managed({ 'qwen3-4b-instruct-2507': 'installed' });
    let activation = deferred();
    setUpPanel({ activate: () => activation.promise });
    await openPanel();

    requestActive = true;
    rowButton(0).click();
    assert.equal(status(), 'Attendi la fine della richiesta AI.');
    assert.deepEqual(activations, []);

    requestActive = false;
    rowButton(0).click();
    assert.equal(status(), 'Avvio e caricamento del modello...');
    assert.equal(cancelButton().hidden, true);
    assert.equal(progress().hidden, false);
    assert.ok(rows().every((row) => row.disabled));
    rowButton(1).click();  // ignored while the start runs
    assert.deepEqual(activations, ['qwen3-4b-instruct-2507']);
    activation.resolve();
    await until(() => status() === 'Modello pronto · chat collegata.');
    await until(() => !rows()[0].disabled, 'the final refresh');

    activation = deferred();
    rowButton(0).click();
    activation.reject('Attivazione non disponibile in modalità mock');
    await until(() => status() === 'Avvio non riuscito: Attivazione non disponibile in modalità mock');
});

test('an older refresh that answers late changes neither the rows nor an operation\'s status', async () => {
    installCore();
    setUpPanel();
    await openPanel();
    // A second opening whose status list is slow to come.
    const late = deferred();
    core.modelsAnswer = late;
    $('#addModel').click();
    // Meanwhile the user installs and starts a model.
    rowButton(1).click();
    await until(() => core.install, 'the install');
    core.models = managed({ 'qwen35-4b': 'installed' });
    core.install.resolve(null);
    await until(() => status() === 'Modello pronto · chat collegata.', 'the start');
    await until(() => rows()[1].button === 'Avvia', 'the final refresh');

    late.resolve(managed());
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(status(), 'Modello pronto · chat collegata.');
    assert.equal(rows()[1].button, 'Avvia', 'the stale list is not drawn');
    assert.equal(progress().hidden, true);
});

test('formatMiB writes MiB with one decimal and a point', () => {
    assert.equal(formatMiB(0), '0.0');
    assert.equal(formatMiB(1048576), '1.0');
    assert.equal(formatMiB(1355071078), '1292.3');
    assert.equal(formatMiB(1572864), '1.5');
});

test('model advice: the three catalogue ids only, records frozen', () => {
    for (const [id] of CATALOGUE) {
        const advice = modelAdviceFor(id);
        assert.deepEqual(Object.keys(advice), ['headline', 'useCases', 'caution']);
        assert.ok(Object.isFrozen(advice));
    }
    assert.equal(modelAdviceFor('qwen35-9b').headline, 'Avanzato · analisi impegnative');
    for (const other of ['', 'constructor', 'toString', '__proto__', 'Qwen35-4b', null, undefined, 42]) {
        assert.equal(modelAdviceFor(other), null, String(other));
    }
    assert.ok(Object.isFrozen(MODEL_ADVICE));
    assert.throws(() => { 'use strict'; MODEL_ADVICE['qwen35-4b'].caution = 'x'; }, TypeError);
});
