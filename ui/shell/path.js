// Path operations of the shell's path facility.

import { invoke } from './core.js';

/** Joins the parts with the platform's separator, as the shell does. */
export function join(...paths) {
    return invoke('plugin:path|join', { paths });
}
