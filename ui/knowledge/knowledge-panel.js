// Knowledge sources panel: the sidebar's knowledge list, the knowledge manager dialog and the
// file-list dialog. This build links folders and keeps the list; the indexing of the folders
// comes with the knowledge base.

import { AppState } from '../state.js';
import { KnowledgeStore } from '../stores/index.js';
import { selectOne, makeElement } from '../helpers/dom.js';
import { makeId } from '../helpers/ids.js';
import { sourceTokenFor, sourceStatusLabel } from '../helpers/sources.js';
import { showToast } from '../helpers/toast.js';
import { showDialog, hideDialog } from '../dialogs.js';
import { NativeBridge } from '../native-bridge.js';
import { renderActiveSources } from '../right-panel.js';
import { isRequestActive, isRequestRunning } from '../chat/request-state.js';
import { refreshToolLists } from '../chat/composer-assist.js';

export const SOURCE_NAME_MAX_LENGTH = 60;
const BUSY_KNOWLEDGE_MESSAGE = 'Interrompi la richiesta prima di modificare Knowledge';

let filesDialogFromManager = false;

function sourceRow(source, className) {
    const row = makeElement('div', { className });
    row.append(
        makeElement('span', { className: 'knowledge-name', text: source.name }),
        makeElement('span', {
            className: 'knowledge-meta',
            text: source.active ? `${source.files} file · ${sourceStatusLabel(source.status)}` : 'disattivata',
        }),
    );
    return row;
}

/** Redraws the sidebar's knowledge list, then the inspector's sources and the tool lists. */
export function renderKnowledgeList() {
    const list = selectOne('#knowledgeList');
    const empty = selectOne('#knowledgeEmpty');
    if (!list || !empty) return;
    list.replaceChildren(...AppState.knowledge.map((source) => sourceRow(source, 'knowledge-item')));
    empty.hidden = AppState.knowledge.length > 0;
    renderActiveSources();
    refreshToolLists();
}

/** Redraws the linked folders in the knowledge manager dialog. */
export function renderKnowledgeManagerList() {
    const list = selectOne('#knowledgeModalList');
    if (!list) return;
    list.replaceChildren(...AppState.knowledge.map((source) => sourceRow(source, 'knowledge-modal-item')));
}

export function openKnowledgeManager() {
    renderKnowledgeManagerList();
    showDialog(selectOne('#knowledgeModal'), selectOne('#folderName'));
}

export function closeKnowledgeManager() {
    hideDialog(selectOne('#knowledgeModal'));
}

/** The file list of one source (its indexed documents arrive with the knowledge base). */
export function openFilesDialog(sourceId, { returnToManager = false } = {}) {
    const source = AppState.knowledge.find((entry) => entry.id === sourceId);
    const dialog = selectOne('#knowledgeFilesModal');
    const list = selectOne('#knowledgeFilesList');
    if (!source || !dialog || !list) return;
    filesDialogFromManager = returnToManager;
    if (returnToManager) closeKnowledgeManager();
    selectOne('#knowledgeFilesTitle').textContent = `File · ${source.name}`;
    selectOne('#knowledgeFilesSummary').textContent = `${source.files} file indicizzati`;
    list.replaceChildren();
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
    return parts.length ? parts[parts.length - 1] : String(path);
}

/** The folder dialog; the chosen path fills #folderPath and, when empty, #folderName. */
export async function pickSourceFolder() {
    if (isRequestActive()) {
        showToast(BUSY_KNOWLEDGE_MESSAGE);
        return;
    }
    try {
        const recursive = selectOne('#folderScope')?.value !== 'flat';
        const chosen = await NativeBridge.selectKnowledgeFolder({ recursive });
        if (!chosen) return;
        const pathField = selectOne('#folderPath');
        if (pathField) pathField.value = chosen;
        const nameField = selectOne('#folderName');
        if (nameField && !nameField.value) nameField.value = lastPathComponent(chosen).slice(0, SOURCE_NAME_MAX_LENGTH);
    } catch (error) {
        console.error('Errore selezione cartella:', error);
        showToast("Selezione cartella disponibile nell'app desktop");
    }
}

/** Indexes one source again (arrives with the knowledge base; nothing is indexed yet). */
export async function reindexSource(sourceId, { silent = false } = {}) {
    const source = AppState.knowledge.find((entry) => entry.id === sourceId);
    if (!source) return;
    if (isRequestRunning()) {
        if (!silent) showToast('Interrompi la richiesta prima di aggiornare Knowledge');
    }
}

export async function addKnowledgeSource() {
    if (isRequestActive()) {
        showToast(BUSY_KNOWLEDGE_MESSAGE);
        return;
    }
    const nameField = selectOne('#folderName');
    const pathField = selectOne('#folderPath');
    const name = String(nameField?.value ?? '').trim().slice(0, SOURCE_NAME_MAX_LENGTH);
    const path = String(pathField?.value ?? '');
    if (!name || !path) {
        showToast('Seleziona una cartella e assegna un nome');
        return;
    }
    let sourceToken = sourceTokenFor(name);
    if (AppState.knowledge.some((source) => source.sourceToken === sourceToken)) {
        sourceToken = `${sourceToken}_${Math.random().toString(36).slice(2, 5)}`;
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
    await KnowledgeStore.save(AppState.knowledge);
    if (nameField) nameField.value = '';
    if (pathField) pathField.value = '';
    renderKnowledgeList();
    renderKnowledgeManagerList();
    closeKnowledgeManager();
    await reindexSource(source.id);
}
