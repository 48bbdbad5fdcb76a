// startApp on the page skeleton: the order of its steps, what it reads and draws, a failure
// in an awaited step, and the quick model list of the desktop application.

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow, MOCK_PAGE_URL } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import { startApp, startupSteps, loadQuickModelList } from '../../ui/startup.js';
import { installShellChannel } from './support/shell-channel.mjs';

const CONVERSATIONS_KEY = 'tamsel-chat-conversations-v1';
const KNOWLEDGE_KEY = 'tamsel-chat-knowledge-v1';

let page;
// The preview runtime: the runtime probe answers at once, without a model server.
beforeEach(() => {
    page = installPageWindow({ html: pageBodyMarkup(), libraries: ['marked', 'DOMPurify'], url: MOCK_PAGE_URL });
    Object.assign(AppState, createAppState());
});
afterEach(async () => {
    await page.restore();
});

/**
 * The real start-up steps, each recorded by name when called; the wiring and the splitter are
 * left out here (they attach listeners once per page and have tests of their own).
 */
function recordingSteps(overrides = {}) {
    const calls = [];
    const reindexed = [];
    const base = { ...startupSteps, wireEvents: () => {}, initSidebarSplitter: () => {}, ...overrides };
    const steps = {};
    for (const [name, action] of Object.entries(base)) {
        steps[name] = (...args) => {
            calls.push(name);
            if (name === 'reindexSource') reindexed.push(args);
            return action(...args);
        };
    }
    return { steps, calls, reindexed };
}

function storeConversations(list) {
    localStorage.setItem(CONVERSATIONS_KEY, JSON.stringify(list));
}

const conversation = (id, updatedAt, messages = []) => ({ id, title: `Titolo ${id}`, preview: '', updatedAt, messages });
const source = (id, active) => ({
    id, name: `Fonte ${id}`, path: `/dati/${id}`, scope: 'recursive', status: 'ready', files: 3, active,
});

test('start-up runs its steps in order and reaches the state of a loaded page', async () => {
    storeConversations([
        conversation('chat-1', 1000),
        conversation('chat-2', 5000, [{ role: 'user', text: 'Domanda', timestamp: 4000 }]),
        conversation('chat-3', 5000),
    ]);
    localStorage.setItem(KNOWLEDGE_KEY, JSON.stringify([source('k-a', true), source('k-b', false), source('k-c', true)]));
    for (const id of ['#strictBtn', '#sourceBtn']) document.querySelector(id).setAttribute('aria-pressed', 'true');
    for (const id of ['#inspectorToggle', '#composer']) document.querySelector(id).setAttribute('aria-expanded', 'true');

    const { steps, calls, reindexed } = recordingSteps();
    const result = await startApp(steps);

    assert.deepEqual(calls, [
        'listConversations', 'listKnowledge', 'getFavorites', 'initTheme', 'initSystemAndModel', 'probeRuntime',
        'saveKnowledge',
        'renderKnowledgeList', 'renderKnowledgeManagerList', 'renderInspectorCommands', 'refreshToolLists',
        'renderHistory', 'renderConversation', 'resetLastSourceCard', 'refreshLastSourceCard',
        'reindexSource', 'reindexSource',
        'closeAutocomplete', 'closeSidebarDrawer', 'renderRequestStatus',
        'wireEvents', 'initSidebarSplitter',
        'isNative',
    ]);
    // Only active sources are re-indexed, silently, in list order.
    assert.deepEqual(reindexed, [['k-a', { silent: true }], ['k-c', { silent: true }]]);
    // The newest conversation opens; among equal times the one stored first.
    assert.equal(AppState.activeId, 'chat-2');
    assert.deepEqual(AppState.conversations.map((entry) => entry.id), ['chat-1', 'chat-2', 'chat-3'], 'stored order kept');
    assert.deepEqual([...AppState.favoriteToolIds], ['@Archivio_Locale', '/confronta', '#tabella']);
    assert.equal(result.quickModelList, null, 'no quick model list outside the desktop application');

    const text = (selector) => document.querySelector(selector).textContent;
    assert.deepEqual([text('#contextMessageLimit'), text('#contextMessageCount'), text('#contextPolicy')], ['4', '0', 'STANDARD']);
    for (const [selector, name] of [['#strictBtn', 'aria-pressed'], ['#sourceBtn', 'aria-pressed'],
        ['#inspectorToggle', 'aria-expanded'], ['#composer', 'aria-expanded']]) {
        assert.equal(document.querySelector(selector).getAttribute(name), 'false', selector);
    }
    assert.equal(document.documentElement.getAttribute('data-theme-preference'), 'system');
    assert.match(text('#systemMeta'), /^0\.9\.9-beta\.5 BETA · Local-first · [A-Z]+$/);
    assert.equal(text('#selectedModel'), 'Qwen3 4B Instruct 2507');
    assert.match(document.querySelector('#conversation').textContent, /Domanda/);

    // The knowledge list was written back in its normalised form, without waiting.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const stored = JSON.parse(localStorage.getItem(KNOWLEDGE_KEY));
    assert.deepEqual(stored.map((entry) => entry.sourceToken), ['@Fonte_k_a', '@Fonte_k_b', '@Fonte_k_c']);
});

test('with no stored conversation nothing is active and the empty chat is drawn', async () => {
    const { steps } = recordingSteps();
    await startApp(steps);
    assert.equal(AppState.activeId, null);
    assert.ok(document.querySelector('#emptyState'));
    assert.equal(document.querySelector('#knowledgeEmpty').hidden, false);
});

