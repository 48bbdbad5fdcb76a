// ModelPicker: the header's model selector, and `probeRuntime`, which asks the model server
// for its health and loaded model and decides what the page shows as the active model and the
// runtime status. Model names from the server enter the page as text.

import { AppState, MODEL_CATALOGUE, APP_VERSION, APP_CHANNEL } from '../state.js';
import { PreferenceStore } from '../stores/index.js';
import { selectOne, selectAll, makeElement } from '../helpers/dom.js';
import { showToast } from '../helpers/toast.js';
import { NativeBridge } from '../native-bridge.js';
import { DiagnosticsCollector } from '../diagnostics.js';
import { modelAdviceFor } from '../models/model-advice.js';
import { RuntimeService } from './runtime-service.js';
import { MANAGED_ENDPOINT } from './runtime-config.js';
import { throwIfAborted } from './runtime-error.js';
import {
    isManagedRuntimeUnverified, renderRequestStatus, RUNTIME_PLACEHOLDERS,
} from './request-state.js';

export const DEFAULT_MANAGED_MODEL_ID = 'qwen3-4b-instruct-2507';
export const UNVERIFIED_RUNTIME_MESSAGE = 'Runtime gestito non verificato';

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

/** The picker's options: the installed managed models (and the user-run server's model), or the catalogue. */
export function modelOptions() {
    if (AppState.runtime?.mode !== 'llama') return rankedCatalogue();
    const ready = AppState.runtime.status === 'ready';
    const active = AppState.activeModel;
    const options = AppState.managedModelsQuick
        .filter((entry) => entry.filePresent)
        .map((entry) => {
            const running = ready && entry.id === active?.managedId;
            const option = {
                id: entry.id,
                name: entry.name,
                meta: running ? 'In esecuzione · verificato' : 'GGUF rilevato · verifica prima dell\'avvio',
                osHint: 'all',
                available: true,
            };
            if (running) option.badge = 'ATTIVO';
            return option;
        });
    if (ready && active?.available && !active.managedId) options.unshift(active);
    // With nothing to offer, the active model alone (a placeholder shows as a disabled option).
    if (options.length === 0 && active) options.push(active);
    return options;
}

/** The id that marks the active model's option: its managed id when it has one. */
function selectedOptionId() {
    return AppState.activeModel?.managedId || AppState.activeModel?.id;
}

/** Writes the active model's name and description into the trigger, and the trigger's title. */
export function renderSelectedModel() {
    const active = AppState.activeModel;
    const name = selectOne('#selectedModel');
    const meta = selectOne('#selectedMeta');
    if (name) name.textContent = active?.name ?? '';
    if (meta) meta.textContent = active?.meta ?? '';
    const trigger = selectOne('#modelTrigger');
    if (trigger) {
        const advice = modelAdviceFor(active?.managedId || active?.id);
        trigger.title = advice
            ? `Scegli il modello locale. ${advice.headline}: ${advice.useCases}`
            : 'Scegli il modello locale disponibile.';
    }
}

/**
 * Rebuilds the options before the menu's separator: a radio mark, the name in bold with its
 * badge, the description below and, for a catalogue model, its advice.
 */
