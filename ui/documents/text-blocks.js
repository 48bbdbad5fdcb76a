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

/** The ends of the blocks of a long text with the range (sound, non-empty, or null) marked. */
function blockEnds(text, range) {
    const ends = [];
    for (let start = 0; start < text.length;) {
        const end = blockEnd(text, start, range);
        ends.push(end);
        start = end;
    }
    return ends;
}

function sameEnds(a, b) {
    if (a.length !== b.length) return false;
    for (let index = 0; index < a.length; index += 1) if (a[index] !== b[index]) return false;
    return true;
}

function touches(range, from, to) {
    return Boolean(range) && range.start < to && range.end > from;
}

// What each element shows of a long text, so that showing the same text again only redoes
// the blocks whose mark changed: the text, the range, the blocks' ends and the blocks.
const shown = new WeakMap();

/** True when the element still holds the blocks it was given, untouched from outside. */
function stillShows(element, before) {
    const { blocks } = before;
    return element.childNodes.length === blocks.length
        && element.firstChild === blocks[0] && element.lastChild === blocks[blocks.length - 1];
}

/**
 * The element's content becomes the text with the range (sound, non-empty, or null) marked:
 * as plain nodes for a short text, as blocks of class "doc-text-block" for a long one. The same
 * long text shown again in the same blocks keeps them and redoes only the ones with a mark.
 */
export function renderTextBlocks(element, text, range) {
    if (text.length <= BLOCK_CHARS) {
        shown.delete(element);
        element.replaceChildren();
        appendText(element, text, 0, text.length, range);
        return;
    }
    const ends = blockEnds(text, range);
    const before = shown.get(element);
    if (before && before.text === text && sameEnds(before.ends, ends) && stillShows(element, before)) {
        for (let index = 0, from = 0; index < ends.length; from = ends[index], index += 1) {
            if (!touches(before.range, from, ends[index]) && !touches(range, from, ends[index])) continue;
            const block = before.blocks[index];
            block.replaceChildren();
            appendText(block, text, from, ends[index], range);
        }
        before.range = range;
        return;
    }
    const blocks = [];
    for (let index = 0, from = 0; index < ends.length; from = ends[index], index += 1) {
        const block = makeElement('div', { className: 'doc-text-block' });
        appendText(block, text, from, ends[index], range);
        blocks.push(block);
    }
    element.replaceChildren(...blocks);
    shown.set(element, { text, range, ends, blocks });
}
