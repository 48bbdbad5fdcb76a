// AnswerRouter: for one chat request and the evidence retrieval found, either a fixed answer
// given without the model (an unknown or unavailable source, an ambiguous format, or a
// directive the evidence cannot satisfy) or a generation by the model; in both cases the
// request's trace and its citations, one per document.

import { currentRuntimeMode } from '../chat/runtime-service.js';
import { throwIfAborted } from '../chat/runtime-error.js';

export const FIXED_ANSWERS = Object.freeze({
    ambiguousFormat: 'Formato ambiguo: usa un solo vincolo tra #json e #tabella.',
    strictWithoutEvidence: 'Informazione non disponibile nelle fonti documentali selezionate.',
    compareWithoutDocuments: 'Confronto non eseguibile con rigore: sono necessari almeno due documenti distinti con evidenze recuperate.',
    verifyWithoutEvidence: 'Verifica non eseguibile: non sono disponibili evidenze documentali sufficienti.',
    sourcesWithoutEvidence: 'Nessuna fonte documentale è stata recuperata per questa richiesta.',
});

export const DETERMINISTIC_ROUTE = 'Risposta deterministica · runtime non invocato';

function listOf(value) {
    return Array.isArray(value) ? value : [];
}

function textOrEmpty(value) {
    return typeof value === 'string' ? value : '';
}

/** A `Citation` of an `Evidence` item or of a snippet; null without a document id. */
export function citationFrom(item) {
    const snippet = item && typeof item === 'object' && item.snippet && typeof item.snippet === 'object' ? item.snippet : item;
    if (!snippet || typeof snippet !== 'object' || !snippet.docId) return null;
    const docName = textOrEmpty(snippet.docName);
    const page = typeof snippet.page === 'number' && Number.isFinite(snippet.page) ? snippet.page : null;
    const name = docName || 'Fonte documentale';
    return {
        label: page === null ? name : `${name} · Pagina ${page}`,
        docName,
        docId: snippet.docId,
        chunkId: textOrEmpty(snippet.chunkId),
        page,
        highlight: textOrEmpty(snippet.highlight) || textOrEmpty(snippet.text),
    };
}

/** One citation per document, the first evidence item of each winning. */
export function citationsFor(evidence) {
    const seen = new Set();
    const citations = [];
    for (const item of listOf(evidence)) {
        const citation = citationFrom(item);
        if (!citation || seen.has(citation.docId)) continue;
        seen.add(citation.docId);
        citations.push(citation);
    }
    return citations;
}

function unavailableIds(context) {
    return listOf(context?.requestedSources).filter((item) => item?.available === false).map((item) => item.id);
}

/** The request's trace lines, with the evidence items after the retrieval line. */
export function traceFor(context, evidence) {
    const directives = context?.directives ?? {};
    const requested = listOf(context?.requestedSources);
    const unknown = listOf(context?.unknownSources);
    const unavailable = unavailableIds(context);
    const items = listOf(evidence);
    const trace = [];
    const line = (label, value) => trace.push({ label, value });
    if (directives.strict) line('[POLICY]', 'STRICT');
    if (directives.requestSources) line('[SOURCE]', 'Provenienza richiesta');
    if (directives.compare) line('[PIPELINE]', 'Confronto analitico');
    if (directives.verify) line('[PIPELINE]', 'Verifica documentale');
    if (directives.json) line('[FORMAT]', 'JSON');
    if (directives.table) line('[FORMAT]', 'Tabella Markdown');
    if (requested.length > 0) line('[SCOPE]', requested.map((item) => item?.id).join(', '));
    if (unknown.length > 0) line('[SCOPE]', `Fonte sconosciuta: ${unknown.join(', ')}`);
    if (unavailable.length > 0) line('[SCOPE]', `Fonte non disponibile: ${unavailable.join(', ')}`);
    if (items.length > 0) {
        line('[RETRIEVAL]', `${items.length} evidenza/e recuperata/e`);
        trace.push(...items);
    } else if (requested.length > 0 || directives.strict || directives.requestSources || directives.verify || directives.compare) {
        line('[RETRIEVAL]', 'Nessuna evidenza recuperata');
    }
    return trace;
}

/** The fixed answer the evidence decides, or null when the model is to answer. */
export function fixedAnswerFor(context, evidence) {
    const directives = context?.directives ?? {};
    const unknown = listOf(context?.unknownSources);
    const unavailable = unavailableIds(context);
    const items = listOf(evidence);
    const documents = new Set(items.map((item) => item?.snippet?.docId));
    if (unknown.length > 0) return `Fonte richiesta non disponibile: ${unknown.join(', ')}.`;
    if (unavailable.length > 0) return `Fonte richiesta non pronta o non disponibile: ${unavailable.join(', ')}.`;
    if (directives.json && directives.table) return FIXED_ANSWERS.ambiguousFormat;
    if (directives.strict && items.length === 0) return FIXED_ANSWERS.strictWithoutEvidence;
    if (directives.compare && documents.size < 2) return FIXED_ANSWERS.compareWithoutDocuments;
    if (directives.verify && items.length === 0) return FIXED_ANSWERS.verifyWithoutEvidence;
    if (directives.requestSources && items.length === 0) return FIXED_ANSWERS.sourcesWithoutEvidence;
    return null;
}

export function createAnswerRouter({ runtimeMode = currentRuntimeMode } = {}) {
    return {
        /** The `RoutingDecision` of a prompt context and its evidence. */
        prepare(context, evidence, { signal } = {}) {
            throwIfAborted(signal);
            const trace = traceFor(context, evidence);
            const citations = citationsFor(evidence);
            const fixed = fixedAnswerFor(context, evidence);
            if (fixed !== null) trace.push({ label: '[ROUTING]', value: DETERMINISTIC_ROUTE });
            else trace.push({ label: '[ROUTING]', value: runtimeMode() === 'mock' ? 'Mock runtime' : 'llama-server' });
            return {
                decision: fixed !== null ? 'deterministic' : 'generate',
                deterministicResponse: fixed,
                trace,
                citation: citations[0] ?? null,
                citations,
            };
        },
    };
}

export const AnswerRouter = createAnswerRouter();
