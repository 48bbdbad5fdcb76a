// Managed activation: switches the core's managed server to a catalogue model, points the chat
// at it, verifies that the chat really talks to that model, and rolls back to the previous
// model and endpoint when any step fails. A rollback that cannot be confirmed leaves the
// managed runtime marked unverified, which blocks sending until an activation succeeds.

import { PreferenceStore } from '../stores/index.js';
import { NativeBridge } from '../native-bridge.js';
import { errorText } from '../helpers/errors.js';
import { RuntimeService } from './runtime-service.js';
import { MANAGED_ENDPOINT } from './runtime-config.js';
import {
    isRequestActive, setActivationInProgress, setManagedUnverified, renderRequestStatus,
} from './request-state.js';
import { probeRuntime, showRuntimeUnverified, DEFAULT_MANAGED_MODEL_ID } from './model-picker.js';

export const ACTIVATION_MESSAGES = Object.freeze({
    desktopOnly: "Runtime gestito disponibile solo nell'app desktop",
    mockMode: 'Attivazione non disponibile in modalità mock',
    busy: 'Attendi la conclusione della richiesta AI prima di cambiare modello',
    engineStarting: 'Motore già in fase di avvio',
    notReady: 'Il modello gestito non risulta pronto',
    notConfirmed: 'La chat non ha confermato il modello gestito',
    previousStopFailed: '. Arresto non confermato: controlla Gestisci modelli.',
    restored: '. Il modello precedente è stato ripristinato e la chat ricollegata.',
    notRestored: '. Ripristino non confermato: verifica il runtime in Gestisci modelli.',
    newStopFailed: '. Arresto del processo non confermato.',
});

function isNonEmptyString(value) {
    return typeof value === 'string' && value.length > 0;
}

/** A readiness answer that names a served model on the managed endpoint. */
function isReadyOnManagedEndpoint(readiness) {
    return readiness?.status === 'ready' && readiness.endpoint === MANAGED_ENDPOINT && isNonEmptyString(readiness.modelId);
}

/** Restarts the previous model and checks that the core vouches for it; the alias it serves, or null. */
async function restorePreviousModel(previousModelId) {
    try {
        await NativeBridge.startManagedRuntime(previousModelId);
        const readiness = await NativeBridge.waitManagedRuntimeReady();
        const snapshot = await NativeBridge.getManagedRuntimeStatus();
        if (isReadyOnManagedEndpoint(readiness) && snapshot?.status === 'process_started'
            && snapshot.verifiedModelId === previousModelId && snapshot.expectedAlias === readiness.modelId) {
            return readiness.modelId;
        }
        console.error('Impossibile ripristinare il modello precedente:', new Error('Modello precedente non verificato'));
    } catch (error) {
        console.error('Impossibile ripristinare il modello precedente:', error);
    }
    return null;
}

/**
 * Undoes what a failed activation changed, as far as it can, and answers the failure to pass
 * on: the first failure's message followed by what became of the previous model.
 */
async function rollback(failure, steps, previousEndpoint) {
    let newStopFailed = false;
    if (steps.newStarted) {
        try {
            await NativeBridge.stopManagedRuntime();
        } catch (error) {
            newStopFailed = true;
            console.error('Errore arresto modello fallito:', error);
        }
    }
    let restoredAlias = null;
    if (steps.previousStopped && steps.previousModelId && !newStopFailed) {
        restoredAlias = await restorePreviousModel(steps.previousModelId);
    }
    const restored = restoredAlias !== null;
    let reconnected = false;
    if (steps.endpointSwitched || steps.previousStopped) {
        try {
            RuntimeService.setLlamaEndpoint(previousEndpoint);
            const probe = await probeRuntime({ recordDiagnostics: false, allowManagedRecovery: restored });
            reconnected = probe.status === 'ready'
                && (previousEndpoint !== MANAGED_ENDPOINT || (restored && probe.model?.id === restoredAlias));
        } catch (error) {
            console.error('Errore ripristino endpoint precedente:', error);
        }
    }

    const fullyRestored = steps.previousStopped && restored && reconnected;
    const previousStopFailed = steps.stopAttempted && !steps.previousStopped;
    const unverified = newStopFailed || previousStopFailed
        || (steps.previousStopped && !fullyRestored)
        || (previousEndpoint === MANAGED_ENDPOINT && !fullyRestored);
    if (unverified) {
        setManagedUnverified(true);
        if (RuntimeService.getEndpoint() === MANAGED_ENDPOINT) showRuntimeUnverified();
    } else if (fullyRestored) {
        setManagedUnverified(false);
    }

    const message = errorText(failure);
    if (previousStopFailed) return new Error(message + ACTIVATION_MESSAGES.previousStopFailed);
    if (steps.previousStopped) {
        return new Error(message + (restored && reconnected ? ACTIVATION_MESSAGES.restored : ACTIVATION_MESSAGES.notRestored));
    }
    if (newStopFailed) return new Error(message + ACTIVATION_MESSAGES.newStopFailed);
    // The core rejects with its message string: callers get an error carrying it.
    return failure instanceof Error ? failure : new Error(message);
}

/**
 * Connects the chat to the managed server running the catalogue model; resolves with the
 * probe of the new model, or fails with a finished Italian message after the rollback.
 */
export async function activateManagedRuntime(modelId = DEFAULT_MANAGED_MODEL_ID) {
    if (!NativeBridge.isNative()) throw new Error(ACTIVATION_MESSAGES.desktopOnly);
    if (RuntimeService.getMode() !== 'llama') throw new Error(ACTIVATION_MESSAGES.mockMode);
    if (isRequestActive()) throw new Error(ACTIVATION_MESSAGES.busy);

    const previousEndpoint = RuntimeService.getEndpoint();
    setActivationInProgress(true);
    renderRequestStatus();
    const steps = {
        stopAttempted: false,
        previousStopped: false,
        newStarted: false,
        endpointSwitched: false,
        previousModelId: null,
    };
    try {
        const snapshot = await NativeBridge.getManagedRuntimeStatus();
        const status = snapshot?.status;
        if (status === 'process_started') {
            if (snapshot.verifiedModelId !== modelId) {
                steps.previousModelId = isNonEmptyString(snapshot.verifiedModelId) ? snapshot.verifiedModelId : null;
                steps.stopAttempted = true;
                await NativeBridge.stopManagedRuntime();
                steps.previousStopped = true;
            }
        } else if (status !== 'stopped') {
            throw new Error(ACTIVATION_MESSAGES.engineStarting);
        }
        if (status === 'stopped' || steps.previousStopped) {
            await NativeBridge.startManagedRuntime(modelId);
            steps.newStarted = true;
        }
        const readiness = await NativeBridge.waitManagedRuntimeReady();
        if (!isReadyOnManagedEndpoint(readiness)) throw new Error(ACTIVATION_MESSAGES.notReady);
        RuntimeService.setLlamaEndpoint(MANAGED_ENDPOINT);
        steps.endpointSwitched = previousEndpoint !== MANAGED_ENDPOINT;
        const probe = await probeRuntime({ recordDiagnostics: false, allowManagedRecovery: true });
        if (probe.status !== 'ready' || probe.model?.id !== readiness.modelId) throw new Error(ACTIVATION_MESSAGES.notConfirmed);
        await PreferenceStore.setModel(modelId);
        setManagedUnverified(false);
        return probe;
    } catch (failure) {
        throw await rollback(failure, steps, previousEndpoint);
    } finally {
        setActivationInProgress(false);
        renderRequestStatus();
    }
}
