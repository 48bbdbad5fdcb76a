// The model manager panel inside the header's model menu: the three catalogue models with
// their state and advice, installation with download progress and cancellation, and the start
// of an installed model through the managed runtime's activation.

import { selectOne, selectAll, makeElement } from '../helpers/dom.js';
import { errorText } from '../helpers/errors.js';
import { NativeBridge } from '../native-bridge.js';
import { PreferenceStore } from '../stores/index.js';
import { modelAdviceFor } from './model-advice.js';

export const MODEL_MANAGER_ELEMENTS_MISSING = 'Elementi Model Manager non trovati';

export const PANEL_TEXTS = Object.freeze({
    checking: 'Verifica installazioni...',
    desktopOnly: "Installazione disponibile soltanto nell'app desktop.",
    choose: 'Seleziona un modello da installare o avviare.',
    checkFailed: 'Impossibile verificare i modelli: ',
    waitForRequest: 'Attendi la fine della richiesta AI.',
    starting: 'Avvio e caricamento del modello...',
    ready: 'Modello pronto · chat collegata.',
    startFailed: 'Avvio non riuscito: ',
    preparing: 'Preparazione download...',
    notConfirmed: 'Verifica del modello installato non riuscita',
    installedButBusy: 'Modello installato. Termina la richiesta AI e premi Avvia.',
    verifiedStarting: 'Modello verificato. Avvio e caricamento...',
    operationFailed: 'Operazione non completata: ',
    cancelling: 'Interruzione del download...',
    cancelFailed: 'Errore annullamento: ',
    verifying: 'Verifica integrità SHA-256...',
    downloadVerified: 'Download verificato. Aggiornamento stato...',
    downloadCancelled: 'Download annullato.',
    downloadError: 'Errore durante il download.',
});

const ROW_STYLE = 'display:flex;gap:10px;justify-content:space-between;align-items:center;flex-wrap:wrap;'
    + 'padding:10px 0;border-bottom:1px solid var(--line);';

const MIB = 1048576;

/** The byte count in MiB with one decimal and a point. */
export function formatMiB(bytes) {
    return (Number(bytes) / MIB).toFixed(1);
}

/** The core's model list, each entry tested before use; what is out of shape is dropped. */
function normalizeManagedModels(value) {
    if (!Array.isArray(value)) return [];
    return value
        .filter((entry) => entry && typeof entry === 'object'
            && typeof entry.id === 'string' && entry.id && typeof entry.name === 'string')
        .map((entry) => ({
            id: entry.id,
            name: entry.name,
            filePresent: entry.filePresent === true,
            installed: entry.installed === true && entry.filePresent === true,
        }));
}

/** State text, button text and whether the click starts the model, by the first line that applies. */
function rowState(model, running) {
    if (running) return { state: 'In esecuzione', action: 'Attivo' };
    if (model.installed) return { state: 'Installato e verificato', action: 'Avvia' };
    if (model.filePresent) return { state: 'Checksum errato · reinstalla', action: 'Reinstalla' };
    return { state: 'Non installato', action: 'Installa' };
}

function buildPanel() {
    const panel = makeElement('section', { className: 'model-install-panel' });
    panel.hidden = true;
    const list = makeElement('div', { className: 'model-install-list' });
    const status = makeElement('p', { className: 'model-install-status', text: PANEL_TEXTS.checking });
    status.setAttribute('aria-live', 'polite');
    const progress = makeElement('progress', { className: 'model-install-progress' });
    progress.max = 100;
    progress.setAttribute('aria-label', 'Avanzamento download o avvio del modello');
    progress.hidden = true;
    const controls = makeElement('div', { className: 'model-install-controls' });
    const cancel = makeElement('button', { className: 'model-cancel-button', text: 'Annulla download', type: 'button' });
    cancel.hidden = true;
    controls.append(cancel);
    panel.append(
        makeElement('strong', { text: 'Modelli locali' }),
        makeElement('small', { text: 'Un solo modello in esecuzione alla volta · GGUF verificati' }),
        list,
        status,
        progress,
        controls,
    );
    return { panel, list, status, progress, cancel };
}

