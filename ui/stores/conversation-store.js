// Conversations in local storage: read and normalised at start-up, rewritten whole on save.

import { normalizeConversation } from './conversation-records.js';
import { STORAGE_KEYS } from './keys.js';
import { readNormalizedList, saveList } from './storage.js';

export const ConversationStore = {
    /** The stored conversations, normalised, in stored order; [] when absent or unreadable. */
    async list() {
        return readNormalizedList(STORAGE_KEYS.conversations, 'Errore lettura conversazioni:', normalizeConversation);
    },

    /** Writes the whole list as it is; false (with a toast) when storage refuses it. */
    async save(conversations) {
        return saveList(STORAGE_KEYS.conversations, conversations, 'Errore salvataggio conversazioni:',
            'Errore di salvataggio locale');
    },
};
