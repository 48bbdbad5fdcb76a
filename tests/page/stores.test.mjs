import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import {
    STORAGE_KEYS, ConversationStore, KnowledgeStore, PreferenceStore,
} from '../../ui/stores/index.js';

// Reads happen at a fixed time, and the toast's timer never holds the process open.
const NOW = 1_715_000_000_000;

let page;
beforeEach((t) => {
    page = installPageWindow({ html: '<div id="toast" class="toast"></div>' });
    t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: NOW });
});
afterEach(async () => { await page.restore(); });

const toastText = () => document.querySelector('#toast').textContent;

// Storage that answers reads from the real one and refuses every write, as a full quota does.
function refuseWrites() {
    const real = globalThis.localStorage;
    globalThis.localStorage = {
        getItem: (key) => real.getItem(key),
        setItem() { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); },
    };
    return real;
}

test('the stores use their fixed keys', () => {
    assert.deepEqual({ ...STORAGE_KEYS }, {
        conversations: 'tamsel-chat-conversations-v1',
        knowledge: 'tamsel-chat-knowledge-v1',
        theme: 'tamsel-chat-theme',
        selectedModel: 'tamsel-chat-selected-model-v1',
        favoriteTools: 'tamsel-chat-favorite-tools-v1',
        sidebarSplit: 'tamsel-sidebar-split-v1',
    });
});

test('conversations: a save rewrites the whole list compactly, as given; a read normalises', async (t) => {
    const list = [
        { id: 'chat-2', title: 'B', preview: 'p', updatedAt: 2, messages: [], draft: 'kept on write' },
        { id: 'chat-1', title: ' A ', updatedAt: 1, messages: [{ role: 'system', text: 'x' }] },
    ];
    assert.equal(await ConversationStore.save(list), true);
    assert.equal(localStorage.getItem(STORAGE_KEYS.conversations), JSON.stringify(list));

    assert.deepEqual(await ConversationStore.list(), [
        { id: 'chat-2', title: 'B', preview: 'p', updatedAt: 2, messages: [] },
        { id: 'chat-1', title: 'A', preview: '', updatedAt: 1, messages: [] },
    ]);
    // Reading writes nothing back.
    assert.equal(localStorage.getItem(STORAGE_KEYS.conversations), JSON.stringify(list));

    assert.equal(await ConversationStore.save([list[1]]), true);
    assert.equal((await ConversationStore.list()).length, 1);
});

test('conversations: stored elements that are not objects are dropped', async () => {
    localStorage.setItem(STORAGE_KEYS.conversations, '[5, null, "chat", {}]');
    const [conversation, ...rest] = await ConversationStore.list();
    assert.equal(rest.length, 0);
    assert.match(conversation.id, /^chat-1715000000000-[0-9a-z]{0,6}$/);
    assert.deepEqual({ ...conversation, id: 'x' }, {
        id: 'x', title: 'Nuova conversazione', preview: '', updatedAt: NOW, messages: [],
    });
});

test('unreadable or out-of-shape stored lists read as empty and stay stored', async (t) => {
    const logged = t.mock.method(console, 'error', () => {});
    const cases = [
        [null, false], ['', false], ['{"conversations": []}', false], ['"testo"', false], ['42', false],
        ['[{"id": ', true], ['undefined', true],
    ];
    for (const [stored, unreadable] of cases) {
        for (const [store, key, message] of [
            [ConversationStore, STORAGE_KEYS.conversations, 'Errore lettura conversazioni:'],
            [KnowledgeStore, STORAGE_KEYS.knowledge, 'Errore lettura Knowledge:'],
        ]) {
            logged.mock.resetCalls();
            if (stored === null) localStorage.removeItem(key);
            else localStorage.setItem(key, stored);
            assert.deepEqual(await store.list(), [], `${key} ${stored}`);
            assert.equal(localStorage.getItem(key), stored);
            assert.deepEqual(logged.mock.calls.map((call) => call.arguments[0]), unreadable ? [message] : []);
        }
    }
    // Storage that cannot be reached at all.
    logged.mock.resetCalls();
    globalThis.localStorage = { getItem() { throw new DOMException('denied', 'SecurityError'); } };
    assert.deepEqual(await ConversationStore.list(), []);
    assert.deepEqual(await KnowledgeStore.list(), []);
    assert.equal(logged.mock.callCount(), 2);
    assert.equal(toastText(), '');
});

test('a failed save answers false, logs, shows its toast and keeps the stored value', async (t) => {
    const logged = t.mock.method(console, 'error', () => {});
    localStorage.setItem(STORAGE_KEYS.conversations, '[{"id":"old"}]');
    localStorage.setItem(STORAGE_KEYS.knowledge, '[{"id":"k-old"}]');
    const real = refuseWrites();

    assert.equal(await ConversationStore.save([{ id: 'new' }]), false);
    assert.equal(logged.mock.calls[0].arguments[0], 'Errore salvataggio conversazioni:');
    assert.equal(logged.mock.calls[0].arguments[1].name, 'QuotaExceededError');
    assert.equal(toastText(), 'Errore di salvataggio locale');

    assert.equal(await KnowledgeStore.save([{ id: 'k-new' }]), false);
    assert.equal(logged.mock.calls[1].arguments[0], 'Errore salvataggio Knowledge:');
    assert.equal(toastText(), 'Errore salvataggio conoscenza');

    assert.equal(await PreferenceStore.setFavorites(new Set(['/strict'])), undefined);
    assert.equal(logged.mock.calls[2].arguments[0], 'Errore salvataggio preferiti:');
    assert.equal(toastText(), 'Errore salvataggio conoscenza');

    await assert.rejects(PreferenceStore.setTheme('dark'), { name: 'QuotaExceededError' });
    await assert.rejects(PreferenceStore.setModel('qwen35-4b'), { name: 'QuotaExceededError' });

    assert.equal(real.getItem(STORAGE_KEYS.conversations), '[{"id":"old"}]');
    assert.equal(real.getItem(STORAGE_KEYS.knowledge), '[{"id":"k-old"}]');
    assert.equal(real.getItem(STORAGE_KEYS.favoriteTools), null);

    // A save that does not fit the quota is a failed save too.
    globalThis.localStorage = real;
    const cyclic = { id: 'c' };
    cyclic.self = cyclic;
    assert.equal(await ConversationStore.save([cyclic]), false);
    assert.equal(real.getItem(STORAGE_KEYS.conversations), '[{"id":"old"}]');
});

