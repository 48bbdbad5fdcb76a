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

// marked's rule for a bare address (GFM autolinks: a web or ftp address, "www.", mailto:, xmpp:
// or an e-mail address) is tried at every inline token. JavaScriptCore searches its pattern of
// separately anchored alternatives through the whole rest of the text: a long paragraph took tens
// of milliseconds at every render. Text that does not begin like an address cannot hold one right
// there, so the rule is passed over; else marked's rule decides.
const ADDRESS_START = /^(?:mailto:|xmpp:|(?:[hH][tT][tT][pP][sS]?|[fF][tT][pP]):\/\/|www\.|[A-Za-z0-9._+-]+@)/;

export function textMayStartWithAddress(src) {
    return ADDRESS_START.test(src);
}

// Options are set once, when the module is evaluated, and only when marked is there.
if (globalThis.marked && typeof globalThis.marked.setOptions === 'function') {
    globalThis.marked.setOptions({ gfm: true, breaks: true });
    if (typeof globalThis.marked.use === 'function') {
        // false hands the source to marked's own rule; undefined means "no such heading here".
        globalThis.marked.use({
            tokenizer: {
                lheading: (src) => (paragraphMayHoldSetextHeading(src) ? false : undefined),
                url: (src) => (textMayStartWithAddress(src) ? false : undefined),
            },
        });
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

/** marked's HTML sanitised and cleaned, in an inert template: nothing in it runs or loads. */
function cleanTemplate(libraries, html) {
    const template = document.createElement('template');
    template.innerHTML = libraries.DOMPurify.sanitize(html, SANITIZE_OPTIONS);
    keepLanguageClasses(template.content);
    wrapTables(template.content);
    blockOutsideResources(template.content);
    return template;
}

/** HTML for an answer: sanitised Markdown, or escaped text when a library is missing. */
export function renderMarkdown(text) {
    if (text === undefined || text === null || text === '') return '';
    const source = String(text);
    const libraries = markdownLibraries();
    if (!libraries) return escapeHtml(source).replace(/\n/g, '<br>');
    return cleanTemplate(libraries, libraries.marked.parse(source)).innerHTML;
}

// The last block of a growing text may still change with more text (a paragraph can become a
// heading, a list or a quote go on, a code block or a table grow); the one before it is kept
// open too, as a margin.
const OPEN_BLOCKS = 2;

function holdsRawHtml(marked, tokens) {
    let found = false;
    marked.walkTokens(tokens, (token) => {
        if (token.type === 'html') found = true;
    });
    return found;
}

/**
 * Draws a growing answer into `container`: after each call the container holds what
 * renderMarkdown gives for the whole text so far. Blocks that no later text can change (all
 * but the last two) are rendered, sanitised and put in place once, and each call renders only
 * the rest, so a long answer costs little per frame. The whole text is rendered anew when it
 * does not continue the last one, or holds raw HTML or a "]:" (a reference definition can
 * change the text before it).
 */
export function createLiveMarkdown(container) {
    let settled = ''; // the text of the blocks drawn for good
    let settledNodes = 0; // the container's first child nodes, which show them
    let drawn = null;
    const drawWhole = (source) => {
        settled = '';
        settledNodes = 0;
        container.innerHTML = renderMarkdown(source);
    };
    return function draw(text) {
        const source = text === undefined || text === null ? '' : String(text);
        if (source === drawn) return;
        drawn = source;
        const libraries = markdownLibraries();
        const marked = libraries?.marked;
        if (!marked || typeof marked.lexer !== 'function' || typeof marked.parser !== 'function'
            || typeof marked.walkTokens !== 'function' || source.includes('\r') || source.includes(']:')
            || !source.startsWith(settled) || container.childNodes.length < settledNodes) {
            drawWhole(source);
            return;
        }
        const rest = source.slice(settled.length);
        const tokens = marked.lexer(rest);
        if (holdsRawHtml(marked, tokens)) {
            drawWhole(source);
            return;
        }
        let open = tokens.length;
        for (let blocks = 0; open > 0 && blocks < OPEN_BLOCKS;) {
            open -= 1;
            if (tokens[open].type !== 'space') blocks += 1;
        }
        const settlingText = tokens.slice(0, open).map((token) => token.raw).join('');
        // marked widens leading tabs: blocks whose text is not the answer's own stay open.
        if (!rest.startsWith(settlingText)) open = 0;
        while (container.childNodes.length > settledNodes) container.lastChild.remove();
        if (open > 0) {
            const { content } = cleanTemplate(libraries, marked.parser(tokens.slice(0, open)));
            settledNodes += content.childNodes.length;
            container.append(content);
            settled += settlingText;
        }
        if (open < tokens.length) container.append(cleanTemplate(libraries, marked.parser(tokens.slice(open))).content);
    };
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
