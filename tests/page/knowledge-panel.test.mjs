// The knowledge sources panel on the real skeleton, over real folders: the shell's file access
// runs on the disk, the folder dialog and the core's knowledge commands are answered here.

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { installPageWindow } from './support/page-window.mjs';
import { skeletonBodyHtml } from './support/page-skeleton.mjs';
import { installShellChannel, fileSystemCommands } from './support/shell-channel.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import { DocumentStore } from '../../ui/knowledge/document-store.js';
import {
    addKnowledgeSource, closeFilesDialog, openFilesDialog, openKnowledgeManager, pickSourceFolder, reindexSource,
    removeKnowledgeSource, renderKnowledgeList,
} from '../../ui/knowledge/knowledge-panel.js';

let page;
let root;
let shell;
let picked;
let confirmAnswer;

const $ = (selector) => document.querySelector(selector);
const toast = () => $('#toast').textContent;
const stored = () => JSON.parse(localStorage.getItem('tamsel-chat-knowledge-v1'));

function write(relative, text = `testo di ${relative}`) {
    const path = join(root, relative);
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, text);
}

beforeEach(() => {
    page = installPageWindow({ html: skeletonBodyHtml() });
    Object.assign(AppState, createAppState());
    confirmAnswer = true;
    page.window.confirm = () => confirmAnswer;
    root = mkdtempSync(join(tmpdir(), 'tamsel-panel-'));
    picked = root;
    shell = installShellChannel(page.window, {
        commands: {
            ...fileSystemCommands(),
            'plugin:dialog|open': () => picked,
            bind_knowledge_source_folder: ({ sourceId, folderPath }) => ({ schemaVersion: 1, sourceId, folderPath }),
            recover_registered_docx_for_knowledge: () => [],
            recover_registered_structured_for_knowledge: () => [],
            extract_structured_for_knowledge: () => {
                throw 'Motore PDF/Excel non incluso in questa build: documento non indicizzato';
            },
        },
    });
});
afterEach(async () => {
    for (const source of AppState.knowledge) DocumentStore.clearSource(source.id);
    await page.restore();
    rmSync(root, { recursive: true, force: true });
});

async function linkFolder(name = '') {
    openKnowledgeManager();
    $('#folderName').value = name;
    await pickSourceFolder();
    await addKnowledgeSource();
    return AppState.knowledge[0];
}

function sidebarRows() {
    return [...document.querySelectorAll('#knowledgeList .knowledge-item')].map((row) => ({
        className: row.className,
        dot: [row.querySelector('.knowledge-status').className, row.querySelector('.knowledge-status').getAttribute('aria-label')],
        name: row.querySelector('.knowledge-name').textContent,
        meta: row.querySelector('.knowledge-meta').textContent,
        buttons: [...row.querySelectorAll('button')].map((button) => [button.textContent, button.title, button.getAttribute('aria-label')]),
    }));
}

test('linking a folder: the dialog fills the fields, the new source is stored first and indexed', async () => {
    write('contratto.txt', 'Il contratto di fornitura');
    write('note/appunti.md', 'appunti');
    write('foto.png');
    write('node_modules/x.txt');
    write('report.pdf');
    AppState.knowledge.push({ id: 'k-old', name: 'Vecchia', path: '/x', scope: 'flat', status: 'empty', files: 0, active: false, updatedAt: 1, lastIndexedAt: null, errorCode: null, sourceToken: '@Archivio' });

    const source = await linkFolder('  Archivio  ');
    assert.equal(AppState.knowledge.length, 2);
    assert.match(source.id, /^k-\d+-[0-9a-z]{1,6}$/);
    assert.match(source.sourceToken, /^@Archivio_[0-9a-z]{3}$/, 'a token already taken gets a suffix');
    assert.deepEqual({ ...source, id: '', sourceToken: '', updatedAt: 0, lastIndexedAt: 0 }, {
        id: '', name: 'Archivio', path: root, scope: 'recursive', status: 'ready', files: 2, active: true,
        updatedAt: 0, lastIndexedAt: 0, errorCode: 'PARTIAL_READ_ERROR', sourceToken: '',
    });
    assert.deepEqual(stored().map((entry) => entry.id), [source.id, 'k-old']);
    assert.equal(toast(), 'Indicizzati 2 file · 2 non supportati ignorati · 1 elementi non leggibili');
    assert.equal($('#folderName').value, '');
    assert.equal($('#folderPath').value, '');
    assert.equal($('#knowledgeModal').hasAttribute('open'), false);

    assert.deepEqual(sidebarRows(), [
        {
            className: 'knowledge-item',
            dot: ['knowledge-status ready', 'Pronto'],
            name: 'Archivio',
            meta: 'Pronto · 2 file',
            buttons: [
                ['▤', 'Vedi file indicizzati', 'Vedi file della fonte Archivio'],
                ['↻', 'Aggiorna', 'Aggiorna Archivio'],
                ['−', 'Disattiva', 'Disattiva Archivio'],
                ['×', 'Rimuovi', 'Rimuovi Archivio'],
            ],
        },
        {
            className: 'knowledge-item inactive',
            dot: ['knowledge-status empty', 'Vuoto'],
            name: 'Vecchia',
            meta: 'Vuoto · 0 file',
            buttons: [
                ['▤', 'Vedi file indicizzati', 'Vedi file della fonte Vecchia'],
                ['↻', 'Aggiorna', 'Aggiorna Vecchia'],
                ['+', 'Attiva', 'Attiva Vecchia'],
                ['×', 'Rimuovi', 'Rimuovi Vecchia'],
            ],
        },
    ]);
    assert.equal($('#knowledgeEmpty').hidden, true);
    const managerRow = $('#knowledgeModalList .knowledge-modal-item');
    assert.equal(managerRow.querySelector('.knowledge-modal-info span').textContent, `${root} · 2 file · Pronto`);
    assert.deepEqual([...managerRow.querySelectorAll('button')].map((button) => button.textContent), ['Vedi file', 'Aggiorna', 'Rimuovi']);
    assert.equal(managerRow.querySelector('button').title, 'Visualizza i documenti indicizzati in Archivio');
});

