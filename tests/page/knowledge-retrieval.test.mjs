// Lexical retrieval against a plain reference scan written here from the scoring rules, the
// scoring and selection rules one by one, source resolution, and passage highlights.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createDocumentStore } from '../../ui/knowledge/document-store.js';
import { randomSource, referenceScan } from '../support/knowledge-reference.mjs';
import {
    createRetrievalAdapter, resolveSourceIds,
} from '../../ui/knowledge/retrieval-adapter.js';
import { ARCHIVE_TOOL_ID } from '../../ui/chat/directives.js';
import { locateHighlight, passageHighlight } from '../../ui/knowledge/passage-highlight.js';

const ARCHIVE = Object.freeze({ id: ARCHIVE_TOOL_ID, available: true });

function source(id, extra = {}) {
    return { id, name: id, active: true, status: 'ready', ...extra };
}

function contextFor(cleanText, { requested = [ARCHIVE], compare = false } = {}) {
    return { directives: { cleanText, compare }, requestedSources: requested };
}

function adapterOver(sources, filesBySource, options = {}) {
    const store = createDocumentStore();
    for (const entry of sources) store.indexSource(entry, filesBySource[entry.id] ?? []);
    return {
        store,
        adapter: createRetrievalAdapter({ store, knowledge: () => sources, runtimeMode: () => 'llama', ...options }),
    };
}

function scoresOf(evidence) {
    return evidence.map((item) => [item.snippet.chunkId, item.score]);
}

const VOCABULARY = [
    'contratto', 'contratti', 'fornitura', 'fornitore', 'penale', 'penali', 'città', 'perché', 'è', 'a', 'di', 'la',
    'il', 'servizio', 'servizi', 'scadenza', 'IVA', 'importo', '2023', '2024', 'Art.', 'clausola', 'rinnovo',
    'tratto', 'forni', 'ora', 'Roma', 'Milano', 'fattura', 'fatture', 'pagamento', 'giorni', '30', 'entro',
];

function randomCorpus(random) {
    const pick = () => VOCABULARY[Math.floor(random() * VOCABULARY.length)];
    const paragraph = () => {
        const words = [];
        const length = 5 + Math.floor(random() * 60);
        for (let i = 0; i < length; i += 1) words.push(pick() + (random() < 0.1 ? ',' : ''));
        return words.join(' ') + '.';
    };
    const sources = [source('k-a'), source('k-b'), source('k-c')];
    const files = {};
    for (const entry of sources) {
        files[entry.id] = [];
        for (let d = 0; d < 6; d += 1) {
            const name = `${pick()}_${pick()}_${d}.txt`;
            const paragraphs = [];
            for (let p = 0; p < 10 + Math.floor(random() * 40); p += 1) paragraphs.push(paragraph());
            files[entry.id].push({ path: `/f/${entry.id}/${name}`, name, text: paragraphs.join('\n\n') });
        }
    }
    return { sources, files };
}

test('the retrieval ranks and scores as the plain reference scan, for questions of 1 to 6 terms', async () => {
    const random = randomSource(42);
    const { sources, files } = randomCorpus(random);
    const { store, adapter } = adapterOver(sources, files);
    const chunks = store.getChunks(sources.map((entry) => entry.id));
    assert.ok(chunks.length > 50);
    const questions = ['contratto di fornitura', 'Perché?', 'la', 'a', 'città penale', 'tratto', 'forni ora'];
    for (let i = 0; i < 60; i += 1) {
        const words = [];
        for (let n = 1 + (i % 6); n > 0; n -= 1) words.push(VOCABULARY[Math.floor(random() * VOCABULARY.length)]);
        questions.push(words.join(' '));
    }
    for (const question of questions) {
        assert.deepEqual(scoresOf(await adapter.search(contextFor(question))), referenceScan(chunks, question), question);
    }
});

test('scoring: the phrase, each term with its repeats capped, and the document name', async () => {
    const cases = [
        // question, chunk text, document name, expected score
        ['Contratto di fornitura', 'Contratto di fornitura', 'Contratto_Fornitura_2023.pdf', 17],
        ['di', 'di di', 'x.txt', 2.5],
        ['d', 'd d d', 'd.txt', null],
        ['penale', 'penale '.repeat(10), 'x.txt', 3.5 + 8],
        ['penale', 'nessuna corrispondenza', 'Penale.txt', 1.5],
        ['IVA 22%', "l'IVA 22% e ancora iva", 'x.txt', 2.5 + 2 + 8],
        ['città', 'citta e CITTÀ', 'x.txt', 2.5 + 8],
        ['tratto', 'contratto', 'x.txt', 2 + 8],
        ['aa', 'aaa', 'x.txt', 2],
    ];
    for (const [question, text, name, expected] of cases) {
        const { adapter } = adapterOver([source('k-1')], { 'k-1': [{ path: `/f/${name}`, name, text }] });
        const evidence = await adapter.search(contextFor(question));
        assert.deepEqual(evidence.map((item) => item.score), expected === null ? [] : [expected], question);
    }
});

