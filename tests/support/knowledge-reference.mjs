// The plain reference for the knowledge retrieval, written from its scoring rules without any of
// the page's shortcuts: every passage scored with every occurrence counted, the five best, ties
// in scan order. The page tests and the retrieval benchmark compare the retrieval against it.
// Also a small seeded random source for the corpora they generate.

import { normalizeForSearch } from '../../ui/knowledge/chunker.js';

/** The five best passages of `chunks` for the question, as [chunkId, score] pairs. */
export function referenceScan(chunks, question) {
    const query = normalizeForSearch(question);
    const terms = [...new Set(query.split(' ').filter((word) => word.length >= 2))];
    if (terms.length === 0) return [];
    const occurrences = (text, term) => {
        let count = 0;
        for (let at = 0; (at = text.indexOf(term, at)) !== -1; at += term.length) count += 1;
        return count;
    };
    const scored = [];
    for (const chunk of chunks) {
        let score = query.length >= 4 && chunk.normalizedText.includes(query) ? 8 : 0;
        for (const term of terms) {
            const count = occurrences(chunk.normalizedText, term);
            if (count > 0) score += 2 + 0.5 * Math.min(count - 1, 3);
            if (chunk.normalizedDocName.includes(term)) score += 1.5;
        }
        if (score > 0) scored.push([chunk.chunkId, score]);
    }
    return scored.sort((a, b) => b[1] - a[1]).slice(0, 5);
}

/** A seeded source of numbers in [0, 1) (mulberry32): the same seed, the same corpus. */
export function randomSource(seed) {
    let state = seed >>> 0;
    return () => {
        state = (state + 0x6d2b79f5) >>> 0;
        let t = state;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}
