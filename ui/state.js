// The page's live state: one plain record per page load, shared by reference.
// There are no setters and no notifications: a writer assigns a field, redraws what
// the change affects and, for conversations, knowledge sources and favourites, saves
// through the stores.

import { MODEL_CATALOGUE } from './catalogues.js';

export * from './constants.js';
export * from './catalogues.js';

/** The idle request record: every field null but `lastError`. */
export function createIdleRequest(lastError = null) {
    return {
        phase: 'idle',
        requestId: null,
        conversationId: null,
        controller: null,
        startedAt: null,
        firstTokenAt: null,
        lastError,
    };
}

/** The runtime view before the first probe. */
export function createInitialRuntime() {
    return { mode: 'unknown', status: 'unknown', endpoint: '', model: null };
}

/** A new state record with every field at its initial value. */
export function createAppState() {
    return {
        conversations: [],
        knowledge: [],
        favoriteToolIds: new Set(),
        preferredName: '',
        activeId: null,
        strictMode: false,
        sourceMode: false,
        currentOS: 'unknown',
        // The catalogue row itself; writers replace the record, never change it in place.
        activeModel: MODEL_CATALOGUE[0],
        managedModelsQuick: [],
        request: createIdleRequest(),
        inspectorVerificationActive: false,
        runtime: createInitialRuntime(),
        activeAcIndex: -1,
        currentAcItems: [],
        currentAcMatch: null,
        lastSourceRef: null,
    };
}

export const AppState = createAppState();
