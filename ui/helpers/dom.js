// Element lookup and creation, scrolling and sizing aids, and the narrow-layout test.

import { MOBILE_MAX_WIDTH } from '../constants.js';

/** Highest height, in CSS pixels, the composer grows to before it scrolls inside. */
export const TEXTAREA_MAX_HEIGHT = 160;

// The page's own elements by id, taken from the skeleton once at start-up, before any outside
// content is drawn: an id that shows up later (in a rendered answer, say) never stands in for
// the page's element. One table per document.
const pageElements = new WeakMap();
const ID_SELECTOR = /^#([A-Za-z_][\w-]*)$/;

/** Records every element of the document that has an id; later calls change nothing. */
export function resolvePageElements(doc = document) {
    if (pageElements.has(doc)) return;
    const byId = new Map();
    for (const element of doc.querySelectorAll('[id]')) {
        if (!byId.has(element.id)) byId.set(element.id, element);
    }
    pageElements.set(doc, byId);
}

/**
 * The page's own element for a plain "#id" selector, while it is in the document; an element
 * the page itself has replaced since is looked up anew.
 */
function pageElement(selector) {
    const match = ID_SELECTOR.exec(selector);
    if (!match) return null;
    const element = pageElements.get(document)?.get(match[1]);
    return element?.isConnected ? element : null;
}

/**
 * The first element matching the selector inside the root (the document by default), or null.
 * Without a root, a "#id" of the skeleton gives the element resolved at start-up.
 */
export function selectOne(selector, root) {
    if (!root) {
        const own = pageElement(selector);
        if (own) return own;
    }
    return (root || document).querySelector(selector);
}

/** Every element matching the selector inside the root (the document by default), as an array. */
export function selectAll(selector, root) {
    return Array.from((root || document).querySelectorAll(selector));
}

/**
 * A new, unattached element. `text` is always set as text content, never parsed as HTML
 * (null included, as "null"); `className` and `type` are set only when not empty.
 */
export function makeElement(tagName, options = {}) {
    const { className, text, type } = options || {};
    const element = document.createElement(tagName);
    if (className) element.className = className;
    if (text !== undefined) element.textContent = String(text);
    if (type) element.setAttribute('type', type);
    return element;
}

/** On the next animation frame, scrolls the element to its bottom. */
export function scrollToEnd(element) {
    if (!element) return;
    requestAnimationFrame(() => {
        element.scrollTop = element.scrollHeight;
    });
}

/** Fits the element's height to its content, up to TEXTAREA_MAX_HEIGHT pixels. */
export function autosizeTextarea(element) {
    if (!element) return;
    element.style.height = 'auto';
    element.style.height = `${Math.min(element.scrollHeight, TEXTAREA_MAX_HEIGHT)}px`;
}

/** True when the window is narrow enough for the drawer layout. */
export function isMobileLayout() {
    return window.innerWidth <= MOBILE_MAX_WIDTH;
}
