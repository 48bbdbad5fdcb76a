// Conversation history in the sidebar: new, switch, delete and clear, the history list with its
// search, and the export and import of conversations as JSON files. New conversations and
// clearing wait for the request to end (`isRequestActive`), switching and deleting for a
// running request (`isRequestRunning`); import is never refused.

import { AppState, EXPORT_APP_LABEL } from '../state.js';
import { ConversationStore, normalizeConversation } from '../stores/index.js';
import { selectOne, makeElement } from '../helpers/dom.js';
import { makeId } from '../helpers/ids.js';
import { showToast } from '../helpers/toast.js';
import { downloadJson } from '../helpers/download.js';
import { dayGroupLabel, timeLabel } from '../helpers/dates.js';
import { closeSidebarDrawer } from '../drawer.js';
import { resetLastSourceCard } from '../right-panel.js';
import { isRequestActive, isRequestRunning } from './request-state.js';
import { renderConversation, activeConversation } from './message-renderer.js';

export { activeConversation };

export const EXPORT_VERSION = 2;
export const EXPORT_NAME_MAX_LENGTH = 40;

function newestFirst(conversations) {
    return [...conversations].sort((a, b) => b.updatedAt - a.updatedAt);
}

/** One entry of the history list: it opens its conversation; its "×" button deletes it instead. */
function historyItem(conversation) {
    const title = conversation.title;
    const item = makeElement('div', { className: 'history-item' });
    item.tabIndex = 0;
    item.setAttribute('role', 'button');
    item.setAttribute('aria-label', `Apri conversazione ${title}`);
    if (conversation.id === AppState.activeId) {
        item.classList.add('active');
        item.setAttribute('aria-current', 'true');
    }
    const remove = makeElement('button', { className: 'history-item-delete', type: 'button', text: '×' });
    remove.title = 'Elimina';
    remove.setAttribute('aria-label', `Elimina ${title}`);
    item.append(
        makeElement('span', { className: 'history-item-title', text: title }),
        makeElement('span', { className: 'history-item-time', text: timeLabel(conversation.updatedAt) }),
        makeElement('span', { className: 'history-item-preview', text: conversation.preview || 'Nessun messaggio' }),
        remove,
    );
    remove.addEventListener('click', (event) => {
        event.stopPropagation();
        void deleteConversation(conversation.id);
    });
    // The delete button's own keys (Enter and space click it) must not reach the item.
    remove.addEventListener('keydown', (event) => event.stopPropagation());
    item.addEventListener('click', () => switchConversation(conversation.id));
    item.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        switchConversation(conversation.id);
    });
    return item;
}

/** The searched text of a conversation: its title, preview and every message's text. */
function searchableText(conversation) {
    const texts = (Array.isArray(conversation.messages) ? conversation.messages : [])
        .map((message) => (typeof message?.text === 'string' ? message.text : ''));
    return [conversation.title, conversation.preview, ...texts].join(' ').toLowerCase();
}

/** Redraws the history list, filtered by #historySearch; a day label opens each day's items. */
export function renderHistory() {
    const list = selectOne('#historyList');
    const search = selectOne('#historySearch');
    const empty = selectOne('#historyEmpty');
    if (!list || !search || !empty) return;
    const query = String(search.value ?? '').trim().toLowerCase();
    const matches = newestFirst(AppState.conversations)
        .filter((conversation) => !query || searchableText(conversation).includes(query));
    list.replaceChildren();
    empty.hidden = matches.length > 0;
    list.append(empty);
    let groupLabel = null;
    for (const conversation of matches) {
        const label = dayGroupLabel(conversation.updatedAt);
        if (label !== groupLabel) {
            groupLabel = label;
            list.append(makeElement('div', { className: 'history-group', text: label }));
        }
        list.append(historyItem(conversation));
    }
}

export function switchConversation(id) {
    if (isRequestRunning()) {
        showToast('Interrompi la richiesta prima di cambiare conversazione');
        return;
    }
    if (!AppState.conversations.some((conversation) => conversation.id === id)) return;
    AppState.activeId = id;
    renderHistory();
    renderConversation();
    closeSidebarDrawer();
}

