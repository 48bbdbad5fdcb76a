// Text preparation of the knowledge index: tidying a document's text, cutting it into
// overlapping passages, and the normalised form in which passages and questions are compared.
// Lengths are UTF-16 code units throughout.

export const CHUNK_SIZE = 1800;
export const CHUNK_OVERLAP = 200;

/** Line ends as LF, no blanks or tabs before a line end, trimmed. */
export function tidyText(text) {
    return String(text ?? '').replace(/\r\n?/g, '\n').replace(/[ \t]+\n/g, '\n').trim();
}

const COMBINING_MARKS = /[\u0300-\u036f]/g;

/** Each character from U+0080 to U+00FF without its accents, as NFD and dropping the marks make it. */
const LATIN1_WITHOUT_ACCENTS = (() => {
    const table = {};
    for (let code = 0x80; code <= 0xff; code += 1) {
        const character = String.fromCharCode(code);
        table[character] = character.normalize('NFD').replace(COMBINING_MARKS, '');
    }
    return table;
})();

/**
 * The searchable form: accents removed (NFD, marks U+0300 to U+036F dropped), lower case,
 * every run of characters other than a-z and 0-9 one blank, trimmed. A text within Latin-1
 * takes a table instead of the decomposition: the same result, without the decomposed copy.
 */
export function normalizeForSearch(text) {
    let value = String(text ?? '');
    if (/[^\x00-\xff]/.test(value)) {
        value = value.normalize('NFD').replace(COMBINING_MARKS, '');
    } else if (/[\x80-\xff]/.test(value)) {
        value = value.replace(/[\x80-\xff]/g, (character) => LATIN1_WITHOUT_ACCENTS[character]);
    }
    return value.toLowerCase().replace(/[^a-z0-9]+/g, ' ').trim();
}

function leadingSpace(text) {
    return text.length - text.trimStart().length;
}

function trailingSpace(text) {
    return text.length - text.trimEnd().length;
}

/** The trimmed paragraphs of a tidy text as ranges, separated by runs of two or more LF. */
function paragraphRanges(tidy) {
    const ranges = [];
    const separator = /\n{2,}/g;
    for (let from = 0; ;) {
        const found = separator.exec(tidy);
        const to = found ? found.index : tidy.length;
        const raw = tidy.slice(from, to);
        if (raw.trim()) ranges.push({ start: from + leadingSpace(raw), end: to - trailingSpace(raw) });
        if (!found) break;
        from = found.index + found[0].length;
    }
    return ranges;
}

/**
 * The passages of a text as the tidy text and, for each passage, either the range of the tidy
 * text that it is (`start`, `end`) or, where paragraphs were joined across other white space
 * than two LF, its own `text`. Passages hold at most `size` characters, paragraph by paragraph;
 * a passage that would overflow starts the next one with the last `overlap` characters of the
 * previous (so a passage may reach overlap + 2 + size characters); a paragraph longer than
 * `size` is cut into windows of `size` characters that advance by `size - overlap`.
 */
export function chunkRanges(text, size = CHUNK_SIZE, overlap = CHUNK_OVERLAP) {
    const tidy = tidyText(text);
    const chunks = [];
    // The passage being built: a range of the tidy text, or a text of its own.
    let buffer = null;
    const lengthOf = (part) => (part.text !== undefined ? part.text.length : part.end - part.start);
    const textOf = (part) => (part.text !== undefined ? part.text : tidy.slice(part.start, part.end));
    const join = (first, second) => (first.text === undefined && second.start - first.end === 2
        ? { start: first.start, end: second.end }
        : { text: `${textOf(first)}\n\n${textOf(second)}` });
    const tailOf = (part) => {
        if (overlap <= 0) return null;
        if (part.text !== undefined) {
            const tail = part.text.slice(-overlap).trim();
            return tail ? { text: tail } : null;
        }
        const from = Math.max(part.start, part.end - overlap);
        const raw = tidy.slice(from, part.end);
        return raw.trim() ? { start: from + leadingSpace(raw), end: part.end - trailingSpace(raw) } : null;
    };
    const flush = () => {
        if (buffer && lengthOf(buffer) > 0) chunks.push(buffer);
        buffer = null;
    };
    const step = Math.max(1, size - overlap);
    for (const paragraph of paragraphRanges(tidy)) {
        const length = paragraph.end - paragraph.start;
        if (length > size) {
            flush();
            for (let start = paragraph.start; ; start += step) {
                const end = Math.min(start + size, paragraph.end);
                const raw = tidy.slice(start, end);
                if (raw.trim()) chunks.push({ start: start + leadingSpace(raw), end: end - trailingSpace(raw) });
                if (end >= paragraph.end) break;
            }
            continue;
        }
        if (buffer === null) {
            buffer = paragraph;
            continue;
        }
        if (lengthOf(buffer) + 2 + length <= size) {
            buffer = join(buffer, paragraph);
            continue;
        }
        const tail = tailOf(buffer);
        flush();
        buffer = tail ? join(tail, paragraph) : paragraph;
    }
    flush();
    return { tidy, chunks };
}

/** The passages of a text (see `chunkRanges`), as texts. */
export function chunkText(text, size = CHUNK_SIZE, overlap = CHUNK_OVERLAP) {
    const { tidy, chunks } = chunkRanges(text, size, overlap);
    return chunks.map((chunk) => (chunk.text !== undefined ? chunk.text : tidy.slice(chunk.start, chunk.end)));
}
