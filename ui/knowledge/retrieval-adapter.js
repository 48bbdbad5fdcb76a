// RetrievalAdapter: the passages that answer one question of a chat request. Lexical
// retrieval over the indexed knowledge sources is not part of this build yet: every question
// retrieves nothing, so answers are generated without evidence.

import { throwIfAborted } from '../chat/runtime-error.js';

export const RetrievalAdapter = {
    /** The `Evidence` list for a prompt context (none in this build). */
    async search(context, { signal } = {}) {
        void context;
        throwIfAborted(signal);
        return [];
    },
};
