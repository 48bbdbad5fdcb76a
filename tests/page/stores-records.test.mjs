import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
    normalizeConversation,
    normalizeChatMessage,
    normalizeTraceItem,
    normalizeCitation,
    normalizeCitationList,
    normalizeContextMeta,
    normalizeKnowledgeSource,
} from '../../ui/stores/index.js';

const NOW = 1_715_000_000_000;
const at = { now: NOW };

test('normalizeConversation: kept, filled in and dropped fields', () => {
    const cases = [
        ['a number', 5, null],
        ['null', null, null],
        ['a text', 'chat', null],
        ['an empty object', {}, { title: 'Nuova conversazione', preview: '', updatedAt: NOW, messages: [] }],
        ['a full record', {
            id: ' chat-1 ', title: '  Contratti  ', preview: '', updatedAt: 12, messages: [], extra: true,
        }, { id: ' chat-1 ', title: 'Contratti', preview: '', updatedAt: 12, messages: [] }],
        ['a blank title, a numeric text time', { id: 'c', title: ' \n ', updatedAt: '12' },
            { id: 'c', title: 'Nuova conversazione', preview: '', updatedAt: NOW, messages: [] }],
        ['messages that are not a list', { id: 'c', messages: { role: 'user' } },
            { id: 'c', title: 'Nuova conversazione', preview: '', updatedAt: NOW, messages: [] }],
    ];
    for (const [name, value, expected] of cases) {
        const conversation = normalizeConversation(value, at);
        if (expected === null) {
            assert.equal(conversation, null, name);
            continue;
        }
        assert.deepEqual(Object.keys(conversation), ['id', 'title', 'preview', 'updatedAt', 'messages'], name);
        if (!('id' in expected)) {
            assert.match(conversation.id, /^chat-\d+-[0-9a-z]{0,6}$/, name);
            expected.id = conversation.id;
        }
        assert.deepEqual(conversation, expected, name);
    }
});

test('a conversation without a stored preview takes its last message with text', () => {
    const message = (text, role = 'assistant') => ({ role, text, timestamp: 1 });
    const cases = [
        [[message('  prima  '), message('  seconda\n  riga  '), message(' \n\t ')], 'seconda\n  riga'],
        [[message('x'.repeat(150), 'user')], 'x'.repeat(100)],
        [[message('   '), { role: 'system', text: 'nascosto' }], ''],
        [[], ''],
    ];
    for (const [messages, preview] of cases) {
        assert.equal(normalizeConversation({ messages }, at).preview, preview);
    }
    assert.equal(normalizeConversation({ preview: '', messages: [message('testo')] }, at).preview, '');
    assert.equal(normalizeConversation({ preview: 7, messages: [message('testo')] }, at).preview, 'testo');
});

test('normalizeChatMessage keeps the fields of its role only', () => {
    const cases = [
        ['a system message', { role: 'system', text: 'x' }, null],
        ['no role', { text: 'x' }, null],
        ['an array', [], null],
        ['a user message', {
            role: 'user', text: 'ciao', timestamp: 5, runtimeText: '', status: 'error', trace: [], modelName: 'M',
        }, { role: 'user', text: 'ciao', timestamp: 5, runtimeText: '' }],
        ['a user message without texts', { role: 'user', text: 3, runtimeText: null, timestamp: '5' },
            { role: 'user', text: '', timestamp: NOW }],
        ['a full answer', {
            role: 'assistant', text: 'ok', timestamp: 9, status: 'incomplete', finishReason: 'length',
            generationSegments: 2, trace: [{ label: 'a', value: 'b' }], citations: ['Doc'], citation: 'altro',
            contextMeta: { policy: 'strict', historyCount: 2, sourceIds: ['@A'] }, modelName: '  Qwen3.5 9B ',
            runtimeText: 'solo per le domande',
        }, {
            role: 'assistant', text: 'ok', timestamp: 9, status: 'incomplete', finishReason: 'length',
            generationSegments: 2, trace: [{ label: 'a', value: 'b' }], citations: ['Doc'], citation: 'Doc',
            contextMeta: { policy: 'strict', historyCount: 2, sourceIds: ['@A'] }, modelName: 'Qwen3.5 9B',
        }],
        ['an answer out of shape', {
            role: 'assistant', status: 'done', finishReason: 1, generationSegments: 1.5, trace: 'x',
            citations: 'x', contextMeta: 'x', modelName: '   ',
        }, {
            role: 'assistant', text: '', timestamp: NOW, status: 'complete', trace: [], citations: [],
            citation: null, contextMeta: null,
        }],
    ];
    for (const [name, value, expected] of cases) {
        const message = normalizeChatMessage(value, at);
        assert.deepEqual(message, expected, name);
        if (message) assert.deepEqual(Object.keys(message), Object.keys(expected), name);
    }
    for (const status of ['streaming', 'complete', 'incomplete', 'cancelled', 'error']) {
        assert.equal(normalizeChatMessage({ role: 'assistant', status }, at).status, status);
    }
    const segments = [[0, false], [1.5, false], ['2', false], [-1, false], [1, true], [2, true]];
    for (const [stored, kept] of segments) {
        const message = normalizeChatMessage({ role: 'assistant', generationSegments: stored }, at);
        assert.equal('generationSegments' in message, kept, String(stored));
    }
    const long = normalizeChatMessage({ role: 'assistant', modelName: ` ${'m'.repeat(130)}` }, at);
    assert.equal(long.modelName, 'm'.repeat(120));
});

