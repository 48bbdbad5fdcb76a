// A long indexed text shown in blocks: the viewer's text area may hold millions of characters
// (a spreadsheet's row lines), and laying them out at once stalls the page for seconds. The
// text is cut after line feeds into blocks of about `BLOCK_CHARS` characters, and the style
// sheet has the engine lay out and paint only the blocks near the visible part. The element's
// text stays the whole text, character for character; the marked range always falls inside
// one block.

import { makeElement } from '../helpers/dom.js';

export const BLOCK_CHARS = 8192;

/** The position of the first `char` (a code unit) in `text` from `from` on, looked for within `BLOCK_CHARS`; -1 when none. */
function nearby(text, char, from) {
    const stop = Math.min(text.length, from + BLOCK_CHARS);
    for (let at = from; at < stop; at += 1) if (text.charCodeAt(at) === char) return at;
    return -1;
}

/** The first cut at or after `from`: after a line feed, else after a blank, else at a fixed length. */
function cutAfter(text, from) {
    if (from >= text.length) return text.length;
    const feed = nearby(text, 10, from);
    if (feed !== -1) return feed + 1;
    const blank = nearby(text, 32, from);
    if (blank !== -1) return blank + 1;
    const cut = Math.min(text.length, from + BLOCK_CHARS);
    // Never between the two halves of a character outside the basic plane.
    const high = text.charCodeAt(cut - 1);
    return cut < text.length && high >= 0xd800 && high <= 0xdbff ? cut + 1 : cut;
}

/** Where a block that starts at `start` ends; never inside the marked range `avoid`. */
function blockEnd(text, start, avoid) {
    const end = cutAfter(text, start + BLOCK_CHARS);
    if (avoid && end > avoid.start && end < avoid.end) return cutAfter(text, avoid.end);
    return end;
}

function appendText(parent, text, from, to, range) {
    if (!range || range.end <= from || range.start >= to) {
        parent.append(document.createTextNode(text.slice(from, to)));
        return;
    }
    if (range.start > from) parent.append(document.createTextNode(text.slice(from, range.start)));
    parent.append(makeElement('mark', { text: text.slice(range.start, range.end) }));
    if (range.end < to) parent.append(document.createTextNode(text.slice(range.end, to)));
}

/**
 * The element's content becomes the text with the range (sound, non-empty, or null) marked:
 * as plain nodes for a short text, as blocks of class "doc-text-block" for a long one.
 */
export function renderTextBlocks(element, text, range) {
    if (text.length <= BLOCK_CHARS) {
        element.replaceChildren();
        appendText(element, text, 0, text.length, range);
        return;
    }
    const blocks = [];
    for (let start = 0; start < text.length;) {
        const end = blockEnd(text, start, range);
        const block = makeElement('div', { className: 'doc-text-block' });
        appendText(block, text, start, end, range);
        blocks.push(block);
        start = end;
    }
    element.replaceChildren(...blocks);
}
