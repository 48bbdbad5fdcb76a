// Local-storage keys of the page. Every value is text; JSON values are written compactly.

export const STORAGE_KEYS = Object.freeze({
    conversations: 'tamsel-chat-conversations-v1',
    knowledge: 'tamsel-chat-knowledge-v1',
    theme: 'tamsel-chat-theme',
    selectedModel: 'tamsel-chat-selected-model-v1',
    favoriteTools: 'tamsel-chat-favorite-tools-v1',
    sidebarSplit: 'tamsel-sidebar-split-v1',
});
