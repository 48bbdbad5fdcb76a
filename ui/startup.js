// AppBootstrap: the page's start-up. When the document has been parsed the page fills the
// guide, runs `startApp` and hands the window from the splash to the application.
//
// A failure during start-up never leaves a dead page: the splash still leaves, the user reads
// an Italian message naming the step that failed, and the drawing and wiring steps that had
// not run yet are completed one by one, each on its own, so the page's controls answer.

import { AppState, HISTORY_LIMIT } from './state.js';
import { ConversationStore, KnowledgeStore, PreferenceStore } from './stores/index.js';
import { selectOne, makeElement, resolvePageElements } from './helpers/dom.js';
import { showToast } from './helpers/toast.js';
import { NativeBridge } from './native-bridge.js';
import { initGuide } from './guide.js';
import {
    renderInspectorCommands, resetLastSourceCard, refreshLastSourceCard, setInspectorHooks,
} from './right-panel.js';
import { initSidebarSplitter } from './sidebar-splitter.js';
import { closeSidebarDrawer } from './drawer.js';
import { initTheme } from './theme.js';
import { wireEvents, hasWiredEvents, normalizeQuickModelList, errorText } from './wiring.js';
import { RuntimeService } from './chat/runtime-service.js';
import { renderRequestStatus } from './chat/request-state.js';
import { initSystemAndModel, probeRuntime, renderModelOptions } from './chat/model-picker.js';
import { renderHistory, activeConversation } from './chat/conversation-history.js';
import { renderConversation } from './chat/message-renderer.js';
import { closeAutocomplete, refreshToolLists } from './chat/composer-assist.js';
import {
    renderKnowledgeList, renderKnowledgeManagerList, reindexSource, openFilesDialog,
} from './knowledge/knowledge-panel.js';

/** Time from the splash's fade (250 ms in the style sheet) to hiding it and freeing the app. */
export const SPLASH_LEAVE_MS = 270;

/** What each step does, as the failure message names it. */
export const STARTUP_STEP_LABELS = Object.freeze({
    guide: 'la preparazione della guida',
    conversations: 'la lettura delle conversazioni',
    knowledge: 'la lettura delle fonti Knowledge',
    favorites: 'la lettura degli strumenti preferiti',
    theme: "l'applicazione del tema",
    system: 'il rilevamento del sistema e del modello iniziale',
    probe: 'la verifica del runtime del modello',
    context: "la preparazione dell'Inspector",
    lists: 'il disegno delle liste',
    conversation: "l'apertura della conversazione più recente",
    reindex: "l'aggiornamento delle fonti Knowledge",
    chat: 'la preparazione della chat',
    wiring: 'il collegamento dei comandi',
    splitter: 'la preparazione della barra laterale',
    quickModels: "l'elenco rapido dei modelli",
});

/**
 * The operations start-up calls, by name. `startApp` takes them from here unless it is given
 * another set (tests give sets that record or fail).
 */
export const startupSteps = Object.freeze({
    initGuide: () => initGuide(),
    listConversations: () => ConversationStore.list(),
    listKnowledge: () => KnowledgeStore.list(),
    getFavorites: () => PreferenceStore.getFavorites(),
    initTheme: () => initTheme(),
    initSystemAndModel: () => initSystemAndModel(),
    probeRuntime: () => probeRuntime(),
    saveKnowledge: (sources) => KnowledgeStore.save(sources),
    renderKnowledgeList: () => renderKnowledgeList(),
    renderKnowledgeManagerList: () => renderKnowledgeManagerList(),
    renderInspectorCommands: () => renderInspectorCommands(),
    refreshToolLists: () => refreshToolLists(),
    renderHistory: () => renderHistory(),
    renderConversation: () => renderConversation(),
    resetLastSourceCard: () => resetLastSourceCard(),
    refreshLastSourceCard: () => refreshLastSourceCard(),
    reindexSource: (id, options) => reindexSource(id, options),
    closeAutocomplete: () => closeAutocomplete(),
    closeSidebarDrawer: () => closeSidebarDrawer(),
    renderRequestStatus: () => renderRequestStatus(),
    wireEvents: () => wireEvents(),
    initSidebarSplitter: () => initSidebarSplitter(),
    isNative: () => NativeBridge.isNative(),
    getMode: () => RuntimeService.getMode(),
    getManagedModelsQuick: () => NativeBridge.getManagedModelsQuick(),
    renderModelOptions: () => renderModelOptions(),
});

