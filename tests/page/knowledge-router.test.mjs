// Answer routing: the fixed answers the evidence decides and their order, the trace lines, and
// the citations, one per document.

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createAnswerRouter, citationFrom, DETERMINISTIC_ROUTE } from '../../ui/knowledge/answer-router.js';

const router = createAnswerRouter({ runtimeMode: () => 'llama' });

function evidence(docId, score, extra = {}) {
    return {
        sourceId: 'k-1',
        score,
        snippet: { docId, chunkId: `${docId}-chunk-1`, docName: `${docId}.txt`, page: null, text: `testo ${docId}`, highlight: `riga ${docId}`, ...extra },
    };
}

const ARCHIVE = { id: '@Archivio_Locale', available: true };
const NOT_READY = { id: '@Bozze', knowledgeId: 'k-2', available: false };

function context(flags = {}, { requested = [], unknown = [] } = {}) {
    return { directives: { cleanText: 'domanda', ...flags }, requestedSources: requested, unknownSources: unknown };
}

test('fixed answers: the first rule that holds decides, else the model answers', () => {
    const one = [evidence('a', 5), evidence('a', 4)];
    const two = [evidence('a', 5), evidence('b', 4)];
    const cases = [
        // unknown and unavailable sources together: the unknown one alone is named
        [context({}, { requested: [NOT_READY], unknown: ['@Manca', '@Altro'] }), two, 'Fonte richiesta non disponibile: @Manca, @Altro.'],
        [context({ strict: true }, { requested: [ARCHIVE, NOT_READY] }), two, 'Fonte richiesta non pronta o non disponibile: @Bozze.'],
        [context({ json: true, table: true }), two, 'Formato ambiguo: usa un solo vincolo tra #json e #tabella.'],
        [context({ strict: true, compare: true }), [], 'Informazione non disponibile nelle fonti documentali selezionate.'],
        [context({ compare: true }), [evidence('a', 9), evidence('a', 8), evidence('a', 7), evidence('a', 6), evidence('a', 5)],
            'Confronto non eseguibile con rigore: sono necessari almeno due documenti distinti con evidenze recuperate.'],
        [context({ compare: true }), two, null],
        [context({ verify: true, requestSources: true }), [], 'Verifica non eseguibile: non sono disponibili evidenze documentali sufficienti.'],
        [context({ requestSources: true }), [], 'Nessuna fonte documentale è stata recuperata per questa richiesta.'],
        [context({ strict: true, verify: true, requestSources: true }), one, null],
        [context({}, { requested: [ARCHIVE] }), [], null],
        [context(), [], null],
        [{}, [], null],
    ];
    for (const [ctx, items, answer] of cases) {
        const decision = router.prepare(ctx, items);
        assert.deepEqual(Object.keys(decision), ['decision', 'deterministicResponse', 'trace', 'citation', 'citations']);
        assert.equal(decision.decision, answer === null ? 'generate' : 'deterministic', JSON.stringify(ctx));
        assert.equal(decision.deterministicResponse, answer);
        assert.deepEqual(decision.trace.at(-1), { label: '[ROUTING]', value: answer === null ? 'llama-server' : DETERMINISTIC_ROUTE });
    }
});

test('the trace: flags, scope, retrieval with the evidence items, routing', () => {
    const items = [evidence('a', 5), evidence('b', 4)];
    const decision = router.prepare(context(
        { strict: true, requestSources: true, compare: true, verify: true, json: true, table: true },
        { requested: [ARCHIVE, NOT_READY], unknown: ['@Manca'] },
    ), items);
    assert.deepEqual(decision.trace, [
        { label: '[POLICY]', value: 'STRICT' },
        { label: '[SOURCE]', value: 'Provenienza richiesta' },
        { label: '[PIPELINE]', value: 'Confronto analitico' },
        { label: '[PIPELINE]', value: 'Verifica documentale' },
        { label: '[FORMAT]', value: 'JSON' },
        { label: '[FORMAT]', value: 'Tabella Markdown' },
        { label: '[SCOPE]', value: '@Archivio_Locale, @Bozze' },
        { label: '[SCOPE]', value: 'Fonte sconosciuta: @Manca' },
        { label: '[SCOPE]', value: 'Fonte non disponibile: @Bozze' },
        { label: '[RETRIEVAL]', value: '2 evidenza/e recuperata/e' },
        items[0],
        items[1],
        { label: '[ROUTING]', value: DETERMINISTIC_ROUTE },
    ]);
    // The fixed answer keeps the citations.
    assert.equal(decision.citations.length, 2);

    const retrievalLine = (ctx) => router.prepare(ctx, []).trace.find((item) => item.label === '[RETRIEVAL]')?.value;
    assert.equal(retrievalLine(context()), undefined, 'a plain question has no retrieval line');
    for (const ctx of [context({ strict: true }), context({ requestSources: true }), context({ verify: true }),
        context({ compare: true }), context({}, { requested: [ARCHIVE] })]) {
        assert.equal(retrievalLine(ctx), 'Nessuna evidenza recuperata');
    }
    assert.equal(retrievalLine(context({ json: true })), undefined);

    const preview = createAnswerRouter({ runtimeMode: () => 'mock' });
    assert.deepEqual(preview.prepare(context(), []).trace, [{ label: '[ROUTING]', value: 'Mock runtime' }]);
});

test('citations: one per document, the first item of each winning, built from the snippet', () => {
    const items = [
        evidence('a', 9),
        evidence('b', 8, { page: 3, highlight: '' }),
        evidence('a', 7, { chunkId: 'altro' }),
        { sourceId: 'k-1', score: 6, snippet: { docId: '', text: 'senza documento' } },
        evidence('c', 5, { docName: '', page: Number.NaN, highlight: undefined, text: undefined, chunkId: 7 }),
    ];
    const decision = router.prepare(context(), items);
    assert.deepEqual(decision.citations, [
        { label: 'a.txt', docName: 'a.txt', docId: 'a', chunkId: 'a-chunk-1', page: null, highlight: 'riga a' },
        { label: 'b.txt · Pagina 3', docName: 'b.txt', docId: 'b', chunkId: 'b-chunk-1', page: 3, highlight: 'testo b' },
        { label: 'Fonte documentale', docName: '', docId: 'c', chunkId: '', page: null, highlight: '' },
    ]);
    assert.equal(decision.citation, decision.citations[0]);
    assert.equal(router.prepare(context(), []).citation, null);
    // A snippet serves as well as an evidence item.
    assert.deepEqual(citationFrom(items[0].snippet), decision.citations[0]);
    assert.equal(citationFrom(null), null);
});

test('an aborted request is not routed', () => {
    const controller = new AbortController();
    controller.abort(new Error('Richiesta annullata'));
    assert.throws(() => router.prepare(context(), [], { signal: controller.signal }), { message: 'Richiesta annullata' });
});
