// The right-hand panel (#chatInspector): its two tabs, Inspector and Guida, the document view
// that takes it over, and the Inspector's content (context box, active sources, last source,
// commands). The panel keeps its state in the DOM; only `AppState.lastSourceRef` lives outside.

import { AppState, HISTORY_LIMIT, CommandRegistry } from './state.js';
import { selectOne, makeElement } from './helpers/dom.js';

const TABS = Object.freeze({
    inspector: { tab: '#inspectorTab', view: '#defaultInspector' },
    help: { tab: '#guideTab', view: '#helpView' },
});

/**
 * Operations of neighbouring modules that the panel calls: `openFilesDialog(sourceId)` of the
 * knowledge panel, and `activeConversation()` of the chat (by default the conversation whose
 * id is `AppState.activeId`).
 */
const hooks = {
    openFilesDialog: null,
    activeConversation: null,
};

export function setInspectorHooks(partial) {
    for (const name of Object.keys(hooks)) {
        if (partial && typeof partial[name] === 'function') hooks[name] = partial[name];
    }
}

function activeConversation() {
    if (hooks.activeConversation) return hooks.activeConversation();
    return AppState.conversations.find((conversation) => conversation.id === AppState.activeId) ?? null;
}

function setHidden(selector, hidden) {
    const element = selectOne(selector);
    if (element) element.hidden = hidden;
}

function isShown(selector) {
    const element = selectOne(selector);
    return Boolean(element) && !element.hidden;
}

function isSelected(selector) {
    return selectOne(selector)?.getAttribute('aria-selected') === 'true';
}

/** True while the panel carries its open class. */
export function isRightPanelOpen() {
    return Boolean(selectOne('#chatInspector')?.classList.contains('is-open'));
}

function openPanel() {
    selectOne('#chatInspector')?.classList.add('is-open');
}

/** Writes the two header buttons' `aria-expanded` from the panel's state. */
export function syncPanelToggles() {
    const open = isRightPanelOpen();
    const guideShown = open && isSelected('#guideTab') && !isShown('#docViewer');
    selectOne('#inspectorToggle')?.setAttribute('aria-expanded', open ? 'true' : 'false');
    selectOne('#guideToggle')?.setAttribute('aria-expanded', guideShown ? 'true' : 'false');
}

/** Shows the "inspector" or "help" tab and opens the panel; any other value is ignored. */
export function showPanelTab(tab) {
    if (!Object.hasOwn(TABS, tab)) return;
    setHidden('#inspectorTabs', false);
    setHidden('#defaultInspector', tab !== 'inspector');
    setHidden('#helpView', tab !== 'help');
    setHidden('#docViewer', true);
    for (const [name, parts] of Object.entries(TABS)) {
        selectOne(parts.tab)?.setAttribute('aria-selected', name === tab ? 'true' : 'false');
    }
    openPanel();
    syncPanelToggles();
}

/** Closes the panel, leaving its views and the selected tab as they are. */
export function closeRightPanel() {
    selectOne('#chatInspector')?.classList.remove('is-open');
    syncPanelToggles();
}

export function openInspector() {
    showPanelTab('inspector');
}

export function closeInspector() {
    closeRightPanel();
}

/** The header button "Inspector": closes the panel when it shows the Inspector, else shows it. */
export function toggleInspector() {
    if (isRightPanelOpen() && isShown('#defaultInspector')) {
        closeInspector();
    } else {
        openInspector();
    }
}

/** The header button "Guida": closes the panel when it shows the Guida, else shows it. */
export function toggleGuide() {
    if (isRightPanelOpen() && isSelected('#guideTab') && isShown('#helpView')) {
        closeRightPanel();
    } else {
        showPanelTab('help');
    }
}

/**
 * The document viewer takes the panel over. The tab buttons keep their selection, which is
 * where `returnToInspectorTab` goes back to.
 */
export function showDocumentViewer() {
    setHidden('#inspectorTabs', true);
    setHidden('#defaultInspector', true);
    setHidden('#helpView', true);
    setHidden('#docViewer', false);
    openPanel();
    syncPanelToggles();
}

/** Back from the document viewer to the selected tab. */
export function returnToInspectorTab() {
    showPanelTab(isSelected('#guideTab') ? 'help' : 'inspector');
}