/** The step running now and the steps done, for the failure message and the completion. */
const progress = { step: null, done: new Set() };

export function currentStartupStep() {
    return progress.step;
}

function setText(selector, text) {
    const element = selectOne(selector);
    if (element) element.textContent = text;
}

function setAttribute(selector, name, value) {
    selectOne(selector)?.setAttribute(name, value);
}

async function step(name, action) {
    progress.step = name;
    const result = await action();
    progress.done.add(name);
    return result;
}

/** Starts an operation without waiting for it; a synchronous throw becomes a rejection. */
function startInBackground(action) {
    try {
        return Promise.resolve(action());
    } catch (error) {
        return Promise.reject(error);
    }
}

function runStep(name, action) {
    progress.step = name;
    const result = action();
    progress.done.add(name);
    return result;
}

function drawContextDefaults() {
    setText('#contextMessageLimit', String(HISTORY_LIMIT));
    setText('#contextMessageCount', '0');
    setText('#contextPolicy', 'STANDARD');
    setAttribute('#strictBtn', 'aria-pressed', 'false');
    setAttribute('#sourceBtn', 'aria-pressed', 'false');
    setAttribute('#inspectorToggle', 'aria-expanded', 'false');
    setAttribute('#composer', 'aria-expanded', 'false');
}

function drawLists(steps) {
    steps.renderKnowledgeList();
    steps.renderKnowledgeManagerList();
    steps.renderInspectorCommands();
    steps.refreshToolLists();
}

/** The conversation with the greatest `updatedAt`; among equal times, the one stored first. */
function openNewestConversation(steps) {
    const newest = [...AppState.conversations].sort((a, b) => b.updatedAt - a.updatedAt);
    if (newest.length > 0) AppState.activeId = newest[0].id;
    steps.renderHistory();
    steps.renderConversation();
    steps.resetLastSourceCard();
    steps.refreshLastSourceCard();
}

function prepareChat(steps) {
    steps.closeAutocomplete();
    steps.closeSidebarDrawer();
    steps.renderRequestStatus();
}

/**
 * Asks the core for the quick model list without making start-up wait. `#modelTrigger` is
 * busy until the answer settles; a failure only writes a console warning.
 */
export function loadQuickModelList(steps = startupSteps) {
    const trigger = selectOne('#modelTrigger');
    trigger?.setAttribute('aria-busy', 'true');
    return startInBackground(() => steps.getManagedModelsQuick())
        .then(
            (answer) => {
                AppState.managedModelsQuick = normalizeQuickModelList(answer);
                steps.renderModelOptions();
            },
            (error) => console.warn('Rilevamento rapido modelli:', error),
        )
        .catch((error) => console.error('Errore elenco modelli:', error))
        .finally(() => trigger?.removeAttribute('aria-busy'));
}

/**
 * The start-up sequence. Resolves once the awaited steps are done and the background work
 * has started (`quickModelList` is the promise of the quick model list, or null when it is
 * not fetched); rejects with the first error of an awaited step, the later steps not run.
 */
