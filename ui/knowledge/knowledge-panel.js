// Knowledge sources panel: the sidebar's list "Conoscenza", the knowledge manager dialog (link a
// folder, see the linked ones) and the read-only file list of one source. It creates and stores
// `KnowledgeSource` records, re-indexes them through the indexer and tells the outcome in a
// toast, switches sources on and off and removes them.

import { AppState } from '../state.js';
import { KnowledgeStore, PreferenceStore } from '../stores/index.js';
import { selectOne, makeElement } from '../helpers/dom.js';
import { makeId } from '../helpers/ids.js';
import { sourceTokenFor, sourceStatusLabel } from '../helpers/sources.js';
import { showToast } from '../helpers/toast.js';
import { showDialog, hideDialog } from '../dialogs.js';
import { NativeBridge } from '../native-bridge.js';
import { renderActiveSources } from '../right-panel.js';
import { isRequestActive, isRequestRunning } from '../chat/request-state.js';
import { refreshToolLists } from '../chat/composer-assist.js';
import { openDocument } from '../documents/document-viewer.js';
import { DocumentStore } from './document-store.js';
import { KnowledgeIndexer } from './knowledge-indexer.js';

export const SOURCE_NAME_MAX_LENGTH = 60;

export const PANEL_MESSAGES = Object.freeze({
    busyChange: 'Interrompi la richiesta prima di modificare Knowledge',
    busyRefresh: 'Interrompi la richiesta prima di aggiornare Knowledge',
    busyRemove: 'Interrompi la richiesta prima di rimuovere Knowledge',
    pickUnavailable: "Selezione cartella disponibile nell'app desktop",
    nameAndPath: 'Seleziona una cartella e assegna un nome',
    indexing: 'Indicizzazione in corso…',
    emptyWithErrors: 'Nessun file indicizzato · verifica gli elementi non leggibili',
    emptyNothingFound: 'Nessun documento supportato leggibile trovato',
    failedKept: 'Aggiornamento non riuscito · indice precedente conservato',
    failed: 'Indicizzazione non riuscita',
    activated: 'Cartella attivata · aggiornamento indice',
    deactivated: 'Cartella disattivata',
    removed: 'Cartella rimossa',
    noFiles: 'Nessun documento disponibile nell\'indice di questa fonte. Se necessario, usa Aggiorna nella gestione conoscenza.',
});

let filesDialogFromManager = false;

function findSource(sourceId) {
    return AppState.knowledge.find((source) => source.id === sourceId) ?? null;
}

function saveKnowledge() {
    return KnowledgeStore.save(AppState.knowledge);
}

function renderBothLists() {
    renderKnowledgeList();
    renderKnowledgeManagerList();
}

function actionButton(text, title, label, onClick, className = 'knowledge-action') {
    const button = makeElement('button', { className, text, type: 'button' });
    button.title = title;
    button.setAttribute('aria-label', label);
    button.addEventListener('click', (event) => {
        event.stopPropagation();
        onClick();
    });
    return button;
}

/** Runs the action unless a chat request runs, when it shows the busy message instead. */
function unlessRunning(message, action) {
    return () => {
        if (isRequestRunning()) {
            showToast(message);
            return;
        }
        action();
    };
}

