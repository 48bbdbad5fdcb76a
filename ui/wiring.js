// The page's event wiring: every control of the skeleton and every page and window event,
// connected once to its handler. A few handlers live here: the model switch with its busy
// tests, the strict and provenance toggles, the feedback link, the composer's keys, Escape,
// and the closing of menus and of the right-hand panel on presses outside them.

import { AppState } from './state.js';
import { selectOne, autosizeTextarea, isMobileLayout } from './helpers/dom.js';
import { showToast } from './helpers/toast.js';
import { errorText } from './helpers/errors.js';
import { NativeBridge } from './native-bridge.js';
import { createLinkOpener, installConversationLinkGuards, installManualLinkGuards } from './safe-links.js';
import { initChatFollower } from './chat-follower.js';
import { toggleInspector, closeInspector, syncPanelToggles } from './right-panel.js';
import { refreshDiagnosticsReport, copyDiagnosticsReport } from './diagnostics.js';
import { openSettingsDialog, closeSettingsDialog, supportsModalDialog } from './dialogs.js';
import { toggleSidebarDrawer, closeSidebarDrawer } from './drawer.js';
import { applyTheme, cycleTheme, themeToast, themeOptionButtons } from './theme.js';
import { RuntimeService } from './chat/runtime-service.js';
import { isRequestActive, activationInProgress, stopRequest, renderRequestStatus } from './chat/request-state.js';
import { sendMessage } from './chat/send-flow.js';
import {
    newConversation, renderHistory, clearHistory, exportConversation, exportAllConversations, importConversations,
} from './chat/conversation-history.js';
import {
    updateAutocomplete, syncAutocompleteSelection, acceptAutocomplete, closeAutocomplete, insertTrigger, insertTool,
} from './chat/composer-assist.js';
import { openToolLibrary, closeToolLibrary } from './chat/tool-library.js';
import { ARCHIVE_TOOL_ID } from './chat/directives.js';
import { closeModelMenu, setModelSwitchHook } from './chat/model-picker.js';
import { activateManagedRuntime } from './chat/managed-activation.js';
import { ModelManagerPanel } from './models/model-manager-panel.js';
import {
    openKnowledgeManager, closeKnowledgeManager, closeFilesDialog, pickSourceFolder, addKnowledgeSource,
} from './knowledge/knowledge-panel.js';
import { openDocument, leaveDocumentViewer } from './documents/document-viewer.js';

/** The product's feedback page; the core opens it in the desktop application. */
export const FEEDBACK_PAGE_URL = 'https://tamsel.app/feedback';
export { ARCHIVE_TOOL_ID };

let wiringStarted = false;
let modelSwitchInProgress = false;

/** True once `wireEvents` has begun attaching listeners (it runs only once per page). */
export function hasWiredEvents() {
    return wiringStarted;
}

export { errorText };

/** Lets a handler's promise settle without an unhandled rejection. */
function settle(result) {
    if (result && typeof result.then === 'function') {
        result.then(undefined, (error) => console.error('Operazione non riuscita:', error));
    }
}

function elementOf(target) {
    if (!target || typeof target.nodeType !== 'number') return null;
    return target.nodeType === 1 ? target : target.parentElement ?? null;
}

function isInside(selector, target) {
    const element = selectOne(selector);
    return Boolean(element) && Boolean(target) && typeof target.nodeType === 'number' && element.contains(target);
}

/**
 * The quick model list as the page uses it: the entries that are objects with a non-empty
 * text `id`, a text `name` and a boolean `filePresent`, each id once. Anything that is not a
 * list gives an empty list.
 */
export function normalizeQuickModelList(value) {
    if (!Array.isArray(value)) return [];
    const seen = new Set();
    const models = [];
    for (const entry of value) {
        if (!entry || typeof entry !== 'object') continue;
        const { id, name, filePresent } = entry;
        if (typeof id !== 'string' || !id || typeof name !== 'string' || typeof filePresent !== 'boolean') continue;
        if (seen.has(id)) continue;
        seen.add(id);
        models.push({ id, name, filePresent });
    }
    return models;
}

