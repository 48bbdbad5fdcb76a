// OS facts that the shell injects with its channel; read synchronously, no call to the core.

import { shellChannel } from './core.js';

function facts() {
    const value = shellChannel().os;
    if (!value || typeof value !== 'object') throw new Error('Informazioni di sistema della shell non disponibili');
    return value;
}

function fact(name) {
    const value = facts()[name];
    return typeof value === 'string' ? value : '';
}

/** Throws unless the shell injected its OS facts. */
export function assertAvailable() {
    facts();
}

export const platform = () => fact('platform');
export const arch = () => fact('arch');
export const family = () => fact('family');
export const type = () => fact('type');
export const version = () => fact('version');
export const locale = () => fact('locale') || null;
export const eol = () => fact('eol') || '\n';
export const exeExtension = () => fact('exeExtension');