/** Deletes a conversation after the user's consent; the newest of the rest becomes active. */
export async function deleteConversation(id) {
    if (isRequestRunning()) {
        showToast('Interrompi la richiesta prima di eliminare la conversazione');
        return;
    }
    const conversation = AppState.conversations.find((entry) => entry.id === id);
    if (!conversation) return;
    if (!window.confirm(`Eliminare la conversazione “${conversation.title}”?`)) return;
    AppState.conversations = AppState.conversations.filter((entry) => entry.id !== id);
    if (AppState.activeId === id) AppState.activeId = newestFirst(AppState.conversations)[0]?.id ?? null;
    await ConversationStore.save(AppState.conversations);
    renderHistory();
    renderConversation();
    showToast('Conversazione eliminata');
}

export async function newConversation() {
    if (isRequestActive()) {
        showToast('Interrompi la richiesta prima di creare una nuova conversazione');
        return null;
    }
    const conversation = {
        id: makeId('chat'),
        title: 'Nuova conversazione',
        preview: '',
        updatedAt: Date.now(),
        messages: [],
    };
    AppState.conversations.unshift(conversation);
    AppState.activeId = conversation.id;
    await ConversationStore.save(AppState.conversations);
    renderHistory();
    renderConversation();
    closeSidebarDrawer();
    selectOne('#composer')?.focus();
    return conversation;
}

export async function clearHistory() {
    if (isRequestActive()) {
        showToast('Interrompi la richiesta prima di svuotare la cronologia');
        return;
    }
    if (AppState.conversations.length === 0) {
        showToast('Cronologia già vuota');
        return;
    }
    if (!window.confirm('Eliminare definitivamente tutte le conversazioni?')) return;
    AppState.conversations = [];
    AppState.activeId = null;
    await ConversationStore.save(AppState.conversations);
    renderHistory();
    renderConversation();
    resetLastSourceCard();
    showToast('Cronologia svuotata');
}

function exportFileTitle(title) {
    const cleaned = String(title ?? '').replace(/[^A-Za-z0-9_-]+/g, '_').slice(0, EXPORT_NAME_MAX_LENGTH);
    return cleaned || 'chat';
}

export function exportConversation() {
    const conversation = activeConversation();
    if (!conversation || conversation.messages.length === 0) {
        showToast('Nessuna conversazione da esportare');
        return;
    }
    downloadJson(
        { exportedAt: new Date().toISOString(), app: EXPORT_APP_LABEL, version: EXPORT_VERSION, conversation },
        `chat-${exportFileTitle(conversation.title)}-${Date.now()}.json`,
    );
    showToast('Conversazione esportata');
}

export function exportAllConversations() {
    if (AppState.conversations.length === 0) {
        showToast('Cronologia vuota');
        return;
    }
    downloadJson(
        { exportedAt: new Date().toISOString(), app: EXPORT_APP_LABEL, version: EXPORT_VERSION, conversations: AppState.conversations },
        `cronologia-completa-${Date.now()}.json`,
    );
    showToast('Cronologia esportata');
}

function importedEntries(value) {
    if (value && typeof value === 'object' && !Array.isArray(value)) {
        if (Array.isArray(value.conversations)) return value.conversations;
        if (value.conversation !== undefined) return [value.conversation];
    }
    if (Array.isArray(value)) return value;
    throw new Error('Formato non riconosciuto');
}

/**
 * Imports the conversations of an export file (or a bare array of them); never refused while
 * busy. Repeated ids take new ones. While a request runs only the list is redrawn, so the live
 * answer on screen stays.
 */
export async function importConversations(file) {
    if (!file) return;
    let text;
    try {
        text = await file.text();
    } catch {
        showToast('Errore lettura file');
        return;
    }
    let added;
    try {
        const entries = importedEntries(JSON.parse(text));
        const ids = new Set(AppState.conversations.map((conversation) => conversation.id));
        added = [];
        for (const entry of entries) {
            const conversation = normalizeConversation(entry);
            if (!conversation) continue;
            if (ids.has(conversation.id)) conversation.id = makeId('chat');
            ids.add(conversation.id);
            added.push(conversation);
        }
    } catch (error) {
        console.error('Errore import:', error);
        showToast('File non valido');
        return;
    }
    AppState.conversations = newestFirst([...AppState.conversations, ...added]);
    await ConversationStore.save(AppState.conversations);
    if (!activeConversation() && AppState.conversations.length > 0) AppState.activeId = AppState.conversations[0].id;
    renderHistory();
    if (!isRequestRunning()) renderConversation();
    showToast(`${added.length} conversazione/i importata/e`);
}