export function renderModelOptions() {
    const menu = selectOne('#modelMenu');
    if (!menu) return;
    for (const option of selectAll('.model-option', menu)) option.remove();
    const separator = selectOne('.menu-separator', menu);
    const selectedId = selectedOptionId();
    for (const model of modelOptions()) {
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
        const advice = modelAdviceFor(model.id);
        if (advice) {
            copy.append(makeElement('span', { className: 'model-usecase', text: `${advice.headline} · ${advice.useCases}` }));
            button.title = `${advice.headline}. ${advice.useCases} ${advice.caution}`;
        }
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

/** The stored model when it is a catalogue model; else the first fitting row, which is stored. */
async function initialModel() {
    const storedId = await PreferenceStore.getModel();
    const stored = MODEL_CATALOGUE.find((row) => row.id === storedId);
    if (stored) return stored;
    const chosen = MODEL_CATALOGUE.find((row) => row.osHint === AppState.currentOS)
        ?? MODEL_CATALOGUE.find((row) => row.id === DEFAULT_MANAGED_MODEL_ID)
        ?? MODEL_CATALOGUE.find((row) => row.osHint === 'all')
        ?? MODEL_CATALOGUE[0];
    await PreferenceStore.setModel(chosen.id);
    return chosen;
}

/** The OS name, the system line and the initial model. */
export async function initSystemAndModel() {
    AppState.currentOS = await NativeBridge.getOS();
    const meta = selectOne('#systemMeta');
    if (meta) meta.textContent = `${APP_VERSION} ${APP_CHANNEL} · Local-first · ${AppState.currentOS.toUpperCase()}`;
    AppState.activeModel = await initialModel();
    renderSelectedModel();
    renderModelOptions();
}

/** "4B · llama.cpp" from the parameter count, else "llama.cpp · modello caricato". */
export function runtimeModelMeta(info) {
    const count = info?.parameterCount;
    if (typeof count !== 'number' || !Number.isFinite(count)) return 'llama.cpp · modello caricato';
    const billions = count / 1e9;
    return `${billions >= 10 ? billions.toFixed(0) : billions.toFixed(1)}B · llama.cpp`;
}

function isNonBlankString(value) {
    return typeof value === 'string' && value.trim() !== '';
}

/** The name and managed id to show for the served model: the verified catalogue model's, when the core vouches for it. */
async function servedModelIdentity(info, signal) {
    const identity = { name: info.name, managedId: null };
    if (!NativeBridge.isNative() || RuntimeService.getEndpoint() !== MANAGED_ENDPOINT) return identity;
    let snapshot;
    try {
        snapshot = await NativeBridge.getManagedRuntimeStatus();
    } catch (error) {
        if (signal?.aborted) throw error;
        console.warn('Nome modello gestito non disponibile:', error);
        return identity;
    }
    throwIfAborted(signal);
    if (snapshot?.status === 'process_started' && snapshot.expectedAlias === info.id
        && isNonBlankString(snapshot.verifiedModelName)) {
        identity.name = snapshot.verifiedModelName;
        identity.managedId = typeof snapshot.verifiedModelId === 'string' ? snapshot.verifiedModelId : null;
    }
    return identity;
}

function redrawModel() {
    renderSelectedModel();
    renderModelOptions();
    renderRequestStatus();
}

/**
 * Probes the runtime's health and loaded model and sets the runtime state and the active
 * model (a placeholder when the runtime is not ready). Resolves with {status, model, error};
 * rejects only when its signal aborts.
 */
export async function probeRuntime({ signal, recordDiagnostics = true, allowManagedRecovery = false } = {}) {
    const mode = RuntimeService.getMode();
    AppState.runtime = { ...AppState.runtime, mode, endpoint: RuntimeService.getEndpoint() };
    if (mode === 'mock') {
        const model = await RuntimeService.getModelInfo({ signal });
        AppState.runtime = { ...AppState.runtime, status: 'ready', model };
        redrawModel();
        return { status: 'ready', model, error: null };
    }

    let error = null;
    const health = await RuntimeService.health({ signal });
    throwIfAborted(signal);
    AppState.runtime = { ...AppState.runtime, status: health.status };
    if (health.error) {
        error = health.error;
        if (recordDiagnostics) DiagnosticsCollector.recordRuntimeError(error);
    }

    if (health.status === 'ready') {
        try {
            const info = await RuntimeService.getModelInfo({ signal });
            throwIfAborted(signal);
            AppState.runtime = { ...AppState.runtime, model: info };
            const { name, managedId } = await servedModelIdentity(info, signal);
            AppState.activeModel = {
                id: info.id,
                managedId,
                name,
                meta: runtimeModelMeta(info),
                osHint: 'all',
                badge: 'RUNTIME',
                available: true,
            };
        } catch (failure) {
            if (signal?.aborted) throw failure;
            console.error('Errore rilevamento modello runtime:', failure);
            if (recordDiagnostics) DiagnosticsCollector.recordRuntimeError(failure);
            error = failure;
            AppState.runtime = { ...AppState.runtime, status: 'offline', model: null };
        }
    } else {
        AppState.runtime = { ...AppState.runtime, model: null };
    }

    if (AppState.runtime.status !== 'ready') {
        AppState.activeModel = AppState.runtime.status === 'loading' ? RUNTIME_PLACEHOLDERS.loading : RUNTIME_PLACEHOLDERS.offline;
    }
    if (isManagedRuntimeUnverified() && allowManagedRecovery !== true) {
        error = new Error(UNVERIFIED_RUNTIME_MESSAGE);
        AppState.runtime = { ...AppState.runtime, status: 'offline', model: null };
        AppState.activeModel = RUNTIME_PLACEHOLDERS.unverified;
    }
    redrawModel();
    return { status: AppState.runtime.status, model: AppState.runtime.model, error };
}

/** Shows the placeholder of a runtime that is not usable after a failure: "loading" or "offline". */
export function showRuntimeUnavailable(status) {
    AppState.runtime = { ...AppState.runtime, status, model: null };
    AppState.activeModel = status === 'loading' ? RUNTIME_PLACEHOLDERS.loading : RUNTIME_PLACEHOLDERS.offline;
    redrawModel();
}

/** Shows the unverified managed runtime: offline, without a model, the unverified placeholder. */
export function showRuntimeUnverified() {
    AppState.runtime = { ...AppState.runtime, status: 'offline', model: null };
    AppState.activeModel = RUNTIME_PLACEHOLDERS.unverified;
    redrawModel();
}
