// DocumentStore: the page's in-memory index of knowledge documents. Each source has its
// documents and its list of passages (`Chunk`), replaced as a whole at every successful
// re-index and never stored. Retrieval scores the passages; the document viewer reads the
// documents.

import { currentRuntimeMode } from '../chat/runtime-service.js';
import { DEMO_DOCUMENTS } from '../chat/mock-runtime.js';
import { flattenKnowledgeDocument, tableLabel, tableRowLine, validateKnowledgeDocument } from '../documents/knowledge-document.js';
import { chunkRanges, normalizeForSearch, tidyText } from './chunker.js';

export const MAX_ROW_CHUNKS_PER_DOCUMENT = 10000;

export const STORE_MESSAGES = Object.freeze({
    docxWithoutId: 'Documento DOCX senza ID persistente',
    wrongSource: 'Documento strutturato associato alla fonte sbagliata',
});

const DOCX_ID_PATTERN = /^doc-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

const FORMAT_LABELS = Object.freeze({
    md: 'Markdown',
    markdown: 'Markdown',
    docx: 'Word (DOCX)',
    pdf: 'PDF',
    xlsx: 'Foglio di calcolo',
    xlsm: 'Foglio di calcolo',
    xls: 'Foglio di calcolo',
    xlsb: 'Foglio di calcolo',
    ods: 'Foglio di calcolo',
    csv: 'Dati tabellari',
    tsv: 'Dati tabellari',
});

/** 32-bit FNV-1a over the UTF-16 code units, unsigned, in base 36. */
export function fnv1aBase36(text) {
    const value = String(text);
    let hash = 2166136261;
    for (let i = 0; i < value.length; i += 1) {
        hash ^= value.charCodeAt(i);
        hash = Math.imul(hash, 16777619);
    }
    return (hash >>> 0).toString(36);
}

/** The format label of a file name, by the lower-cased text after its last dot. */
export function formatLabel(fileName) {
    const name = String(fileName ?? '').toLowerCase();
    const dot = name.lastIndexOf('.');
    const extension = dot === -1 ? '' : name.slice(dot + 1);
    return Object.hasOwn(FORMAT_LABELS, extension) ? FORMAT_LABELS[extension] : 'TXT';
}

function isDocxName(name) {
    return String(name ?? '').toLowerCase().endsWith('.docx');
}

/** The `IndexedDocument` of a scanned file of a source; throws when it cannot be built. */
export function indexedDocumentFor(source, file) {
    const name = String(file?.name ?? '');
    const relativePath = file?.relativePath || name;
    const docx = isDocxName(name);
    if (docx && !(typeof file.documentId === 'string' && DOCX_ID_PATTERN.test(file.documentId))) {
        throw new Error(STORE_MESSAGES.docxWithoutId);
    }
    const knowledgeDocument = file?.knowledgeDocument;
    if (knowledgeDocument !== undefined && knowledgeDocument !== null) {
        validateKnowledgeDocument(knowledgeDocument);
        const origin = knowledgeDocument.source;
        if (origin.sourceId !== source.id || origin.relativePath !== relativePath || origin.fileName !== name) {
            throw new Error(STORE_MESSAGES.wrongSource);
        }
    }
    const document = {
        id: docx ? file.documentId : `doc-${source.id}-${fnv1aBase36(relativePath)}`,
        sourceId: source.id,
        title: name,
        path: file.path,
    };
    if (docx) {
        Object.assign(document, {
            originalPath: file.originalPath || file.path,
            cachedTextPath: file.cachedTextPath,
            originalSha256: file.originalSha256,
            cacheHit: Boolean(file.cacheHit),
            originalStatus: file.originalStatus || 'present',
        });
    }
    document.relativePath = relativePath;
    document.meta = { fonte: source.name, formato: formatLabel(name) };
    document.fullText = tidyText(knowledgeDocument ? flattenKnowledgeDocument(knowledgeDocument) : file.text);
    if (knowledgeDocument) document.knowledgeDocument = knowledgeDocument;
    return document;
}

/** The page of a row: the one page its cells' provenance names, else null. */
function rowPage(row) {
    let page = null;
    for (const cell of Array.isArray(row?.cells) ? row.cells : []) {
        const cellPage = cell?.provenance?.page;
        if (cellPage === undefined || cellPage === null) continue;
        if (page !== null && page !== cellPage) return null;
        page = cellPage;
    }
    return page;
}

/**
 * Gives the chunk the text `text`, or, when the passage is a range of its document's text, an
 * accessor that cuts it out of that text when read: the index then holds each passage's text
 * once, in its document, beside the normalised form it searches.
 */
function setChunkText(chunk, fullText, part) {
    if (part.text !== undefined) {
        chunk.text = part.text;
        return part.text;
    }
    const { start, end } = part;
    Object.defineProperty(chunk, 'text', { enumerable: true, configurable: true, get: () => fullText.slice(start, end) });
    return fullText.slice(start, end);
}

