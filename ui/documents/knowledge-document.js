// The knowledge document model: the page's form of a document whose content came from the
// extractor program. The folder scan and the indexer's recovery build documents; the document
// store validates and flattens them into the text that is indexed and searched. The tables of
// an answer are carried over as the extractor gives them until the full table model is built.

export const KNOWLEDGE_DOCUMENT_SCHEMA = 'qv.knowledge.document';
export const KNOWLEDGE_DOCUMENT_VERSION = 1;
export const KNOWLEDGE_DOCUMENT_ENGINE = 'tabular-v4';
export const DOCX_TEXT_ENGINE = 'docx-text-v1';

const SHA256_PATTERN = /^[0-9a-fA-F]{64}$/;

export const DOCUMENT_MESSAGES = Object.freeze({
    extractionFailed: 'Estrazione tabellare non riuscita: non indicizzare il documento',
    unsafePath: 'Percorso relativo non sicuro',
    nameMismatch: 'Nome documento non corrispondente all’estrazione',
    badDigest: 'SHA-256 documento non valido',
    sourceMismatch: 'Documento non corrispondente alla sorgente richiesta',
    noContent: 'Nessun contenuto indicizzabile',
    notDocx: 'Non e\u0300 un documento DOCX',
    emptyWordText: 'Testo Word principale vuoto',
    badSchema: 'Schema Knowledge non compatibile',
    contentMissing: 'Contenuto Knowledge assente',
});

function requireText(value, label) {
    if (typeof value === 'string' && value.trim()) return value;
    throw new Error(`${label} non valido`);
}

function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The lower-cased text after the last dot; a name without a dot is its own format. */
function formatOf(fileName) {
    const lower = fileName.toLowerCase();
    const dot = lower.lastIndexOf('.');
    return dot === -1 ? lower : lower.slice(dot + 1);
}

/** The `DocumentSource` of the metadata, tested against the answer when one is given. */
export function documentSourceFrom(metadata, answer) {
    const meta = isObject(metadata) ? metadata : {};
    const sourceId = requireText(meta.sourceId, 'ID Knowledge');
    const relativePath = requireText(meta.relativePath, 'Percorso relativo');
    const fileName = requireText(meta.fileName, 'Nome file');
    if (relativePath.replace(/\\/g, '/').split('/').some((part) => part === '' || part === '.' || part === '..')) {
        throw new Error(DOCUMENT_MESSAGES.unsafePath);
    }
    if (typeof answer?.filename === 'string' && answer.filename !== '' && answer.filename !== fileName) {
        throw new Error(DOCUMENT_MESSAGES.nameMismatch);
    }
    const answered = answer?.sha256;
    const digest = answered !== undefined && answered !== null ? answered : meta.sha256 ?? null;
    if (digest !== null && !(typeof digest === 'string' && SHA256_PATTERN.test(digest))) {
        throw new Error(DOCUMENT_MESSAGES.badDigest);
    }
    if (typeof answered === 'string' && answered !== '' && typeof meta.sha256 === 'string' && meta.sha256 !== ''
        && answered.toLowerCase() !== meta.sha256.toLowerCase()) {
        throw new Error(DOCUMENT_MESSAGES.sourceMismatch);
    }
    return { sourceId, relativePath, fileName, format: formatOf(fileName), sha256: digest === null ? null : digest.toLowerCase() };
}

/** A `KnowledgeDocument` from an extraction answer and the source metadata. */
export function buildKnowledgeDocument(result, metadata) {
    if (!isObject(result) || result.status !== 'ok') throw new Error(DOCUMENT_MESSAGES.extractionFailed);
    const source = documentSourceFrom(metadata, result);
    const blocks = (Array.isArray(result.texts) ? result.texts : [])
        .map((entry, index) => ({
            id: `block-${index + 1}`,
            kind: 'paragraph',
            text: typeof entry?.content === 'string' ? entry.content : '',
            origin: { type: 'document' },
        }))
        .filter((block) => block.text.trim());
    const tables = Array.isArray(result.tables) ? result.tables : [];
    if (blocks.length === 0 && tables.length === 0) throw new Error(DOCUMENT_MESSAGES.noContent);
    return {
        schema: KNOWLEDGE_DOCUMENT_SCHEMA,
        version: KNOWLEDGE_DOCUMENT_VERSION,
        source,
        engine: KNOWLEDGE_DOCUMENT_ENGINE,
        blocks,
        tables,
        issues: [],
        verification: 'not_verified',
    };
}

