// ToolLibrary: the dialog "Libreria strumenti" (#cmdLibraryModal). Every tool by section; a
// click inserts one into the composer, the star marks a favourite (stored, and shown as a
// quick tool).

import { AppState, CommandRegistry, LIBRARY_SECTIONS } from '../state.js';
import { PreferenceStore } from '../stores/index.js';
import { selectOne, makeElement } from '../helpers/dom.js';
import { sourceTools } from './directives.js';
import { insertTool, renderQuickTools } from './composer-assist.js';

function dialog() {
    return selectOne('#cmdLibraryModal');
}

/** True while the library is open. */
export function isToolLibraryOpen() {
    const element = dialog();
    return Boolean(element) && (element.open === true || element.hasAttribute('open'));
}

/** Adds the tool to the favourites, or takes it out; stores them and redraws the quick tools. */
export function toggleFavorite(id) {
    const favorites = AppState.favoriteToolIds;
    if (favorites.has(id)) favorites.delete(id);
    else favorites.add(id);
    void PreferenceStore.setFavorites(favorites);
    renderQuickTools();
}

function toolsOfSection(key) {
    return key === 'sources' ? sourceTools() : [...(CommandRegistry[key] ?? [])];
}

function libraryEntry(tool) {
    const favorite = AppState.favoriteToolIds.has(tool.id);
    const entry = makeElement('div', { className: 'lib-item' });
    entry.tabIndex = 0;
    entry.setAttribute('role', 'button');
    entry.setAttribute('aria-label', `Inserisci ${tool.id}`);
    const info = makeElement('div', { className: 'lib-item-info' });
    info.append(
        makeElement('span', { className: `lib-item-id ${tool.type}`, text: tool.id }),
        makeElement('span', { className: 'lib-item-desc', text: tool.desc }),
    );
    const star = makeElement('button', { className: favorite ? 'fav-btn is-fav' : 'fav-btn', type: 'button', text: '★' });
    star.setAttribute('aria-pressed', favorite ? 'true' : 'false');
    star.setAttribute('aria-label', favorite ? `Rimuovi ${tool.id} dai preferiti` : `Aggiungi ${tool.id} ai preferiti`);
    star.addEventListener('click', (event) => {
        event.stopPropagation();
        toggleFavorite(tool.id);
        renderToolLibrary();
    });
    // The star's own keys (Enter and space press it) must not insert the tool.
    star.addEventListener('keydown', (event) => event.stopPropagation());
    const insert = () => {
        insertTool(tool.id);
        closeToolLibrary();
    };
    entry.addEventListener('click', insert);
    entry.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        insert();
    });
    entry.append(info, star);
    return entry;
}

/** Redraws the library's sections in order; a section with no tool is left out. */
export function renderToolLibrary() {
    const content = selectOne('#libraryContent');
    if (!content) return;
    content.replaceChildren();
    for (const section of LIBRARY_SECTIONS) {
        const tools = toolsOfSection(section.key);
        if (tools.length === 0) continue;
        const block = makeElement('div', { className: 'lib-category' });
        const title = makeElement('div', { className: 'lib-category-title' });
        title.append(makeElement('span', { className: `mention ${section.type}`, text: section.icon }), ` ${section.title}`);
        block.append(title, ...tools.map(libraryEntry));
        content.append(block);
    }
}

export function openToolLibrary() {
    const element = dialog();
    if (!element) return;
    renderToolLibrary();
    if (typeof element.showModal === 'function' && !element.open) element.showModal();
    else element.setAttribute('open', '');
}

export function closeToolLibrary() {
    const element = dialog();
    if (!element) return;
    if (typeof element.close === 'function' && element.open) element.close();
    else element.removeAttribute('open');
}