test('knowledge: the old demonstration records are removed and written back at once', async () => {
    const stored = [
        { id: 'k-1', path: '/Archivio/Contratti/Fornitori', name: 'Fornitori' },
        { id: 'k-1', path: '/Users/a/Contratti', name: 'Contratti 2024', files: 3 },
        'not a source',
        { id: 'k-2', path: '/Archivio/Policy' },
        { id: 'k-3', path: '/Archivio/Policy', name: 'Policy', active: false },
    ];
    localStorage.setItem(STORAGE_KEYS.knowledge, JSON.stringify(stored));
    const sources = await KnowledgeStore.list();
    assert.deepEqual(sources.map((source) => source.id), ['k-1', 'k-3']);
    assert.deepEqual(sources[0], {
        id: 'k-1', name: 'Contratti 2024', path: '/Users/a/Contratti', scope: 'recursive', status: 'ready',
        files: 3, active: true, updatedAt: NOW, lastIndexedAt: null, errorCode: null, sourceToken: '@Contratti_2024',
    });
    assert.equal(localStorage.getItem(STORAGE_KEYS.knowledge), JSON.stringify(sources));

    // Without demonstration records nothing is written; equal names keep equal tokens.
    const clean = JSON.stringify([{ id: 'k-5', name: 'Uno' }, { id: 'k-6', name: 'Uno', sourceToken: '@' }]);
    localStorage.setItem(STORAGE_KEYS.knowledge, clean);
    assert.deepEqual((await KnowledgeStore.list()).map((source) => source.sourceToken), ['@Uno', '@Uno']);
    assert.equal(localStorage.getItem(STORAGE_KEYS.knowledge), clean);
});

test('knowledge: a refused write-back still answers the records read', async (t) => {
    const logged = t.mock.method(console, 'error', () => {});
    localStorage.setItem(STORAGE_KEYS.knowledge, JSON.stringify([{ id: 'k-2', path: '/Archivio/Policy' },
        { id: 'k-7', name: 'Sette' }]));
    refuseWrites();
    assert.deepEqual((await KnowledgeStore.list()).map((source) => source.id), ['k-7']);
    assert.equal(logged.mock.calls[0].arguments[0], 'Errore salvataggio Knowledge:');
});

test('preferences: theme and model read as stored, with their defaults', async () => {
    assert.equal(await PreferenceStore.getTheme(), 'system');
    assert.equal(await PreferenceStore.getModel(), null);
    for (const theme of ['dark', 'light', 'purple']) {
        await PreferenceStore.setTheme(theme);
        assert.equal(localStorage.getItem(STORAGE_KEYS.theme), theme);
        assert.equal(await PreferenceStore.getTheme(), theme);
    }
    localStorage.setItem(STORAGE_KEYS.theme, '');
    assert.equal(await PreferenceStore.getTheme(), 'system');

    await PreferenceStore.setModel('qwen35-9b');
    assert.equal(localStorage.getItem(STORAGE_KEYS.selectedModel), 'qwen35-9b');
    assert.equal(await PreferenceStore.getModel(), 'qwen35-9b');

    globalThis.localStorage = { getItem() { throw new DOMException('denied', 'SecurityError'); } };
    await assert.rejects(PreferenceStore.getTheme(), { name: 'SecurityError' });
    await assert.rejects(PreferenceStore.getModel(), { name: 'SecurityError' });
});

test('preferences: favourites', async () => {
    const defaults = ['@Archivio_Locale', '/confronta', '#tabella'];
    const cases = [
        [null, defaults],
        ['', defaults],
        ['{"a": 1}', defaults],
        ['non è JSON', defaults],
        ['"@A"', defaults],
        ['[]', []],
        ['["#json", 3, "/strict", "#json", null]', ['#json', '/strict']],
    ];
    for (const [stored, expected] of cases) {
        if (stored === null) localStorage.removeItem(STORAGE_KEYS.favoriteTools);
        else localStorage.setItem(STORAGE_KEYS.favoriteTools, stored);
        const favorites = await PreferenceStore.getFavorites();
        assert.ok(favorites instanceof Set);
        assert.deepEqual([...favorites], expected, String(stored));
    }

    await PreferenceStore.setFavorites(new Set(['/verifica', '@Contratti']));
    assert.equal(localStorage.getItem(STORAGE_KEYS.favoriteTools), '["/verifica","@Contratti"]');
    assert.deepEqual([...await PreferenceStore.getFavorites()], ['/verifica', '@Contratti']);
    await PreferenceStore.setFavorites(new Set());
    assert.equal((await PreferenceStore.getFavorites()).size, 0);

    // The defaults are a fresh set each time.
    localStorage.removeItem(STORAGE_KEYS.favoriteTools);
    (await PreferenceStore.getFavorites()).add('/json');
    assert.deepEqual([...await PreferenceStore.getFavorites()], defaults);
});