test('evidence: at most five, fields in order, ties kept in source, document and chunk order', async () => {
    const sources = [source('k-2'), source('k-1')];
    const files = {
        'k-1': [{ path: '/f/a.txt', name: 'a.txt', text: 'Una riga sul rinnovo.' }],
        'k-2': [1, 2, 3, 4, 5].map((n) => ({ path: `/g/${n}.txt`, name: `${n}.txt`, text: `rinnovo numero ${n}` })),
    };
    const { adapter } = adapterOver(sources, files);
    const all = await adapter.search(contextFor('rinnovo', { requested: [{ id: '@b', knowledgeId: 'k-1', available: true }, ARCHIVE] }));
    assert.deepEqual(all.map((item) => [item.sourceId, item.snippet.docName]), [
        ['k-1', 'a.txt'], ['k-2', '1.txt'], ['k-2', '2.txt'], ['k-2', '3.txt'], ['k-2', '4.txt'],
    ]);
    assert.deepEqual(Object.keys(all[0]), ['sourceId', 'score', 'snippet']);
    assert.deepEqual(Object.keys(all[0].snippet), ['docId', 'chunkId', 'docName', 'page', 'text', 'highlight']);
    assert.equal(all[0].snippet.page, null);
    assert.equal(all[0].snippet.text, 'Una riga sul rinnovo.');
});

test('with compare, the best passage of each document comes first, then the best of the rest', async () => {
    // Passages of one paragraph each (two never fit together); the carried tails are only x.
    const long = (words) => words.map((word) => `${word} ${'x'.repeat(1700)}`).join('\n\n');
    const files = {
        'k-1': [
            { path: '/f/a.txt', name: 'a.txt', text: long(['rinnovo rinnovo rinnovo', 'rinnovo rinnovo', 'rinnovo']) },
            { path: '/f/b.txt', name: 'b.txt', text: long(['rinnovo rinnovo', 'rinnovo', 'rinnovo']) },
        ],
    };
    const { adapter } = adapterOver([source('k-1')], files);
    const plain = await adapter.search(contextFor('rinnovo'));
    const compared = await adapter.search(contextFor('rinnovo', { compare: true }));
    const ids = (evidence) => evidence.map((item) => `${item.snippet.docName}#${item.snippet.chunkId.split('-').pop()}`);
    assert.deepEqual(ids(plain), ['a.txt#1', 'a.txt#2', 'b.txt#1', 'a.txt#3', 'b.txt#2']);
    assert.deepEqual(ids(compared), ['a.txt#1', 'b.txt#1', 'a.txt#2', 'a.txt#3', 'b.txt#2']);
});

test('sources: the archive means every active, ready source; another only while it is available', () => {
    const knowledge = [
        source('k-1'), source('k-2', { status: 'indexing' }), source('k-3', { active: false }), source('k-4', { status: 'empty' }),
        source('k-5'),
    ];
    const cases = [
        [[ARCHIVE], ['k-1', 'k-5']],
        [[{ id: '@c', knowledgeId: 'k-5', available: true }, ARCHIVE], ['k-5', 'k-1']],
        [[{ id: '@b', knowledgeId: 'k-2', available: false }], []],
        [[{ id: '@x', available: true }, null, { id: '@a', knowledgeId: 'k-1', available: true }], ['k-1']],
        // The archive searches the ready sources even when its own item says otherwise.
        [[{ id: ARCHIVE_TOOL_ID, available: false }], ['k-1', 'k-5']],
    ];
    for (const [requested, ids] of cases) assert.deepEqual(resolveSourceIds(requested, knowledge), ids, JSON.stringify(requested));
});

test('nothing to search, nothing to find: no source, no term, or only the preview evidence', async () => {
    const { adapter } = adapterOver([source('k-1')], { 'k-1': [{ path: '/f/a.txt', name: 'a.txt', text: 'contratto' }] });
    assert.deepEqual(await adapter.search(contextFor('contratto', { requested: [] })), []);
    assert.deepEqual(await adapter.search({ requestedSources: [ARCHIVE] }), []);
    assert.deepEqual(await adapter.search(contextFor('a e i')), []);
    assert.deepEqual(await adapter.search(null), []);

    const demo = { snippet: { docId: 'doc-demo' } };
    const preview = createRetrievalAdapter({ knowledge: () => [], runtimeMode: () => 'mock', previewEvidence: () => [demo] });
    assert.deepEqual(await preview.search(contextFor('x')), [demo]);
    assert.deepEqual(await preview.search(contextFor('x', { requested: [{ id: ARCHIVE_TOOL_ID, available: false }, ARCHIVE] })), []);
    assert.deepEqual(await preview.search(contextFor('x', { requested: [] })), []);
});

