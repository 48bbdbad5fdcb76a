// The Guida tab (#helpView): searchable questions and answers, example prompts that go into
// the composer without being sent, and the embedded user manual with its table of contents.

import { FAQ_ENTRIES, USER_MANUAL_HTML } from './guide-content.js';
import { selectOne, makeElement, autosizeTextarea } from './helpers/dom.js';
import { showToast } from './helpers/toast.js';
import { showPanelTab, toggleGuide } from './right-panel.js';

const MANUAL_ANCHOR_PREFIX = '#manuale-';

/** The comparison form of a text: accents removed, lower case by the Italian rules. */
export function normaliseSearchText(text) {
    return String(text ?? '')
        .normalize('NFD')
        .replace(/[\u0300-\u036f]/g, '')
        .toLocaleLowerCase('it-IT');
}

function entryMatches(entry, query) {
    const haystack = [entry.category, entry.title, entry.description, entry.prompt ?? ''].join(' ');
    return normaliseSearchText(haystack).includes(query);
}

/** Rebuilds `#helpEntries` with the questions whose texts contain the query (not trimmed). */
export function renderFaqEntries(query = '') {
    const container = selectOne('#helpEntries');
    if (!container) return;
    container.replaceChildren();
    const needle = normaliseSearchText(query);
    const matches = FAQ_ENTRIES.filter((entry) => entryMatches(entry, needle));
    if (matches.length === 0) {
        container.append(makeElement('p', { className: 'help-empty', text: 'Nessuna FAQ trovata. Prova altri termini.' }));
        return;
    }
    for (const entry of matches) {
        const article = makeElement('article', { className: 'help-entry' });
        article.append(
            makeElement('span', { className: 'help-entry-category', text: entry.category }),
            makeElement('h3', { className: 'help-entry-title', text: entry.title }),
            makeElement('p', { className: 'help-entry-description', text: entry.description }),
        );
        if (entry.prompt) {
            const insert = makeElement('button', { className: 'help-entry-insert', text: 'Inserisci nella chat', type: 'button' });
            insert.addEventListener('click', () => insertFaqPrompt(entry.prompt));
            article.append(makeElement('p', { className: 'help-entry-example', text: entry.prompt }), insert);
        }
        container.append(article);
    }
}

/** Puts an example after the composer's text (a blank line between them); never sends it. */
export function insertFaqPrompt(prompt) {
    const composer = selectOne('#composer');
    if (!composer || composer.disabled) {
        showToast('Attendi che la chat sia disponibile');
        return;
    }
    const kept = String(composer.value ?? '').trimEnd();
    const text = String(prompt ?? '');
    composer.value = kept ? `${kept}\n\n${text}` : text;
    composer.dispatchEvent(new window.Event('input', { bubbles: true }));
    autosizeTextarea(composer);
    composer.focus();
    const end = composer.value.length;
    composer.setSelectionRange(end, end);
    showToast(kept ? 'Esempio aggiunto al testo esistente' : 'Esempio inserito. Verifica la fonte prima di inviare.');
}

/** Scrolls the manual to one of its own sections; other clicks are left alone. */
function handleManualAnchorClick(event, content) {
    const start = event.target && event.target.nodeType === 1 ? event.target : event.target?.parentElement;
    const link = start?.closest?.('a[href]');
    const href = link?.getAttribute('href') ?? '';
    if (!href.startsWith(MANUAL_ANCHOR_PREFIX)) return;
    let section = null;
    try {
        section = content.querySelector(href);
    } catch {
        section = null;
    }
    if (!section) return;
    event.preventDefault();
    section.scrollIntoView({ block: 'start' });
}

function showManual(shown) {
    const toggle = selectOne('#helpManualToggle');
    const manual = selectOne('#helpManual');
    if (manual) manual.hidden = !shown;
    const searchLabel = selectOne('label[for="helpSearch"]', selectOne('#helpView'));
    for (const element of [selectOne('#helpEntries'), selectOne('#helpSearch'), searchLabel]) {
        if (element) element.hidden = shown;
    }
    if (toggle) {
        toggle.setAttribute('aria-expanded', shown ? 'true' : 'false');
        toggle.textContent = shown ? 'Torna alle FAQ' : 'Apri il manuale completo';
    }
    const view = selectOne('#helpView');
    if (view) view.scrollTop = 0;
}

/** Fills the guide and wires its controls and the panel's tab buttons; run once per page. */
export function initGuide() {
    const content = selectOne('#helpManualContent');
    if (content) {
        content.innerHTML = USER_MANUAL_HTML;
        content.addEventListener('click', (event) => handleManualAnchorClick(event, content));
    }

    const toggle = selectOne('#helpManualToggle');
    toggle?.addEventListener('click', () => {
        showManual(toggle.getAttribute('aria-expanded') !== 'true');
    });

    renderFaqEntries('');

    const search = selectOne('#helpSearch');
    search?.addEventListener('input', () => renderFaqEntries(search.value));

    selectOne('#inspectorTab')?.addEventListener('click', () => showPanelTab('inspector'));
    selectOne('#guideTab')?.addEventListener('click', () => showPanelTab('help'));
    selectOne('#guideToggle')?.addEventListener('click', () => toggleGuide());
}