function sidebarRow(source) {
    const row = makeElement('div', { className: source.active ? 'knowledge-item' : 'knowledge-item inactive' });
    const status = sourceStatusLabel(source.status);
    const dot = makeElement('span', { className: `knowledge-status ${source.status}` });
    dot.setAttribute('role', 'img');
    dot.setAttribute('aria-label', status);
    const info = makeElement('div', { className: 'knowledge-info' });
    info.append(
        makeElement('span', { className: 'knowledge-name', text: source.name }),
        makeElement('span', { className: 'knowledge-meta', text: `${status} · ${source.files} file` }),
    );
    const toggleTitle = source.active ? 'Disattiva' : 'Attiva';
    const actions = makeElement('div', { className: 'knowledge-actions' });
    actions.append(
        actionButton('▤', 'Vedi file indicizzati', `Vedi file della fonte ${source.name}`, () => openFilesDialog(source.id)),
        actionButton('↻', 'Aggiorna', `Aggiorna ${source.name}`,
            unlessRunning(PANEL_MESSAGES.busyRefresh, () => reindexSource(source.id))),
        actionButton(source.active ? '−' : '+', toggleTitle, `${toggleTitle} ${source.name}`,
            unlessRunning(PANEL_MESSAGES.busyChange, () => toggleSource(source.id))),
        actionButton('×', 'Rimuovi', `Rimuovi ${source.name}`,
            unlessRunning(PANEL_MESSAGES.busyRemove, () => removeKnowledgeSource(source.id)), 'knowledge-action danger'),
    );
    row.append(dot, info, actions);
    return row;
}

/** Redraws the sidebar's knowledge list, then the inspector's sources and the tool lists. */
export function renderKnowledgeList() {
    const list = selectOne('#knowledgeList');
    const empty = selectOne('#knowledgeEmpty');
    if (!list || !empty) return;
    list.replaceChildren(...AppState.knowledge.map(sidebarRow));
    empty.hidden = AppState.knowledge.length > 0;
    renderActiveSources();
    refreshToolLists();
}

function managerRow(source) {
    const row = makeElement('div', { className: 'knowledge-modal-item' });
    const info = makeElement('div', { className: 'knowledge-modal-info' });
    info.append(
        makeElement('strong', { text: source.name }),
        makeElement('span', { text: `${source.path} · ${source.files} file · ${sourceStatusLabel(source.status)}` }),
    );
    const actions = makeElement('div', { className: 'knowledge-modal-actions' });
    actions.append(
        actionButton('Vedi file', `Visualizza i documenti indicizzati in ${source.name}`, `Vedi file di ${source.name}`,
            () => openFilesDialog(source.id, { returnToManager: true }), 'km-btn'),
        actionButton('Aggiorna', `Aggiorna ${source.name}`, `Aggiorna ${source.name}`,
            () => reindexSource(source.id), 'km-btn'),
        actionButton('Rimuovi', `Rimuovi ${source.name}`, `Rimuovi ${source.name}`,
            () => removeKnowledgeSource(source.id), 'km-btn danger'),
    );
    row.append(makeElement('span', { className: `status-dot ${source.status}` }), info, actions);
    return row;
}

/** Redraws the linked folders in the knowledge manager dialog. */
export function renderKnowledgeManagerList() {
    const list = selectOne('#knowledgeModalList');
    if (!list) return;
    list.replaceChildren(...AppState.knowledge.map(managerRow));
}

export function openKnowledgeManager() {
    renderKnowledgeManagerList();
    showDialog(selectOne('#knowledgeModal'), selectOne('#folderName'));
}

export function closeKnowledgeManager() {
    hideDialog(selectOne('#knowledgeModal'));
}

const fileCollator = new Intl.Collator('it', { sensitivity: 'base' });

/** The indexed documents of a source as the file list shows them, by relative path. */
export function sortedSourceFiles(sourceId) {
    return DocumentStore.listBySource(sourceId)
        .filter((document) => typeof document.id === 'string' && typeof document.title === 'string')
        .map((document) => ({
            id: document.id,
            title: document.title,
            relativePath: document.relativePath || document.title,
            format: document.meta?.formato || 'Documento',
        }))
        .sort((a, b) => fileCollator.compare(a.relativePath, b.relativePath));
}

function fileRow(entry) {
    const row = makeElement('button', { className: 'knowledge-file-row', type: 'button' });
    row.title = entry.relativePath;
    row.append(
        makeElement('strong', { text: entry.title }),
        makeElement('small', { text: `${entry.format} · ${entry.relativePath}` }),
    );
    row.addEventListener('click', () => {
        closeFilesDialog({ restoreManager: false });
        openDocument({ docId: entry.id });
    });
    return row;
}

