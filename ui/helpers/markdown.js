// Renderers of message text: Markdown answers (marked, then DOMPurify) and plain questions.
// The two libraries are classic scripts that define the globals `marked` and `DOMPurify`
// before this module runs; their presence is tested at every call.

import { escapeHtml } from './escape.js';

// DOMPurify's defaults with style elements and style attributes refused: the page's policy
// allows inline styles, so a styled answer could otherwise restyle or cover the whole app.
// Ids and names are refused too: an answer's element named like one of the page's would be
// found in its place (and through the window's named properties, as a global).
const SANITIZE_OPTIONS = Object.freeze({
    FORBID_TAGS: ['style'],
    FORBID_ATTR: ['style', 'id', 'name'],
});

const TABLE_WRAPPER_CLASS = 'table-wrapper';

// The one kind of class an answer keeps: the language of a code block. Any other class would
// borrow the page's own styles, a splash or a dialog backdrop laid over the whole window.
const KEPT_CLASS_PREFIX = 'language-';

function markdownLibraries() {
    const { marked, DOMPurify } = globalThis;
    if (!marked || typeof marked.parse !== 'function') return null;
    if (!DOMPurify || typeof DOMPurify.sanitize !== 'function') return null;
    return { marked, DOMPurify };
}

// Options are set once, when the module is evaluated, and only when marked is there.
if (globalThis.marked && typeof globalThis.marked.setOptions === 'function') {
    globalThis.marked.setOptions({ gfm: true, breaks: true });
}

function keepLanguageClasses(root) {
    for (const element of root.querySelectorAll('[class]')) {
        const kept = [...element.classList].filter((name) => name.startsWith(KEPT_CLASS_PREFIX));
        if (kept.length > 0) element.setAttribute('class', kept.join(' '));
        else element.removeAttribute('class');
    }
}

function wrapTables(root) {
    for (const table of root.querySelectorAll('table')) {
        const parent = table.parentElement;
        if (parent && parent.classList.contains(TABLE_WRAPPER_CLASS)) continue;
        const wrapper = document.createElement('div');
        wrapper.className = TABLE_WRAPPER_CLASS;
        table.replaceWith(wrapper);
        wrapper.appendChild(table);
    }
}

/** HTML for an answer: sanitised Markdown, or escaped text when a library is missing. */
export function renderMarkdown(text) {
    if (text === undefined || text === null || text === '') return '';
    const source = String(text);
    const libraries = markdownLibraries();
    if (!libraries) return escapeHtml(source).replace(/\n/g, '<br>');
    const html = libraries.DOMPurify.sanitize(libraries.marked.parse(source), SANITIZE_OPTIONS);
    // An inert template: nothing in it runs or loads.
    const template = document.createElement('template');
    template.innerHTML = html;
    keepLanguageClasses(template.content);
    wrapTables(template.content);
    return template.innerHTML;
}

const MENTIONS = [
    [/(^|\s)(\/[A-Za-z0-9_]+)/g, 'mention cmd'],
    [/(^|\s)(@[A-Za-z0-9_]+)/g, 'mention src'],
    [/(^|\s)(#[A-Za-z0-9_]+)/g, 'mention tag'],
];

/** HTML for a question: escaped text with its "/", "@" and "#" words marked as mentions. */
export function renderUserText(text) {
    let html = escapeHtml(text);
    for (const [pattern, classes] of MENTIONS) {
        html = html.replace(pattern, `$1<span class="${classes}">$2</span>`);
    }
    return html;
}
