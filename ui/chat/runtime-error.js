// The runtime client's failures: a stable upper-case code, a finished Italian message and, for
// a failed HTTP answer, its status. A user's stop is an abort error and counts as no failure.

export const RUNTIME_ERROR_CODES = Object.freeze({
    timeout: 'RUNTIME_TIMEOUT',
    offline: 'RUNTIME_OFFLINE',
    loading: 'RUNTIME_LOADING',
    modelUnavailable: 'MODEL_UNAVAILABLE',
    httpError: 'RUNTIME_HTTP_ERROR',
    badResponse: 'RUNTIME_BAD_RESPONSE',
    streamError: 'RUNTIME_STREAM_ERROR',
    streamIncomplete: 'RUNTIME_STREAM_INCOMPLETE',
    fetchUnavailable: 'FETCH_UNAVAILABLE',
    shellHttpUnavailable: 'SHELL_HTTP_UNAVAILABLE',
});

export const RUNTIME_MESSAGES = Object.freeze({
    connectTimeout: 'Timeout durante la connessione al runtime locale',
    firstTokenTimeout: 'Timeout in attesa del primo token',
    idleTimeout: 'Il runtime non sta più producendo token',
    offline: 'Runtime locale non raggiungibile',
    loading: 'Il modello è ancora in caricamento',
    notFound: 'Modello o endpoint non disponibile',
    noModel: 'Nessun modello caricato nel runtime locale',
    badModelList: 'Risposta /v1/models non valida',
    noStream: 'Il runtime non ha restituito uno stream leggibile',
    badStream: 'Stream del runtime non valido',
    generationError: 'Errore durante la generazione',
    incomplete: 'Lo stream si è chiuso senza [DONE]: risposta non completata',
    fetchUnavailable: "API Fetch non disponibile nell'ambiente corrente",
    shellHttpUnavailable: "Il modulo HTTP dell'app desktop non è disponibile",
});

/** The message of the user's stop. */
export const ABORT_MESSAGE = 'Richiesta annullata';

export class RuntimeError extends Error {
    constructor(message, code, { httpStatus = null, cause } = {}) {
        super(message);
        this.name = 'RuntimeError';
        this.code = code;
        this.httpStatus = httpStatus;
        this.cause = cause;
    }
}

/** "Errore HTTP " + status + " dal runtime locale". */
export function httpErrorMessage(status) {
    return `Errore HTTP ${status} dal runtime locale`;
}

/** The abort error of the user's stop: a DOMException named AbortError where there is one. */
export function abortError() {
    if (typeof DOMException === 'function') return new DOMException(ABORT_MESSAGE, 'AbortError');
    const error = new Error(ABORT_MESSAGE);
    error.name = 'AbortError';
    return error;
}

/** The failure an aborted signal ends with: its reason, or the abort error when it has none. */
export function abortReasonOf(signal) {
    return signal?.reason !== undefined ? signal.reason : abortError();
}

/** Throws the signal's abort reason when it has aborted. */
export function throwIfAborted(signal) {
    if (signal?.aborted) throw abortReasonOf(signal);
}

/**
 * A failure that counts as the user's stop: the request's signal has aborted, or the error is
 * named "AbortError", or carries the code "ABORT_ERR".
 */
export function isAbortFailure(error, signal) {
    if (signal?.aborted) return true;
    if (!error || typeof error !== 'object') return false;
    return error.name === 'AbortError' || error.code === 'ABORT_ERR';
}
