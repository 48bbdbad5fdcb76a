// A long indexed text shown in blocks: the viewer's text area may hold millions of characters
// (a spreadsheet's row lines), and laying them out at once stalls the page for seconds. The
// text is cut after line feeds into blocks of about `BLOCK_CHARS` characters, and the style
// sheet has the engine lay out and paint only the blocks near the visible part. The element's
// text stays the whole text, character for character; the marked range always falls inside
// one block.

import { makeElement } from '../helpers/dom.js';

export const BLOCK_CHARS = 8192;

/** Where a block that starts at `start` ends: after a line feed, else a blank, else at the limit. */
function blockEnd(text, start, avoid) {
    let end = start + BLOCK_CHARS;
    if (end >= text.length) return text.length;
    // Never inside the marked range: the block that reaches it runs to its end.
    if (avoid && end > avoid.start && end < avoid.end) end = avoid.end;
    const feed = text.indexOf('\n', end);
    if (feed !== -1 && feed - end < BLOCK_CHARS) return feed + 1;
    const blank = text.indexOf(' ', end);
    if (blank !== -1 && blank - end < BLOCK_CHARS) return blank + 1;
    return Math.min(text.length, end + BLOCK_CHARS);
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
