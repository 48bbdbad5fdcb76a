import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import {
    clampSidebarSplit,
    parseSidebarSplit,
    initSidebarSplitter,
    SIDEBAR_SPLIT_KEY,
} from '../../ui/sidebar-splitter.js';

const near = (actual, expected, message) => assert.ok(Math.abs(actual - expected) < 1e-9, `${message}: ${actual} ≠ ${expected}`);

test('the bounds keep 100 px of history and 90 px of knowledge within 0.1 to 0.9', () => {
    const cases = [
        // height, lower, upper
        [1000, 0.1, 0.9],
        [500, 0.2, 0.82],
        [200, 0.35, 0.65],
        [0, 0.1, 0.9],
        [-50, 0.1, 0.9],
        [Number.NaN, 0.1, 0.9],
        ['300', 0.1, 0.9],
    ];
    for (const [height, lower, upper] of cases) {
        near(clampSidebarSplit(0, height), lower, `lower bound at ${height}`);
        near(clampSidebarSplit(1, height), upper, `upper bound at ${height}`);
    }
    near(clampSidebarSplit(Number.NaN, 1000), 0.66, 'NaN becomes the default');
    near(clampSidebarSplit('0.5', 1000), 0.66, 'a numeric text is not a number');
    near(clampSidebarSplit(Infinity, 1000), 0.66, 'infinity is not finite');
    near(clampSidebarSplit(0.5, 200), 0.5, 'a value inside the bounds stays');
});

test('the stored share is read only when it is a number from 0.1 to 0.9', () => {
    const cases = [
        [null, 0.66], ['', 0.66], ['   ', 0.66], ['metà', 0.66], ['0.05', 0.66], ['0.95', 0.66],
        ['0.1', 0.1], ['0.9', 0.9], [' 0.4200 ', 0.42], ['0.6100', 0.61], ['NaN', 0.66], ['Infinity', 0.66],
    ];
    for (const [text, expected] of cases) near(parseSidebarSplit(text), expected, `parse ${JSON.stringify(text)}`);
});

let page;
beforeEach(() => {
    page = installPageWindow({
        html: `<div id="sidebarStacks"><section id="sidebarHistory"></section>
          <div id="sidebarSplitter" role="separator" tabindex="0" aria-valuemin="0" aria-valuemax="100" aria-valuenow="66"></div>
          <section id="sidebarKnowledge"></section></div>`,
    });
    // Size changes reach the splitter through the window's resize event here.
    delete window.ResizeObserver;
});
afterEach(async () => { await page.restore(); });

// A sidebar block of the given client height (its top at 100 px) with a 10 px splitter.
function layout(height) {
    const stacks = document.querySelector('#sidebarStacks');
    const splitter = document.querySelector('#sidebarSplitter');
    const box = { height };
    Object.defineProperty(stacks, 'clientHeight', { configurable: true, get: () => box.height });
    stacks.getBoundingClientRect = () => ({ top: 100, left: 0, width: 260, height: box.height, bottom: 100 + box.height, right: 260 });
    Object.defineProperty(splitter, 'offsetHeight', { configurable: true, get: () => 10 });
    const captured = new Set();
    splitter.setPointerCapture = (id) => captured.add(id);
    splitter.hasPointerCapture = (id) => captured.has(id);
    splitter.releasePointerCapture = (id) => {
        captured.delete(id);
        splitter.dispatchEvent(new window.PointerEvent('lostpointercapture', { pointerId: id }));
    };
    return { stacks, splitter, box, resize: (next) => { box.height = next; window.dispatchEvent(new window.Event('resize')); } };
}

const stored = () => localStorage.getItem(SIDEBAR_SPLIT_KEY);

function key(splitter, name) {
    const event = new window.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
    splitter.dispatchEvent(event);
    return event;
}

function pointer(splitter, type, init) {
    const event = new window.PointerEvent(type, { bubbles: true, cancelable: true, isPrimary: true, button: 0, ...init });
    splitter.dispatchEvent(event);
    return event;
}