/** An option chosen in the model picker, in the desktop application with the model server. */
export async function handleModelSwitch(option) {
    if (modelSwitchInProgress || activationInProgress) {
        showToast('Cambio modello già in corso');
        return;
    }
    if (isRequestActive()) {
        showToast('Attendi la conclusione della risposta AI');
        return;
    }
    const active = AppState.activeModel;
    if (AppState.runtime?.status === 'ready' && active?.available === true && !active.managedId
        && option?.id === active.id) {
        closeModelMenu();
        return;
    }
    modelSwitchInProgress = true;
    try {
        const models = normalizeQuickModelList(await NativeBridge.getManagedModelsQuick());
        const entry = models.find((model) => model.id === option?.id);
        if (!entry) throw new Error('Modello non disponibile nel catalogo');
        if (!entry.filePresent) {
            selectOne('#addModel')?.click();
            showToast(`Installa ${entry.name} prima di utilizzarlo`);
            return;
        }
        await activateManagedRuntime(entry.id);
        closeModelMenu();
        showToast(`Modello attivo: ${entry.name}`);
    } catch (error) {
        showToast(`Cambio modello non riuscito: ${errorText(error)}`);
    } finally {
        modelSwitchInProgress = false;
    }
}

/** The composer's keys: the suggestion list first, then Enter to send. */
export function handleComposerKeydown(event) {
    // Keys that confirm or move an input method's composition belong to it, Enter included.
    if (event.isComposing || event.keyCode === 229) return;
    const popup = selectOne('#autocompletePopup');
    const items = AppState.currentAcItems;
    if (popup?.classList.contains('show') && Array.isArray(items) && items.length > 0) {
        const count = items.length;
        switch (event.key) {
            case 'ArrowDown':
                event.preventDefault();
                AppState.activeAcIndex = (((AppState.activeAcIndex + 1) % count) + count) % count;
                syncAutocompleteSelection();
                return;
            case 'ArrowUp':
                event.preventDefault();
                AppState.activeAcIndex = (((AppState.activeAcIndex - 1 + count) % count) + count) % count;
                syncAutocompleteSelection();
                return;
            case 'Enter':
            case 'Tab': {
                event.preventDefault();
                const item = items[AppState.activeAcIndex];
                if (item) acceptAutocomplete(item.id);
                return;
            }
            case 'Escape':
                event.preventDefault();
                closeAutocomplete();
                return;
            default:
                break;
        }
    }
    if (event.key === 'Enter' && !event.shiftKey) {
        event.preventDefault();
        settle(sendMessage());
    }
}

const PAGE_DIALOGS = ['#settingsModal', '#knowledgeModal', '#knowledgeFilesModal', '#cmdLibraryModal'];

function isFallbackDialogShown(selector) {
    const dialog = selectOne(selector);
    return Boolean(dialog) && !supportsModalDialog(dialog) && !dialog.hidden;
}

/** True while one of the page's dialogs is shown by the web view's own modal display. */
function isModalDialogOpen() {
    return PAGE_DIALOGS.some((selector) => {
        const dialog = selectOne(selector);
        return supportsModalDialog(dialog) && dialog.open;
    });
}

/**
 * Escape: the first applicable step wins. The Escape that closes an open modal dialog (the
 * web view closes it, or its own cancel handler does) does nothing else.
 */
export function handleEscape(event) {
    if (event.key !== 'Escape') return;
    if (isModalDialogOpen()) return;
    if (isFallbackDialogShown('#settingsModal')) {
        closeSettingsDialog();
        return;
    }
    if (isFallbackDialogShown('#knowledgeModal')) {
        closeKnowledgeManager();
        return;
    }
    if (selectOne('#chatInspector')?.classList.contains('is-open')) {
        closeInspector();
        return;
    }
    if (selectOne('#chatSidebar')?.classList.contains('open')) closeSidebarDrawer();
}

/** A press outside the open right-hand panel and its two header toggles closes it. */
export function handleOutsidePress(event) {
    if (!selectOne('#chatInspector')?.classList.contains('is-open')) return;
    const target = event.target;
    if (isInside('#chatInspector', target) || isInside('#inspectorToggle', target) || isInside('#guideToggle', target)) {
        return;
    }
    closeInspector();
}

/** A click outside the model picker closes its menu; one outside the composer, the suggestions. */
export function handleOutsideClick(event) {
    const element = elementOf(event.target);
    if (!element?.closest('.model-picker')) closeModelMenu();
    if (!element?.closest('.composer-inner')) closeAutocomplete();
}

function handleFeedbackClick(event) {
    if (!NativeBridge.isNative()) return;
    event.preventDefault();
    NativeBridge.openFeedbackPage().catch((error) => {
        console.warn('Apertura feedback non riuscita:', error);
        showToast(`Impossibile aprire il feedback. Visita ${FEEDBACK_PAGE_URL.replace(/^https?:\/\//, '')}`);
    });
}

