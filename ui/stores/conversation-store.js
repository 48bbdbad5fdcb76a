// Conversations in local storage: read and normalised at start-up, rewritten whole on save.

import { showToast } from '../helpers/toast.js';
import { normalizeConversation } from './conversation-records.js';
import { STORAGE_KEYS } from './keys.js';
import { readStoredList, writeJson } from './storage.js';

export const ConversationStore = {
    /** The stored conversations, normalised, in stored order; [] when absent or unreadable. */
    async list() {
        const now = Date.now();
        const stored = readStoredList(STORAGE_KEYS.conversations, 'Errore lettura conversazioni:');
        if (stored === null) return [];
        const conversations = [];
        for (const element of stored) {
            const conversation = normalizeConversation(element, { now });
            if (conversation !== null) conversations.push(conversation);
        }
        return conversations;
    },

    /** Writes the whole list as it is; false (with a toast) when storage refuses it. */
    async save(conversations) {
        try {
            writeJson(STORAGE_KEYS.conversations, conversations);
            return true;
        } catch (error) {
            console.error('Errore salvataggio conversazioni:', error);
            showToast('Errore di salvataggio locale');
            return false;
        }
    },
};
