import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { createChatScrollFollower, isNearBottom, FOLLOW_THRESHOLD_PX } from '../../ui/chat-follower.js';

let page;
beforeEach(() => { page = installPageWindow({ html: '<div id="chatScroll"><div id="conversation"></div></div>' }); });
afterEach(async () => { await page.restore(); });

// happy-dom does no layout: the container gets a scroll geometry of its own, with the
// browser's clamping of the scroll offset, and its content height grows with each message.
function scrollArea({ clientHeight = 400, contentHeight = 400 } = {}) {
    const element = document.querySelector('#chatScroll');
    const geometry = { clientHeight, contentHeight, top: 0 };
    Object.defineProperty(element, 'clientHeight', { get: () => geometry.clientHeight });
    Object.defineProperty(element, 'scrollHeight', { get: () => Math.max(geometry.contentHeight, geometry.clientHeight) });
    Object.defineProperty(element, 'scrollTop', {
        get: () => geometry.top,
        set: (value) => { geometry.top = Math.min(Math.max(0, value), element.scrollHeight - geometry.clientHeight); },
    });
    const userScroll = (top) => {
        element.scrollTop = top;
        element.dispatchEvent(new window.Event('scroll'));
    };
    return { element, geometry, userScroll };
}

function streamChunk(follower, geometry, pixels = 30) {
    follower.update(() => { geometry.contentHeight += pixels; });
}

function wheel(element, deltaY) {
    element.dispatchEvent(new window.WheelEvent('wheel', { deltaY, bubbles: true }));
}

function touch(element, type, clientY) {
    const event = new window.Event(type, { bubbles: true });
    Object.defineProperty(event, 'touches', { value: clientY === undefined ? [] : [{ clientY }] });
    element.dispatchEvent(event);
}

test('without a container the follower cannot be made', () => {
    assert.throws(() => createChatScrollFollower(null), { name: 'TypeError', message: 'Contenitore chat mancante' });
    assert.equal(isNearBottom(null), false);
});

test('at the bottom, every streamed chunk leaves the view at the bottom', () => {
    const { element, geometry } = scrollArea({ contentHeight: 1000 });
    const follower = createChatScrollFollower(element);
    follower.scrollToBottom();
    for (let chunk = 0; chunk < 5; chunk += 1) {
        streamChunk(follower, geometry);
        assert.equal(element.scrollTop, element.scrollHeight - element.clientHeight);
    }
    assert.equal(follower.isFollowing(), true);
});

test('one upward wheel turn stops following before the next chunk; later chunks keep the position', () => {
    const { element, geometry } = scrollArea({ contentHeight: 1000 });
    const follower = createChatScrollFollower(element);
    follower.scrollToBottom();
    wheel(element, -1);
    assert.equal(follower.isFollowing(), false, 'even the smallest upward turn');
    const reading = element.scrollTop;
    streamChunk(follower, geometry);
    streamChunk(follower, geometry);
    assert.equal(element.scrollTop, reading);
    wheel(element, 120);
    assert.equal(follower.isFollowing(), false, 'a downward turn alone does not resume');
});

test('scrolling back to 4 px from the bottom resumes following; 5 px does not', () => {
    const { element, geometry, userScroll } = scrollArea({ contentHeight: 1000 });
    const follower = createChatScrollFollower(element);
    const bottom = () => element.scrollHeight - element.clientHeight;
    userScroll(100);
    assert.equal(follower.isFollowing(), false);
    userScroll(bottom() - (FOLLOW_THRESHOLD_PX + 1));
    assert.equal(follower.isFollowing(), false);
    userScroll(bottom() - FOLLOW_THRESHOLD_PX);
    assert.equal(follower.isFollowing(), true);
    streamChunk(follower, geometry);
    assert.equal(element.scrollTop, bottom());
});

test('a finger moving down the screen stops following; moving up does not resume it', () => {
    const { element, userScroll } = scrollArea({ contentHeight: 1000 });
    const follower = createChatScrollFollower(element);
    follower.scrollToBottom();
    touch(element, 'touchstart', 300);
    touch(element, 'touchmove', 290);
    assert.equal(follower.isFollowing(), true, 'finger moving up');
    touch(element, 'touchmove', 310);
    assert.equal(follower.isFollowing(), false, 'finger moving down');
    touch(element, 'touchmove', 100);
    touch(element, 'touchend');
    assert.equal(follower.isFollowing(), false);
    userScroll(element.scrollHeight);
    assert.equal(follower.isFollowing(), true);
});

test('a touch gesture starts afresh: the first move after touchstart only records the position', () => {
    const { element } = scrollArea({ contentHeight: 1000 });
    const follower = createChatScrollFollower(element);
    touch(element, 'touchstart');
    touch(element, 'touchmove', 500);
    assert.equal(follower.isFollowing(), true, 'no earlier position to compare with');
    touch(element, 'touchcancel');
    touch(element, 'touchmove', 600);
    assert.equal(follower.isFollowing(), true, 'the gesture ended: no earlier position');
});

test('sending scrolls to the bottom and resumes following even after scrolling away', () => {
    const { element, userScroll } = scrollArea({ contentHeight: 1000 });
    const follower = createChatScrollFollower(element);
    userScroll(0);
    assert.equal(follower.isFollowing(), false);
    follower.scrollToBottom();
    assert.equal(follower.isFollowing(), true);
    assert.equal(element.scrollTop, 600);
});

test('content shorter than the container scrolls to offset 0', () => {
    const { element } = scrollArea({ clientHeight: 400, contentHeight: 120 });
    const follower = createChatScrollFollower(element);
    follower.scrollToBottom();
    assert.equal(element.scrollTop, 0);
});

test('a scroll event fired by the re-render itself does not change the decision', () => {
    const { element, geometry } = scrollArea({ contentHeight: 1000 });
    const follower = createChatScrollFollower(element);
    follower.scrollToBottom();
    follower.update(() => {
        geometry.contentHeight += 200;
        element.dispatchEvent(new window.Event('scroll'));
    });
    assert.equal(element.scrollTop, element.scrollHeight - element.clientHeight);
    assert.equal(follower.isFollowing(), true);
});
