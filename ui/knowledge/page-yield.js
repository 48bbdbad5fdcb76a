// Long work in the page gives the page its turn between slices, so typing and drawing go on.

/** Time a slice of work may take before it yields, in milliseconds. */
export const SLICE_MS = 8;

function now() {
    return typeof performance === 'object' && performance ? performance.now() : Date.now();
}

let channel = null;
const waiting = [];

/**
 * Resolves after the page has handled what was waiting: a task of its own, never a clamped
 * timer (a message, or an immediate where the host has one).
 */
export function yieldToPage() {
    if (typeof setImmediate === 'function') return new Promise((resolve) => setImmediate(resolve));
    if (typeof MessageChannel === 'function') {
        if (channel === null) {
            channel = new MessageChannel();
            channel.port1.onmessage = () => waiting.shift()?.();
        }
        return new Promise((resolve) => {
            waiting.push(resolve);
            channel.port2.postMessage(null);
        });
    }
    return new Promise((resolve) => setTimeout(resolve, 0));
}

/** A clock of one slice: `due()` tells when the slice is used up, `pause()` yields and starts the next. */
export function createSliceClock(sliceMs = SLICE_MS) {
    let started = now();
    return {
        due() {
            return now() - started >= sliceMs;
        },
        async pause() {
            await yieldToPage();
            started = now();
        },
    };
}
