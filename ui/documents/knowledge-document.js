// The knowledge document model: the page's form of a document whose content came from the
// extractor program: its source, text blocks, tables with a provenance for every cell, and the
// issues the program reported. The folder scan and the indexer's recovery build documents; the
// document store validates and flattens them into the text that is indexed and searched.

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
    tableTooLong: 'Tabella troppo lunga',
    badColumnCount: 'Numero colonne non valido',
    tableTooLarge: 'Tabella troppo grande per la memoria',
    badRow: 'Riga tabellare non valida',
    badTextEntry: 'Blocco di testo non valido',
});

export const MAX_TABLE_ROWS = 100000;
export const MAX_TABLE_COLUMNS = 16384;
export const MAX_TABLE_CELLS = 2000000;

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

/** The value when it is a whole number from 1 to 2^53 - 1 (not written as text), else null. */
function positiveInteger(value) {
    return typeof value === 'number' && Number.isSafeInteger(value) && value >= 1 ? value : null;
}

function isNonEmptyString(value) {
    return typeof value === 'string' && value !== '';
}

/** An `ExtractionOrigin` of an origin in the answer; anything but an object counts as empty. */
function normalizeOrigin(value) {
    const raw = isObject(value) ? value : {};
    const origin = { type: raw.type !== undefined && raw.type !== null && String(raw.type) !== '' ? String(raw.type) : 'document' };
    const page = positiveInteger(raw.page);
    if (page !== null) origin.page = page;
    if (isNonEmptyString(raw.sheet)) origin.sheet = raw.sheet;
    const rowStart = positiveInteger(raw.row_start);
    if (rowStart !== null) origin.rowStart = rowStart;
    const columnStart = positiveInteger(raw.column_start);
    if (columnStart !== null) origin.columnStart = columnStart;
    if (isNonEmptyString(raw.part)) origin.part = raw.part;
    if (typeof raw.delimiter === 'string') origin.delimiter = raw.delimiter;
    return origin;
}

/**
 * True when a box (x0, y0, x1, y1) and a page size (width, height) are four and two finite
 * numbers that agree: none negative, the box not empty, the page not empty, and the box's far
 * edges at most one unit beyond the page.
 */
export function regionNumbersAgree(bbox, size) {
    const finite = (list, length) => Array.isArray(list) && list.length === length
        && list.every((n) => typeof n === 'number' && Number.isFinite(n));
    if (!finite(bbox, 4) || !finite(size, 2)) return false;
    const [x0, y0, x1, y1] = bbox;
    const [width, height] = size;
    return bbox.every((n) => n >= 0) && x1 > x0 && y1 > y0 && width > 0 && height > 0
        && x1 <= width + 1 && y1 <= height + 1;
}

/** A `TableRegion` of a geometry in the answer, or null when its numbers do not agree. */
function tableRegionFrom(geometry) {
    const bbox = geometry?.bbox;
    const size = geometry?.page_size;
    if (!regionNumbersAgree(bbox, size)) return null;
    return { bbox: [...bbox], pageSize: [...size] };
}

/** Spreadsheet column letters of a 1-based column: 1 is A, 27 is AA. */
export function columnLetters(n) {
    let letters = '';
    for (let rest = n; rest > 0; rest = Math.floor((rest - 1) / 26)) {
        letters = String.fromCharCode(65 + ((rest - 1) % 26)) + letters;
    }
    return letters;
}

function issueText(value, fallback) {
    return value !== undefined && value !== null && String(value) !== '' ? String(value) : fallback;
}

function normalizeIssues(value) {
    if (!Array.isArray(value)) return [];
    return value.map((entry) => ({
        code: issueText(entry?.code, 'extraction_notice'),
        severity: ['info', 'warning', 'error'].includes(entry?.level) ? entry.level : 'warning',
        message: issueText(entry?.message, ''),
    }));
}

function cellText(value) {
    if (value === undefined || value === null) return '';
    return typeof value === 'string' ? value : String(value);
}

