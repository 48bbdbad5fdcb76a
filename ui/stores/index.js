// The local-storage stores and the normalisers of the stored records.

export { STORAGE_KEYS } from './keys.js';
export { ConversationStore } from './conversation-store.js';
export { KnowledgeStore } from './knowledge-store.js';
export { PreferenceStore } from './preference-store.js';
export {
    normalizeConversation,
    normalizeChatMessage,
    normalizeTraceItem,
    normalizeCitation,
    normalizeCitationList,
    normalizeContextMeta,
} from './conversation-records.js';
export { normalizeKnowledgeSource, DEMO_KNOWLEDGE_SOURCES, isDemoKnowledgeSource } from './knowledge-records.js';
