// The chat request's state and the busy tests: one request at a time, and no model switch and
// no change to the conversation list (import aside) or to the knowledge sources while one runs.
// The send flow drives the request's phases; until it exists the phase stays "idle" and the
// busy tests answer "not busy".

import { AppState, createIdleRequest } from '../state.js';
import { selectOne } from '../helpers/dom.js';
import { NativeBridge } from '../native-bridge.js';
import { RuntimeService } from './runtime-service.js';

export const MANAGED_ENDPOINT = 'http://127.0.0.1:18080';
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
        && AppState.runtime?.endpoint === MANAGED_ENDPOINT;
}

/** The user's stop: aborts the running request unless an activation runs or a stop is pending. */
export function stopRequest() {
    if (activationInProgress || !isRequestActive() || AppState.request.phase === 'stopping') return;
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
