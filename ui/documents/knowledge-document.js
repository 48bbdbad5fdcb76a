// The knowledge document model: the page's form of a document whose content came from the
// extractor program. This build carries the smallest form of it that the folder scan needs;
// without the extractor program every extraction fails in the core before reaching it.

export const KNOWLEDGE_DOCUMENT_SCHEMA = 'qv.knowledge.document';
export const KNOWLEDGE_DOCUMENT_ENGINE = 'tabular-v4';
export const DOCX_TEXT_ENGINE = 'docx-text-v1';

function requireText(value, label) {
    if (typeof value === 'string' && value.trim()) return value;
    throw new Error(`${label} non valido`);
}

function formatOf(fileName) {
    const lower = fileName.toLowerCase();
    const dot = lower.lastIndexOf('.');
    return dot === -1 ? lower : lower.slice(dot + 1);
}

function textOf(entry) {
    return typeof entry?.content === 'string' ? entry.content : '';
}

/** A `KnowledgeDocument` from an extraction answer and the source metadata. */
export function buildKnowledgeDocument(result, { sourceId, relativePath, fileName, sha256 } = {}) {
    if (!result || typeof result !== 'object' || result.status !== 'ok') {
        throw new Error('Estrazione del documento non riuscita');
    }
    const source = {
        sourceId: requireText(sourceId, 'ID Knowledge'),
        relativePath: requireText(relativePath, 'Percorso relativo'),
        fileName: requireText(fileName, 'Nome file'),
        format: formatOf(fileName),
        sha256: typeof (result.sha256 ?? sha256) === 'string' ? String(result.sha256 ?? sha256).toLowerCase() : null,
    };
    const blocks = (Array.isArray(result.texts) ? result.texts : [])
        .map((entry, index) => ({ id: `block-${index + 1}`, kind: 'paragraph', text: textOf(entry), origin: { type: 'document' } }))
        .filter((block) => block.text.trim());
    return {
        schema: KNOWLEDGE_DOCUMENT_SCHEMA,
        version: 1,
        source,
        engine: KNOWLEDGE_DOCUMENT_ENGINE,
        blocks,
        tables: Array.isArray(result.tables) ? result.tables : [],
        issues: [],
        verification: 'not_verified',
    };
}

/** The document with its blocks replaced by the Word text of the DOCX import. */
export function mergeDocxText(document, text) {
    return {
        ...document,
        engine: DOCX_TEXT_ENGINE,
        blocks: [{ id: 'block-1', kind: 'text', text: String(text ?? ''), origin: { type: 'document' } }],
    };
}

/** The text that is indexed and searched. */
export function flattenKnowledgeDocument(document) {
    return (document?.blocks ?? []).map((block) => block.text).join('\n\n');
}

/** A `ScannedFile` of the folder scan for the document. */
export function scannedFileFromDocument(document, path) {
    return {
        path,
        name: document.source.fileName,
        relativePath: document.source.relativePath,
        text: flattenKnowledgeDocument(document),
        knowledgeDocument: document,
    };
}