function toggleMode(field, button, onToast, offToast) {
    AppState[field] = !AppState[field];
    button.classList.toggle('enabled', AppState[field]);
    button.setAttribute('aria-pressed', AppState[field] ? 'true' : 'false');
    showToast(AppState[field] ? onToast : offToast);
}

function handleModelTriggerClick(event) {
    event.stopPropagation();
    const menu = selectOne('#modelMenu');
    if (!menu) return;
    const open = menu.classList.toggle('open');
    event.currentTarget.setAttribute('aria-expanded', open ? 'true' : 'false');
}

function handleResize() {
    if (!isMobileLayout()) closeSidebarDrawer();
    syncPanelToggles();
}

/** A click on the dialog element itself: the backdrop around the dialog's inner box. */
function onBackdrop(handler) {
    return (event) => {
        if (event.target === event.currentTarget) handler();
    };
}

/**
 * The tool library closes on a click whose point lies outside the dialog's box. Only clicks
 * that land on the dialog element itself count: a button inside it activated by the keyboard
 * reports no pointer position and must not close it.
 */
function handleLibraryClick(event) {
    const dialog = event.currentTarget;
    if (event.target !== dialog) return;
    const box = dialog.getBoundingClientRect();
    const outside = event.clientX < box.left || event.clientX > box.right
        || event.clientY < box.top || event.clientY > box.bottom;
    if (outside) closeToolLibrary();
}

/**
 * Runs each wiring step on its own: a step that throws is written to the console, the steps
 * after it still run, and `failures` keeps the errors for the caller to report.
 */
function createWiring() {
    const failures = [];
    const step = (name, action) => {
        try {
            return action();
        } catch (error) {
            console.error(`Collegamento non riuscito (${name}):`, error);
            failures.push(error);
            return null;
        }
    };
    return {
        failures,
        step,
        /** Attaches the listener when the element exists; answers the element. */
        on(selector, type, handler) {
            return step(selector, () => {
                const element = selectOne(selector);
                element?.addEventListener(type, handler);
                return element;
            });
        },
    };
}

function wireChatArea({ step }) {
    step('#chatScroll', () => initChatFollower(selectOne('#chatScroll')));
    step('link guards', () => {
        const opener = createLinkOpener(NativeBridge);
        installConversationLinkGuards(selectOne('#conversation'), opener);
        installManualLinkGuards(selectOne('#helpManualContent'), opener);
    });
}

function wireComposer({ on }) {
    on('#send', 'click', () => {
        if (isRequestActive()) stopRequest();
        else settle(sendMessage());
    });
    const composer = on('#composer', 'input', () => {
        autosizeTextarea(composer);
        updateAutocomplete();
    });
    on('#composer', 'keydown', handleComposerKeydown);
    on('#cmd', 'click', () => insertTrigger('/'));
    on('#attach', 'click', () => insertTrigger('@'));
    on('#openLibraryBtn', 'click', () => openToolLibrary());
}

function wireHeader({ on, step }) {
    const strictButton = on('#strictBtn', 'click', () => {
        toggleMode('strictMode', strictButton, 'Modalità Strict attiva', 'Modalità Strict disattivata');
    });
    const sourceButton = on('#sourceBtn', 'click', () => {
        toggleMode('sourceMode', sourceButton, 'Provenienza richiesta', 'Provenienza opzionale');
    });
    on('#inspectorToggle', 'click', () => toggleInspector());
    on('#modelTrigger', 'click', handleModelTriggerClick);
    // Throws when the model menu's elements are missing.
    step('#modelMenu', () => ModelManagerPanel({ activateManagedRuntime, isRequestActive }));
    step('model switch', () => {
        if (NativeBridge.isNative() && RuntimeService.getMode() === 'llama') setModelSwitchHook(handleModelSwitch);
    });
    on('#themeBtn', 'click', () => settle(cycleTheme()));
    on('#exportChat', 'click', () => exportConversation());
    on('#menuToggle', 'click', (event) => {
        event.stopPropagation();
        toggleSidebarDrawer();
    });
}

