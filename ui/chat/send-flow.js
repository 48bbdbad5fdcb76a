// The send flow: from a question (or an analysis plan of the document viewer) to a stored
// answer. The chat runtime that streams answers is not part of this build yet: a question is
// refused with the same message the core gives for the commands this build does not carry.

import { selectOne } from '../helpers/dom.js';
import { showToast } from '../helpers/toast.js';
import { isRequestActive } from './request-state.js';

export const UNAVAILABLE_IN_THIS_BUILD = 'Funzione non disponibile in questa build';

/** Sends the given text, or the composer's text, or runs an analysis plan. */
export async function sendMessage(text, plan) {
    if (isRequestActive()) return;
    const question = plan ? '' : String(text ?? '').trim() || String(selectOne('#composer')?.value ?? '').trim();
    if (!plan && !question) return;
    showToast(UNAVAILABLE_IN_THIS_BUILD);
}
