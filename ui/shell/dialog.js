// The shell's file and folder dialog.

import { invoke } from './core.js';

/**
 * Opens the folder dialog: one folder, chosen with scoped access (the choice becomes readable
 * by the page and the core, the whole tree when `recursive` is true, a grant kept across
 * restarts). Resolves with the chosen path, or null when the user cancels.
 */
export function open({ directory = true, recursive = false, title = '' } = {}) {
    return invoke('plugin:dialog|open', { directory: Boolean(directory), recursive: Boolean(recursive), title });
}
