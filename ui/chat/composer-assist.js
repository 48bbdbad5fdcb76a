// ComposerAssist: helps the user type directives into #composer. A suggestion list for the
// word before the caret that begins with "/", "@" or "#", the quick buttons of the favourite
// tools, and the insertion of a trigger character or of a whole tool id.

import { AppState, CommandRegistry } from '../state.js';
import { selectOne, makeElement, autosizeTextarea } from '../helpers/dom.js';
import { renderInspectorCommands } from '../right-panel.js';
import { sourceTools } from './directives.js';
import { selectedSourcesNote } from './context-builder.js';
import { renderToolLibrary, isToolLibraryOpen } from './tool-library.js';

/** A trigger word right before the caret: at the start or after white space. */
const TRIGGER_WORD = /(^|\s)([/@#][A-Za-z0-9_]*)$/;

function composer() {
    return selectOne('#composer');
}

function popup() {
    return selectOne('#autocompletePopup');
}

/** The tools a trigger lists: "/" the commands, "@" the source items, "#" the tags. */
export function toolsForTrigger(trigger) {
    if (trigger === '/') return [...CommandRegistry.commands];
    if (trigger === '@') return sourceTools();
    if (trigger === '#') return [...CommandRegistry.tags];
    return [];
}

/** Every tool: commands, then source items, then tags. */
export function allTools() {
    return [...CommandRegistry.commands, ...sourceTools(), ...CommandRegistry.tags];
}

/** Puts the caret at `position` and gives the composer the focus, resized to its text. */
function focusAt(field, position) {
    field.focus();
    field.setSelectionRange(position, position);
    autosizeTextarea(field);
}

/** Appends text to the composer after one separating blank when the text does not end in white space. */
function appendToComposer(field, text) {
    const value = field.value;
    const separator = value && !/\s$/.test(value) ? ' ' : '';
    field.value = `${value}${separator}${text}`;
    focusAt(field, field.value.length);
}

/** Hides and empties the suggestion list and clears the suggestion state. */
export function closeAutocomplete() {
    const list = popup();
    if (list) {
        list.classList.remove('show');
        list.replaceChildren();
    }
    const field = composer();
    if (field) {
        field.setAttribute('aria-expanded', 'false');
        field.removeAttribute('aria-activedescendant');
    }
    AppState.currentAcItems = [];
    AppState.currentAcMatch = null;
    AppState.activeAcIndex = -1;
}

/** Marks the option at `AppState.activeAcIndex` as selected and keeps it in view. */
export function syncAutocompleteSelection() {
    const list = popup();
    if (!list) return;
    const options = Array.from(list.querySelectorAll('.ac-item'));
    options.forEach((option, index) => {
        const selected = index === AppState.activeAcIndex;
        option.classList.toggle('selected', selected);
        option.setAttribute('aria-selected', selected ? 'true' : 'false');
    });
    const selected = options[AppState.activeAcIndex];
    const field = composer();
    if (selected) {
        field?.setAttribute('aria-activedescendant', selected.id);
        selected.scrollIntoView?.({ block: 'nearest' });
    } else {
        field?.removeAttribute('aria-activedescendant');
    }
}

/** Fills the suggestion list with `AppState.currentAcItems` and selects the first. */
export function showAutocomplete() {
    const list = popup();
    if (!list) return;
    list.replaceChildren();
    AppState.activeAcIndex = 0;
    AppState.currentAcItems.forEach((tool, index) => {
        const option = makeElement('div', { className: 'ac-item' });
        option.id = `ac-option-${index}`;
        option.setAttribute('role', 'option');
        option.append(
            makeElement('span', { className: `ac-id ${tool.type}`, text: tool.id }),
            makeElement('span', { className: 'ac-desc', text: tool.desc }),
        );
        // Pressing an option must not take the focus from the composer.
        option.addEventListener('mousedown', (event) => event.preventDefault());
        option.addEventListener('click', () => acceptAutocomplete(tool.id));
        option.addEventListener('mouseenter', () => {
            AppState.activeAcIndex = index;
            syncAutocompleteSelection();
        });
        list.append(option);
    });
    list.classList.add('show');
    composer()?.setAttribute('aria-expanded', 'true');
    syncAutocompleteSelection();
}

/** On every composer input: the source note, then the suggestions for the word before the caret. */
export function updateAutocomplete() {
    selectedSourcesNote();
    const field = composer();
    if (!field) return;
    const caret = field.selectionStart ?? field.value.length;
    const match = TRIGGER_WORD.exec(field.value.slice(0, caret));
    if (!match) {
        closeAutocomplete();
        return;
    }
    const word = match[2];
    const query = word.slice(1).toLowerCase();
    const items = toolsForTrigger(word[0]).filter((tool) => tool.id.slice(1).toLowerCase().includes(query));
    if (items.length === 0) {
        closeAutocomplete();
        return;
    }
    AppState.currentAcItems = items;
    AppState.currentAcMatch = { triggerWord: word, start: caret - word.length, end: caret };
    showAutocomplete();
}

/** Replaces the word being completed with the tool id and one blank. */
export function acceptAutocomplete(id) {
    const field = composer();
    const match = AppState.currentAcMatch;
    if (field && match) {
        const before = field.value.slice(0, match.start);
        field.value = `${before}${id} ${field.value.slice(match.end)}`;
        closeAutocomplete();
        focusAt(field, before.length + id.length + 1);
        selectedSourcesNote();
        return;
    }
    closeAutocomplete();
}

/** Appends "/" or "@" (after a blank when needed) and opens that trigger's full list. */
export function insertTrigger(trigger) {
    const field = composer();
    if (!field) return;
    appendToComposer(field, trigger);
    updateAutocomplete();
}

/** Appends the tool id and one blank (after a blank when needed). */
export function insertTool(id) {
    const field = composer();
    if (!field) return;
    appendToComposer(field, `${id} `);
    closeAutocomplete();
    selectedSourcesNote();
}

/** One button per favourite tool, in registry order, that inserts it. */
export function renderQuickTools() {
    const container = selectOne('#quickTools');
    if (!container) return;
    container.replaceChildren();
    for (const tool of allTools()) {
        if (!AppState.favoriteToolIds.has(tool.id)) continue;
        const button = makeElement('button', { className: 'tool', type: 'button', text: `＋ ${tool.id}` });
        button.title = tool.desc;
        button.addEventListener('click', () => insertTool(tool.id));
        container.append(button);
    }
}

/** Redraws the quick tools, the inspector's command list and an open tool library. */
export function refreshToolLists() {
    renderQuickTools();
    renderInspectorCommands();
    if (isToolLibraryOpen()) renderToolLibrary();
}
