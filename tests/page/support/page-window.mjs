// A happy-dom window installed as the page's globals, for tests of page modules in Node.
//
// The page's modules use the browser's globals (document, window, localStorage,
// requestAnimationFrame, marked, DOMPurify); installPageWindow() points them at a fresh
// happy-dom window and restore() puts back what was there before.

import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { Window } from 'happy-dom';

const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));

const PAGE_GLOBALS = ['window', 'document', 'localStorage', 'requestAnimationFrame', 'marked', 'DOMPurify'];

// The library files as the page loads them: the staged vendor copies when present,
// else the same builds from node_modules.
const LIBRARY_FILES = {
    marked: ['vendor/marked.min.js', 'node_modules/marked/lib/marked.umd.js'],
    DOMPurify: ['vendor/purify.min.js', 'node_modules/dompurify/dist/purify.min.js'],
};

function libraryText(name) {
    const file = LIBRARY_FILES[name].map((relative) => repoRoot + relative).find((path) => existsSync(path));
    if (!file) throw new Error(`library ${name} not found`);
    return readFileSync(file, 'utf8');
}

// happy-dom answers Node.prototype's nodeName getter with the base class's empty text,
// while browsers answer every node's own name through it. DOMPurify reads node names
// through that getter, so without this it would treat every element as unnamed.
function fixNodeNameGetter(window) {
    const nodePrototype = window.Node.prototype;
    const baseGetter = Object.getOwnPropertyDescriptor(nodePrototype, 'nodeName').get;
    Object.defineProperty(nodePrototype, 'nodeName', {
        configurable: true,
        enumerable: true,
        get() {
            for (let proto = Object.getPrototypeOf(this); proto && proto !== nodePrototype;
                proto = Object.getPrototypeOf(proto)) {
                const own = Object.getOwnPropertyDescriptor(proto, 'nodeName');
                if (own && own.get) return own.get.call(this);
            }
            return baseGetter.call(this);
        },
    });
}

// happy-dom's NodeIterator is a TreeWalker that loses its way when the node it stands on
// is removed, so DOMPurify, which removes nodes while iterating, would stop at the first
// removal and leave the rest unsanitised. This is the DOM standard's NodeIterator, with
// its pre-removing steps run from happy-dom's one internal removal path.
function followingNode(node, root) {
    if (node.firstChild) return node.firstChild;
    for (let current = node; current && current !== root; current = current.parentNode) {
        if (current.nextSibling) return current.nextSibling;
    }
    return null;
}

function precedingNode(node, root) {
    if (node === root) return null;
    let previous = node.previousSibling;
    if (!previous) return node.parentNode;
    while (previous.lastChild) previous = previous.lastChild;
    return previous;
}

function isInclusiveAncestor(ancestor, node) {
    for (let current = node; current; current = current.parentNode) if (current === ancestor) return true;
    return false;
}

// Iterators that may still be in use, across every window of the process: happy-dom's
// node classes are shared by its windows, so the removal hook is installed only once.
const liveIterators = new Set();
let removalHookInstalled = false;

function ownerOf(object, key) {
    for (let proto = object; proto; proto = Object.getPrototypeOf(proto)) {
        if (Object.hasOwn(proto, key)) return proto;
    }
    return null;
}

function installRemovalHook(window) {
    if (removalHookInstalled) return;
    const probe = window.document.createTextNode('');
    const removeChild = Object.getOwnPropertySymbols(ownerOf(probe, 'nodeType') ?? {})
        .find((symbol) => symbol.description === 'removeChild');
    const owner = removeChild && ownerOf(probe, removeChild);
    if (!owner) throw new Error("happy-dom's internal removal path was not found");
    const originalRemove = owner[removeChild];
    owner[removeChild] = function removeChildWithIterators(node) {
        for (const ref of liveIterators) {
            const iterator = ref.deref();
            if (iterator) iterator.preRemove(node);
            else liveIterators.delete(ref);
        }
        return originalRemove.call(this, node);
    };
    removalHookInstalled = true;
}

