// The document viewer in the right-hand panel: one indexed document with its title, metadata
// badges, its indexed text with the cited passage marked, and the tabs of its evidence views and
// analysis. It reads the in-memory document store and nothing else of the index; opened from a
// citation, a trace link, the files dialog or the last-source card, closed by its back button.

import { selectOne, makeElement } from '../helpers/dom.js';
import { showToast } from '../helpers/toast.js';
import { returnToInspectorTab, showDocumentViewer } from '../right-panel.js';
import { DocumentStore } from '../knowledge/document-store.js';
import { locateHighlight } from '../knowledge/passage-highlight.js';
import { renderAnalysisPanel } from './document-analysis.js';
import { renderEvidenceViews, renderMarkedRange, resetAnalysisPanelState, resetEvidenceSelection } from './evidence-views.js';

export const DOCUMENT_UNAVAILABLE = 'Documento non disponibile';

/**
 * The first match of a highlight in a text. A highlight is mostly a line of the text itself:
 * when it occurs as it stands, the first match ignoring case lies no further, so only the text
 * up to it is searched (lower-casing a text of millions of characters takes a while).
 */
function firstHighlight(text, highlight) {
    const exact = text.indexOf(highlight.trim());
    if (exact !== -1) {
        const early = locateHighlight(text.slice(0, exact + highlight.trim().length), highlight);
        if (early) return early;
    }
    return locateHighlight(text, highlight);
}

// The last highlight looked for: an opening and its "Testo fonte" tab ask for the same one.
let lastHighlight = { text: null, highlight: null, range: null };

function cachedHighlight(text, highlight) {
    if (lastHighlight.text !== text || lastHighlight.highlight !== highlight) {
        lastHighlight = { text, highlight, range: firstHighlight(text, highlight) };
    }
    return lastHighlight.range;
}

/** The element's content: the text with the first match of the highlight marked. */
export function renderHighlightedText(element, text, highlight) {
    if (!element) return;
    const value = String(text ?? '');
    const wanted = typeof highlight === 'string' ? highlight : '';
    renderMarkedRange(element, value, wanted.trim() === '' ? null : cachedHighlight(value, wanted));
}

function renderBadges(document, ref) {
    const badges = selectOne('#dvBadges');
    if (!badges) return;
    badges.replaceChildren();
    const meta = document.meta && typeof document.meta === 'object' ? document.meta : {};
    for (const [label, value] of Object.entries(meta)) {
        badges.append(makeElement('span', { className: 'doc-badge', text: `${label}: ${value}` }));
    }
    if (ref.page !== undefined && ref.page !== null && ref.page !== '') {
        badges.append(makeElement('span', { className: 'doc-badge', text: `pagina: ${ref.page}` }));
    }
}

/** On the next frame, with "Testo fonte" shown: the text focused, its first mark centred. */
function focusPassage() {
    requestAnimationFrame(() => {
        const body = selectOne('#dvBody');
        if (!body || selectOne('#dvOriginalPanel')?.hidden) return;
        body.focus({ preventScroll: true });
        const mark = body.querySelector('mark');
        if (mark) mark.scrollIntoView?.({ block: 'center', behavior: 'instant' });
        else body.scrollTop = 0;
    });
}

async function open(ref) {
    resetAnalysisPanelState();
    const docId = ref && typeof ref === 'object' ? ref.docId : undefined;
    if (docId === undefined || docId === null || docId === '') {
        showToast(DOCUMENT_UNAVAILABLE);
        return;
    }
    const document = await DocumentStore.get(docId);
    if (!document) {
        showToast(DOCUMENT_UNAVAILABLE);
        return;
    }
    const title = selectOne('#dvTitle');
    if (title) title.textContent = String(document.title ?? '');
    renderBadges(document, ref);
    const highlight = typeof ref.highlight === 'string' ? ref.highlight : '';
    // "Testo fonte" renders the text each time it is shown; an opening on another tab leaves it
    // alone until then.
    const renderPassage = () => renderHighlightedText(selectOne('#dvBody'), document.fullText, highlight);
    resetAnalysisPanelState();
    resetEvidenceSelection();
    renderEvidenceViews(document, ref, renderPassage);
    renderAnalysisPanel(selectOne('#dvAiPanel'), document);
    showDocumentViewer();
    focusPassage();
}

/**
 * Opens a document reference (a citation serves) in the viewer. An unknown document, or one
 * whose extracted content fails its validation, is reported in a toast; it never rejects.
 */
export async function openDocument(ref) {
    try {
        await open(ref);
    } catch (error) {
        console.error('Apertura documento non riuscita:', error);
        showToast(error?.message || DOCUMENT_UNAVAILABLE);
    }
}

/** The viewer's back button: back to the tab that is selected, Inspector or Guida. */
export function leaveDocumentViewer() {
    resetAnalysisPanelState();
    returnToInspectorTab();
}