function wireSidebar({ on }) {
    on('#newChat', 'click', () => settle(newConversation()));
    on('#historySearch', 'input', () => renderHistory());
    on('#activeSpaceBtn', 'click', () => insertTool(ARCHIVE_TOOL_ID));
    on('#exportAll', 'click', () => exportAllConversations());
    on('#importBtn', 'click', () => selectOne('#importFile')?.click());
    const importInput = on('#importFile', 'change', () => {
        const file = importInput.files?.[0];
        if (file) settle(importConversations(file));
        importInput.value = '';
    });
    on('#clearAll', 'click', () => settle(clearHistory()));
    on('#feedbackLink', 'click', handleFeedbackClick);
    on('#settingsBtn', 'click', () => {
        openSettingsDialog();
        settle(refreshDiagnosticsReport());
    });
    on('#addKnowledgeBtn', 'click', () => openKnowledgeManager());
    on('#sidebarBackdrop', 'click', () => closeSidebarDrawer());
}

function wireRightPanel({ on }) {
    on('#inspectorClose', 'click', () => closeInspector());
    on('#sourceLink', 'click', () => {
        if (AppState.lastSourceRef) settle(openDocument(AppState.lastSourceRef));
    });
    on('#closeDocBtn', 'click', () => leaveDocumentViewer());
}

function wireSettingsDialog({ on, step }) {
    on('#closeSettings', 'click', () => closeSettingsDialog());
    on('#refreshDiagnostics', 'click', () => settle(refreshDiagnosticsReport()));
    on('#copyDiagnostics', 'click', () => settle(copyDiagnosticsReport()));
    step('.theme-option', () => {
        for (const option of themeOptionButtons()) {
            option.addEventListener('click', () => {
                const preference = option.getAttribute('data-theme');
                applyTheme(preference);
                showToast(themeToast(preference));
            });
        }
    });
    on('#modalExportChat', 'click', () => {
        exportConversation();
        closeSettingsDialog();
    });
    on('#modalExportAll', 'click', () => {
        exportAllConversations();
        closeSettingsDialog();
    });
    on('#modalImport', 'click', () => selectOne('#importFile')?.click());
    on('#modalClearAll', 'click', () => {
        settle(Promise.resolve()
            .then(() => clearHistory())
            .finally(() => closeSettingsDialog()));
    });
    on('#settingsModal', 'click', onBackdrop(() => closeSettingsDialog()));
    on('#settingsModal', 'close', () => selectOne('#settingsBtn')?.focus());
}

function wireKnowledgeDialogs({ on }) {
    on('#chooseKnowledgeFolder', 'click', () => settle(pickSourceFolder()));
    on('#cancelKnowledge', 'click', () => closeKnowledgeManager());
    on('#closeKnowledgeFiles', 'click', () => closeFilesDialog());
    on('#confirmKnowledge', 'click', () => settle(addKnowledgeSource()));
    on('#knowledgeFilesModal', 'click', onBackdrop(() => closeFilesDialog()));
    on('#knowledgeFilesModal', 'cancel', (event) => {
        event.preventDefault();
        closeFilesDialog();
    });
    on('#knowledgeModal', 'click', onBackdrop(() => closeKnowledgeManager()));
    on('#knowledgeModal', 'close', () => selectOne('#addKnowledgeBtn')?.focus());
}

function wireToolLibrary({ on }) {
    on('#closeLibraryBtn', 'click', () => closeToolLibrary());
    on('#cmdLibraryModal', 'click', handleLibraryClick);
}

function wirePageEvents({ step }) {
    step('window', () => {
        window.addEventListener('inspector-analysis-request', (event) => {
            const plan = event?.detail?.plan;
            if (plan) settle(sendMessage('', plan));
        });
        window.addEventListener('inspector-verification-state', () => renderRequestStatus());
        window.addEventListener('resize', handleResize);
    });
    step('document', () => {
        document.addEventListener('pointerdown', handleOutsidePress);
        document.addEventListener('click', handleOutsideClick);
        document.addEventListener('keydown', handleEscape);
    });
}

/**
 * Connects every control and event of the page; runs once. Each control is wired on its
 * own: when one fails, the others are still wired, and the first failure is thrown
 * afterwards for start-up to report.
 */
export function wireEvents() {
    if (wiringStarted) return;
    wiringStarted = true;
    const wiring = createWiring();
    wireChatArea(wiring);
    wireSidebar(wiring);
    wireComposer(wiring);
    wireHeader(wiring);
    wireRightPanel(wiring);
    wireSettingsDialog(wiring);
    wireKnowledgeDialogs(wiring);
    wireToolLibrary(wiring);
    wirePageEvents(wiring);
    if (wiring.failures.length > 0) throw wiring.failures[0];
}
