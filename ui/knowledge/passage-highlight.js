// Passage highlights: the line of a document that best answers a question near a retrieved
// passage, and finding a highlight again inside a document's text for the viewer.

export const ANCHOR_LENGTH = 75;
export const LINE_WINDOW = 100;
export const NEAR_CHUNK_BONUS = 0.5;
export const LONG_LINE_LIMIT = 1400;

const HIGHLIGHT_LOCALE = 'it';

function lower(text) {
    return text.toLocaleLowerCase(HIGHLIGHT_LOCALE);
}

/** The distinct runs of three or more letters or digits of the question, lower-cased, in order. */
function questionWords(query) {
    return [...new Set(lower(String(query ?? '')).match(/[\p{L}\p{N}]{3,}/gu) ?? [])];
}

function countPresent(text, words) {
    let count = 0;
    for (const word of words) if (text.includes(word)) count += 1;
    return count;
}

/** The sentences of a line: each run up to and with its closing marks, trimmed, none empty. */
function sentencesOf(line) {
    return (line.match(/[^.!?]+[.!?]*/g) ?? []).map((sentence) => sentence.trim()).filter(Boolean);
}

/**
 * The highlight of a passage: among the lines of the document's full text, the first with the
 * most question words (lines that start near the passage's place count half a word more); a
 * line over 1400 characters gives its first sentence with a question word instead.
 */
export function passageHighlight(fullText, query, chunkText) {
    const text = String(fullText ?? '');
    const chunk = String(chunkText ?? '');
    const anchor = chunk.trim().slice(0, ANCHOR_LENGTH);
    const anchorAt = anchor ? text.indexOf(anchor) : -1;
    const allWords = questionWords(query);
    const chunkLower = lower(chunk);
    const present = allWords.filter((word) => chunkLower.includes(word));
    const words = present.length > 0 ? present : allWords;

    let best = null;
    let bestScore = -Infinity;
    for (const match of text.matchAll(/[^\r\n]+/g)) {
        const line = match[0].trim();
        if (!line) continue;
        let score = countPresent(lower(line), words);
        if (anchorAt !== -1 && match.index >= anchorAt - LINE_WINDOW
            && match.index <= anchorAt + LINE_WINDOW + chunk.length) {
            score += NEAR_CHUNK_BONUS;
        }
        if (score > bestScore) {
            best = line;
            bestScore = score;
        }
    }
    if (best === null) return '';
    if (best.length <= LONG_LINE_LIMIT) return best;
    const sentences = sentencesOf(best);
    if (sentences.length <= 1) return best;
    return sentences.find((sentence) => countPresent(lower(sentence), words) > 0) ?? sentences[0];
}

/**
 * The text lower-cased with a map from each of its code units back to the start of the
 * character of the original that produced it, and the original's length at the end: lower
 * casing can lengthen a character (İ becomes i and a combining dot).
 */
function loweredWithOrigins(text) {
    let lowered = '';
    const origins = [];
    for (let i = 0; i < text.length;) {
        const code = text.codePointAt(i);
        const width = code > 0xffff ? 2 : 1;
        const piece = lower(text.slice(i, i + width));
        lowered += piece;
        for (let k = 0; k < piece.length; k += 1) origins.push(i);
        i += width;
    }
    origins.push(text.length);
    return { lowered, origins };
}

function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** Where a highlight stands in a text (`start`, `end`), ignoring case and white space, or null. */
export function locateHighlight(text, highlight) {
    const source = String(text ?? '');
    const wanted = String(highlight ?? '').trim();
    if (!wanted) return null;
    const loweredWanted = lower(wanted);
    const loweredSource = lower(source);
    if (loweredSource.length === source.length) {
        // Lower casing kept every length: positions in the lowered text are the original's.
        const start = loweredSource.indexOf(loweredWanted);
        if (start !== -1) return { start, end: start + loweredWanted.length };
    } else {
        const { lowered, origins } = loweredWithOrigins(source);
        const start = lowered.indexOf(loweredWanted);
        if (start !== -1) {
            // The end is where the original character that produced the last unit found ends.
            const lastOrigin = origins[start + loweredWanted.length - 1];
            let next = start + loweredWanted.length;
            while (origins[next] === lastOrigin) next += 1;
            return { start: origins[start], end: origins[next] };
        }
    }
    const pattern = new RegExp(escapeRegExp(wanted).replace(/\s+/g, '\\s+'), 'i');
    const match = pattern.exec(source);
    return match ? { start: match.index, end: match.index + match[0].length } : null;
}
