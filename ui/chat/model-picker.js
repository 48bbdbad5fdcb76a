// The header's model picker and the managed-runtime activation. This build carries the
// picker's options, the initial model choice and the menu; the runtime probe and the
// activation of the managed server come with the chat runtime.

import { AppState, MODEL_CATALOGUE, APP_VERSION, APP_CHANNEL } from '../state.js';
import { PreferenceStore } from '../stores/index.js';
import { selectOne, selectAll, makeElement } from '../helpers/dom.js';
import { showToast } from '../helpers/toast.js';
import { NativeBridge } from '../native-bridge.js';
import { RuntimeService } from './runtime-service.js';
import { isRequestActive, renderRequestStatus } from './request-state.js';

export const DEFAULT_MANAGED_MODEL_ID = 'qwen3-4b-instruct-2507';

let modelSwitchHook = null;

/** From then on every option chosen in the picker goes to the handler. */
export function setModelSwitchHook(handler) {
    modelSwitchHook = typeof handler === 'function' ? handler : null;
}

export function closeModelMenu() {
    selectOne('#modelMenu')?.classList.remove('open');
    selectOne('#modelTrigger')?.setAttribute('aria-expanded', 'false');
}

/** The catalogue rows for the current OS first, then those for every OS, then the rest. */
function rankedCatalogue() {
    const rank = (row) => (row.osHint === AppState.currentOS ? 0 : row.osHint === 'all' ? 1 : 2);
    return [...MODEL_CATALOGUE].sort((a, b) => rank(a) - rank(b));
}

function pickerOptions() {
    if (AppState.runtime?.mode !== 'llama') return rankedCatalogue();
    const options = AppState.managedModelsQuick
        .filter((entry) => entry.filePresent)
        .map((entry) => {
            const row = MODEL_CATALOGUE.find((model) => model.id === entry.id);
            return { ...(row ?? { meta: '', osHint: 'all', badge: '' }), id: entry.id, name: entry.name, managedId: entry.id };
        });
    if (AppState.runtime.status === 'ready' && AppState.activeModel?.available && !AppState.activeModel.managedId) {
        options.unshift(AppState.activeModel);
    }
    // With nothing to offer, the active model alone (a placeholder shows as a disabled option).
    if (options.length === 0 && AppState.activeModel) options.push(AppState.activeModel);
    return options;
}

/** Writes the active model's name and description into the trigger. */
export function renderSelectedModel() {
    const name = selectOne('#selectedModel');
    const meta = selectOne('#selectedMeta');
    if (name) name.textContent = AppState.activeModel?.name ?? '';
    if (meta) meta.textContent = AppState.activeModel?.meta ?? '';
}

/** The id that marks the active model's option: its managed id when it has one. */
function selectedOptionId() {
    return AppState.activeModel?.managedId || AppState.activeModel?.id;
}

/**
 * Rebuilds the options before the menu's separator: a radio mark, the name in bold with its
 * badge, and the description below.
 */
export function renderModelOptions() {
    const menu = selectOne('#modelMenu');
    if (!menu) return;
    for (const option of selectAll('.model-option', menu)) option.remove();
    const separator = selectOne('.menu-separator', menu);
    const selectedId = selectedOptionId();
    for (const model of pickerOptions()) {
        const selected = selectedId !== undefined && model.id === selectedId;
        const button = makeElement('button', { className: 'model-option', type: 'button' });
        if (selected) button.classList.add('selected');
        if (model.available === false) button.disabled = true;
        const radio = makeElement('span', { className: 'model-radio', text: selected ? '●' : '○' });
        radio.setAttribute('aria-hidden', 'true');
        const name = makeElement('b', { text: model.name });
        if (model.badge) name.append(makeElement('span', { className: 'recommended', text: model.badge }));
        const copy = makeElement('span');
        copy.append(name, makeElement('small', { text: model.meta ?? '' }));
        button.append(radio, copy);
        button.addEventListener('click', () => {
            selectModel(model);
        });
        menu.insertBefore(button, separator ?? null);
    }
}

/** A choice in the picker: to the switch hook when one is installed, else selected directly. */
export function selectModel(option) {
    if (modelSwitchHook) return modelSwitchHook(option);
    if (option?.available === false) {
        showToast('Il runtime locale non ha un modello disponibile');
        return undefined;
    }
    AppState.activeModel = { ...option };
    PreferenceStore.setModel(option.id).catch((error) => console.warn('Salvataggio del modello non riuscito:', error));
    renderSelectedModel();
    renderModelOptions();
    closeModelMenu();
    showToast(`Modello selezionato: ${option.name}`);
    return undefined;
}

/** The OS name, the system line and the initial model from the stored choice or the catalogue. */
export async function initSystemAndModel() {
    AppState.currentOS = await NativeBridge.getOS();
    const meta = selectOne('#systemMeta');
    if (meta) meta.textContent = `${APP_VERSION} ${APP_CHANNEL} · Local-first · ${AppState.currentOS.toUpperCase()}`;

    const storedId = await PreferenceStore.getModel();
    const stored = MODEL_CATALOGUE.find((row) => row.id === storedId);
    if (stored) {
        AppState.activeModel = stored;
    } else {
        AppState.activeModel = MODEL_CATALOGUE.find((row) => row.osHint === AppState.currentOS)
            ?? MODEL_CATALOGUE.find((row) => row.id === DEFAULT_MANAGED_MODEL_ID)
            ?? MODEL_CATALOGUE.find((row) => row.osHint === 'all')
            ?? MODEL_CATALOGUE[0];
        await PreferenceStore.setModel(AppState.activeModel.id);
    }
    renderSelectedModel();
    renderModelOptions();
}

/**
 * The runtime probe. Until the runtime client exists it only records the runtime mode and
 * redraws; it probes nothing and reports no error.
 */
export async function probeRuntime() {
    AppState.runtime = { ...AppState.runtime, mode: RuntimeService.getMode() };
    renderSelectedModel();
    renderModelOptions();
    renderRequestStatus();
    return { status: AppState.runtime.status, model: AppState.runtime.model, error: null };
}

/** Connects the chat to the managed server running the model (arrives with the chat runtime). */
export async function activateManagedRuntime(modelId = DEFAULT_MANAGED_MODEL_ID) {
    if (!NativeBridge.isNative()) throw new Error("Runtime gestito disponibile solo nell'app desktop");
    if (RuntimeService.getMode() === 'mock') throw new Error('Attivazione non disponibile in modalità mock');
    if (isRequestActive()) throw new Error('Attendi la conclusione della richiesta AI prima di cambiare modello');
    void modelId;
    throw new Error('Funzione non disponibile in questa build');
}
