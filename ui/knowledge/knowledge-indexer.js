// KnowledgeIndexer: builds the new index of one knowledge source. It scans the folder, brings
// back the registered DOCX whose file has gone from their cached text, tests that the scan and
// the registry agree, brings back cached extractions of files and folders that failed, and
// hands the whole list to the document store. Whenever a test fails it throws before the store
// is touched, so the source keeps its previous index.

import { NativeBridge } from '../native-bridge.js';
import { throwIfAborted } from '../chat/runtime-error.js';
import { errorText } from '../helpers/errors.js';
import { buildKnowledgeDocument, mergeDocxText, scannedFileFromDocument } from '../documents/knowledge-document.js';
import { DocumentStore } from './document-store.js';

export const INDEXER_MESSAGES = Object.freeze({
    docxImportIncomplete: 'Importazione DOCX registrata incompleta: indice precedente conservato',
    recoveredWrongSource: 'Fonte DOCX recuperata incoerente',
    recoveredOutside: 'DOCX recuperato fuori dalla fonte',
    recoveredBadPath: 'Percorso DOCX recuperato non valido',
    docxNotScanned: 'DOCX non letto dalla scansione: indice precedente conservato',
    docxCacheInvalid: 'Cache DOCX non valida: indice precedente conservato',
    docxDuplicateId: 'ID DOCX duplicato nel recupero',
});

export const STRUCTURED_CACHE_ERROR_NAME = 'Registro strutturato';

/** A path compared as text: slashes only, no trailing slash, "/" for nothing. */
export function pathKey(path) {
    return String(path ?? '').replace(/\\/g, '/').replace(/\/+$/, '') || '/';
}

function sourcePrefix(source) {
    const key = pathKey(source.path);
    return key === '/' ? '/' : `${key}/`;
}

/** The segments of a path below the source's folder, or null when it lies outside. */
function segmentsBelow(prefix, path) {
    const key = pathKey(path);
    return key.startsWith(prefix) ? key.slice(prefix.length).split('/') : null;
}

function isUnsafeSegment(segment) {
    return segment === '' || segment === '.' || segment === '..';
}

function isDocxName(name) {
    return String(name ?? '').toLowerCase().endsWith('.docx');
}

function nonEmptyTexts(values) {
    return new Set(values.filter((value) => typeof value === 'string' && value !== ''));
}

/** Appends the registered DOCX whose file has gone, after testing the registry against the scan. */
function restoreMissingDocx(source, prefix, files, readErrors, records, signal) {
    const scannedDocx = files.filter((file) => isDocxName(file.name));
    const scannedPaths = nonEmptyTexts(scannedDocx.map((file) => file.originalPath || file.path));
    const scannedIds = nonEmptyTexts(scannedDocx.map((file) => file.documentId));
    const scannedDigests = nonEmptyTexts(scannedDocx.map((file) => file.originalSha256));
    const registeredKeys = new Set(records.map((record) => pathKey(record?.originalPath)));

    if (readErrors.some((error) => error.format === 'DOCX' && (!error.path || registeredKeys.has(pathKey(error.path))))) {
        throw new Error(INDEXER_MESSAGES.docxImportIncomplete);
    }
    const restoredIds = new Set();
    for (const record of records) {
        throwIfAborted(signal);
        if (!record || record.sourceId !== source.id) throw new Error(INDEXER_MESSAGES.recoveredWrongSource);
        const segments = segmentsBelow(prefix, record.originalPath);
        if (segments === null) throw new Error(INDEXER_MESSAGES.recoveredOutside);
        if (segments.some(isUnsafeSegment)) throw new Error(INDEXER_MESSAGES.recoveredBadPath);
        if (source.scope === 'flat' && segments.length > 1) continue;
        if (scannedPaths.has(record.originalPath) || scannedIds.has(record.documentId)) continue;
        if (record.originalStatus !== 'missing') throw new Error(INDEXER_MESSAGES.docxNotScanned);
        if (record.cacheError || !(typeof record.text === 'string' && record.text.trim())) {
            throw new Error(INDEXER_MESSAGES.docxCacheInvalid);
        }
        if (scannedDigests.has(record.originalSha256)) continue;
        if (restoredIds.has(record.documentId)) throw new Error(INDEXER_MESSAGES.docxDuplicateId);
        restoredIds.add(record.documentId);
        files.push({
            path: record.originalPath,
            originalPath: record.originalPath,
            relativePath: segments.join('/'),
            name: segments[segments.length - 1],
            text: record.text,
            documentId: record.documentId,
            cachedTextPath: record.cachedTextPath,
            originalSha256: record.originalSha256,
            originalStatus: 'missing',
            cacheHit: true,
        });
    }
}

