// The chat request's state and the busy tests: one request at a time, and no model switch and
// no change to the conversation list (import aside) or to the knowledge sources while one runs.
// The send flow drives the request's phases; each phase change and the end carry the request's
// id, so a late call for an older request changes nothing.

import { AppState, createIdleRequest } from '../state.js';
import { selectOne } from '../helpers/dom.js';
import { makeId } from '../helpers/ids.js';
import { NativeBridge } from '../native-bridge.js';
import { RuntimeService } from './runtime-service.js';
import { MANAGED_ENDPOINT } from './runtime-config.js';

/** The models the picker shows in place of one while the runtime is not usable. */
export const RUNTIME_PLACEHOLDERS = Object.freeze({
    loading: Object.freeze({
        id: 'runtime-loading', name: 'Modello in caricamento', meta: 'llama-server · caricamento',
        osHint: 'all', badge: 'LOADING', available: false,
    }),
    offline: Object.freeze({
        id: 'runtime-offline', name: 'Runtime non disponibile', meta: 'llama-server · offline',
        osHint: 'all', badge: 'OFFLINE', available: false,
    }),
    unverified: Object.freeze({
        id: 'runtime-unverified', name: 'Runtime non verificato', meta: 'Verifica richiesta · Gestisci modelli',
        osHint: 'all', badge: 'OFFLINE', available: false,
    }),
});

const RUNNING_PHASES = new Set(['retrieving', 'generating', 'stopping', 'error']);

/** True for the whole run of `activateManagedRuntime` (read-only outside this module). */
export let activationInProgress = false;
let managedUnverified = false;

/** True while `activateManagedRuntime` runs. */
export function isActivationInProgress() {
    return activationInProgress;
}

export function setActivationInProgress(value) {
    activationInProgress = Boolean(value);
}

export function setManagedUnverified(value) {
    managedUnverified = Boolean(value);
}

/** The phase is "retrieving", "generating", "stopping" or "error". */
export function isRequestRunning() {
    return RUNNING_PHASES.has(AppState.request?.phase);
}

/** A model activation runs, an inspector verification is active, or a request runs. */
export function isRequestActive() {
    return activationInProgress || Boolean(AppState.inspectorVerificationActive) || isRequestRunning();
}

/** A failed activation left the managed runtime unconfirmed, and the chat points at it. */
export function isManagedRuntimeUnverified() {
    return managedUnverified && NativeBridge.isNative() && RuntimeService.getMode() === 'llama'
        && RuntimeService.getEndpoint() === MANAGED_ENDPOINT;
}

/**
 * Opens a request for the conversation: null while the page is busy; otherwise the new
 * request's id, conversation, controller, signal and start time.
 */
export function beginRequest(conversationId) {
    if (isRequestActive()) return null;
    const controller = new AbortController();
    const requestId = makeId('req');
    const startedAt = Date.now();
    AppState.request = {
        phase: 'retrieving',
        requestId,
        conversationId,
        controller,
        startedAt,
        firstTokenAt: null,
        lastError: null,
    };
    renderRequestStatus();
    return { requestId, conversationId, controller, signal: controller.signal, startedAt };
}

/** Sets the phase; false (and nothing changes) when the id given is not the current request's. */
export function setRequestPhase(phase, requestId) {
    if (requestId !== undefined && requestId !== AppState.request.requestId) return false;
    AppState.request = { ...AppState.request, phase };
    renderRequestStatus();
    return true;
}

/**
 * The user's stop: aborts the running request. Nothing while an activation runs, without a
 * running request (a page busy for another reason has nothing to stop), or while a stop is
 * already pending.
 */
export function stopRequest() {
    if (activationInProgress || !isRequestRunning() || AppState.request.requestId === null) return;
    if (AppState.request.phase === 'stopping') return;
    AppState.request = { ...AppState.request, phase: 'stopping' };
    renderRequestStatus();
    AppState.request.controller?.abort();
}

/** Ends the current request (only when its id matches), keeping the last error. */
export function endRequest(requestId, lastError = null) {
    if (AppState.request.requestId !== requestId) return;
    AppState.request = createIdleRequest(lastError);
    renderRequestStatus();
}

const SEND_BUTTON_FACES = Object.freeze({
    retrieving: { text: '■', label: 'Interrompi generazione', title: 'Stop' },
    generating: { text: '■', label: 'Interrompi generazione', title: 'Stop' },
    stopping: { text: '■', label: 'Interruzione in corso', title: 'Interruzione in corso' },
    error: { text: '!', label: 'Richiesta terminata con errore', title: 'Errore' },
    idle: { text: '↑', label: 'Invia messaggio', title: 'Invia' },
});

const BUSY_LABELS = Object.freeze({ retrieving: 'RETRIEVAL', generating: 'GENERAZIONE', stopping: 'ARRESTO', error: 'ERRORE' });

function idleRuntimeLabel() {
    if (isManagedRuntimeUnverified()) return 'NON VERIFICATO';
    if (AppState.runtime?.mode === 'mock') return 'SIMULATO';
    const labels = { ready: 'PRONTO', loading: 'CARICAMENTO', offline: 'OFFLINE' };
    return labels[AppState.runtime?.status] ?? 'RUNTIME';
}

/** Redraws the composer lock, the send/stop button and the runtime label. */
export function renderRequestStatus() {
    const phase = RUNNING_PHASES.has(AppState.request?.phase) ? AppState.request.phase : 'idle';
    const busy = isRequestActive();

    const feedback = selectOne('#requestStopFeedback');
    if (feedback) feedback.hidden = phase !== 'stopping';
    selectOne('#composerBox')?.classList.toggle('request-active', busy);
    const composer = selectOne('#composer');
    if (composer) composer.disabled = busy;

    const send = selectOne('#send');
    if (send) {
        const face = SEND_BUTTON_FACES[phase];
        send.textContent = face.text;
        send.setAttribute('aria-label', face.label);
        send.title = face.title;
        send.disabled = phase === 'stopping' || phase === 'error' || isManagedRuntimeUnverified()
            || Boolean(AppState.inspectorVerificationActive);
        send.classList.toggle('stop', ['retrieving', 'generating', 'stopping'].includes(phase));
        send.classList.toggle('stopping', phase === 'stopping' || phase === 'error');
    }

    const label = selectOne('#runtimeStatus');
    if (label) label.textContent = BUSY_LABELS[phase] ?? idleRuntimeLabel();
}
