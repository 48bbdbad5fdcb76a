// The page's dialogs: shown modally where the web view supports it, else merely unhidden;
// on opening, focus moves into the dialog on the next animation frame.

import { selectOne } from './helpers/dom.js';

const FOCUSABLE_CONTROLS = 'button, input, select, textarea';

/** True when the element offers the dialog element's modal display. */
export function supportsModalDialog(dialog) {
    return Boolean(dialog) && typeof dialog.showModal === 'function';
}

/** True when the dialog is shown: open where modal display exists, else not hidden. */
export function isDialogShown(dialog) {
    if (!dialog) return false;
    return supportsModalDialog(dialog) ? Boolean(dialog.open) : !dialog.hidden;
}

/** Opens the dialog and, on the next frame, focuses the target or the dialog's first control. */
export function showDialog(dialog, focusTarget) {
    if (!dialog) return;
    if (supportsModalDialog(dialog)) {
        if (!dialog.open) dialog.showModal();
    } else {
        dialog.removeAttribute('hidden');
    }
    requestAnimationFrame(() => {
        const target = focusTarget || dialog.querySelector(FOCUSABLE_CONTROLS);
        if (target && typeof target.focus === 'function') target.focus();
    });
}

/**
 * Closes the dialog when it is open. Where modal display is missing the dialog was shown by
 * removing `hidden`, so it is hidden again (also when the element offers closing).
 */
export function hideDialog(dialog) {
    if (!dialog) return;
    if (typeof dialog.close === 'function' && dialog.open) dialog.close();
    if (!supportsModalDialog(dialog)) dialog.setAttribute('hidden', '');
}

/** The settings dialog, focused on its "Chiudi" button. */
export function openSettingsDialog() {
    const dialog = selectOne('#settingsModal');
    if (!dialog) return;
    showDialog(dialog, selectOne('#closeSettings'));
}

export function closeSettingsDialog() {
    const dialog = selectOne('#settingsModal');
    if (!dialog) return;
    hideDialog(dialog);
}
