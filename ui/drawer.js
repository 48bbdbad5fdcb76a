// The narrow-window drawer: the sidebar slides in over the chat with a backdrop behind it.
// Open means class "open" on #chatSidebar, the backdrop shown and #menuToggle expanded.

import { selectOne, isMobileLayout } from './helpers/dom.js';

export function isSidebarDrawerOpen() {
    return Boolean(selectOne('#chatSidebar')?.classList.contains('open'));
}

/** Opens the drawer in a narrow window; does nothing in a wide one. */
export function openSidebarDrawer() {
    if (!isMobileLayout()) return;
    selectOne('#chatSidebar')?.classList.add('open');
    selectOne('#sidebarBackdrop')?.removeAttribute('hidden');
    selectOne('#menuToggle')?.setAttribute('aria-expanded', 'true');
}

/** Closes the drawer, at any width; harmless when it is closed already. */
export function closeSidebarDrawer() {
    selectOne('#chatSidebar')?.classList.remove('open');
    selectOne('#sidebarBackdrop')?.setAttribute('hidden', '');
    selectOne('#menuToggle')?.setAttribute('aria-expanded', 'false');
}

export function toggleSidebarDrawer() {
    if (isSidebarDrawerOpen()) closeSidebarDrawer();
    else openSidebarDrawer();
}