/** The `ExtractedTable` of the answer's k-th table (0-based), or null for one without rows. */
function buildExtractedTable(entry, k) {
    const rawRows = entry?.rows;
    if (!Array.isArray(rawRows) || rawRows.length === 0) return null;
    if (rawRows.length > MAX_TABLE_ROWS) throw new Error(DOCUMENT_MESSAGES.tableTooLong);
    const columns = rawRows.reduce((widest, row) => Math.max(widest, Array.isArray(row) ? row.length : 0), 0);
    if (columns === 0 || columns > MAX_TABLE_COLUMNS) throw new Error(DOCUMENT_MESSAGES.badColumnCount);
    if (columns * rawRows.length > MAX_TABLE_CELLS) throw new Error(DOCUMENT_MESSAGES.tableTooLarge);
    const texts = rawRows.map((row) => {
        if (!Array.isArray(row)) throw new Error(DOCUMENT_MESSAGES.badRow);
        return Array.from({ length: columns }, (_, column) => cellText(row[column]));
    });
    const header = entry.header !== false;
    const headers = header ? texts[0] : Array.from({ length: columns }, (_, column) => `Colonna ${column + 1}`);
    const dataRows = header ? texts.slice(1) : texts;
    const origin = normalizeOrigin(entry.origin);
    const pages = [...new Set((Array.isArray(entry.pages) ? entry.pages : []).map(positiveInteger).filter((page) => page !== null))];
    let cellPage = null;
    if (pages.length === 1) cellPage = pages[0];
    else if (pages.length === 0) cellPage = origin.page ?? null;
    const method = issueText(entry.method, 'unknown');
    const addressed = method === 'xlsx_ooxml' && origin.sheet !== undefined && origin.rowStart !== undefined
        && origin.columnStart !== undefined;
    const rows = dataRows.map((cells, y) => ({
        index: y + 1,
        cells: cells.map((value, c) => ({
            value,
            originalValue: value,
            provenance: {
                row: y + (header ? 2 : 1),
                column: c + 1,
                page: cellPage,
                sheet: origin.sheet ?? null,
                address: addressed ? `${columnLetters(origin.columnStart + c)}${origin.rowStart + y + (header ? 1 : 0)}` : null,
                cellRegion: null,
            },
        })),
    }));
    return {
        id: `table-${k + 1}`,
        extractorId: entry.id === undefined || entry.id === null ? '' : String(entry.id),
        method,
        origin,
        pages,
        segments: (Array.isArray(entry.segments) ? entry.segments : []).map((segment) => ({
            origin: normalizeOrigin(segment?.origin),
            tableRegion: tableRegionFrom(segment?.geometry),
        })),
        tableRegion: tableRegionFrom(entry.geometry),
        headers,
        rows,
        spans: Array.isArray(entry.spans) ? entry.spans : [],
        issues: normalizeIssues(entry.issues),
        verified: false,
    };
}

/** A `KnowledgeDocument` from an extraction answer and the source metadata. */
export function buildKnowledgeDocument(result, metadata) {
    if (!isObject(result) || result.status !== 'ok') throw new Error(DOCUMENT_MESSAGES.extractionFailed);
    const source = documentSourceFrom(metadata, result);
    const blocks = [];
    (Array.isArray(result.texts) ? result.texts : []).forEach((entry, index) => {
        if (!isObject(entry)) throw new Error(DOCUMENT_MESSAGES.badTextEntry);
        const text = typeof entry.content === 'string' ? entry.content : issueText(entry.content, '');
        if (text.trim()) blocks.push({ id: `block-${index + 1}`, kind: 'paragraph', text, origin: normalizeOrigin(entry.origin) });
    });
    const tables = [];
    (Array.isArray(result.tables) ? result.tables : []).forEach((entry, k) => {
        const table = buildExtractedTable(entry, k);
        if (table) tables.push(table);
    });
    if (blocks.length === 0 && tables.length === 0) throw new Error(DOCUMENT_MESSAGES.noContent);
    return {
        schema: KNOWLEDGE_DOCUMENT_SCHEMA,
        version: KNOWLEDGE_DOCUMENT_VERSION,
        source,
        engine: KNOWLEDGE_DOCUMENT_ENGINE,
        blocks,
        tables,
        issues: normalizeIssues(result.issues),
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
