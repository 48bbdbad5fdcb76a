// The page-wide configuration of the model server client. The base URL is its only changing
// value: the user-run server or the one the core manages (`setLlamaEndpoint` of RuntimeService).

/** The server the user runs, the default. */
export const USER_ENDPOINT = 'http://127.0.0.1:8080';

/** The server the core starts and watches. */
export const MANAGED_ENDPOINT = 'http://127.0.0.1:18080';

/** The only base URLs the chat may use. */
export const ALLOWED_ENDPOINTS = Object.freeze([USER_ENDPOINT, MANAGED_ENDPOINT]);

/** Catalogue models asked not to reason (`reasoning_effort` "none") on the managed server. */
export const NO_REASONING_MODELS = Object.freeze(['qwen35-4b', 'qwen35-9b']);

/** The prompt of a continuation after an answer cut off by the token limit. */
export const CONTINUATION_PROMPT = "Continua esattamente dal punto in cui la risposta si e' interrotta. Non ripetere elementi gia' elencati, non ricominciare dall'inizio. Concludi la richiesta originale quando hai finito.";

/** Most requests of one answer: the first and its continuations. */
export const MAX_SEGMENTS = 24;

/** A fresh configuration with the default values. */
export function createRuntimeConfig() {
    return {
        mode: 'llama',
        llama: {
            baseUrl: USER_ENDPOINT,
            healthEndpoint: '/health',
            modelsEndpoint: '/v1/models',
            chatEndpoint: '/v1/chat/completions',
            temperature: 0.7,
            topP: 0.8,
            maxTokens: 1024,
            contextWindow: 4096,
            timeouts: {
                healthMs: 3000,
                connectMs: 15000,
                firstTokenMs: 180000,
                streamIdleMs: 120000,
            },
        },
    };
}

/** The page's one configuration. */
export const RuntimeConfig = createRuntimeConfig();

/** How much of the answer so far a continuation carries, in UTF-16 code units (2867 for 4096). */
export function continuationTailLength(contextWindow) {
    return Math.min(3200, Math.max(1200, Math.floor(contextWindow * 0.7)));
}