test('a failing awaited step ends start-up there and startApp rejects with its error', async (t) => {
    const cases = [
        ['initSystemAndModel', 'Interfacce della shell non caricate', 'probeRuntime'],
        ['probeRuntime', 'Sonda del runtime interrotta', 'saveKnowledge'],
        ['initTheme', 'Tema non applicabile', 'initSystemAndModel'],
    ];
    for (const [failing, message, firstSkipped] of cases) {
        await t.test(failing, async () => {
            Object.assign(AppState, createAppState());
            const error = new Error(message);
            const { steps, calls } = recordingSteps({ [failing]: () => Promise.reject(error) });
            await assert.rejects(startApp(steps), (thrown) => thrown === error);
            assert.equal(calls.at(-1), failing);
            for (const later of [firstSkipped, 'renderHistory', 'reindexSource', 'wireEvents', 'isNative']) {
                assert.equal(calls.includes(later), false, `${later} did not run`);
            }
        });
    }
});

test('a core error string from a step passes through unchanged', async () => {
    const { steps } = recordingSteps({ initSystemAndModel: () => Promise.reject('Funzione non disponibile in questa build') });
    await assert.rejects(startApp(steps), (thrown) => thrown === 'Funzione non disponibile in questa build');
});

test('in the desktop application with the model server the quick model list is fetched without waiting', async () => {
    let answer;
    const answered = new Promise((resolve) => { answer = resolve; });
    const { steps, calls } = recordingSteps({
        isNative: () => true,
        getMode: () => 'llama',
        getManagedModelsQuick: () => answered,
    });
    const { quickModelList } = await startApp(steps);
    const trigger = document.querySelector('#modelTrigger');
    assert.equal(trigger.getAttribute('aria-busy'), 'true', 'busy while the core answers');
    assert.deepEqual(calls.slice(-3), ['isNative', 'getMode', 'getManagedModelsQuick']);

    // The answer is checked entry by entry before use.
    answer([
        { id: 'qwen3-4b-instruct-2507', name: 'Qwen3 4B Instruct 2507', filePresent: true },
        { id: 'qwen35-4b', name: 'Qwen3.5 4B', filePresent: 'yes' },
        { id: '', name: 'Vuoto', filePresent: true },
        null,
        'qwen35-9b',
        { id: 'qwen35-9b', name: 'Qwen3.5 9B', filePresent: false, extra: 1 },
        { id: 'qwen35-9b', name: 'Doppione', filePresent: true },
    ]);
    await quickModelList;
    assert.deepEqual(AppState.managedModelsQuick, [
        { id: 'qwen3-4b-instruct-2507', name: 'Qwen3 4B Instruct 2507', filePresent: true },
        { id: 'qwen35-9b', name: 'Qwen3.5 9B', filePresent: false },
    ]);
    assert.equal(calls.at(-1), 'renderModelOptions');
    assert.equal(trigger.hasAttribute('aria-busy'), false);
});

test('the quick model list: a non-list gives an empty list, a failure keeps the earlier one', async () => {
    const earlier = [{ id: 'qwen35-4b', name: 'Qwen3.5 4B', filePresent: true }];
    AppState.managedModelsQuick = earlier;
    await loadQuickModelList({ ...startupSteps, getManagedModelsQuick: async () => ({ models: [] }), renderModelOptions: () => {} });
    assert.deepEqual(AppState.managedModelsQuick, []);

    AppState.managedModelsQuick = earlier;
    const warnings = [];
    const originalWarn = console.warn;
    console.warn = (...args) => warnings.push(args);
    try {
        await loadQuickModelList({
            ...startupSteps,
            getManagedModelsQuick: () => Promise.reject('Funzione non disponibile in questa build'),
        });
    } finally {
        console.warn = originalWarn;
    }
    assert.equal(AppState.managedModelsQuick, earlier);
    assert.deepEqual(warnings, [['Rilevamento rapido modelli:', 'Funzione non disponibile in questa build']]);
    assert.equal(document.querySelector('#modelTrigger').hasAttribute('aria-busy'), false);
});

test('the quick model list is asked of the core through the bridge, never skipped in the desktop application', async () => {
    // Only the shell's presence and the runtime mode are stood in for: the list itself comes
    // from the real step, which calls the core's command through the bridge.
    const { steps } = recordingSteps({ getMode: () => 'llama' });
    const shell = installShellChannel(window, {
        commands: { get_managed_models_quick: () => [{ id: 'qwen35-4b', name: 'Qwen3.5 4B', filePresent: true }] },
    });
    try {
        const { quickModelList } = await startApp(steps);
        assert.notEqual(quickModelList, null);
        await quickModelList;
    } finally {
        shell.remove();
    }
    assert.ok(shell.commandNames().includes('get_managed_models_quick'), shell.commandNames().join());
    assert.deepEqual(AppState.managedModelsQuick, [{ id: 'qwen35-4b', name: 'Qwen3.5 4B', filePresent: true }]);
});

test('the preview runtime skips the quick model list even in the desktop application', async () => {
    const { steps, calls } = recordingSteps({ isNative: () => true, getMode: () => 'mock' });
    const { quickModelList } = await startApp(steps);
    assert.equal(quickModelList, null);
    assert.equal(calls.includes('getManagedModelsQuick'), false);
    assert.equal(document.querySelector('#modelTrigger').hasAttribute('aria-busy'), false);
});
