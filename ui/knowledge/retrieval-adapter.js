// RetrievalAdapter: the passages that answer one question of a chat request. It resolves the
// knowledge sources the question names, scores every passage of those sources lexically
// (the normalised question as a phrase, each of its words, the document's name), keeps the
// best five and gives each a highlight. Scoring yields to the page between slices, so a large
// archive never freezes typing; it works on the indexes as they stood when it started.

import { AppState } from '../state.js';
import { currentRuntimeMode } from '../chat/runtime-service.js';
import { throwIfAborted } from '../chat/runtime-error.js';
import { ARCHIVE_TOOL_ID } from '../chat/directives.js';
import { demoEvidence } from '../chat/mock-runtime.js';
import { normalizeForSearch } from './chunker.js';
import { DocumentStore } from './document-store.js';
import { passageHighlight } from './passage-highlight.js';
import { createSliceClock } from './page-yield.js';

export const MAX_EVIDENCE = 5;
export const PHRASE_BONUS = 8;
export const PHRASE_MIN_LENGTH = 4;
export const TERM_SCORE = 2;
export const REPEAT_SCORE = 0.5;
export const MAX_COUNTED_REPEATS = 3;
export const NAME_BONUS = 1.5;

/** Chunks scored between two looks at the clock. */
const CLOCK_STRIDE = 32;

/** The distinct words of a normalised question of at least two characters, in order. */
export function queryTerms(normalizedQuery) {
    return [...new Set(String(normalizedQuery).split(' ').filter((word) => word.length >= 2))];
}

/** Non-overlapping occurrences of the term in the text, counted up to `limit`. */
export function countOccurrences(text, term, limit = Infinity) {
    let count = 0;
    for (let at = text.indexOf(term); at !== -1 && count < limit; at = text.indexOf(term, at + term.length)) count += 1;
    return count;
}

/** The lexical score of a chunk for a normalised question and its terms; 0 when nothing matches. */
export function scoreChunk(chunk, normalizedQuery, terms) {
    const text = chunk.normalizedText;
    let score = 0;
    let everyTerm = true;
    for (const term of terms) {
        const count = countOccurrences(text, term, MAX_COUNTED_REPEATS + 1);
        if (count > 0) score += TERM_SCORE + REPEAT_SCORE * Math.min(count - 1, MAX_COUNTED_REPEATS);
        else everyTerm = false;
        if (chunk.normalizedDocName.includes(term)) score += NAME_BONUS;
    }
    // Every term is part of the question, so the question occurs only where every term does.
    if (everyTerm && normalizedQuery.length >= PHRASE_MIN_LENGTH && text.includes(normalizedQuery)) score += PHRASE_BONUS;
    return score;
}

/**
 * The ids of the sources to search, distinct, in first-seen order: the archive stands for
 * every active, ready source; another item for its source while it is available.
 */
export function resolveSourceIds(requestedSources, knowledge) {
    const ids = [];
    const add = (id) => {
        if (!ids.includes(id)) ids.push(id);
    };
    for (const item of Array.isArray(requestedSources) ? requestedSources : []) {
        if (item?.id === ARCHIVE_TOOL_ID) {
            for (const source of Array.isArray(knowledge) ? knowledge : []) {
                if (source?.active === true && source.status === 'ready') add(source.id);
            }
        } else if (item?.knowledgeId && item.available) {
            add(item.knowledgeId);
        }
    }
    return ids;
}

/**
 * The first `limit` scored chunks; with compare, the best chunk of each document first (in
 * score order), then the best of the rest.
 */
export function selectTop(scored, compare, limit = MAX_EVIDENCE) {
    if (!compare) return scored.slice(0, limit);
    const taken = [];
    const chosen = new Set();
    const documents = new Set();
    for (const entry of scored) {
        if (taken.length >= limit) break;
        if (documents.has(entry.chunk.docId)) continue;
        documents.add(entry.chunk.docId);
        chosen.add(entry);
        taken.push(entry);
    }
    for (const entry of scored) {
        if (taken.length >= limit) break;
        if (!chosen.has(entry)) taken.push(entry);
    }
    return taken;
}

/** Makes an adapter over a store; `preview` gives the preview's evidence in the mock mode. */
export function createRetrievalAdapter({
    store = DocumentStore,
    knowledge = () => AppState.knowledge,
    runtimeMode = currentRuntimeMode,
    previewEvidence = () => [demoEvidence()],
} = {}) {
    async function scoreSources(indexes, normalizedQuery, terms, signal) {
        const clock = createSliceClock();
        const scored = [];
        for (const index of indexes) {
            const { chunks } = index;
            for (let i = 0; i < chunks.length; i += 1) {
                if (i % CLOCK_STRIDE === 0 && clock.due()) {
                    await clock.pause();
                    throwIfAborted(signal);
                }
                const score = scoreChunk(chunks[i], normalizedQuery, terms);
                if (score > 0) scored.push({ chunk: chunks[i], score, index });
            }
            await clock.pause();
            throwIfAborted(signal);
        }
        return scored;
    }

    return {
        /** The `Evidence` of a prompt context: at most five passages, best first. */
        async search(context, { signal } = {}) {
            throwIfAborted(signal);
            const requested = Array.isArray(context?.requestedSources) ? context.requestedSources : [];
            if (runtimeMode() === 'mock') {
                const archive = requested.find((item) => item?.id === ARCHIVE_TOOL_ID);
                return archive?.available ? previewEvidence() : [];
            }
            const indexes = resolveSourceIds(requested, knowledge())
                .map((id) => store.sourceIndex(id))
                .filter(Boolean);
            if (indexes.length === 0) return [];
            const query = String(context?.directives?.cleanText ?? '');
            const normalizedQuery = normalizeForSearch(query);
            const terms = queryTerms(normalizedQuery);
            if (terms.length === 0) return [];

            const scored = await scoreSources(indexes, normalizedQuery, terms, signal);
            scored.sort((a, b) => b.score - a.score);
            const evidence = selectTop(scored, Boolean(context?.directives?.compare)).map(({ chunk, score, index }) => {
                const document = index.documents.find((entry) => entry.id === chunk.docId);
                return {
                    sourceId: chunk.sourceId,
                    score,
                    snippet: {
                        docId: chunk.docId,
                        chunkId: chunk.chunkId,
                        docName: chunk.docName,
                        page: null,
                        text: chunk.text,
                        highlight: passageHighlight(document ? document.fullText : chunk.text, query, chunk.text),
                    },
                };
            });
            throwIfAborted(signal);
            return evidence;
        },
    };
}

export const RetrievalAdapter = createRetrievalAdapter();