test('the folder dialog: a cancel changes nothing, a typed name stays, the last segment names the source', async () => {
    $('#folderName').value = 'Mio nome';
    $('#folderPath').value = '/prima';
    picked = null;
    await pickSourceFolder();
    assert.deepEqual([$('#folderName').value, $('#folderPath').value], ['Mio nome', '/prima']);
    picked = `${root}/${'lungo'.repeat(20)}/`;
    await pickSourceFolder();
    assert.deepEqual([$('#folderName').value, $('#folderPath').value], ['Mio nome', picked]);
    $('#folderName').value = '';
    $('#folderScope').value = 'flat';
    await pickSourceFolder();
    assert.equal($('#folderName').value, 'lungo'.repeat(12));
    assert.equal(shell.calls.at(-1).args.recursive, false);

    $('#folderPath').value = '';
    await addKnowledgeSource();
    assert.equal(toast(), 'Seleziona una cartella e assegna un nome');
    assert.deepEqual(AppState.knowledge, []);

    shell.remove();
    await pickSourceFolder();
    assert.equal(toast(), "Selezione cartella disponibile nell'app desktop");
});

test('re-index outcomes: empty, ready, failed without an index', async () => {
    write('foto.png');
    const source = await linkFolder('Vuota');
    assert.deepEqual([source.status, source.files, source.errorCode], ['empty', 0, null]);
    assert.equal(toast(), 'Nessun documento supportato leggibile trovato');

    write('a.txt');
    await reindexSource(source.id);
    assert.equal(source.status, 'ready');
    assert.equal(toast(), 'Indicizzati 1 file · 1 non supportati ignorati');
    assert.equal(source.lastIndexedAt, source.updatedAt);
    const indexedAt = source.lastIndexedAt;

    // The root can no longer be listed: the previous index stays searchable.
    rmSync(root, { recursive: true, force: true });
    const logged = [];
    const consoleError = console.error;
    console.error = (...args) => logged.push(args);
    try {
        await reindexSource(source.id);
        DocumentStore.clearSource(source.id);
        await reindexSource(source.id);
    } finally {
        console.error = consoleError;
    }
    assert.deepEqual(logged.map(([prefix]) => prefix), ['Errore indicizzazione Knowledge:', 'Errore indicizzazione Knowledge:']);
    assert.equal(source.lastIndexedAt, indexedAt, 'a failure keeps the time of the last index');
    assert.deepEqual([source.status, source.files, source.errorCode], ['error', 0, 'INDEXING_ERROR']);
    assert.equal(toast(), 'Indicizzazione non riuscita');
    assert.equal(stored()[0].status, 'error');
});

test('a failed re-index of a source indexed before keeps it searchable', async () => {
    write('a.txt');
    const source = await linkFolder('Archivio');
    rmSync(root, { recursive: true, force: true });
    const consoleError = console.error;
    console.error = () => {};
    try {
        await reindexSource(source.id);
    } finally {
        console.error = consoleError;
    }
    assert.deepEqual([source.status, source.files, source.errorCode], ['ready', 1, 'INDEXING_ERROR']);
    assert.equal(toast(), 'Aggiornamento non riuscito · indice precedente conservato');
    assert.equal(DocumentStore.listBySource(source.id).length, 1);
});