/** The value itself once it has the schema, a sound source and some content. */
export function validateKnowledgeDocument(value) {
    if (!isObject(value) || value.schema !== KNOWLEDGE_DOCUMENT_SCHEMA || value.version !== KNOWLEDGE_DOCUMENT_VERSION) {
        throw new Error(DOCUMENT_MESSAGES.badSchema);
    }
    documentSourceFrom(value.source);
    if (!Array.isArray(value.blocks) || !Array.isArray(value.tables)
        || (value.blocks.length === 0 && value.tables.length === 0)) {
        throw new Error(DOCUMENT_MESSAGES.contentMissing);
    }
    return value;
}

/** A copy of a DOCX document whose blocks are the Word text of the DOCX import. */
export function mergeDocxText(document, text) {
    validateKnowledgeDocument(document);
    if (document.source.format !== 'docx') throw new Error(DOCUMENT_MESSAGES.notDocx);
    if (typeof text !== 'string' || !text.trim()) throw new Error(DOCUMENT_MESSAGES.emptyWordText);
    return {
        ...document,
        engine: DOCX_TEXT_ENGINE,
        blocks: [{ id: 'block-1', kind: 'text', text, origin: { type: 'document' } }],
    };
}

/** "Tabella " and the table id, with its sheet and page when its origin has them. */
export function tableLabel(table) {
    const origin = isObject(table?.origin) ? table.origin : {};
    const parts = [];
    if (origin.sheet !== undefined && origin.sheet !== null) parts.push(`Foglio ${origin.sheet}`);
    if (origin.page !== undefined && origin.page !== null) parts.push(`Pagina ${origin.page}`);
    return [`Tabella ${table?.id}`, ...parts].join(' · ');
}

/** The cells of a data row, each as its column's header, ": " and its value. */
export function tableRowCells(table, row) {
    const headers = Array.isArray(table?.headers) ? table.headers : [];
    const cells = Array.isArray(row?.cells) ? row.cells : [];
    return cells.map((cell, column) => {
        const header = typeof headers[column] === 'string' && headers[column] !== '' ? headers[column] : `Colonna ${column + 1}`;
        return `${header}: ${cell?.value ?? ''}`;
    }).join(' | ');
}

/** One data row as a line of text: the table's label, the row's index and its cells. */
export function tableRowLine(table, row, label = tableLabel(table)) {
    return `${label} · Riga ${row?.index}: ${tableRowCells(table, row)}`;
}

function tableLines(table) {
    const label = tableLabel(table);
    const rows = Array.isArray(table?.rows) ? table.rows : [];
    if (rows.length === 0) return [`${label} · ${(Array.isArray(table?.headers) ? table.headers : []).join(' | ')}`];
    return rows.map((row) => tableRowLine(table, row, label));
}

/**
 * The text that is indexed and searched: the block texts, then one line per table row. A PDF
 * read by the extractor with text blocks keeps its text only (its tables are in that text).
 */
export function flattenKnowledgeDocument(document) {
    validateKnowledgeDocument(document);
    const texts = document.blocks.map((block) => String(block?.text ?? '').trim()).filter(Boolean);
    if (document.source.format === 'pdf' && document.engine === KNOWLEDGE_DOCUMENT_ENGINE && texts.length > 0) {
        return texts.join('\n\n');
    }
    return [...texts, ...document.tables.flatMap(tableLines)].join('\n\n');
}

/** A `ScannedFile` of the folder scan for the document. */
export function scannedFileFromDocument(document, path) {
    validateKnowledgeDocument(document);
    return {
        path: requireText(path, 'Percorso documento'),
        name: document.source.fileName,
        relativePath: document.source.relativePath,
        text: flattenKnowledgeDocument(document),
        knowledgeDocument: document,
    };
}