/** The file list of one source; `returnToManager` reopens the manager when it closes. */
export function openFilesDialog(sourceId, { returnToManager = false } = {}) {
    const source = findSource(sourceId);
    const dialog = selectOne('#knowledgeFilesModal');
    const title = selectOne('#knowledgeFilesTitle');
    const summary = selectOne('#knowledgeFilesSummary');
    const list = selectOne('#knowledgeFilesList');
    if (!source || !dialog || !title || !summary || !list) return;
    const entries = sortedSourceFiles(source.id);
    title.textContent = `File · ${source.name}`;
    summary.textContent = entries.length > 0
        ? `${entries.length} documenti disponibili nell'indice locale. Selezionane uno per leggerlo nell'Inspector.`
        : PANEL_MESSAGES.noFiles;
    list.replaceChildren(...entries.map(fileRow));
    filesDialogFromManager = returnToManager;
    if (returnToManager) closeKnowledgeManager();
    showDialog(dialog, selectOne('#closeKnowledgeFiles'));
}

export function closeFilesDialog({ restoreManager = true } = {}) {
    hideDialog(selectOne('#knowledgeFilesModal'));
    const reopen = filesDialogFromManager && restoreManager;
    filesDialogFromManager = false;
    if (reopen) openKnowledgeManager();
}

function lastPathComponent(path) {
    const parts = String(path).split(/[\\/]/).filter(Boolean);
    return parts.length ? parts[parts.length - 1] : '';
}

/** The folder dialog; the chosen path fills #folderPath and, when blank, #folderName. */
export async function pickSourceFolder() {
    if (isRequestActive()) {
        showToast(PANEL_MESSAGES.busyChange);
        return;
    }
    try {
        const recursive = selectOne('#folderScope')?.value !== 'flat';
        const chosen = await NativeBridge.selectKnowledgeFolder({ recursive });
        if (typeof chosen !== 'string' || !chosen) return;
        const pathField = selectOne('#folderPath');
        if (pathField) pathField.value = chosen;
        const nameField = selectOne('#folderName');
        if (nameField && !nameField.value.trim()) {
            nameField.value = lastPathComponent(chosen).slice(0, SOURCE_NAME_MAX_LENGTH);
        }
    } catch (error) {
        console.error('Errore selezione cartella:', error);
        showToast(PANEL_MESSAGES.pickUnavailable);
    }
}

/** The summary toast of a successful re-index. */
function indexedToast(source, result) {
    const errors = result.readErrors.length;
    if (source.status === 'empty') return errors > 0 ? PANEL_MESSAGES.emptyWithErrors : PANEL_MESSAGES.emptyNothingFound;
    const parts = [`Indicizzati ${result.fileCount} file`];
    const unsupported = result.unsupportedFiles + result.unsupportedContainers;
    if (unsupported) parts.push(`${unsupported} non supportati ignorati`);
    if (errors) parts.push(`${errors} elementi non leggibili`);
    if (result.preservedPrevious) parts.push(`${result.preservedPrevious} indici precedenti conservati`);
    if (result.tableWarnings.length) parts.push(`${result.tableWarnings.length} Word indicizzati senza estrazione tabellare avanzata`);
    return parts.join(' · ');
}

/**
 * Indexes one source again and stores its outcome; never rejects. A re-index whose index was
 * superseded (a later one finished first, or the source was removed) changes nothing.
 */
