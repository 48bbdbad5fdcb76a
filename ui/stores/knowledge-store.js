// Knowledge sources in local storage: read and normalised at start-up, rewritten whole on save.

import { isDemoKnowledgeSource, normalizeKnowledgeSource } from './knowledge-records.js';
import { STORAGE_KEYS } from './keys.js';
import { readNormalizedList, saveList, writeJson } from './storage.js';

export const KnowledgeStore = {
    /**
     * The stored sources, normalised, in stored order; [] when absent or unreadable.
     * Old demonstration records are removed and the rest written back at once.
     */
    async list() {
        const sources = readNormalizedList(STORAGE_KEYS.knowledge, 'Errore lettura Knowledge:', normalizeKnowledgeSource);
        const kept = sources.filter((source) => !isDemoKnowledgeSource(source));
        if (kept.length === sources.length) return sources;
        try {
            writeJson(STORAGE_KEYS.knowledge, kept);
        } catch (error) {
            // The records were read correctly; start-up saves the list again right after
            // the runtime probe, and that save tells the user when storage refuses it.
            console.error('Errore salvataggio Knowledge:', error);
        }
        return kept;
    },

    /** Writes the whole list as it is; false (with a toast) when storage refuses it. */
    async save(sources) {
        return saveList(STORAGE_KEYS.knowledge, sources, 'Errore salvataggio Knowledge:', 'Errore salvataggio conoscenza');
    },
};