function followingOutside(node, root) {
    for (let current = node; current && current !== root; current = current.parentNode) {
        if (current.nextSibling) return current.nextSibling;
    }
    return null;
}

function installStandardNodeIterator(window) {
    const { NodeFilter } = window;

    class StandardNodeIterator {
        constructor(root, whatToShow = 0xffffffff, filter = null) {
            this.root = root;
            this.whatToShow = whatToShow >>> 0;
            this.filter = filter;
            this.referenceNode = root;
            this.pointerBeforeReferenceNode = true;
            liveIterators.add(new WeakRef(this));
        }

        accepts(node) {
            if (!(this.whatToShow & (1 << (node.nodeType - 1)))) return NodeFilter.FILTER_SKIP;
            if (!this.filter) return NodeFilter.FILTER_ACCEPT;
            return typeof this.filter === 'function' ? this.filter(node) : this.filter.acceptNode(node);
        }

        traverse(forward) {
            let node = this.referenceNode;
            let before = this.pointerBeforeReferenceNode;
            for (;;) {
                if (forward) {
                    if (!before) node = followingNode(node, this.root);
                    else before = false;
                } else if (before) {
                    node = precedingNode(node, this.root);
                } else {
                    before = true;
                }
                if (!node) return null;
                if (this.accepts(node) === NodeFilter.FILTER_ACCEPT) break;
            }
            this.referenceNode = node;
            this.pointerBeforeReferenceNode = before;
            return node;
        }

        nextNode() {
            return this.traverse(true);
        }

        previousNode() {
            return this.traverse(false);
        }

        detach() {}

        // The standard's pre-removing steps.
        preRemove(removed) {
            if (removed === this.root || !isInclusiveAncestor(removed, this.referenceNode)) return;
            if (this.pointerBeforeReferenceNode) {
                const next = followingOutside(removed, this.root);
                if (next) {
                    this.referenceNode = next;
                    return;
                }
                this.pointerBeforeReferenceNode = false;
            }
            this.referenceNode = precedingNode(removed, this.root);
        }
    }

    installRemovalHook(window);
    // DOMPurify takes createNodeIterator from the document itself when it is evaluated.
    window.document.createNodeIterator = function createNodeIterator(root, whatToShow, filter) {
        return new StandardNodeIterator(root, whatToShow, filter);
    };
}

/** The preview's address: the page runs its simulated model runtime there. */
export const MOCK_PAGE_URL = 'http://localhost/?runtime=mock';

/**
 * Installs a fresh window. Options: `libraries` (an array of "marked" and/or "DOMPurify"
 * to load as classic scripts; none by default), `html` (body markup), `width`, `url` (the
 * page's address; MOCK_PAGE_URL runs the preview runtime).
 */
export function installPageWindow({ libraries = [], html = '', width = 1024, url = 'http://localhost/' } = {}) {
    const saved = new Map(PAGE_GLOBALS.map((name) => [name, Object.getOwnPropertyDescriptor(globalThis, name)]));
    const window = new Window({ url, width, height: 768 });
    fixNodeNameGetter(window);
    installStandardNodeIterator(window);
    for (const name of libraries) window.eval(libraryText(name));
    window.document.body.innerHTML = html;

    const define = (name, value) =>
        Object.defineProperty(globalThis, name, { configurable: true, writable: true, value });
    define('window', window);
    define('document', window.document);
    define('localStorage', window.localStorage);
    define('requestAnimationFrame', window.requestAnimationFrame.bind(window));
    define('marked', window.marked);
    define('DOMPurify', window.DOMPurify);

    return {
        window,
        async restore() {
            for (const [name, descriptor] of saved) {
                if (descriptor) Object.defineProperty(globalThis, name, descriptor);
                else delete globalThis[name];
            }
            await window.happyDOM.close();
        },
    };
}
