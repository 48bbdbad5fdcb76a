// The knowledge folder scan: walks a source's folder through the shell and reads every
// supported file. Text files are read directly; DOCX files through the core's import (their
// tables through structured extraction); PDF and spreadsheet files through structured
// extraction. Only a root that cannot be listed, or an abort, ends the scan with an error.
// Each folder is walked in name order.

import { buildKnowledgeDocument, mergeDocxText, scannedFileFromDocument } from '../documents/knowledge-document.js';
import { errorText } from '../helpers/errors.js';
import { throwIfAborted } from '../chat/runtime-error.js';

export const TEXT_EXTENSIONS = Object.freeze(['txt', 'md', 'markdown']);
export const STRUCTURED_EXTENSIONS = Object.freeze(['pdf', 'csv', 'tsv', 'xlsx', 'xlsm', 'xls', 'xlsb', 'ods']);
export const SKIPPED_FOLDER_NAMES = Object.freeze(['.git', 'node_modules']);
export const PACKAGE_FOLDER_SUFFIXES = Object.freeze([
    '.app', '.pages', '.numbers', '.key', '.rtfd', '.photoslibrary', '.bundle', '.framework', '.xcodeproj', '.xcworkspace',
]);
export const DOCX_CHANGED_WARNING = 'DOCX modificato durante la lettura: tabelle non associate';

/** The lower-cased text after the last dot; a name without a dot is its own extension. */
export function extensionOf(name) {
    const lower = String(name).toLowerCase();
    const dot = lower.lastIndexOf('.');
    return dot === -1 ? lower : lower.slice(dot + 1);
}

function withoutLeadingSeparators(text) {
    return text.replace(/^[\\/]+/, '');
}

function relativePathOf(root, path, name) {
    if (typeof path === 'string' && path.startsWith(root)) {
        return withoutLeadingSeparators(path.slice(root.length)) || name;
    }
    return name;
}

function isSkippedContainer(name) {
    const lower = String(name).toLowerCase();
    return SKIPPED_FOLDER_NAMES.includes(lower) || PACKAGE_FOLDER_SUFFIXES.some((suffix) => lower.endsWith(suffix));
}

function kindOf(name, sourceId) {
    const extension = extensionOf(name);
    if (TEXT_EXTENSIONS.includes(extension)) return 'text';
    if (!sourceId) return null;
    if (extension === 'docx') return 'docx';
    if (STRUCTURED_EXTENSIONS.includes(extension)) return 'structured';
    return null;
}

async function bindOnce(shell, sourceId, root, binding) {
    if (binding.bound) return;
    await shell.invoke('bind_knowledge_source_folder', { sourceId, folderPath: root });
    binding.bound = true;
}

function documentFrom(answer, sourceId, relativePath, name) {
    return buildKnowledgeDocument(answer?.result, {
        sourceId,
        relativePath,
        fileName: name,
        sha256: answer?.originalSha256,
    });
}

async function readFile(kind, context, entryName, path) {
    const { root, shell, sourceId, binding, signal, files } = context;
    if (kind !== 'text') await bindOnce(shell, sourceId, root, binding);
    const relativePath = relativePathOf(root, path, entryName);

    if (kind === 'structured') {
        const answer = await shell.invoke('extract_structured_for_knowledge', { path, sourceId });
        throwIfAborted(signal);
        const document = documentFrom(answer, sourceId, relativePath, entryName);
        files.push({ ...scannedFileFromDocument(document, path), cacheHit: Boolean(answer?.cacheHit) });
        return;
    }

    if (kind === 'text') {
        const text = await shell.readTextFile(path);
        files.push({ path, relativePath, name: entryName, text });
        return;
    }

    const imported = await shell.invoke('import_docx_for_knowledge', { path, sourceId });
    throwIfAborted(signal);
    const text = imported?.text;
    const file = { path, relativePath, name: entryName, text };
    try {
        const answer = await shell.invoke('extract_structured_for_knowledge', { path, sourceId });
        throwIfAborted(signal);
        const importedSha = String(imported?.originalSha256 ?? '').toLowerCase();
        const extractedSha = String(answer?.originalSha256 ?? '').toLowerCase();
        if (importedSha !== extractedSha) throw new Error(DOCX_CHANGED_WARNING);
        const document = documentFrom(answer, sourceId, relativePath, entryName);
        if (document.tables.length > 0) file.knowledgeDocument = mergeDocxText(document, text);
    } catch (error) {
        throwIfAborted(signal);
        file.tableWarning = errorText(error);
    }
    Object.assign(file, {
        documentId: imported?.documentId,
        originalPath: imported?.originalPath,
        cachedTextPath: imported?.cachedTextPath,
        originalSha256: imported?.originalSha256,
        cacheHit: imported?.cacheHit,
    });
    files.push(file);
}

function scanError(kind, name, path, error) {
    const record = { name, path };
    if (kind === 'docx') record.format = 'DOCX';
    if (kind === 'structured') {
        record.format = extensionOf(name).toUpperCase();
        record.structured = true;
    }
    record.message = errorText(error);
    return record;
}

/**
 * The entries ordered by name (UTF-16 code units), whatever order the file system lists them
 * in, so the same folder always gives the same files, errors and document ids.
 */
function sortedByName(entries) {
    return [...(Array.isArray(entries) ? entries : [])]
        .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

async function walk(context, folder) {
    const { root, recursive, errors, signal, shell, sourceId, counters } = context;
    throwIfAborted(signal);
    let entries;
    try {
        entries = await shell.readDir(folder);
    } catch (error) {
        throwIfAborted(signal);
        if (folder === root) throw error;
        const name = withoutLeadingSeparators(folder.startsWith(root) ? folder.slice(root.length) : folder) || folder;
        errors.push({ name, format: 'DIRECTORY', message: errorText(error) });
        return;
    }
    for (const entry of sortedByName(entries)) {
        throwIfAborted(signal);
        const path = await shell.join(folder, entry.name);
        if (entry.isSymlink) continue;
        if (entry.isDirectory) {
            if (isSkippedContainer(entry.name)) counters.unsupportedContainers += 1;
            else if (recursive) await walk(context, path);
            continue;
        }
        if (!entry.isFile) continue;
        const kind = kindOf(entry.name, sourceId);
        if (!kind) {
            counters.unsupportedFiles += 1;
            continue;
        }
        try {
            await readFile(kind, context, entry.name, path);
        } catch (error) {
            throwIfAborted(signal);
            errors.push(scanError(kind, entry.name, path, error));
        }
    }
}

/**
 * Walks `folder` (the root at the start) depth first, in name order, appending
 * to `files` and `errors` and counting in `counters` ({unsupportedFiles, unsupportedContainers}).
 * `shell` gives `invoke`, `join`, `readDir` and `readTextFile`; `binding` is `{bound}`.
 */
export async function scanKnowledgeFolder(root, folder, recursive, files, errors, signal, shell, sourceId, binding, counters) {
    await walk({ root, recursive, files, errors, signal, shell, sourceId, binding, counters }, folder);
}
