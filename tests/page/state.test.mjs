import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
    AppState,
    createAppState,
    HISTORY_LIMIT,
    MOBILE_MAX_WIDTH,
    EXPORT_APP_LABEL,
    APP_VERSION,
    APP_CHANNEL,
    DEFAULT_FAVORITE_TOOLS,
    MODEL_CATALOGUE,
    CommandRegistry,
    LIBRARY_SECTIONS,
    findCatalogueModel,
} from '../../ui/state.js';

test('the named constants have their values', () => {
    assert.equal(HISTORY_LIMIT, 4);
    assert.equal(MOBILE_MAX_WIDTH, 768);
    assert.equal(EXPORT_APP_LABEL, 'Chat locale — Tamsel');
    assert.equal(APP_VERSION, '0.9.9-beta.5');
    assert.equal(APP_CHANNEL, 'BETA');
    assert.deepEqual([...DEFAULT_FAVORITE_TOOLS], ['@Archivio_Locale', '/confronta', '#tabella']);
});

test('AppState starts with every field at its initial value, in order', () => {
    const fieldsInOrder = [
        'conversations', 'knowledge', 'favoriteToolIds', 'activeId', 'strictMode', 'sourceMode', 'currentOS',
        'activeModel', 'managedModelsQuick', 'request', 'runtime', 'activeAcIndex', 'currentAcItems',
        'currentAcMatch', 'lastSourceRef',
    ];
    const keys = Object.keys(AppState);
    const positions = fieldsInOrder.map((field) => keys.indexOf(field));
    assert.ok(positions.every((position) => position >= 0), `missing field in ${keys}`);
    assert.deepEqual(positions, [...positions].sort((a, b) => a - b));

    assert.deepEqual(AppState.conversations, []);
    assert.deepEqual(AppState.knowledge, []);
    assert.ok(AppState.favoriteToolIds instanceof Set);
    assert.equal(AppState.favoriteToolIds.size, 0);
    assert.equal(AppState.activeId, null);
    assert.equal(AppState.strictMode, false);
    assert.equal(AppState.sourceMode, false);
    assert.equal(AppState.currentOS, 'unknown');
    assert.equal(AppState.activeModel, MODEL_CATALOGUE[0]);
    assert.equal(AppState.activeModel.name, 'Qwen3 4B Instruct 2507');
    assert.deepEqual(AppState.managedModelsQuick, []);
    assert.deepEqual(AppState.request, {
        phase: 'idle', requestId: null, conversationId: null, controller: null,
        startedAt: null, firstTokenAt: null, lastError: null,
    });
    assert.deepEqual(AppState.runtime, { mode: 'unknown', status: 'unknown', endpoint: '', model: null });
    assert.equal(AppState.activeAcIndex, -1);
    assert.deepEqual(AppState.currentAcItems, []);
    assert.equal(AppState.currentAcMatch, null);
    assert.equal(AppState.lastSourceRef, null);
    assert.equal(AppState.preferredName, '');
    assert.equal(AppState.inspectorVerificationActive, false);
});

test('a new state record shares no list with another one', () => {
    const first = createAppState();
    const second = createAppState();
    first.conversations.push({ id: 'chat-1' });
    first.favoriteToolIds.add('/strict');
    first.request.phase = 'generating';
    first.strictMode = true;
    assert.deepEqual(second.conversations, []);
    assert.equal(second.favoriteToolIds.size, 0);
    assert.equal(second.request.phase, 'idle');
    assert.equal(second.strictMode, false);
});

test('MODEL_CATALOGUE holds the three models with their display data', () => {
    assert.deepEqual(MODEL_CATALOGUE.map((row) => ({ ...row })), [
        {
            id: 'qwen3-4b-instruct-2507', name: 'Qwen3 4B Instruct 2507',
            meta: 'GGUF Q4_K_M · ~2.5 GB · M1 8 GB+', osHint: 'all', badge: 'CONSIGLIATO M1',
        },
        {
            id: 'qwen35-4b', name: 'Qwen3.5 4B',
            meta: 'GGUF Q4_K_M · ~2,78 GB · 8 GB RAM consigliati', osHint: 'all', badge: 'NUOVO · LEGGERO',
        },
        {
            id: 'qwen35-9b', name: 'Qwen3.5 9B',
            meta: 'GGUF Q4_K_M · ~5,78 GB · 16 GB RAM consigliati', osHint: 'all', badge: 'NUOVO · AVANZATO',
        },
    ]);
    assert.equal(findCatalogueModel('qwen35-9b'), MODEL_CATALOGUE[2]);
    assert.equal(findCatalogueModel('llama'), null);
});

test('choosing a model replaces activeModel and never changes the catalogue row', () => {
    const state = createAppState();
    const initial = state.activeModel;
    assert.throws(() => { state.activeModel.name = 'altro'; }, TypeError);
    state.activeModel = { ...MODEL_CATALOGUE[1] };
    assert.equal(initial.name, 'Qwen3 4B Instruct 2507');
    assert.equal(MODEL_CATALOGUE[0].name, 'Qwen3 4B Instruct 2507');
    assert.throws(() => { MODEL_CATALOGUE.push({}); }, TypeError);
});

test('CommandRegistry holds the fixed commands and tags', () => {
    const rows = (list) => list.map(({ id, type, desc }) => [id, type, desc]);
    assert.deepEqual(rows(CommandRegistry.commands), [
        ['/strict', 'cmd', "Vincola l'interpretazione alle fonti disponibili"],
        ['/source', 'cmd', 'Richiede la provenienza delle informazioni usate'],
        ['/confronta', 'cmd', 'Confronto analitico tra documenti'],
        ['/verifica', 'cmd', "Verifica se un'affermazione è supportata dalle fonti"],
    ]);
    assert.deepEqual(rows(CommandRegistry.tags), [
        ['#tabella', 'tag', "Richiede l'output in formato tabellare"],
        ['#json', 'tag', 'Richiede un output JSON strutturato'],
    ]);
    const favourites = [...CommandRegistry.commands, ...CommandRegistry.tags]
        .filter((item) => item.defaultFavorite).map((item) => item.id);
    assert.deepEqual(favourites, ['/confronta', '#tabella']);
});

test('LIBRARY_SECTIONS orders the tool library: sources, commands, tags', () => {
    assert.deepEqual(LIBRARY_SECTIONS.map((section) => ({ ...section })), [
        { key: 'sources', title: 'Fonti e Contesto', icon: '@', type: 'src' },
        { key: 'commands', title: 'Comandi Operativi', icon: '/', type: 'cmd' },
        { key: 'tags', title: 'Formattazione', icon: '#', type: 'tag' },
    ]);
    for (const section of LIBRARY_SECTIONS.slice(1)) {
        assert.ok(CommandRegistry[section.key].every((item) => item.type === section.type));
    }
});