test('switching a source off keeps its index; on again re-indexes it silently', async () => {
    write('a.txt');
    const source = await linkFolder('Archivio');
    const toggle = () => document.querySelectorAll('#knowledgeList .knowledge-action')[2];
    toggle().click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.equal(source.active, false);
    assert.equal(toast(), 'Cartella disattivata');
    assert.equal(DocumentStore.listBySource(source.id).length, 1);
    write('b.txt');
    toggle().click();
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.deepEqual([source.active, source.files], [true, 2]);
    assert.equal(toast(), 'Cartella attivata · aggiornamento indice');
});

test('removing a source asks first, forgets its token among the favourites and its index', async () => {
    write('a.txt');
    const source = await linkFolder('Archivio');
    AppState.favoriteToolIds = new Set(['/confronta', source.sourceToken]);
    confirmAnswer = false;
    await removeKnowledgeSource(source.id);
    assert.equal(AppState.knowledge.length, 1);

    confirmAnswer = true;
    await removeKnowledgeSource(source.id);
    assert.deepEqual(AppState.knowledge, []);
    assert.deepEqual(stored(), []);
    assert.deepEqual(JSON.parse(localStorage.getItem('tamsel-chat-favorite-tools-v1')), ['/confronta']);
    assert.deepEqual(DocumentStore.listBySource(source.id), []);
    assert.equal(toast(), 'Cartella rimossa');
    assert.equal($('#knowledgeEmpty').hidden, false);
});

test('a source removed while it is re-indexed leaves no index and no stored record behind', async () => {
    write('a.txt');
    const source = await linkFolder('Archivio');
    const running = reindexSource(source.id);
    await removeKnowledgeSource(source.id);
    await running;
    assert.deepEqual(DocumentStore.listBySource(source.id), []);
    assert.deepEqual(stored(), []);
});

test('while a chat request runs, changes are refused and the silent start-up re-index does nothing', async () => {
    write('a.txt');
    const source = await linkFolder('Archivio');
    AppState.request = { ...AppState.request, phase: 'generating' };
    const [, refresh, toggle, remove] = document.querySelectorAll('#knowledgeList .knowledge-action');
    const cases = [
        [refresh, 'Interrompi la richiesta prima di aggiornare Knowledge'],
        [toggle, 'Interrompi la richiesta prima di modificare Knowledge'],
        [remove, 'Interrompi la richiesta prima di rimuovere Knowledge'],
    ];
    for (const [button, message] of cases) {
        $('#toast').textContent = '';
        button.click();
        assert.equal(toast(), message);
    }
    for (const action of [pickSourceFolder, addKnowledgeSource]) {
        $('#toast').textContent = '';
        await action();
        assert.equal(toast(), 'Interrompi la richiesta prima di modificare Knowledge');
    }
    $('#toast').textContent = '';
    const before = source.updatedAt;
    await reindexSource(source.id, { silent: true });
    assert.equal(toast(), '');
    assert.equal(source.updatedAt, before);
    assert.equal(source.active, true);
    assert.equal(AppState.knowledge.length, 1);
});

test('the file list: sorted by path in Italian order, a click opens the document, the manager comes back', async () => {
    // Accents and case do not count: À.md sorts with a.txt, by what follows.
    for (const name of ['b.txt', 'À.md', 'a.txt', 'Z/c.markdown']) write(name);
    const source = await linkFolder('Archivio');
    openFilesDialog(source.id, { returnToManager: true });
    assert.equal($('#knowledgeFilesTitle').textContent, 'File · Archivio');
    assert.equal($('#knowledgeFilesSummary').textContent,
        "4 documenti disponibili nell'indice locale. Selezionane uno per leggerlo nell'Inspector.");
    const rows = [...document.querySelectorAll('#knowledgeFilesList .knowledge-file-row')];
    assert.deepEqual(rows.map((row) => [row.title, row.querySelector('small').textContent]), [
        ['À.md', 'Markdown · À.md'], ['a.txt', 'TXT · a.txt'], ['b.txt', 'TXT · b.txt'], ['Z/c.markdown', 'Markdown · Z/c.markdown'],
    ]);
    assert.equal($('#knowledgeModal').hasAttribute('open'), false);
    closeFilesDialog();
    assert.equal($('#knowledgeModal').hasAttribute('open'), true);

    openFilesDialog(source.id, { returnToManager: true });
    rows[0].click();
    assert.equal($('#knowledgeFilesModal').hasAttribute('open'), false);
    assert.equal($('#knowledgeModal').hasAttribute('open'), false, 'opening a document does not bring the manager back');

    DocumentStore.clearSource(source.id);
    openFilesDialog(source.id);
    assert.equal($('#knowledgeFilesSummary').textContent,
        "Nessun documento disponibile nell'indice di questa fonte. Se necessario, usa Aggiorna nella gestione conoscenza.");
    openFilesDialog('sconosciuta');
    renderKnowledgeList();
});
