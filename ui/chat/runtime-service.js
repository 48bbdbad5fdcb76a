// RuntimeService: the page's single entry to the language-model runtime. The mode is fixed by
// the page's address for the page's whole life: "mock" (the preview runtime) exactly when the
// address carries runtime=mock, else "llama" (the model server). Every operation asks for the
// mode anew and hands its arguments unchanged to that mode's runtime.

import { AppState } from '../state.js';
import { RuntimeConfig, ALLOWED_ENDPOINTS } from './runtime-config.js';
import { LlamaRuntime } from './llama-runtime.js';
import { MockRuntime } from './mock-runtime.js';

export const RUNTIME_MODE_PARAMETER = 'runtime';
export const MOCK_ENDPOINT = 'mock://local';

export const ENDPOINT_MESSAGES = Object.freeze({
    mockMode: 'Cambio endpoint non disponibile in modalità mock',
    busy: 'Non è possibile cambiare modello durante una richiesta attiva',
    notAllowed: 'Endpoint runtime non autorizzato',
});

function pageSearch() {
    try {
        return typeof window === 'undefined' ? '' : String(window.location?.search ?? '');
    } catch {
        return '';
    }
}

/** "mock" when the page's address has runtime=mock (case included), else the configured "llama". */
export function currentRuntimeMode() {
    return new URLSearchParams(pageSearch()).get(RUNTIME_MODE_PARAMETER) === 'mock' ? 'mock' : RuntimeConfig.mode;
}

function runtime() {
    return currentRuntimeMode() === 'mock' ? MockRuntime : LlamaRuntime;
}

export const RuntimeService = {
    getMode() {
        return currentRuntimeMode();
    },

    getEndpoint() {
        return currentRuntimeMode() === 'mock' ? MOCK_ENDPOINT : RuntimeConfig.llama.baseUrl;
    },

    /**
     * Points the chat at the user-run or the managed server. Refused in the preview, while a
     * request or an inspector verification runs, and for any other URL; the same URL changes
     * nothing. The callers probe the runtime afterwards.
     */
    setLlamaEndpoint(url) {
        if (currentRuntimeMode() !== 'llama') throw new Error(ENDPOINT_MESSAGES.mockMode);
        if (AppState.request?.phase !== 'idle' || AppState.inspectorVerificationActive) {
            throw new Error(ENDPOINT_MESSAGES.busy);
        }
        if (!ALLOWED_ENDPOINTS.includes(url)) throw new Error(ENDPOINT_MESSAGES.notAllowed);
        if (url === RuntimeConfig.llama.baseUrl) return url;
        RuntimeConfig.llama.baseUrl = url;
        LlamaRuntime.clearModelCache();
        AppState.runtime = { ...AppState.runtime, endpoint: url, model: null, status: 'unknown' };
        return url;
    },

    health(options) {
        return runtime().health(options);
    },

    getModelInfo(options) {
        return runtime().getModelInfo(options);
    },

    stream(context, evidence, options) {
        return runtime().stream(context, evidence, options);
    },
};
