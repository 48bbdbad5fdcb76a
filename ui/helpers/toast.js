// The page's one toast (#toast): a new message replaces the shown one and restarts the timer.

import { selectOne } from './dom.js';

export const TOAST_DURATION_MS = 2200;

let hideTimer = null;

export function showToast(message) {
    const toast = selectOne('#toast');
    if (!toast) return;
    toast.textContent = String(message);
    toast.classList.add('show');
    if (hideTimer !== null) clearTimeout(hideTimer);
    hideTimer = setTimeout(() => {
        hideTimer = null;
        toast.classList.remove('show');
    }, TOAST_DURATION_MS);
}