function textChunks(document, normalizedDocName) {
    const { chunks: parts } = chunkRanges(document.fullText);
    return parts.map((part, index) => {
        const chunk = { docId: document.id, chunkId: `${document.id}-chunk-${index + 1}`, docName: document.title, page: null };
        const text = setChunkText(chunk, document.fullText, part);
        chunk.sourceId = document.sourceId;
        chunk.normalizedText = normalizeForSearch(text);
        chunk.normalizedDocName = normalizedDocName;
        return chunk;
    });
}

function rowChunks(document, normalizedDocName) {
    const chunks = [];
    for (const table of document.knowledgeDocument?.tables ?? []) {
        const label = tableLabel(table);
        for (const row of Array.isArray(table?.rows) ? table.rows : []) {
            if (chunks.length >= MAX_ROW_CHUNKS_PER_DOCUMENT) return chunks;
            const text = tableRowLine(table, row, label);
            chunks.push({
                docId: document.id,
                chunkId: `${document.id}-${table.id}-row-${row.index}`,
                docName: document.title,
                page: rowPage(row),
                text,
                sourceId: document.sourceId,
                tableId: table.id,
                rowIndex: row.index,
                normalizedText: normalizeForSearch(text),
                normalizedDocName,
            });
        }
    }
    return chunks;
}

/**
 * The id a document takes in a new index: its own, or, when an earlier document of the same
 * index already holds it (two paths whose 32-bit hashes collide), the first free one of
 * "-2", "-3", … after it. The scan's order is sorted, so the choice is the same at every run.
 */
function distinctId(id, taken) {
    if (!taken.has(id)) return id;
    let n = 2;
    while (taken.has(`${id}-${n}`)) n += 1;
    return `${id}-${n}`;
}

export function createDocumentStore({ previewDocuments = () => DEMO_DOCUMENTS } = {}) {
    /** Every indexed document by id, in insertion order. */
    const documents = new Map();
    /** Per source: its documents and chunks, replaced whole, never changed in place. */
    const indexes = new Map();
    let lastTicket = 0;
    const installedTickets = new Map();
    const clearedTickets = new Map();

    function removeIndex(sourceId) {
        const previous = indexes.get(sourceId);
        if (!previous) return;
        for (const document of previous.documents) {
            if (documents.get(document.id) === document) documents.delete(document.id);
        }
        indexes.delete(sourceId);
    }

    return {
        /** The document with this id; in the preview, the demo documents answer unknown ids. */
        async get(docId) {
            if (documents.has(docId)) return documents.get(docId);
            if (currentRuntimeMode() === 'mock') {
                const demo = previewDocuments();
                if (Object.hasOwn(demo, docId)) return demo[docId];
            }
            return null;
        },

        /**
         * A ticket for one re-index of a source, taken when it starts. An index built under a
         * ticket is installed only when no later re-index of the source was installed and the
         * source was not cleared since.
         */
        beginIndex() {
            lastTicket += 1;
            return lastTicket;
        },

        /** Removes every document and chunk of the source; re-indexes under it are dropped. */
        clearSource(sourceId) {
            removeIndex(sourceId);
            lastTicket += 1;
            clearedTickets.set(sourceId, lastTicket);
        },

        /**
         * Builds the index of a source from its scanned files and installs it in one step.
         * Throws, leaving the installed index untouched, when a document cannot be built.
         * Answers `documentCount` and `chunkCount`, and `superseded` when the ticket lost.
         */
        indexSource(source, files, ticket) {
            const built = [];
            const chunks = [];
            const taken = new Set();
            for (const file of Array.isArray(files) ? files : []) {
                const document = indexedDocumentFor(source, file);
                if (!document.fullText) continue;
                document.id = distinctId(document.id, taken);
                taken.add(document.id);
                built.push(document);
                const normalizedDocName = normalizeForSearch(document.title);
                for (const chunk of textChunks(document, normalizedDocName)) chunks.push(chunk);
                for (const chunk of rowChunks(document, normalizedDocName)) chunks.push(chunk);
            }
            const result = { documentCount: built.length, chunkCount: chunks.length };
            if (ticket !== undefined) {
                const newer = Math.max(installedTickets.get(source.id) ?? 0, clearedTickets.get(source.id) ?? 0);
                if (ticket < newer) return { ...result, superseded: true };
                installedTickets.set(source.id, ticket);
            }
            removeIndex(source.id);
            for (const document of built) documents.set(document.id, document);
            indexes.set(source.id, { documents: built, chunks });
            return result;
        },

        /** The source's documents, in insertion order. */
        listBySource(sourceId) {
            return [...(indexes.get(sourceId)?.documents ?? [])];
        },

        /** The chunks of the given sources, joined in the order of the ids. */
        getChunks(sourceIds) {
            const joined = [];
            for (const id of Array.isArray(sourceIds) ? sourceIds : []) {
                for (const chunk of indexes.get(id)?.chunks ?? []) joined.push(chunk);
            }
            return joined;
        },

        /**
         * The installed index of a source as it stands: its documents and chunks, which a later
         * re-index replaces rather than changes; null when the source has none.
         */
        sourceIndex(sourceId) {
            return indexes.get(sourceId) ?? null;
        },
    };
}

export const DocumentStore = createDocumentStore();