function attributes(splitter, stacks) {
    return {
        min: splitter.getAttribute('aria-valuemin'),
        max: splitter.getAttribute('aria-valuemax'),
        now: splitter.getAttribute('aria-valuenow'),
        text: splitter.getAttribute('aria-valuetext'),
        history: stacks.style.getPropertyValue('--sidebar-history-weight'),
        knowledge: stacks.style.getPropertyValue('--sidebar-knowledge-weight'),
    };
}

test('without a stored share the default 66 % is rendered', () => {
    const { stacks, splitter } = layout(1010);
    initSidebarSplitter();
    const shown = attributes(splitter, stacks);
    assert.deepEqual({ min: shown.min, max: shown.max, now: shown.now, text: shown.text },
        { min: '10', max: '90', now: '66', text: '66% Cronologia, 34% Conoscenza' });
    near(Number(shown.history), 66, 'history weight');
    near(Number(shown.knowledge), 34, 'knowledge weight');
    assert.equal(stored(), null, 'rendering stores nothing');
});

test('keys and double click move the share and store it with four decimals', () => {
    const { splitter } = layout(1010);
    initSidebarSplitter();
    assert.equal(key(splitter, 'ArrowUp').defaultPrevented, true);
    assert.equal(stored(), '0.6100');
    key(splitter, 'ArrowDown');
    key(splitter, 'ArrowDown');
    key(splitter, 'ArrowDown');
    assert.equal(stored(), '0.7600');
    splitter.dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true }));
    assert.equal(stored(), '0.6600');
    assert.equal(key(splitter, 'a').defaultPrevented, false, 'other keys keep their default');
    assert.equal(stored(), '0.6600');
});

test('at 200 px the share moves only between 0.35 and 0.65', () => {
    const { splitter, stacks } = layout(210);
    initSidebarSplitter();
    key(splitter, 'Home');
    assert.equal(stored(), '0.3500');
    assert.equal(splitter.getAttribute('aria-valuenow'), '35');
    key(splitter, 'End');
    assert.equal(stored(), '0.6500');
    const shown = attributes(splitter, stacks);
    assert.equal(shown.min, '35');
    assert.equal(shown.max, '65');
    assert.equal(shown.text, '65% Cronologia, 35% Conoscenza');
});

test('a stored share is restored; a stored 0.1 is shown within the current bounds', () => {
    localStorage.setItem(SIDEBAR_SPLIT_KEY, '0.4200');
    const first = layout(1010);
    initSidebarSplitter();
    assert.equal(first.splitter.getAttribute('aria-valuenow'), '42');

    localStorage.setItem(SIDEBAR_SPLIT_KEY, '0.1');
    const second = layout(510);
    initSidebarSplitter();
    assert.equal(second.splitter.getAttribute('aria-valuenow'), '20');
});

test('a drag follows the pointer and stores its value once, when released', () => {
    const { splitter } = layout(1010);
    initSidebarSplitter();
    assert.equal(pointer(splitter, 'pointerdown', { pointerId: 7, clientY: 760 }).defaultPrevented, true);
    assert.ok(splitter.classList.contains('is-dragging'));
    // (client Y − top − half the splitter) / available height = (405 − 100 − 5) / 1000 = 0.3
    pointer(splitter, 'pointermove', { pointerId: 7, clientY: 405 });
    assert.equal(splitter.getAttribute('aria-valuenow'), '30');
    pointer(splitter, 'pointermove', { pointerId: 9, clientY: 805 });
    assert.equal(splitter.getAttribute('aria-valuenow'), '30', 'another pointer does not move it');
    assert.equal(stored(), null, 'nothing stored during the drag');
    pointer(splitter, 'pointermove', { pointerId: 7, clientY: 2000 });
    assert.equal(splitter.getAttribute('aria-valuenow'), '90', 'limited to the upper bound');
    pointer(splitter, 'pointermove', { pointerId: 7, clientY: 555 });
    pointer(splitter, 'pointerup', { pointerId: 7, clientY: 555 });
    assert.equal(stored(), '0.4500');
    assert.equal(splitter.classList.contains('is-dragging'), false);
    localStorage.removeItem(SIDEBAR_SPLIT_KEY);
    pointer(splitter, 'pointermove', { pointerId: 7, clientY: 205 });
    pointer(splitter, 'pointerup', { pointerId: 7 });
    assert.equal(stored(), null, 'after the drag, moves and releases do nothing');
});

