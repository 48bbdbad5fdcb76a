// Links inside rendered content (the chat's answers and the embedded manual) never navigate
// the application's own web view. A web address that passes the link rules opens outside
// the application; every other link, form, image map area and SVG link is inert.

import { showToast } from './helpers/toast.js';

const XLINK_NAMESPACE = 'http://www.w3.org/1999/xlink';
const WEB_SCHEME_PREFIX = /^https?:\/\//i;
const MAIL_SCHEME_PREFIX = /^mailto:/i;
const MIDDLE_BUTTON = 1;

/**
 * The normalised web address of `value` when it is a plain http(s) address with a host and
 * without user name or password, written with the scheme and two slashes; otherwise null.
 */
export function safeWebUrl(value) {
    if (typeof value !== 'string') return null;
    const text = value.trim();
    if (!WEB_SCHEME_PREFIX.test(text)) return null;
    let url;
    try {
        url = new URL(text);
    } catch {
        return null;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    if (!url.hostname || url.username !== '' || url.password !== '') return null;
    return url.href;
}

/** The address written on a link element: `href`, or the older `xlink:href` of SVG links. */
function linkAddress(element) {
    if (element.hasAttribute('href')) return element.getAttribute('href');
    return element.getAttributeNS(XLINK_NAMESPACE, 'href');
}

function isLinkElement(node) {
    if (!node || node.nodeType !== 1) return false;
    const name = String(node.localName || '').toLowerCase();
    if (name !== 'a' && name !== 'area') return false;
    return node.hasAttribute('href') || node.hasAttributeNS(XLINK_NAMESPACE, 'href');
}

/**
 * The nearest link around the event's target, the target included: an HTML `a` or `area`
 * with an address, or an SVG `a` with `href` or `xlink:href`. Null when there is none or the
 * target is not an element (a click on text inside a link reports the link's text node only
 * in some engines, so a text node starts from its parent).
 */
export function findLinkElement(target) {
    let node = target;
    if (node && node.nodeType === 3) node = node.parentNode;
    if (!node || node.nodeType !== 1) return null;
    for (let current = node; current && current.nodeType === 1; current = current.parentNode) {
        if (isLinkElement(current)) return current;
    }
    return null;
}

/** Opens an address that already passed the link rules, reporting a failure to `onError`. */
async function openSafeAddress(address, opener) {
    try {
        if (opener.isNative) {
            await opener.openNative(address);
        } else {
            opener.openBrowser(address);
        }
    } catch (error) {
        if (typeof opener.onError === 'function') opener.onError(error);
    }
}

/**
 * Takes over a click on behalf of a link: the default action is cancelled at once, during
 * the dispatch, and only a safe web address is opened through the opener. Gives true when
 * the click hit a link, false when it hit none (the event is then left alone).
 */
export async function handleLinkClick(event, opener) {
    const link = findLinkElement(event?.target);
    if (!link) return false;
    event.preventDefault();
    const address = safeWebUrl(linkAddress(link));
    if (address === null) return true;
    await openSafeAddress(address, opener);
    return true;
}

/**
 * The manual's filter. Clicks already handled (the manual's own section anchors) and links
 * to in-page anchors keep their course; mail links are inert, like every address that is not
 * a safe web address; the rest goes to `handleLinkClick`.
 */
export async function handleManualLinkClick(event, opener) {
    if (!event || event.defaultPrevented) return false;
    const link = findLinkElement(event.target);
    if (!link) return false;
    const href = String(linkAddress(link) ?? '').trim();
    if (href.startsWith('#')) return false;
    if (MAIL_SCHEME_PREFIX.test(href)) {
        event.preventDefault();
        return true;
    }
    return handleLinkClick(event, opener);
}

/**
 * A middle click (auxclick) on a link would open it in a new view: it is cancelled, and with
 * the middle button a safe web address opens outside like a click. Other buttons only lose
 * their default (the context menu is a separate event and stays).
 */
export async function handleLinkAuxClick(event, opener) {
    const link = findLinkElement(event?.target);
    if (!link) return false;
    event.preventDefault();
    if (event.button !== MIDDLE_BUTTON) return true;
    const address = safeWebUrl(linkAddress(link));
    if (address !== null) await openSafeAddress(address, opener);
    return true;
}

/** A link dragged out of rendered content could be dropped back on the view and load there. */
export function handleLinkDragStart(event) {
    if (!findLinkElement(event?.target)) return false;
    event.preventDefault();
    return true;
}

/** Forms in rendered content never submit: the submission would load the form's action. */
export function handleFormSubmit(event) {
    if (!event) return false;
    event.preventDefault();
    return true;
}

/**
 * The `LinkOpener` of the page. `bridge` gives `isNative` (evaluated here, once) and
 * `openExternalLink`; `openBrowser` opens a new browsing context without opener or referrer.
 */
export function createLinkOpener(bridge, { win = globalThis.window, toast = showToast } = {}) {
    return {
        isNative: Boolean(bridge.isNative()),
        openNative: (address) => bridge.openExternalLink(address),
        openBrowser: (address) => {
            win.open(address, '_blank', 'noopener,noreferrer');
        },
        onError: (error) => {
            console.warn('Apertura link esterno non riuscita:', error);
            toast('Impossibile aprire il collegamento esterno');
        },
    };
}

function attachGuards(element, opener, clickHandler) {
    if (!element) return false;
    element.addEventListener('click', (event) => {
        clickHandler(event, opener);
    });
    element.addEventListener('auxclick', (event) => {
        handleLinkAuxClick(event, opener);
    });
    element.addEventListener('dragstart', handleLinkDragStart);
    element.addEventListener('submit', handleFormSubmit);
    return true;
}

/** Installs on the conversation the click, middle-click, drag and form guards. */
export function installConversationLinkGuards(element, opener) {
    return attachGuards(element, opener, handleLinkClick);
}

/**
 * Installs on the manual the same guards with the manual's click filter. The manual's own
 * anchor handler (installed by the guide at start-up) must come first.
 */
export function installManualLinkGuards(element, opener) {
    return attachGuards(element, opener, handleManualLinkClick);
}