test('a large archive yields to the page while it is scored, and an abort meanwhile stops it', async () => {
    const text = Array.from({ length: 3000 }, (_, i) => `paragrafo ${i} con il contratto ${'x'.repeat(900)}`).join('\n\n');
    const sources = [source('k-1'), source('k-2')];
    const { adapter } = adapterOver(sources, {
        'k-1': [{ path: '/f/a.txt', name: 'a.txt', text }],
        'k-2': [{ path: '/f/b.txt', name: 'b.txt', text: 'contratto' }],
    });
    let otherWorkRan = false;
    setImmediate(() => { otherWorkRan = true; });
    const evidence = await adapter.search(contextFor('contratto'));
    assert.equal(evidence.length, 5);
    assert.ok(otherWorkRan, 'work queued before the search ran before it ended');

    const controller = new AbortController();
    setImmediate(() => controller.abort(new Error('Richiesta annullata')));
    await assert.rejects(adapter.search(contextFor('contratto'), { signal: controller.signal }), { message: 'Richiesta annullata' });
    await assert.rejects(adapter.search(contextFor('contratto'), { signal: AbortSignal.abort() }), { name: 'AbortError' });
});

test('a re-index that lands during a search is not seen half done', async () => {
    const sources = [source('k-1'), source('k-2')];
    const { store, adapter } = adapterOver(sources, {
        'k-1': [{ path: '/f/a.txt', name: 'a.txt', text: 'contratto vecchio' }],
        'k-2': [{ path: '/f/b.txt', name: 'b.txt', text: 'contratto' }],
    });
    const pending = adapter.search(contextFor('contratto'));
    store.indexSource(sources[1], [{ path: '/f/c.txt', name: 'c.txt', text: 'contratto nuovo' }]);
    assert.deepEqual((await pending).map((item) => item.snippet.docName), ['a.txt', 'b.txt']);
});

test('highlights: the line with most question words, near the passage, or a sentence of a long line', () => {
    const full = [
        'Premesse generali del contratto.',
        '',
        'Il contratto di fornitura scade il 31 dicembre.',
        'Altre condizioni. '.repeat(10),
        'La fornitura del contratto è rinnovabile.',
    ].join('\n');
    // Both fornitura lines hold both words: the one that starts near the passage wins.
    assert.equal(passageHighlight(full, 'Contratto fornitura', 'La fornitura del contratto è rinnovabile.'), 'La fornitura del contratto è rinnovabile.');
    assert.equal(passageHighlight(full, 'contratto FORNITURA?', 'nessun testo che corrisponda'), 'Il contratto di fornitura scade il 31 dicembre.');
    // Only the question's words found in the passage count, when there are some.
    assert.equal(passageHighlight(full, 'premesse scadenza', 'Premesse generali'), 'Premesse generali del contratto.');
    assert.equal(passageHighlight('', 'x', 'y'), '');

    const long = `${'Frase iniziale senza parole utili. '.repeat(45)}Qui compare la penale prevista! Fine.`;
    assert.ok(long.length > 1400);
    assert.equal(passageHighlight(long, 'penale', 'z'), 'Qui compare la penale prevista!');
    assert.equal(passageHighlight(long, 'assente', 'z'), 'Frase iniziale senza parole utili.');
    const oneSentence = 'parola '.repeat(250);
    assert.equal(passageHighlight(oneSentence, 'parola', 'z'), oneSentence.trim());
});

test('a highlight is found again ignoring case and white space, at offsets of the original text', () => {
    const cases = [
        ['Il Contratto di fornitura', 'contratto DI', { start: 3, end: 15 }],
        ['La clausola\ndi rinnovo (art. 3)', 'clausola di   rinnovo (ART. 3)', { start: 3, end: 31 }],
        ['testo', '   ', null],
        ['testo', 'altro', null],
        // Lower casing lengthens İ to two code units: the offsets stay those of the original.
        ['İstanbul e İzmir: contratto', 'izmir', null],
        ['İİ contratto', 'contratto', { start: 3, end: 12 }],
        ['ÀB İx', 'i̇X', { start: 3, end: 5 }],
    ];
    for (const [text, highlight, expected] of cases) {
        const found = locateHighlight(text, highlight);
        assert.deepEqual(found, expected, `${text} / ${highlight}`);
        if (found && !/\s{2}/.test(highlight)) assert.equal(text.slice(found.start, found.end).toLowerCase().replace(/\s+/g, ' '), highlight.trim().toLowerCase().replace(/\s+/g, ' '));
    }
});
