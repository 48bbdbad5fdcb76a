// The document viewer in the right-hand panel. Documents come from the knowledge base's
// document store, which this build does not carry yet: every document is unavailable.

import { showToast } from '../helpers/toast.js';
import { returnToInspectorTab } from '../right-panel.js';

/** Opens a document reference (a citation serves); never rejects. */
export async function openDocument(ref) {
    void ref;
    showToast('Documento non disponibile');
}

/** The viewer's back button: back to the tab that is selected, Inspector or Guida. */
export function leaveDocumentViewer() {
    returnToInspectorTab();
}
