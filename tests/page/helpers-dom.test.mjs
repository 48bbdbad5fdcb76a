import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import {
    selectOne, selectAll, makeElement, scrollToEnd, autosizeTextarea, isMobileLayout, resolvePageElements,
} from '../../ui/helpers/dom.js';
import { downloadJson } from '../../ui/helpers/download.js';

let page;
beforeEach(() => {
    page = installPageWindow({
        html: '<ul id="list"><li class="item">a</li><li class="item">b</li></ul><p class="item">c</p>',
    });
});
afterEach(async () => { await page.restore(); });

test('selectOne and selectAll search the document or the given root', () => {
    assert.equal(selectOne('.item').textContent, 'a');
    assert.equal(selectOne('.missing'), null);
    assert.deepEqual(selectAll('.item').map((element) => element.textContent), ['a', 'b', 'c']);
    const list = selectOne('#list');
    assert.deepEqual(selectAll('.item', list).map((element) => element.textContent), ['a', 'b']);
    assert.equal(selectOne('p', list), null);
    assert.ok(Array.isArray(selectAll('.none')));
});

test('after start-up, an id added later never takes the place of the page element of that id', () => {
    resolvePageElements();
    const own = selectOne('#list');
    const copy = makeElement('ul');
    copy.id = 'list';
    document.body.prepend(copy);
    const later = makeElement('div');
    later.id = 'later';
    document.body.append(later);

    assert.equal(selectOne('#list'), own);
    assert.equal(selectOne('#later'), later, 'ids the skeleton did not have are looked up');
    assert.equal(selectOne('ul'), copy, 'other selectors search the document');
    resolvePageElements();
    assert.equal(selectOne('#list'), own, 'the first resolution stands');

    // An element the page itself replaced is looked up anew.
    own.remove();
    assert.equal(selectOne('#list'), copy);
});

test('makeElement sets text as text, never as markup', () => {
    const cases = [
        [{ text: '<img src=x onerror=alert(1)>' }, '<img src=x onerror=alert(1)>'],
        [{ text: null }, 'null'],
        [{ text: 0 }, '0'],
        [{ text: '' }, ''],
        [{}, ''],
    ];
    for (const [options, text] of cases) {
        const element = makeElement('div', options);
        assert.equal(element.textContent, text);
        assert.equal(element.children.length, 0);
        assert.equal(element.isConnected, false);
    }
    const button = makeElement('button', { className: 'chip active', type: 'button', text: 'Vai', id: 'x' });
    assert.equal(button.className, 'chip active');
    assert.equal(button.getAttribute('type'), 'button');
    assert.equal(button.id, '');
    const plain = makeElement('span', { className: '', type: '' });
    assert.equal(plain.hasAttribute('class'), false);
    assert.equal(plain.hasAttribute('type'), false);
});

test('scrollToEnd scrolls on the next animation frame; nothing without an element', async () => {
    const box = selectOne('#list');
    Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => 900 });
    scrollToEnd(box);
    assert.equal(box.scrollTop, 0);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    assert.equal(box.scrollTop, 900);
    assert.doesNotThrow(() => scrollToEnd(null));
});

test('autosizeTextarea fits the content up to 160 pixels', () => {
    const textarea = makeElement('textarea');
    let contentHeight = 0;
    const heightsSeen = [];
    Object.defineProperty(textarea, 'scrollHeight', {
        configurable: true,
        get: () => { heightsSeen.push(textarea.style.height); return contentHeight; },
    });
    for (const [content, height] of [[40, '40px'], [160, '160px'], [900, '160px']]) {
        contentHeight = content;
        autosizeTextarea(textarea);
        assert.equal(textarea.style.height, height);
    }
    // The content is measured with the height released.
    assert.ok(heightsSeen.every((seen) => seen === 'auto'));
    assert.doesNotThrow(() => autosizeTextarea(undefined));
});

test('isMobileLayout is true up to 768 CSS pixels', () => {
    const cases = [[320, true], [768, true], [769, false], [1440, false]];
    for (const [width, narrow] of cases) {
        page.window.happyDOM.setWindowSize({ width, height: 800 });
        assert.equal(isMobileLayout(), narrow, `width ${width}`);
    }
});

test('downloadJson saves an indented JSON file through a temporary link', async (t) => {
    const made = [];
    t.mock.method(URL, 'createObjectURL', (blob) => { made.push(blob); return 'blob:test-1'; });
    const revoke = t.mock.method(URL, 'revokeObjectURL', () => {});
    const clicks = [];
    document.addEventListener('click', (event) => {
        const link = event.target;
        clicks.push({ href: link.getAttribute('href'), download: link.download, attached: link.isConnected });
        event.preventDefault();
    });

    downloadJson({ app: 'Chat locale — Tamsel', n: [1] }, 'chat-export.json');

    assert.deepEqual(clicks, [{ href: 'blob:test-1', download: 'chat-export.json', attached: true }]);
    assert.equal(made.length, 1);
    assert.equal(made[0].type, 'application/json');
    assert.equal(await made[0].text(), '{\n  "app": "Chat locale — Tamsel",\n  "n": [\n    1\n  ]\n}');
    assert.deepEqual(revoke.mock.calls.map((call) => call.arguments), [['blob:test-1']]);
    assert.equal(selectAll('a').length, 0);
});