test('a right-button press or a pointer that is not primary starts no drag', () => {
    const { splitter } = layout(1010);
    initSidebarSplitter();
    assert.equal(pointer(splitter, 'pointerdown', { pointerId: 1, button: 2 }).defaultPrevented, false);
    assert.equal(pointer(splitter, 'pointerdown', { pointerId: 2, isPrimary: false }).defaultPrevented, false);
    pointer(splitter, 'pointermove', { pointerId: 1, clientY: 405 });
    pointer(splitter, 'pointermove', { pointerId: 2, clientY: 405 });
    assert.equal(splitter.getAttribute('aria-valuenow'), '66');
    assert.equal(splitter.classList.contains('is-dragging'), false);
});

test('a second touch during a drag is ignored; a cancelled drag is stored', () => {
    const { splitter } = layout(1010);
    initSidebarSplitter();
    pointer(splitter, 'pointerdown', { pointerId: 3, clientY: 765 });
    pointer(splitter, 'pointerdown', { pointerId: 4, isPrimary: false, clientY: 205 });
    pointer(splitter, 'pointermove', { pointerId: 4, clientY: 205 });
    pointer(splitter, 'pointermove', { pointerId: 3, clientY: 505 });
    pointer(splitter, 'pointercancel', { pointerId: 4 });
    assert.ok(splitter.classList.contains('is-dragging'), 'the other pointer cannot end the drag');
    pointer(splitter, 'pointercancel', { pointerId: 3 });
    assert.equal(stored(), '0.4000');
    assert.equal(splitter.classList.contains('is-dragging'), false);
});

test('shrinking limits the shown share; growing again restores the kept one', () => {
    localStorage.setItem(SIDEBAR_SPLIT_KEY, '0.8500');
    const { splitter, resize } = layout(1010);
    initSidebarSplitter();
    assert.equal(splitter.getAttribute('aria-valuenow'), '85');
    resize(210);
    assert.equal(splitter.getAttribute('aria-valuenow'), '65');
    resize(1010);
    assert.equal(splitter.getAttribute('aria-valuenow'), '85');
    assert.equal(stored(), '0.8500');
});

test('with no available height pointer moves do nothing, keys still work within 0.1 to 0.9', () => {
    const { splitter } = layout(0);
    initSidebarSplitter();
    pointer(splitter, 'pointerdown', { pointerId: 5, clientY: 100 });
    pointer(splitter, 'pointermove', { pointerId: 5, clientY: 300 });
    assert.equal(splitter.getAttribute('aria-valuenow'), '66');
    key(splitter, 'End');
    assert.equal(stored(), '0.9000');
});

test('a storage that throws gives the default and loses writes silently', (t) => {
    const { splitter } = layout(1010);
    t.mock.method(window.localStorage, 'getItem', () => { throw new Error('negato'); });
    t.mock.method(window.localStorage, 'setItem', () => { throw new Error('negato'); });
    initSidebarSplitter();
    assert.equal(splitter.getAttribute('aria-valuenow'), '66');
    assert.doesNotThrow(() => key(splitter, 'ArrowUp'));
    assert.equal(splitter.getAttribute('aria-valuenow'), '61');
});

test('without the splitter or the sidebar block nothing is set up', () => {
    document.querySelector('#sidebarSplitter').remove();
    assert.equal(initSidebarSplitter(), null);
});
