// Text preparation of the knowledge index: tidying a document's text, cutting it into
// overlapping passages, and the normalised form in which passages and questions are compared.
// Lengths are UTF-16 code units throughout.

export const CHUNK_SIZE = 1800;
export const CHUNK_OVERLAP = 200;

/** Line ends as LF, no blanks or tabs before a line end, trimmed. */
export function tidyText(text) {
    return String(text ?? '').replace(/\r\n?/g, '\n').replace(/[ \t]+\n/g, '\n').trim();
}

/**
 * The searchable form: accents removed (NFD, marks U+0300 to U+036F dropped), lower case,
 * every run of characters other than a-z and 0-9 one blank, trimmed.
 */
export function normalizeForSearch(text) {
    return String(text ?? '')
        .normalize('NFD')
        .replace(/[\u0300-\u036f]/g, '')
        .toLowerCase()
        .replace(/[^a-z0-9]+/g, ' ')
        .trim();
}

/**
 * Cuts a text into passages of at most `size` characters, paragraph by paragraph. A passage
 * that would overflow starts the next one with the last `overlap` characters of the previous
 * (so a passage may reach overlap + 2 + size characters); a paragraph longer than `size` is
 * cut into windows of `size` characters that advance by `size - overlap`.
 */
export function chunkText(text, size = CHUNK_SIZE, overlap = CHUNK_OVERLAP) {
    const tidy = tidyText(text);
    if (!tidy) return [];
    const chunks = [];
    let buffer = '';
    const flush = () => {
        const trimmed = buffer.trim();
        if (trimmed) chunks.push(trimmed);
        buffer = '';
    };
    const step = Math.max(1, size - overlap);
    for (const raw of tidy.split(/\n{2,}/)) {
        const paragraph = raw.trim();
        if (!paragraph) continue;
        if (paragraph.length > size) {
            flush();
            for (let start = 0; ; start += step) {
                const window = paragraph.slice(start, start + size).trim();
                if (window) chunks.push(window);
                if (start + size >= paragraph.length) break;
            }
            continue;
        }
        const candidate = buffer ? `${buffer}\n\n${paragraph}` : paragraph;
        if (candidate.length <= size) {
            buffer = candidate;
            continue;
        }
        const previous = buffer.trim();
        flush();
        const tail = overlap > 0 ? previous.slice(-overlap).trim() : '';
        buffer = tail ? `${tail}\n\n${paragraph}` : paragraph;
    }
    flush();
    return chunks;
}