function failedItems(source, readErrors, tableWarnings) {
    const paths = [];
    for (const error of readErrors) if (error.structured === true && error.path) paths.push(error.path);
    for (const warning of tableWarnings) if (warning.path) paths.push(warning.path);
    const folder = String(source.path).replace(/[\\/]+$/, '');
    const directories = readErrors
        .filter((error) => error.format === 'DIRECTORY' && error.name)
        .map((error) => `${folder}/${error.name}`);
    return { paths: [...new Set(paths)], directories };
}

export function createKnowledgeIndexer({ bridge = NativeBridge, store = DocumentStore } = {}) {
    /**
     * Brings back the cached extractions of the files and folders that failed: a DOCX gets its
     * tables again, a structured file comes back whole. Never throws but for an abort: a
     * failure ends this step as one "CACHE" read error. Answers the entries brought back and
     * the path keys of the DOCX whose table warning is repaired.
     */
    async function restoreStructured(source, prefix, files, readErrors, tableWarnings, signal) {
        const repaired = new Set();
        let preserved = 0;
        const failed = failedItems(source, readErrors, tableWarnings);
        if (!bridge.isNative() || (failed.paths.length === 0 && failed.directories.length === 0)) {
            return { preserved, repaired };
        }
        try {
            const entries = await bridge.recoverRegisteredStructuredForKnowledge(
                source.id, source.path, failed.paths, failed.directories,
            );
            throwIfAborted(signal);
            for (const entry of entries) {
                throwIfAborted(signal);
                const segments = segmentsBelow(prefix, entry?.path);
                const result = entry?.result;
                if (segments === null || !result || typeof result !== 'object' || result.sha256 !== entry.originalSha256) continue;
                const fileName = segments[segments.length - 1];
                if (segments.some(isUnsafeSegment) || result.filename !== fileName) continue;
                if (source.scope === 'flat' && segments.length > 1) continue;
                const key = pathKey(entry.path);
                const document = buildKnowledgeDocument(result, {
                    sourceId: source.id,
                    relativePath: segments.join('/'),
                    fileName,
                    sha256: entry.originalSha256,
                });
                const file = files.find((candidate) => pathKey(candidate.path) === key);
                if (file) {
                    const sameOriginal = String(file.originalSha256 ?? '').toLowerCase() === String(entry.originalSha256).toLowerCase();
                    if (isDocxName(file.name) && !file.knowledgeDocument && sameOriginal && document.tables.length > 0) {
                        file.knowledgeDocument = mergeDocxText(document, file.text);
                        delete file.tableWarning;
                        repaired.add(key);
                        preserved += 1;
                    }
                } else if (!isDocxName(fileName)) {
                    files.push({ ...scannedFileFromDocument(document, key), cacheHit: true, recoveredFromCache: true });
                    preserved += 1;
                }
            }
        } catch (error) {
            throwIfAborted(signal);
            readErrors.push({ name: STRUCTURED_CACHE_ERROR_NAME, format: 'CACHE', message: errorText(error) });
        }
        return { preserved, repaired };
    }

    return {
        /**
         * Builds and installs the new index of a source; resolves to its summary or throws.
         * `ticket`, the store's ticket of this re-index, is taken here when not given.
         */
        async index(source, { signal, ticket = store.beginIndex(source.id) } = {}) {
            const scan = await bridge.readKnowledgeFiles(source.path, {
                recursive: source.scope !== 'flat',
                signal,
                sourceId: source.id,
            });
            throwIfAborted(signal);
            const records = await bridge.recoverRegisteredDocxForKnowledge(source.id, source.path);
            throwIfAborted(signal);

            const prefix = sourcePrefix(source);
            const files = [...scan.files];
            const readErrors = [...scan.errors];
            restoreMissingDocx(source, prefix, files, readErrors, records, signal);

            const scannedWarnings = Array.isArray(scan.tableWarnings) ? scan.tableWarnings : [];
            const { preserved, repaired } = await restoreStructured(source, prefix, files, readErrors, scannedWarnings, signal);
            const tableWarnings = scannedWarnings.filter((warning) => !repaired.has(pathKey(warning.path)));

            throwIfAborted(signal);
            const installed = store.indexSource(source, files, ticket);
            const result = {
                fileCount: installed.documentCount,
                chunkCount: installed.chunkCount,
                readErrors,
                tableWarnings,
                unsupportedFiles: scan.unsupportedFiles ?? 0,
                unsupportedContainers: scan.unsupportedContainers ?? 0,
                preservedPrevious: preserved,
            };
            if (installed.superseded) result.superseded = true;
            return result;
        },
    };
}

export const KnowledgeIndexer = createKnowledgeIndexer();
