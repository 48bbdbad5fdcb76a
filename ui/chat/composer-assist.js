// Composer aids: the suggestion list, the insertion of triggers and tool ids, the quick tools
// and the tool library. This build carries the insertion and the library dialog; the
// suggestions and favourites come with the chat runtime.

import { AppState } from '../state.js';
import { selectOne, autosizeTextarea } from '../helpers/dom.js';
import { renderInspectorCommands } from '../right-panel.js';

function composer() {
    return selectOne('#composer');
}

function appendToComposer(text) {
    const field = composer();
    if (!field) return;
    const value = field.value;
    const separator = value && !/\s$/.test(value) ? ' ' : '';
    field.value = `${value}${separator}${text}`;
    autosizeTextarea(field);
    field.focus();
}

/** Hides and empties the suggestion list and clears the suggestion state. */
export function closeAutocomplete() {
    const popup = selectOne('#autocompletePopup');
    if (popup) {
        popup.classList.remove('show');
        popup.replaceChildren();
    }
    AppState.activeAcIndex = -1;
    AppState.currentAcItems = [];
    AppState.currentAcMatch = null;
    const field = composer();
    if (field) {
        field.setAttribute('aria-expanded', 'false');
        field.removeAttribute('aria-activedescendant');
    }
}

/** Lists the tools matching the word before the caret (arrives with the chat runtime). */
export function updateAutocomplete() {
    closeAutocomplete();
}

/** Marks the suggestion at `AppState.activeAcIndex` as selected. */
export function syncAutocompleteSelection() {
    const popup = selectOne('#autocompletePopup');
    if (!popup) return;
    const options = Array.from(popup.querySelectorAll('[role="option"]'));
    options.forEach((option, index) => option.setAttribute('aria-selected', index === AppState.activeAcIndex ? 'true' : 'false'));
    const selected = options[AppState.activeAcIndex];
    if (selected?.id) composer()?.setAttribute('aria-activedescendant', selected.id);
}

/** Replaces the trigger word being completed with the id and a blank. */
export function acceptAutocomplete(id) {
    const field = composer();
    const match = AppState.currentAcMatch;
    if (field && match) {
        field.value = `${field.value.slice(0, match.start)}${id} ${field.value.slice(match.end)}`;
        autosizeTextarea(field);
    }
    closeAutocomplete();
}

/** Appends "/" or "@" after a separating blank when needed, and opens the suggestions. */
export function insertTrigger(trigger) {
    appendToComposer(trigger);
    updateAutocomplete();
}

/** Appends the tool id and a blank after a separating blank when needed. */
export function insertTool(id) {
    appendToComposer(`${id} `);
}

/** Redraws the quick tools, an open tool library and the inspector's command list. */
export function refreshToolLists() {
    renderInspectorCommands();
}

export function openToolLibrary() {
    const dialog = selectOne('#cmdLibraryModal');
    if (!dialog) return;
    if (typeof dialog.showModal === 'function') {
        if (!dialog.open) dialog.showModal();
    } else {
        dialog.setAttribute('open', '');
    }
}

export function closeToolLibrary() {
    const dialog = selectOne('#cmdLibraryModal');
    if (!dialog) return;
    if (typeof dialog.close === 'function') {
        if (dialog.open) dialog.close();
    } else {
        dialog.removeAttribute('open');
    }
}