test('normalizeTraceItem makes snippet entries and lines', () => {
    const emptySnippet = { docId: '', chunkId: '', docName: '', page: null, text: '', highlight: '' };
    const cases = [
        [null, null],
        ['riga', null],
        [{ label: 'Fonte', value: '@A', score: 3, sourceId: 'k' }, { label: 'Fonte', value: '@A' }],
        [{ label: 4 }, { label: '', value: '' }],
        [{ label: 'a', value: 'b', snippet: { docId: 'd', chunkId: 'c', docName: 'n', page: 2, text: 't',
            highlight: 'h', score: 1 } },
        { snippet: { docId: 'd', chunkId: 'c', docName: 'n', page: 2, text: 't', highlight: 'h' } }],
        [{ snippet: { page: '2', text: 5 } }, { snippet: emptySnippet }],
        [{ label: 'a', value: 'b', snippet: null }, { label: 'a', value: 'b' }],
        [{ snippet: 'testo' }, { label: '', value: '' }],
    ];
    for (const [value, expected] of cases) assert.deepEqual(normalizeTraceItem(value), expected, JSON.stringify(value));
});

test('normalizeCitation keeps objects in shape and non-empty texts', () => {
    const cases = [
        ['Contratto.docx', 'Contratto.docx'],
        ['', null], [null, null], [false, null], [0, null], [7, null], [true, null],
        [{ label: 'L', docName: 'N', docId: 'D', chunkId: 'C', page: 3, highlight: 'H', score: 1 },
            { label: 'L', docName: 'N', docId: 'D', chunkId: 'C', page: 3, highlight: 'H' }],
        [{ page: Infinity, docId: 5 }, { label: '', docName: '', docId: '', chunkId: '', page: null, highlight: '' }],
    ];
    for (const [value, expected] of cases) assert.deepEqual(normalizeCitation(value), expected, String(value));
});

test('normalizeCitationList takes the list, else the single citation, without repeats', () => {
    const doc = (docId, extra = {}) => ({ label: '', docName: '', docId, chunkId: '', page: null, highlight: '',
        ...extra });
    const cases = [
        ['the single citation when the list is empty', { citations: [], citation: 'Fonte A' }, ['Fonte A']],
        ['the list wins over the single one', { citations: ['Fonte B'], citation: 'Fonte A' }, ['Fonte B']],
        ['no citation at all', { citations: 'x', citation: 0 }, []],
        ['a false single citation', { citation: false }, []],
        ['a single object', { citation: { docId: 'd1' } }, [doc('d1')]],
        ['same docId, other page', { citations: [{ docId: 'd1', page: 1 }, { docId: 'd1', page: 2 }] },
            [doc('d1', { page: 1 })]],
        ['no docId, same label, chunk and highlight', {
            citations: [{ label: 'L', chunkId: 'c', highlight: 'h', page: 1 }, { label: 'L', chunkId: 'c',
                highlight: 'h', page: 9 }, { label: 'L', chunkId: 'c', highlight: 'x' }],
        }, [doc('', { label: 'L', chunkId: 'c', highlight: 'h', page: 1 }), doc('', { label: 'L', chunkId: 'c',
            highlight: 'x' })]],
        ['a text never repeats an object', { citations: ['d1', { docId: 'd1' }, 'd1', null, ''] },
            ['d1', doc('d1')]],
        ['an empty docId never repeats a docId', { citations: [{ docId: 'a', label: 'a' }, { label: 'a' }] },
            [doc('a', { label: 'a' }), doc('', { label: 'a' })]],
    ];
    for (const [name, message, expected] of cases) assert.deepEqual(normalizeCitationList(message), expected, name);

    const answer = normalizeChatMessage({ role: 'assistant', citations: [], citation: 'Fonte A' }, at);
    assert.deepEqual(answer.citations, ['Fonte A']);
    assert.equal(answer.citation, 'Fonte A');
});

