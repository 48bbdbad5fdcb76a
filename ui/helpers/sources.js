// Naming of knowledge sources: the composer's `@` token and the label of a status.

const STATUS_LABELS = Object.freeze({
    ready: 'Pronto',
    indexing: 'In corso',
    error: 'Errore',
    empty: 'Vuoto',
});

/** A token that names a source in the composer: "@" and ASCII letters, digits or underscores. */
export const SOURCE_TOKEN_PATTERN = /^@[A-Za-z0-9_]+$/;

/**
 * The `@` token of a source name: accents removed, every run of other characters than
 * ASCII letters, digits and "_" turned into one "_", underscores at the ends dropped.
 */
export function sourceTokenFor(name) {
    const body = String(name ?? '')
        .normalize('NFD')
        .replace(/[\u0300-\u036f]/g, '')
        .replace(/[^A-Za-z0-9_]+/g, '_')
        .replace(/^_+|_+$/g, '');
    return `@${body || 'Fonte'}`;
}

/** The Italian label of a source status; any other value comes back unchanged. */
export function sourceStatusLabel(status) {
    return Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status] : status;
}