export async function reindexSource(sourceId, { silent = false } = {}) {
    if (isRequestRunning()) {
        if (!silent) showToast(PANEL_MESSAGES.busyRefresh);
        return;
    }
    const source = findSource(sourceId);
    if (!source) return;
    // Taken first, so that a removal from now on drops whatever this re-index builds.
    const ticket = DocumentStore.beginIndex(source.id);
    Object.assign(source, { status: 'indexing', errorCode: null, updatedAt: Date.now() });
    await saveKnowledge();
    renderBothLists();
    if (!silent) showToast(PANEL_MESSAGES.indexing);
    try {
        const result = await KnowledgeIndexer.index(source, { ticket });
        if (result.superseded || findSource(sourceId) !== source) return;
        const now = Date.now();
        Object.assign(source, {
            files: result.fileCount,
            status: result.fileCount > 0 ? 'ready' : 'empty',
            lastIndexedAt: now,
            updatedAt: now,
            errorCode: result.readErrors.length > 0 ? 'PARTIAL_READ_ERROR' : null,
        });
        await saveKnowledge();
        renderBothLists();
        if (!silent) showToast(indexedToast(source, result));
    } catch (error) {
        console.error('Errore indicizzazione Knowledge:', error);
        if (findSource(sourceId) !== source) return;
        const kept = DocumentStore.listBySource(source.id).length;
        Object.assign(source, {
            status: kept > 0 ? 'ready' : 'error',
            files: kept,
            errorCode: 'INDEXING_ERROR',
            updatedAt: Date.now(),
        });
        await saveKnowledge();
        renderBothLists();
        if (!silent) showToast(kept > 0 ? PANEL_MESSAGES.failedKept : PANEL_MESSAGES.failed);
    }
}

/** Switches a source on (and re-indexes it silently) or off (its index stays in memory). */
async function toggleSource(sourceId) {
    const source = findSource(sourceId);
    if (!source) return;
    source.active = !source.active;
    source.updatedAt = Date.now();
    await saveKnowledge();
    renderBothLists();
    if (source.active) {
        showToast(PANEL_MESSAGES.activated);
        await reindexSource(source.id, { silent: true });
    } else {
        showToast(PANEL_MESSAGES.deactivated);
    }
}

/** Removes a source after the user's confirmation; the core keeps its binding and registry. */
export async function removeKnowledgeSource(sourceId) {
    if (isRequestRunning()) {
        showToast(PANEL_MESSAGES.busyRemove);
        return;
    }
    const source = findSource(sourceId);
    if (!source || !window.confirm(`Rimuovere la cartella “${source.name}”?`)) return;
    AppState.knowledge.splice(AppState.knowledge.indexOf(source), 1);
    AppState.favoriteToolIds.delete(source.sourceToken);
    DocumentStore.clearSource(source.id);
    void saveKnowledge();
    await PreferenceStore.setFavorites(AppState.favoriteToolIds);
    renderBothLists();
    showToast(PANEL_MESSAGES.removed);
}

/** Links the folder of the manager's fields as a new source and indexes it. */
export async function addKnowledgeSource() {
    if (isRequestActive()) {
        showToast(PANEL_MESSAGES.busyChange);
        return;
    }
    const nameField = selectOne('#folderName');
    const pathField = selectOne('#folderPath');
    const name = String(nameField?.value ?? '').trim().slice(0, SOURCE_NAME_MAX_LENGTH);
    const path = String(pathField?.value ?? '').trim();
    if (!name || !path) {
        showToast(PANEL_MESSAGES.nameAndPath);
        return;
    }
    let sourceToken = sourceTokenFor(name);
    if (AppState.knowledge.some((source) => source.sourceToken === sourceToken)) {
        sourceToken = `${sourceToken}_${Math.random().toString(36).slice(2, 5).padEnd(3, '0')}`;
    }
    const source = {
        id: makeId('k'),
        name,
        path,
        scope: selectOne('#folderScope')?.value === 'flat' ? 'flat' : 'recursive',
        status: 'indexing',
        files: 0,
        active: true,
        updatedAt: Date.now(),
        lastIndexedAt: null,
        errorCode: null,
        sourceToken,
    };
    AppState.knowledge.unshift(source);
    await saveKnowledge();
    if (nameField) nameField.value = '';
    if (pathField) pathField.value = '';
    renderBothLists();
    closeKnowledgeManager();
    await reindexSource(source.id);
}