export async function startApp(steps = startupSteps) {
    setInspectorHooks({ openFilesDialog, activeConversation });

    AppState.conversations = await step('conversations', () => steps.listConversations());
    AppState.knowledge = await step('knowledge', () => steps.listKnowledge());
    AppState.favoriteToolIds = await step('favorites', () => steps.getFavorites());
    await step('theme', () => steps.initTheme());
    await step('system', () => steps.initSystemAndModel());
    await step('probe', () => steps.probeRuntime());

    startInBackground(() => steps.saveKnowledge(AppState.knowledge))
        .catch((error) => console.error('Errore salvataggio Knowledge:', error));

    runStep('context', drawContextDefaults);
    runStep('lists', () => drawLists(steps));
    runStep('conversation', () => openNewestConversation(steps));
    runStep('reindex', () => {
        for (const source of AppState.knowledge) {
            if (source.active !== true) continue;
            startInBackground(() => steps.reindexSource(source.id, { silent: true }))
                .catch((error) => console.error('Errore aggiornamento Knowledge:', error));
        }
    });
    runStep('chat', () => prepareChat(steps));
    runStep('wiring', () => steps.wireEvents());
    runStep('splitter', () => steps.initSidebarSplitter());

    let quickModelList = null;
    if (steps.isNative() && steps.getMode() === 'llama') {
        progress.step = 'quickModels';
        quickModelList = loadQuickModelList(steps);
    }
    progress.step = null;
    return { quickModelList };
}

/** The message that tells the user which start-up step failed, and why. */
export function startupFailureMessage(stepName, error) {
    const label = STARTUP_STEP_LABELS[stepName] ?? "l'avvio";
    const detail = errorText(error);
    return `Avvio incompleto: errore durante ${label}${detail ? ` (${detail})` : ''}. Alcune funzioni potrebbero non rispondere.`;
}

function showStartupFailure(message) {
    const main = selectOne('#chatMain');
    if (main) {
        let notice = selectOne('#startupError');
        if (!notice) {
            notice = makeElement('div', { className: 'startup-error' });
            notice.id = 'startupError';
            notice.setAttribute('role', 'alert');
            const head = selectOne('.chat-head', main);
            if (head) head.after(notice);
            else main.prepend(notice);
        }
        notice.textContent = message;
    }
    showToast(message);
}

function attempt(name, action) {
    if (progress.done.has(name)) return;
    try {
        action();
        progress.done.add(name);
    } catch (error) {
        console.error(`Completamento avvio (${name}):`, error);
    }
}

/** After a failed start-up: the drawing and wiring steps not yet run, each on its own. */
function completeAfterFailure(steps) {
    attempt('context', drawContextDefaults);
    attempt('lists', () => drawLists(steps));
    attempt('conversation', () => openNewestConversation(steps));
    attempt('chat', () => prepareChat(steps));
    if (!hasWiredEvents()) attempt('wiring', () => steps.wireEvents());
    attempt('splitter', () => steps.initSidebarSplitter());
}

/** Hands the window to the application: the splash fades, then hides, and the app takes input. */
export function leaveSplash() {
    const splash = selectOne('#launchSplash');
    splash?.classList.add('is-leaving');
    setTimeout(() => {
        if (splash) {
            splash.hidden = true;
            splash.setAttribute('aria-hidden', 'true');
        }
        selectOne('#chatApp')?.removeAttribute('inert');
    }, SPLASH_LEAVE_MS);
}

/**
 * The page-load handler: the page's own elements are resolved, then the guide, then
 * `startApp`, then the splash leaves in every case.
 * The guide is filled apart from the rest: when it fails, the stores are still read before
 * anything is drawn or wired, so a page without its guide never shows (or saves over) an
 * empty history in place of the stored one.
 */
export async function bootPage(steps = startupSteps) {
    // Before anything from outside (stored answers above all) is drawn.
    resolvePageElements();
    progress.done.clear();
    const failures = [];
    try {
        progress.step = 'guide';
        steps.initGuide();
        progress.done.add('guide');
    } catch (error) {
        failures.push({ step: 'guide', error });
    }
    progress.step = null;
    try {
        await startApp(steps);
    } catch (error) {
        failures.push({ step: progress.step, error });
    }
    try {
        if (failures.length > 0) {
            for (const { error } of failures) console.error('Avvio non completato:', error);
            const [first] = failures;
            try {
                showStartupFailure(startupFailureMessage(first.step, first.error));
            } catch (error) {
                console.error('Avviso di avvio non mostrato:', error);
            }
            completeAfterFailure(steps);
        }
    } finally {
        progress.step = null;
        leaveSplash();
    }
}
