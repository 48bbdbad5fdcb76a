// The names of the page globals that the desktop shell injects at document start.

/** The shell's interface object, the command channel of the page's shell modules. */
export const SHELL_GLOBAL = '__TAMSEL__';

/** The shell's optional public script interface; this application keeps it switched off. */
export const SHELL_PUBLIC_GLOBAL = '__TAMSEL_PUBLIC__';
