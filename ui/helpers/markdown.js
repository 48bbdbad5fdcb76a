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

// marked's rule for a line of text underlined with "=" or "-" (a setext heading) backtracks over
// the whole paragraph in JavaScriptCore when there is no underline: a long answer took hundreds of
// milliseconds at every render. A paragraph (text up to the first blank line) without such an
// underline cannot hold that heading, so the rule is passed over there; else marked's rule decides.
const SETEXT_UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;
const BLANK_LINE = /\n\s*\n/;

export function paragraphMayHoldSetextHeading(src) {
    const blank = BLANK_LINE.exec(src);
    return SETEXT_UNDERLINE.test(blank ? src.slice(0, blank.index + 1) : src);
}

// Options are set once, when the module is evaluated, and only when marked is there.
if (globalThis.marked && typeof globalThis.marked.setOptions === 'function') {
    globalThis.marked.setOptions({ gfm: true, breaks: true });
    if (typeof globalThis.marked.use === 'function') {
        // false hands the source to marked's own rule; undefined means "no such heading here".
        globalThis.marked.use({ tokenizer: { lheading: (src) => (paragraphMayHoldSetextHeading(src) ? false : undefined) } });
    }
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

// Attributes that make the web view load something by themselves.
const LOADING_ATTRIBUTES = ['src', 'srcset', 'poster', 'background'];
const SVG_LOADING_ATTRIBUTES = ['href', 'xlink:href'];
const SVG_NAMESPACE = 'http://www.w3.org/2000/svg';

/**
 * An address outside the app: one with a scheme other than data: and blob: (whose content is
 * the address itself), or one that names a host ("//host"). Relative addresses stay in the app.
 */
function isOutsideAddress(value) {
    const address = value.trim();
    if (/^[\\/]{2}/.test(address)) return true;
    const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(address);
    return scheme !== null && !['data', 'blob'].includes(scheme[1].toLowerCase());
}

/** A srcset is outside when any of its candidates is. */
function hasOutsideAddress(name, value) {
    if (name !== 'srcset') return isOutsideAddress(value);
    return value.split(',').some((candidate) => isOutsideAddress(candidate.trim().split(/\s+/)[0] ?? ''));
}

/**
 * An answer loads nothing from outside the app: an image, video or other resource whose
 * address lies outside loses that address (the answer's text and links stay).
 */
function blockOutsideResources(root) {
    for (const element of root.querySelectorAll('*')) {
        const names = element.namespaceURI === SVG_NAMESPACE ? [...LOADING_ATTRIBUTES, ...SVG_LOADING_ATTRIBUTES] : LOADING_ATTRIBUTES;
        for (const name of names) {
            const value = element.getAttribute(name);
            if (value !== null && hasOutsideAddress(name, value)) element.removeAttribute(name);
        }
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
    blockOutsideResources(template.content);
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
