// Normaliser of stored knowledge sources, and the obsolete demonstration records that
// reading removes.

import { makeId } from '../helpers/ids.js';
import { SOURCE_TOKEN_PATTERN, sourceTokenFor } from '../helpers/sources.js';
import { finiteOr, isObject, isText, readingTime } from './record-fields.js';

export const DEFAULT_SOURCE_NAME = 'Fonte locale';
export const SOURCE_STATUSES = Object.freeze(['ready', 'indexing', 'error', 'empty']);

/** Records of an old demonstration, recognised by id and path together. */
export const DEMO_KNOWLEDGE_SOURCES = Object.freeze([
    Object.freeze({ id: 'k-1', path: '/Archivio/Contratti/Fornitori' }),
    Object.freeze({ id: 'k-2', path: '/Archivio/Policy' }),
]);

export function isDemoKnowledgeSource(source) {
    return DEMO_KNOWLEDGE_SOURCES.some((demo) => demo.id === source.id && demo.path === source.path);
}

/**
 * A stored knowledge source in its stored form, or null for a value that is not an object.
 * A missing `updatedAt` becomes the time of reading (`options.now`, else now).
 */
export function normalizeKnowledgeSource(value, options) {
    if (!isObject(value)) return null;
    const now = readingTime(options);
    const name = isText(value.name) && value.name.trim() !== '' ? value.name.trim() : DEFAULT_SOURCE_NAME;
    return {
        id: isText(value.id) && value.id !== '' ? value.id : makeId('k'),
        name,
        path: isText(value.path) ? value.path : '',
        scope: value.scope === 'flat' ? 'flat' : 'recursive',
        status: SOURCE_STATUSES.includes(value.status) ? value.status : 'ready',
        files: finiteOr(value.files, 0),
        active: value.active !== false,
        updatedAt: finiteOr(value.updatedAt, now),
        lastIndexedAt: finiteOr(value.lastIndexedAt, null),
        errorCode: isText(value.errorCode) ? value.errorCode : null,
        sourceToken: isText(value.sourceToken) && SOURCE_TOKEN_PATTERN.test(value.sourceToken)
            ? value.sourceToken
            : sourceTokenFor(name),
    };
}
