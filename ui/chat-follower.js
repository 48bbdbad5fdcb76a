// Keeps the chat's scroll area pinned to its bottom while an answer streams in, for as long
// as the user has not scrolled away from the bottom.

/** A view whose remaining distance to the bottom is at most this many CSS pixels is at the bottom. */
export const FOLLOW_THRESHOLD_PX = 4;

/** True when the element is scrolled to within FOLLOW_THRESHOLD_PX of its bottom. */
export function isNearBottom(element) {
    if (!element) return false;
    const remaining = element.scrollHeight - element.clientHeight - element.scrollTop;
    return remaining <= FOLLOW_THRESHOLD_PX;
}

function firstTouchY(event) {
    const touch = event.touches && event.touches[0];
    return touch ? touch.clientY : null;
}

/**
 * A follower for one scroll container. It starts following; an upward wheel turn, a finger
 * pulling earlier messages into view or a scroll away from the bottom stop it; a scroll that
 * lands at the bottom, or `scrollToBottom`, resumes it.
 */
export function createChatScrollFollower(container) {
    if (!container) throw new TypeError('Contenitore chat mancante');

    let following = true;
    let lastTouchY = null;
    const passive = { passive: true };

    container.addEventListener('scroll', () => {
        following = isNearBottom(container);
    }, passive);
    container.addEventListener('wheel', (event) => {
        if (event.deltaY < 0) following = false;
    }, passive);
    container.addEventListener('touchstart', (event) => {
        lastTouchY = firstTouchY(event);
    }, passive);
    container.addEventListener('touchmove', (event) => {
        const y = firstTouchY(event);
        if (typeof y !== 'number' || !Number.isFinite(y)) return;
        if (lastTouchY !== null && y > lastTouchY) following = false;
        lastTouchY = y;
    }, passive);
    const endTouch = () => {
        lastTouchY = null;
    };
    container.addEventListener('touchend', endTouch, passive);
    container.addEventListener('touchcancel', endTouch, passive);

    function scrollToBottom() {
        following = true;
        container.scrollTop = Math.max(0, container.scrollHeight - container.clientHeight);
    }

    function update(render) {
        const wasFollowing = following;
        const offset = container.scrollTop;
        render();
        if (wasFollowing) {
            scrollToBottom();
        } else {
            container.scrollTop = offset;
        }
    }

    return {
        isFollowing: () => following,
        scrollToBottom,
        update,
    };
}

/**
 * The page's one follower, on `#chatScroll`; null until the page wiring makes it. The chat's
 * send flow and conversation rendering read it through this live binding.
 */
export let chatFollower = null;

/** Makes the page's follower on the container, once: a second call keeps the first one. */
export function initChatFollower(container) {
    if (chatFollower === null && container) chatFollower = createChatScrollFollower(container);
    return chatFollower;
}