test('normalizeContextMeta', () => {
    const cases = [
        [null, null],
        ['strict', null],
        [{}, { policy: 'standard', historyCount: 0, sourceIds: [] }],
        [{ policy: 'strict', historyCount: 3.9, sourceIds: ['@Archivio_Locale', '@Città', 'Archivio', 5, '@', '@a b'] },
            { policy: 'strict', historyCount: 3, sourceIds: ['@Archivio_Locale'] }],
        [{ policy: 'STRICT', historyCount: -2, sourceIds: '@A' }, { policy: 'standard', historyCount: 0, sourceIds: [] }],
        [{ historyCount: -0.5 }, { policy: 'standard', historyCount: 0, sourceIds: [] }],
        [{ historyCount: '4' }, { policy: 'standard', historyCount: 0, sourceIds: [] }],
    ];
    for (const [value, expected] of cases) assert.deepEqual(normalizeContextMeta(value), expected, JSON.stringify(value));
});

test('normalizeKnowledgeSource: kept, filled in and dropped fields', () => {
    const full = {
        id: 'k-9', name: ' Contratti 2024 ', path: '/Users/a/Contratti', scope: 'flat', status: 'indexing',
        files: 12, active: false, updatedAt: 5, lastIndexedAt: 4, errorCode: 'PARTIAL_READ_ERROR',
        sourceToken: '@Contratti_2024_x1z', extra: 'via',
    };
    const cases = [
        ['null', null, null],
        ['a text', 'k', null],
        ['a full record', full, { ...full, name: 'Contratti 2024', extra: undefined }],
        ['an empty object', {}, {
            name: 'Fonte locale', path: '', scope: 'recursive', status: 'ready', files: 0, active: true,
            updatedAt: NOW, lastIndexedAt: null, errorCode: null, sourceToken: '@Fonte_locale',
        }],
        ['fields out of shape', {
            id: '', name: '  ', path: 5, scope: 'FLAT', status: 'stopped', files: '3', active: 0,
            updatedAt: '1', lastIndexedAt: '2', errorCode: 4, sourceToken: '@Città',
        }, {
            name: 'Fonte locale', path: '', scope: 'recursive', status: 'ready', files: 0, active: true,
            updatedAt: NOW, lastIndexedAt: null, errorCode: null, sourceToken: '@Fonte_locale',
        }],
        ['active as the text "false"', { id: 'k', name: 'Èlite', active: 'false', sourceToken: 'Elite' }, {
            id: 'k', name: 'Èlite', path: '', scope: 'recursive', status: 'ready', files: 0, active: true,
            updatedAt: NOW, lastIndexedAt: null, errorCode: null, sourceToken: '@Elite',
        }],
    ];
    const fieldOrder = ['id', 'name', 'path', 'scope', 'status', 'files', 'active', 'updatedAt', 'lastIndexedAt',
        'errorCode', 'sourceToken'];
    for (const [name, value, expected] of cases) {
        const source = normalizeKnowledgeSource(value, at);
        if (expected === null) {
            assert.equal(source, null, name);
            continue;
        }
        assert.deepEqual(Object.keys(source), fieldOrder, name);
        if (!('id' in expected)) {
            assert.match(source.id, /^k-\d+-[0-9a-z]{0,6}$/, name);
            expected.id = source.id;
        }
        delete expected.extra;
        assert.deepEqual(source, expected, name);
    }
    for (const status of ['ready', 'indexing', 'error', 'empty']) {
        assert.equal(normalizeKnowledgeSource({ status }, at).status, status);
    }
});

test('normalisers ignore an index passed by Array.prototype.map', () => {
    const before = Date.now();
    const [conversation] = [{}].map(normalizeConversation);
    const [source] = [{}].map(normalizeKnowledgeSource);
    assert.ok(conversation.updatedAt >= before);
    assert.ok(source.updatedAt >= before);
});