/** Rebuilds the list of active knowledge sources, as the sidebar shows them. */
export function renderActiveSources() {
    const container = selectOne('#inspectorSources');
    if (!container) return;
    container.replaceChildren();
    const active = AppState.knowledge.filter((source) => source && source.active);
    if (active.length === 0) {
        container.append(makeElement('p', { className: 'rule', text: 'Nessuna fonte attiva.' }));
        return;
    }
    for (const source of active) {
        const name = String(source.name ?? '');
        const row = makeElement('div', { className: 'inspector-source-item' });
        const dot = makeElement('span', { className: 'dot-sm' });
        if (source.status) dot.classList.add(String(source.status));
        const files = makeElement('button', { className: 'inspector-source-files', text: 'File', type: 'button' });
        files.title = `Mostra i file indicizzati di ${name}`;
        files.setAttribute('aria-label', `Vedi file di ${name}`);
        files.addEventListener('click', () => {
            if (hooks.openFilesDialog) hooks.openFilesDialog(source.id);
        });
        row.append(
            dot,
            makeElement('span', { className: 'inspector-source-name', text: name }),
            makeElement('span', { className: 'inspector-source-meta', text: `${source.files ?? 0} file` }),
            files,
        );
        container.append(row);
    }
}

/** Rebuilds the list of the composer's four commands. */
export function renderInspectorCommands() {
    const container = selectOne('#inspectorCommands');
    if (!container) return;
    container.replaceChildren();
    for (const command of CommandRegistry.commands) {
        const row = makeElement('div', { className: 'command' });
        row.append(makeElement('code', { text: command.id }), makeElement('span', { text: command.desc }));
        container.append(row);
    }
}

function setText(selector, text) {
    const element = selectOne(selector);
    if (element) element.textContent = text;
}

/** Writes the context box: policy, earlier messages sent and their limit. */
export function renderContextIndicators({ strict, historyCount } = {}) {
    setText('#contextPolicy', strict === true ? 'STRICT' : 'STANDARD');
    setText('#contextMessageCount', String(historyCount));
    setText('#contextMessageLimit', String(HISTORY_LIMIT));
}

/** The context box for the active conversation: the newest answer that carries its context. */
export function refreshContextIndicators() {
    const conversation = activeConversation();
    const messages = Array.isArray(conversation?.messages) ? conversation.messages : [];
    for (let index = messages.length - 1; index >= 0; index -= 1) {
        const message = messages[index];
        if (message && message.role === 'assistant' && message.contextMeta) {
            renderContextIndicators({
                strict: message.contextMeta.policy === 'strict',
                historyCount: message.contextMeta.historyCount,
            });
            return;
        }
    }
    renderContextIndicators({ strict: AppState.strictMode, historyCount: 0 });
}

/** The empty last-source card. */
export function resetLastSourceCard() {
    AppState.lastSourceRef = null;
    selectOne('#lastSourceCard')?.classList.add('is-empty');
    setText('#lastSourceTitle', 'Nessuna fonte selezionata');
    setText('#lastSourceMeta', 'Le informazioni sulla provenienza compariranno qui.');
    setHidden('#sourceLink', true);
}

function citationMeta(citation) {
    const parts = [];
    const page = citation.page;
    if (page !== undefined && page !== null && page !== '' && page !== 0) parts.push(`Pagina ${page}`);
    if (typeof citation.chunkId === 'string' && citation.chunkId !== '') parts.push(`Estratto ${citation.chunkId}`);
    return parts.length ? parts.join(' · ') : 'Documento locale';
}

/** The card for one citation: a `Citation` record, a citation given as plain text, or nothing. */
export function showLastSource(citation) {
    if (typeof citation === 'string' && citation !== '') {
        AppState.lastSourceRef = null;
        selectOne('#lastSourceCard')?.classList.remove('is-empty');
        setText('#lastSourceTitle', citation);
        setText('#lastSourceMeta', 'Provenienza registrata nella conversazione.');
        setHidden('#sourceLink', true);
        return;
    }
    if (!citation || typeof citation !== 'object') {
        resetLastSourceCard();
        return;
    }
    AppState.lastSourceRef = citation;
    selectOne('#lastSourceCard')?.classList.remove('is-empty');
    setText('#lastSourceTitle', citation.docName || citation.label || 'Fonte documentale');
    setText('#lastSourceMeta', citationMeta(citation));
    setHidden('#sourceLink', !(typeof citation.docId === 'string' && citation.docId !== ''));
}

/** The card for the newest answer of the active conversation, with or without citations. */
export function refreshLastSourceCard() {
    const conversation = activeConversation();
    const messages = Array.isArray(conversation?.messages) ? conversation.messages : [];
    let newest = null;
    for (let index = messages.length - 1; index >= 0; index -= 1) {
        if (messages[index] && messages[index].role === 'assistant') {
            newest = messages[index];
            break;
        }
    }
    if (!newest) {
        resetLastSourceCard();
        return;
    }
    const citations = Array.isArray(newest.citations) ? newest.citations : [];
    showLastSource(citations.length > 0 ? citations[0] : newest.citation);
}
