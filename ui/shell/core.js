// The shell's command channel. The desktop shell injects `window.__TAMSEL__` at document
// start; every command of the core and every operation of the shell's facilities
// ("plugin:<facility>|<operation>") goes through its `invoke`, which resolves with the
// parsed JSON answer or rejects with the core's error text itself.

import { SHELL_GLOBAL, injectedInterface } from './globals.js';

/** The injected channel object; throws when the page does not run inside the shell. */
export function shellChannel() {
    const channel = injectedInterface(SHELL_GLOBAL);
    if (!channel) throw new Error('Canale dei comandi della shell non disponibile');
    return channel;
}

/**
 * Calls a command of the core, or an operation of a shell facility, with one argument
 * object (an empty one when none is given). The rejection is the channel's own value.
 */
export function invoke(command, args) {
    return shellChannel().invoke(command, args === undefined ? {} : args);
}
