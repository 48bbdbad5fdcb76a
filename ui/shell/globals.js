// The names of the page globals that the desktop shell injects at document start, and the
// test that tells the injected interface from anything else answering to its name.

/** The shell's interface object, the command channel of the page's shell modules. */
export const SHELL_GLOBAL = '__TAMSEL__';

/** The shell's optional public script interface; this application keeps it switched off. */
export const SHELL_PUBLIC_GLOBAL = '__TAMSEL_PUBLIC__';

/**
 * The interface the shell injected under this name, or null. The shell defines it as the
 * window's own property, an object with a callable `invoke`; an element whose id or name
 * matches is only reachable through the window's named properties, never as its own.
 */
export function injectedInterface(name) {
    if (typeof window === 'undefined' || window === null || !Object.hasOwn(window, name)) return null;
    const value = window[name];
    return value !== null && typeof value === 'object' && typeof value.invoke === 'function' ? value : null;
}
