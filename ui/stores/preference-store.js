// Theme, selected model and favourite tools in local storage.

import { DEFAULT_FAVORITE_TOOLS } from '../catalogues.js';
import { STORAGE_KEYS } from './keys.js';
import { storage, writeJson } from './storage.js';

function defaultFavorites() {
    return new Set(DEFAULT_FAVORITE_TOOLS);
}

// Theme and model operations catch nothing: a storage error rejects their promise.
export const PreferenceStore = {
    /** The stored theme as it is, or "system" when none (or the empty text) is stored. */
    async getTheme() {
        return storage().getItem(STORAGE_KEYS.theme) || 'system';
    },

    async setTheme(theme) {
        storage().setItem(STORAGE_KEYS.theme, theme);
    },

    /** The id of the model last chosen, or null when none is stored. */
    async getModel() {
        return storage().getItem(STORAGE_KEYS.selectedModel);
    },

    async setModel(modelId) {
        storage().setItem(STORAGE_KEYS.selectedModel, modelId);
    },

    /**
     * The favourite tool ids in stored order, texts only and each once; the defaults when
     * nothing usable is stored. A stored empty list means no favourites.
     */
    async getFavorites() {
        try {
            const raw = storage().getItem(STORAGE_KEYS.favoriteTools);
            if (!raw) return defaultFavorites();
            const ids = JSON.parse(raw);
            if (!Array.isArray(ids)) return defaultFavorites();
            return new Set(ids.filter((id) => typeof id === 'string'));
        } catch {
            return defaultFavorites();
        }
    },

    /** Writes the ids in the set's order; a storage failure is only logged. */
    async setFavorites(ids) {
        try {
            writeJson(STORAGE_KEYS.favoriteTools, Array.from(ids));
        } catch (error) {
            console.error('Errore salvataggio preferiti:', error);
        }
    },
};