/**
 * Sets the panel up once: inserts it, hidden, before #addModel and wires #addModel and
 * #manageModels to open it. Throws when the menu's elements are missing. `activateManagedRuntime`
 * starts a model and connects the chat to it; `isRequestActive` tells whether the chat or another
 * activation is busy.
 */
export function ModelManagerPanel({ activateManagedRuntime, isRequestActive } = {}) {
    const menu = selectOne('#modelMenu');
    const addModel = selectOne('#addModel');
    const manageModels = selectOne('#manageModels');
    if (!menu || !addModel || !manageModels) throw new Error(MODEL_MANAGER_ELEMENTS_MISSING);

    const { panel, list, status, progress, cancel } = buildPanel();
    menu.insertBefore(panel, addModel);

    let busy = false;
    let operationModelId = null;
    let cancellable = false;
    // Each refresh, opening and operation is counted: a slow, older refresh never replaces the
    // rows of a later one, nor the texts of an opening or operation that began after it.
    let refreshCount = 0;
    let openCount = 0;
    let operationCount = 0;

    const setStatus = (text) => {
        status.textContent = text;
    };
    const showIndeterminate = () => {
        progress.removeAttribute('value');
        progress.hidden = false;
    };
    const hideProgress = () => {
        progress.hidden = true;
    };
    const rowButtons = () => selectAll('.model-install-button', list);

    function renderRows(models, snapshot, lastUsedId) {
        const runningId = snapshot?.status === 'process_started' ? snapshot.verifiedModelId : undefined;
        const rows = models.map((model) => {
            const running = runningId != null && runningId === model.id;
            const { state, action } = rowState(model, running);
            const row = makeElement('div', { className: 'model-install-entry' });
            row.setAttribute('style', ROW_STYLE);
            const description = makeElement('span', { className: 'model-install-description' });
            const stateLine = makeElement('small', {
                text: model.installed && model.id === lastUsedId ? `${state} · Ultimo utilizzato` : state,
            });
            stateLine.style.display = 'block';
            description.append(makeElement('strong', { text: model.name }), stateLine);
            const advice = modelAdviceFor(model.id);
            if (advice) {
                description.append(
                    makeElement('small', { className: 'model-install-usecase', text: `${advice.headline} · ${advice.useCases}` }),
                    makeElement('small', { className: 'model-install-caution', text: advice.caution }),
                );
            }
            const button = makeElement('button', { className: 'model-install-button', text: action, type: 'button' });
            button.disabled = busy || running;
            button.addEventListener('click', () => {
                if (model.installed) startModel(model.id);
                else installModel(model.id);
            });
            row.append(description, button);
            return row;
        });
        list.replaceChildren(...rows);
    }

    /** Draws the rows from the given list, or from a fresh full status; resolves to the list. */
    async function refreshRows(given) {
        const number = ++refreshCount;
        const models = normalizeManagedModels(given ?? await NativeBridge.getManagedModels());
        const [snapshot, lastUsedId] = await Promise.all([
            NativeBridge.getManagedRuntimeStatus(),
            PreferenceStore.getModel(),
        ]);
        if (number === refreshCount) renderRows(models, snapshot, lastUsedId);
        return models;
    }

    function refreshAfterOperation() {
        return refreshRows().catch((error) => console.warn('Refresh modelli:', error));
    }

    function beginOperation(modelId, canCancel, text) {
        operationCount += 1;
        busy = true;
        operationModelId = modelId;
        cancellable = canCancel;
        cancel.disabled = false;
        cancel.hidden = !canCancel;
        showIndeterminate();
        for (const button of rowButtons()) button.disabled = true;
        setStatus(text);
    }

    function endOperation() {
        busy = false;
        operationModelId = null;
        cancellable = false;
        cancel.hidden = true;
        hideProgress();
    }

    async function openPanel(event) {
        event?.stopPropagation();
        panel.hidden = false;
        menu.classList.add('open');
        selectOne('#modelTrigger')?.setAttribute('aria-expanded', 'true');
        if (busy) return;
        if (!NativeBridge.isNative()) {
            setStatus(PANEL_TEXTS.desktopOnly);
            list.replaceChildren();
            return;
        }
        const opening = ++openCount;
        const operationsBefore = operationCount;
        setStatus(PANEL_TEXTS.checking);
        showIndeterminate();
        let text;
        try {
            await refreshRows();
            text = PANEL_TEXTS.choose;
        } catch (error) {
            text = PANEL_TEXTS.checkFailed + errorText(error);
        }
        // An operation that started meanwhile keeps its texts and its progress bar, also once it
        // has ended; a later opening writes its own.
        if (operationCount !== operationsBefore || opening !== openCount) return;
        setStatus(text);
        hideProgress();
    }

    async function startModel(modelId) {
        if (busy || !NativeBridge.isNative()) return;
        if (isRequestActive()) {
            setStatus(PANEL_TEXTS.waitForRequest);
            return;
        }
        beginOperation(modelId, false, PANEL_TEXTS.starting);
        try {
            await activateManagedRuntime(modelId);
            setStatus(PANEL_TEXTS.ready);
        } catch (error) {
            setStatus(PANEL_TEXTS.startFailed + errorText(error));
        } finally {
            endOperation();
            await refreshAfterOperation();
        }
    }

    function applyProgress(payload) {
        if (!payload || payload.modelId !== operationModelId) return;
        switch (payload.phase) {
            case 'downloading': {
                const received = Number.isFinite(payload.downloadedBytes) ? payload.downloadedBytes : 0;
                const total = Number(payload.totalBytes);
                if (Number.isFinite(total) && total > 0) {
                    const percent = Math.min(100, (received / total) * 100);
                    progress.value = percent;
                    progress.hidden = false;
                    setStatus(`Download ${percent.toFixed(1)}% · ${formatMiB(received)} / ${formatMiB(total)} MiB`);
                } else {
                    showIndeterminate();
                    setStatus(`Download: ${formatMiB(received)} MiB`);
                }
                break;
            }
            case 'verifying':
                showIndeterminate();
                setStatus(PANEL_TEXTS.verifying);
                break;
            case 'installed':
                setStatus(PANEL_TEXTS.downloadVerified);
                break;
            case 'cancelled':
                setStatus(PANEL_TEXTS.downloadCancelled);
                break;
            case 'error':
                setStatus(PANEL_TEXTS.downloadError);
                break;
            default:
                break;
        }
    }

    async function installModel(modelId) {
        if (busy || !NativeBridge.isNative()) return;
        beginOperation(modelId, true, PANEL_TEXTS.preparing);
        let unsubscribe = null;
        try {
            unsubscribe = await NativeBridge.onModelDownloadProgress(applyProgress);
            await NativeBridge.installManagedModel(modelId);
            const models = normalizeManagedModels(await NativeBridge.getManagedModels());
            if (models.find((model) => model.id === modelId)?.installed !== true) {
                throw new Error(PANEL_TEXTS.notConfirmed);
            }
            if (isRequestActive()) {
                setStatus(PANEL_TEXTS.installedButBusy);
            } else {
                cancellable = false;
                cancel.hidden = true;
                showIndeterminate();
                setStatus(PANEL_TEXTS.verifiedStarting);
                await activateManagedRuntime(modelId);
                setStatus(PANEL_TEXTS.ready);
            }
        } catch (error) {
            setStatus(PANEL_TEXTS.operationFailed + errorText(error));
        } finally {
            // The handler stops at once; the ending itself never rejects.
            if (typeof unsubscribe === 'function') unsubscribe();
            endOperation();
            await refreshAfterOperation();
        }
    }

    async function cancelDownload() {
        if (!busy || !cancellable || !operationModelId) return;
        cancel.disabled = true;
        setStatus(PANEL_TEXTS.cancelling);
        try {
            await NativeBridge.cancelManagedModel(operationModelId);
        } catch (error) {
            setStatus(PANEL_TEXTS.cancelFailed + errorText(error));
            cancel.disabled = false;
        }
    }

    addModel.addEventListener('click', (event) => {
        openPanel(event);
    });
    manageModels.addEventListener('click', (event) => {
        openPanel(event);
    });
    cancel.addEventListener('click', () => {
        cancelDownload();
    });
}
