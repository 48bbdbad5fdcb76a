// The separator between the history (above) and the knowledge section (below) of the sidebar:
// dragged with the pointer, moved with the keyboard, restored from local storage.

import { selectOne } from './helpers/dom.js';

export const DEFAULT_SIDEBAR_SPLIT = 0.66;
export const SIDEBAR_SPLIT_KEY = 'tamsel-sidebar-split-v1';

const MIN_SHARE = 0.1;
const MAX_SHARE = 0.9;
const HISTORY_MIN_PX = 100;
const KNOWLEDGE_MIN_PX = 90;
const MIN_FRACTION = 0.35;
const KEY_STEP = 0.05;

function usableHeight(height) {
    return typeof height === 'number' && height >= 0 ? height : 0;
}

/** The lowest and highest history share for an available height in pixels. */
export function sidebarSplitBounds(height) {
    const h = usableHeight(height);
    const historyMin = h > 0 ? Math.min(HISTORY_MIN_PX, MIN_FRACTION * h) / h : MIN_SHARE;
    const knowledgeMin = h > 0 ? Math.min(KNOWLEDGE_MIN_PX, MIN_FRACTION * h) / h : MIN_SHARE;
    return {
        lower: Math.max(MIN_SHARE, historyMin),
        upper: Math.min(MAX_SHARE, 1 - knowledgeMin),
    };
}

/** `value` (0.66 when it is not a finite number) limited to the bounds for the height. */
export function clampSidebarSplit(value, height) {
    const share = typeof value === 'number' && Number.isFinite(value) ? value : DEFAULT_SIDEBAR_SPLIT;
    const { lower, upper } = sidebarSplitBounds(height);
    return Math.min(upper, Math.max(lower, share));
}

/** The stored share: a non-blank finite number from 0.1 to 0.9, else the default. */
export function parseSidebarSplit(text) {
    if (typeof text !== 'string' || text.trim() === '') return DEFAULT_SIDEBAR_SPLIT;
    const value = Number(text);
    if (!Number.isFinite(value) || value < MIN_SHARE || value > MAX_SHARE) return DEFAULT_SIDEBAR_SPLIT;
    return value;
}

function readStoredShare() {
    try {
        return parseSidebarSplit(window.localStorage.getItem(SIDEBAR_SPLIT_KEY));
    } catch {
        return DEFAULT_SIDEBAR_SPLIT;
    }
}

/** Sets the splitter up once; without `#sidebarStacks` or `#sidebarSplitter` it does nothing. */
export function initSidebarSplitter() {
    const stacks = selectOne('#sidebarStacks');
    const splitter = selectOne('#sidebarSplitter');
    if (!stacks || !splitter) return null;

    let keptShare = readStoredShare();
    let dragPointer = null;

    const availableHeight = () => Math.max(0, stacks.clientHeight - splitter.offsetHeight);
    const displayedShare = () => clampSidebarSplit(keptShare, availableHeight());

    function render() {
        const h = availableHeight();
        const share = clampSidebarSplit(keptShare, h);
        const percent = Math.round(share * 100);
        stacks.style.setProperty('--sidebar-history-weight', String(share * 100));
        stacks.style.setProperty('--sidebar-knowledge-weight', String((1 - share) * 100));
        splitter.setAttribute('aria-valuemin', String(Math.round(clampSidebarSplit(0, h) * 100)));
        splitter.setAttribute('aria-valuemax', String(Math.round(clampSidebarSplit(1, h) * 100)));
        splitter.setAttribute('aria-valuenow', String(percent));
        splitter.setAttribute('aria-valuetext', `${percent}% Cronologia, ${100 - percent}% Conoscenza`);
    }

    function setShare(value) {
        keptShare = clampSidebarSplit(value, availableHeight());
        render();
    }

    function persist() {
        try {
            window.localStorage.setItem(SIDEBAR_SPLIT_KEY, keptShare.toFixed(4));
        } catch {
            // A storage that refuses the write only loses the position.
        }
    }

    function endDrag() {
        dragPointer = null;
        splitter.classList.remove('is-dragging');
        persist();
    }

    splitter.addEventListener('pointerdown', (event) => {
        if (event.button !== 0 || event.isPrimary === false) return;
        dragPointer = event.pointerId;
        splitter.classList.add('is-dragging');
        try {
            splitter.setPointerCapture(event.pointerId);
        } catch {
            // Without capture the drag still follows moves over the splitter.
        }
        event.preventDefault();
    });

    splitter.addEventListener('pointermove', (event) => {
        if (dragPointer === null || event.pointerId !== dragPointer) return;
        const h = availableHeight();
        if (h <= 0) return;
        const top = stacks.getBoundingClientRect().top;
        setShare((event.clientY - top - splitter.offsetHeight / 2) / h);
    });

    splitter.addEventListener('pointerup', (event) => {
        if (dragPointer === null || event.pointerId !== dragPointer) return;
        endDrag();
        try {
            if (splitter.hasPointerCapture(event.pointerId)) splitter.releasePointerCapture(event.pointerId);
        } catch {
            // Capture already gone.
        }
    });

    const cancelDrag = (event) => {
        if (dragPointer !== null && event.pointerId === dragPointer) endDrag();
    };
    splitter.addEventListener('pointercancel', cancelDrag);
    splitter.addEventListener('lostpointercapture', cancelDrag);

    splitter.addEventListener('keydown', (event) => {
        let target;
        switch (event.key) {
            case 'ArrowUp':
                target = displayedShare() - KEY_STEP;
                break;
            case 'ArrowDown':
                target = displayedShare() + KEY_STEP;
                break;
            case 'Home':
                target = 0;
                break;
            case 'End':
                target = 1;
                break;
            default:
                return;
        }
        setShare(target);
        persist();
        event.preventDefault();
    });

    splitter.addEventListener('dblclick', () => {
        setShare(DEFAULT_SIDEBAR_SPLIT);
        persist();
    });

    if (typeof window.ResizeObserver === 'function') {
        new window.ResizeObserver(() => render()).observe(stacks);
    } else {
        window.addEventListener('resize', render);
    }

    render();
    return { render, getKeptShare: () => keptShare };
}
