// Evidence views of the document viewer: a document's tables as cell buttons with the
// provenance of the chosen cell, where that cell stands in the indexed text and, for a PDF, the
// page of the original that holds its table. Two forms: the tables the extractor delivered and
// the pipe tables of an indexed Markdown text; a document without tables gets the text-only
// view. Also what the parts of the viewer share: the viewer state (the analysis panel shown and
// the chosen cell), the preview key of page images, the page-image test and the tab switching.
// Everything read from a document enters the page as text.

import { selectOne, makeElement } from '../helpers/dom.js';
import { errorText } from '../helpers/errors.js';
import { renderTextBlocks } from './text-blocks.js';
import { NativeBridge } from '../native-bridge.js';
import { regionNumbersAgree, tableLabel, validateKnowledgeDocument } from './knowledge-document.js';

export const ROWS_PER_PAGE = 40;
export const PAGE_IMAGE_PREFIX = 'data:image/png;base64,';
export const PAGE_IMAGE_MAX_CHARS = 8 * 1024 * 1024;
export const PAGE_IMAGE_MAX_SIDE = 4000;

export const EVIDENCE_TEXTS = Object.freeze({
    missingCell: 'Cella strutturata assente',
    invalidImage: 'Anteprima PDF non valida',
    localError: 'errore locale',
    noRows: 'Tabella senza righe dati',
    emptyCell: 'Cella vuota',
    tableChoice: 'Tabella nel documento',
    extractedJump: 'Mostra nel testo indicizzato',
    markdownJump: 'Mostra cella nel testo fonte',
    previous: '← Precedenti',
    next: 'Successive →',
    noPage: 'Nessun numero di pagina verificabile per questa tabella.',
    multiPage: 'Tabella su più pagine: mostrata la prima pagina disponibile. La cella selezionata non è localizzata.',
    regionNote: 'Riquadro verde = area della tabella. Non rappresenta la posizione esatta della cella.',
    noGeometry: 'Nessuna geometria della tabella disponibile: nessuna evidenziazione disegnata.',
    regionLabel: 'Regione della tabella, non della singola cella',
    firstPageLoading: 'Caricamento prima pagina del PDF originale…',
    extractedStructureNote: 'I valori provengono dall’estrattore locale. La regione PDF è riferita alla tabella, NON alla cella. Il testo evidenziato è l’indice ricostruito, non il PDF originale. Una verifica AI eventuale è un rapporto consultivo separato.',
    markdownNote: 'Valori letti dal documento Markdown indicizzato. Seleziona una cella per risalire alla sua riga esatta nel testo.',
    markdownStructureNote: 'Riferimenti al testo Markdown indicizzato. Non sono coordinate di pagina, né una validazione del documento originale.',
});

// ---------------------------------------------------------------------------------------------
// Viewer state, one for the page: the analysis panel shown and the chosen cell.

const viewerState = { analysisPanel: null, selection: null };

function selectionHasText(selection) {
    return typeof selection?.text === 'string' && selection.text !== '';
}

/** The chosen cell's `CellSelection`, or null. */
export function currentCellSelection() {
    return viewerState.selection;
}

/** The state of the analysis panel that is shown, or null. */
export function currentAnalysisPanel() {
    return viewerState.analysisPanel;
}

/** Makes the given panel state the shown one; an earlier one stops being current. */
export function setCurrentAnalysisPanel(panel) {
    viewerState.analysisPanel = panel ?? null;
}

/**
 * Keeps the chosen cell's selection and, while an analysis panel is shown and not busy,
 * enables its selection button exactly when the selection has text.
 */
export function setCellSelection(selection) {
    viewerState.selection = selection ?? null;
    const panel = viewerState.analysisPanel;
    if (panel && !panel.busy && panel.selectionButton) {
        panel.selectionButton.disabled = !selectionHasText(viewerState.selection);
    }
}

export function resetAnalysisPanelState() {
    viewerState.analysisPanel = null;
}

export function resetEvidenceSelection() {
    viewerState.selection = null;
}

// ---------------------------------------------------------------------------------------------
// Small shared pieces.

function isPositiveInteger(value) {
    return Number.isSafeInteger(value) && value >= 1;
}

function hasOwnText(value) {
    return typeof value === 'string' && value !== '';
}

/** An empty fragment of the page's document, to build content apart and put it in at once. */
function newFragment() {
    return document.createDocumentFragment();
}

/** A fact of the "Struttura" list: its label and value. */
export function structureFact(label, value) {
    const fact = makeElement('div', { className: 'dv-structure-fact' });
    fact.append(makeElement('dt', { text: label }), makeElement('dd', { text: value }));
    return fact;
}

function structureList(facts, note) {
    const list = makeElement('dl', { className: 'dv-structure-facts' });
    for (const [label, value] of facts) list.append(structureFact(label, value));
    return [list, makeElement('p', { className: 'dv-evidence-note', text: note })];
}

/**
 * The element's content becomes the text with the range marked; a range that is missing,
 * outside the text or empty leaves the plain text.
 */
export function renderMarkedRange(element, text, range) {
    if (!element) return;
    const value = String(text ?? '');
    const start = range?.start;
    const end = range?.end;
    const sound = Number.isInteger(start) && Number.isInteger(end) && start >= 0 && end <= value.length && end > start;
    renderTextBlocks(element, value, sound ? { start, end } : null);
}

/** On the next frame, the first mark of the text scrolled to the vertical centre at once. */
function scrollFirstMarkIntoView() {
    requestAnimationFrame(() => {
        const mark = selectOne('#dvBody')?.querySelector('mark');
        mark?.scrollIntoView?.({ block: 'center', behavior: 'instant' });
    });
}

// ---------------------------------------------------------------------------------------------
// Tabs.

const TABS = Object.freeze([
    { name: 'evidence', tab: '#dvTab-evidence', panel: '#dvEvidencePanel' },
    { name: 'original', tab: '#dvTab-original', panel: '#dvOriginalPanel' },
    { name: 'structure', tab: '#dvTab-structure', panel: '#dvStructurePanel' },
    { name: 'ai', tab: '#dvTab-ai', panel: '#dvAiPanel' },
]);

const ALL_TABS = Object.freeze(TABS.map((entry) => entry.name));
const TEXT_ONLY_TABS = Object.freeze(['original', 'ai']);

/** The tab bar of the current opening: its visible tabs and what choosing "Testo fonte" does. */
let tabBar = { tabs: ALL_TABS, onOriginal: null };
const wiredTabLists = new WeakSet();

function tabEntry(name) {
    return TABS.find((entry) => entry.name === name);
}

/** Shows the named tab's panel alone and moves the selection; runs "Testo fonte"'s rendering. */
export function selectViewerTab(name, { focus = false } = {}) {
    if (!tabBar.tabs.includes(name)) return;
    for (const entry of TABS) {
        const chosen = entry.name === name;
        const tab = selectOne(entry.tab);
        if (tab) {
            tab.setAttribute('aria-selected', chosen ? 'true' : 'false');
            tab.tabIndex = chosen ? 0 : -1;
        }
        const panel = selectOne(entry.panel);
        if (panel) panel.hidden = !chosen;
    }
    if (name === 'original') tabBar.onOriginal?.();
    if (focus) selectOne(tabEntry(name).tab)?.focus();
}

function tabNameOf(element) {
    return TABS.find((entry) => selectOne(entry.tab) === element)?.name ?? null;
}

function onTabKey(event) {
    const name = tabNameOf(event.target);
    if (!name || !tabBar.tabs.includes(name)) return;
    const tabs = tabBar.tabs;
    const at = tabs.indexOf(name);
    // With two tabs (the text-only view) every one of these keys goes to the other tab.
    const other = (at + 1) % tabs.length;
    const moves = tabs.length === 2 ? { ArrowRight: other, ArrowLeft: other, Home: other, End: other } : {
        ArrowRight: (at + 1) % tabs.length,
        ArrowLeft: (at - 1 + tabs.length) % tabs.length,
        Home: 0,
        End: tabs.length - 1,
    };
    if (!Object.hasOwn(moves, event.key)) return;
    event.preventDefault();
    selectViewerTab(tabs[moves[event.key]], { focus: true });
}

function onTabClick(event) {
    const name = tabNameOf(event.target?.closest?.('[role="tab"]') ?? event.target);
    if (name) selectViewerTab(name);
}

/** Shows the tab bar with the given tabs; its listeners are attached once per element. */
function showTabBar(tabs, onOriginal) {
    tabBar = { tabs, onOriginal };
    const list = selectOne('#dvEvidenceTabs');
    if (!list) return;
    list.hidden = false;
    for (const entry of TABS) {
        const tab = selectOne(entry.tab);
        if (tab) tab.hidden = !tabs.includes(entry.name);
    }
    if (!wiredTabLists.has(list)) {
        wiredTabLists.add(list);
        list.addEventListener('click', onTabClick);
        list.addEventListener('keydown', onTabKey);
    }
}

// ---------------------------------------------------------------------------------------------
// Page images.

/** True when a page answer may be shown for the requested page. */
export function isValidPageImage(answer, page) {
    if (!answer || typeof answer !== 'object') return false;
    const side = (value) => Number.isInteger(value) && value >= 1 && value <= PAGE_IMAGE_MAX_SIDE;
    return answer.page === page
        && Number.isInteger(answer.pageCount) && answer.pageCount >= page
        && side(answer.width) && side(answer.height)
        && typeof answer.image === 'string' && answer.image.startsWith(PAGE_IMAGE_PREFIX)
        && answer.image.length <= PAGE_IMAGE_MAX_CHARS;
}

function previewArea() {
    return selectOne('#dvPdfSourcePanel');
}

/** A new preview key for an opening of the document. */
function makePreviewKey(docId) {
    return `${docId}:${Date.now()}:${Math.random()}`;
}

/** Hides and empties the preview area and clears its key. */
function clearPreviewArea() {
    const area = previewArea();
    if (!area) return;
    area.hidden = true;
    delete area.dataset.previewKey;
    area.replaceChildren();
}

/** A failure's message (the core rejects with its text itself), or "errore locale". */
function failureMessage(error) {
    if (typeof error === 'string') return error !== '' ? error : EVIDENCE_TEXTS.localError;
    return hasOwnText(error?.message) ? errorText(error) : EVIDENCE_TEXTS.localError;
}

/**
 * Requests a page image for the opening that holds `key`. `show` and `fail` run only while
 * the area still holds the key and no later request of the same opening was made.
 */
function requestPageImage(document, page, key, { show, fail }) {
    const area = previewArea();
    const request = (Number(area?.dataset.previewRequest) || 0) + 1;
    if (area) area.dataset.previewRequest = String(request);
    const current = () => {
        const now = previewArea();
        return Boolean(now) && now.dataset.previewKey === key && now.dataset.previewRequest === String(request);
    };
    Promise.resolve()
        .then(() => NativeBridge.renderKnowledgePdfPage(document, page))
        .then((answer) => {
            if (!current()) return;
            if (!isValidPageImage(answer, page)) fail(EVIDENCE_TEXTS.invalidImage);
            else show(answer);
        }, (error) => {
            if (current()) fail(failureMessage(error));
        });
}

function pageImage(answer, alt) {
    const image = makeElement('img', { className: 'dv-pdf-source-image' });
    image.alt = alt;
    image.src = answer.image;
    image.width = answer.width;
    image.height = answer.height;
    return image;
}

// ---------------------------------------------------------------------------------------------
// Extracted tables.

/** The document's extracted tables with their columns and the document's format. */
export function extractedTablesOf(document) {
    const knowledge = document?.knowledgeDocument;
    if (knowledge === undefined || knowledge === null) return [];
    validateKnowledgeDocument(knowledge);
    return knowledge.tables.map((table) => ({ ...table, columns: table.headers, format: knowledge.source.format }));
}

function columnNameOf(table, column) {
    const header = table.headers?.[column];
    return hasOwnText(header) ? header : `Colonna ${column + 1}`;
}

/**
 * Where a cell of an extracted table stands in the indexed text: its row's line (the last
 * line that starts with the row's prefix, as the flattened text writes it) and, inside that
 * line, its value after the column name.
 */
export function locateCellProvenance(table, rowPosition, columnPosition, text) {
    const row = table?.rows?.[rowPosition];
    const cell = row?.cells?.[columnPosition];
    if (!cell) throw new Error(EVIDENCE_TEXTS.missingCell);
    const columnName = columnNameOf(table, columnPosition);
    const value = String(cell.value ?? '');
    const indexed = String(text ?? '');
    const prefix = `${tableLabel(table)} · Riga ${row.index}: `;
    let sourceRange = null;
    let cellRange = null;
    const lineStart = indexed.lastIndexOf(prefix);
    if (lineStart !== -1) {
        const feed = indexed.indexOf('\n', lineStart);
        const lineEnd = feed === -1 ? indexed.length : feed;
        sourceRange = { start: lineStart, end: lineEnd };
        const needle = `${columnName}: ${value}`;
        const at = indexed.indexOf(needle, lineStart + prefix.length);
        if (at !== -1 && at + needle.length <= lineEnd) {
            cellRange = { start: at + columnName.length + 2, end: at + needle.length };
        }
    }
    return {
        value: cell.value,
        originalValue: cell.originalValue,
        rowIndex: row.index,
        columnIndex: columnPosition + 1,
        columnName,
        provenance: cell.provenance,
        tableRegion: table.tableRegion ?? null,
        sourceRange,
        cellRange,
    };
}

/** A table region in percent of its page (`left`, `top`, `width`, `height`), or null. */
export function regionPercent(region) {
    const bbox = region?.bbox;
    const size = region?.pageSize;
    if (!regionNumbersAgree(bbox, size)) return null;
    const [x0, y0, x1, y1] = bbox;
    const [width, height] = size;
    return {
        left: (100 * x0) / width,
        top: (100 * y0) / height,
        width: (100 * (x1 - x0)) / width,
        height: (100 * (y1 - y0)) / height,
    };
}

/**
 * The page of the original to show for a table (`page`, or null), its region on that page
 * (`region`, or null) and whether only the first of several pages is shown (`firstPageOnly`).
 */
export function pdfPageForTable(table, provenance) {
    const listed = (Array.isArray(table?.pages) ? table.pages : []).filter(isPositiveInteger);
    const originPage = isPositiveInteger(table?.origin?.page) ? table.origin.page : null;
    const cellPage = isPositiveInteger(provenance?.page) ? provenance.page : null;
    let page = null;
    if (cellPage !== null) page = cellPage;
    else if (listed.length === 1) page = listed[0];
    else if (originPage !== null) page = originPage;
    else if (listed.length > 0) page = listed[0];
    let region = null;
    if (page !== null) {
        const segment = (Array.isArray(table.segments) ? table.segments : [])
            .find((entry) => entry?.origin?.page === page && entry.tableRegion);
        if (segment) region = segment.tableRegion;
        else if (listed.length <= 1 && (originPage === null || originPage === page)) region = table.tableRegion ?? null;
    }
    return { page, region, firstPageOnly: listed.length > 1 && cellPage === null };
}

function cellLocation(provenance) {
    const parts = [];
    const where = provenance.provenance ?? {};
    if (hasOwnText(where.address)) parts.push(`Cella ${where.address}`);
    if (hasOwnText(where.sheet)) parts.push(`Foglio ${where.sheet}`);
    if (where.page !== null && where.page !== undefined) parts.push(`Pagina ${where.page}`);
    parts.push(`Riga ${provenance.rowIndex}`, provenance.columnName);
    return parts.join(' · ');
}

/** The row as the flattened text would write it, its headers unchanged. */
function rowTextFromCells(table, row) {
    const cells = (row.cells ?? []).map((cell, column) => `${table.headers?.[column] ?? ''}: ${cell.value}`);
    return `Tabella ${table.id} · Riga ${row.index}: ${cells.join(' | ')}`;
}

function pagerFor(rowCount, page, onPage) {
    const pager = makeElement('div', { className: 'dv-evidence-pager' });
    const first = page * ROWS_PER_PAGE + 1;
    const last = Math.min(rowCount, (page + 1) * ROWS_PER_PAGE);
    const previous = makeElement('button', { text: EVIDENCE_TEXTS.previous, type: 'button' });
    previous.disabled = page === 0;
    previous.addEventListener('click', () => onPage(page - 1));
    const next = makeElement('button', { text: EVIDENCE_TEXTS.next, type: 'button' });
    next.disabled = last >= rowCount;
    next.addEventListener('click', () => onPage(page + 1));
    pager.append(previous, makeElement('span', { text: `Righe ${first}–${last} di ${rowCount}` }), next);
    return pager;
}

/**
 * The table of one page of rows: a header row and a button per cell. `describe(rowPosition,
 * column, cell)` gives the cell's label and tooltip; `onChoose` runs when one is pressed (one
 * listener on the wrapper serves every cell). Answers the table's wrapper and the buttons by
 * row position and column.
 */
function cellTable(columns, rows, firstRow, describe, onChoose) {
    const wrap = makeElement('div', { className: 'dv-evidence-table-wrap' });
    const table = makeElement('table', { className: 'dv-evidence-table' });
    // The style sheet gives every column the same width, at least the cells' least width.
    table.style.setProperty('--dv-columns', String(Math.max(1, columns.length)));
    const head = makeElement('thead');
    const headRow = makeElement('tr');
    for (const column of columns) headRow.append(makeElement('th', { text: column }));
    head.append(headRow);
    const body = makeElement('tbody');
    const buttons = new Map();
    const positions = new Map();
    rows.forEach((row, offset) => {
        const rowPosition = firstRow + offset;
        const line = makeElement('tr');
        row.cells.forEach((cell, column) => {
            const { label, tooltip } = describe(rowPosition, column, cell);
            const button = makeElement('button', { className: 'dv-evidence-cell', text: label, type: 'button' });
            button.title = tooltip;
            button.setAttribute('aria-pressed', 'false');
            buttons.set(`${rowPosition}:${column}`, button);
            positions.set(button, [rowPosition, column]);
            const td = makeElement('td');
            td.append(button);
            line.append(td);
        });
        body.append(line);
    });
    table.append(head, body);
    wrap.append(table);
    wrap.addEventListener('click', (event) => {
        const position = positions.get(event.target?.closest?.('.dv-evidence-cell'));
        if (position) onChoose(position[0], position[1]);
    });
    return { wrap, buttons };
}

/** Marks the keyed button pressed and every other one not; only buttons that change are touched. */
function pressOnly(buttons, key) {
    for (const [name, button] of buttons) {
        const pressed = name === key ? 'true' : 'false';
        if (button.getAttribute('aria-pressed') !== pressed) button.setAttribute('aria-pressed', pressed);
    }
}

function tableChoice(count, optionText, chosen, onChoose) {
    const select = makeElement('select', { className: 'dv-evidence-select' });
    select.setAttribute('aria-label', EVIDENCE_TEXTS.tableChoice);
    for (let index = 0; index < count; index += 1) {
        const option = makeElement('option', { text: optionText(index) });
        option.value = String(index);
        select.append(option);
    }
    select.value = String(chosen);
    select.addEventListener('change', () => onChoose(Number(select.value)));
    return select;
}

function jumpButton(text) {
    const button = makeElement('button', { className: 'dv-evidence-jump', text, type: 'button' });
    button.addEventListener('click', () => selectViewerTab('original', { focus: true }));
    return button;
}

function renderDetail(detail, location, value) {
    detail.replaceChildren(
        makeElement('span', { className: 'dv-evidence-coordinate', text: location }),
        makeElement('strong', { text: value === '' ? EVIDENCE_TEXTS.emptyCell : value }),
    );
}

/**
 * "Evidenza" below its note: the table choice when there are several tables (`choice` gives
 * the elements before the list and each option's text), the current page of rows as cell
 * buttons (`tooltip(rowPosition, column)`), the pager, the detail box and the jump button.
 * Changing table or page runs `rerender`; pressing a cell runs `choose(rowPosition, column,
 * buttons, detail, true)`. Answers the first row's position, the buttons and the detail box.
 */
function renderTablePage(panel, view, tables, { columns, choice, tooltip, jumpText, choose, rerender }) {
    const table = tables[view.table];
    if (tables.length > 1) {
        panel.append(...choice.before, tableChoice(tables.length, choice.option, view.table, (index) => {
            view.table = index;
            view.page = 0;
            rerender();
        }));
    }
    const firstRow = view.page * ROWS_PER_PAGE;
    const rows = table.rows.slice(firstRow, firstRow + ROWS_PER_PAGE);
    const detail = makeElement('div', { className: 'dv-evidence-detail' });
    const { wrap, buttons } = cellTable(columns, rows, firstRow, (rowPosition, column, cell) => ({
        label: hasOwnText(cell.value) ? cell.value : '—',
        tooltip: tooltip(rowPosition, column),
    }), (rowPosition, column) => choose(rowPosition, column, buttons, detail, true));
    panel.append(wrap);
    if (table.rows.length > ROWS_PER_PAGE) {
        panel.append(pagerFor(table.rows.length, view.page, (page) => {
            view.page = page;
            rerender();
        }));
    }
    panel.append(detail, jumpButton(jumpText));
    return { firstRow, rowCount: rows.length, buttons, detail };
}

/**
 * Puts up a table view: all four tabs, "Testo fonte" rendered by `showOriginal` with its first
 * mark centred, "Evidenza" built, and "Testo fonte" selected for a cited passage, else "Evidenza".
 */
function startTableView(ref, renderEvidence, showOriginal) {
    showTabBar(ALL_TABS, () => {
        showOriginal();
        scrollFirstMarkIntoView();
    });
    renderEvidence();
    selectViewerTab(hasOwnText(ref?.highlight) ? 'original' : 'evidence');
}

/** The first page of the table's original with its region, in the preview area. */
function showTablePage(document, table, chosen, key) {
    const area = previewArea();
    if (!area) return;
    area.hidden = false;
    area.replaceChildren();
    const { page, region, firstPageOnly } = pdfPageForTable(table, chosen?.provenance);
    if (page === null) {
        area.append(makeElement('p', { className: 'dv-evidence-note', text: EVIDENCE_TEXTS.noPage }));
        return;
    }
    area.append(makeElement('p', { className: 'dv-evidence-note', text: `Caricamento pagina originale ${page}…` }));
    requestPageImage(document, page, key, {
        show(answer) {
            const target = previewArea();
            const frame = makeElement('div', { className: 'dv-pdf-source-frame' });
            frame.append(pageImage(answer, `Pagina ${page} del documento originale`));
            const box = regionPercent(region);
            if (box) {
                const marker = makeElement('div', { className: 'dv-pdf-source-region' });
                marker.setAttribute('aria-label', EVIDENCE_TEXTS.regionLabel);
                marker.setAttribute('role', 'img');
                marker.style.left = `${box.left}%`;
                marker.style.top = `${box.top}%`;
                marker.style.width = `${box.width}%`;
                marker.style.height = `${box.height}%`;
                frame.append(marker);
            }
            let note = EVIDENCE_TEXTS.noGeometry;
            if (firstPageOnly) note = EVIDENCE_TEXTS.multiPage;
            else if (box) note = EVIDENCE_TEXTS.regionNote;
            target.replaceChildren(
                makeElement('p', { className: 'dv-evidence-note', text: `Pagina ${page} di ${answer.pageCount} · PDF originale letto localmente` }),
                frame,
                makeElement('p', { className: 'dv-evidence-note', text: note }),
            );
        },
        fail(message) {
            previewArea().replaceChildren(makeElement('p', {
                className: 'dv-evidence-note',
                text: `PDF originale non visualizzabile: ${message}. Il testo indicizzato resta disponibile qui sotto.`,
            }));
        },
    });
}

/**
 * Builds the extracted-table view of the document; false when it has no extracted table or
 * the viewer's elements are missing. Throws the validation error of a damaged document.
 */
export function renderExtractedTableEvidence(document, ref, renderPassage) {
    const tables = extractedTablesOf(document);
    const evidencePanel = selectOne('#dvEvidencePanel');
    const structurePanel = selectOne('#dvStructurePanel');
    const body = selectOne('#dvBody');
    if (tables.length === 0 || !evidencePanel || !structurePanel || !body) return false;
    const fullText = String(document.fullText ?? '');
    const title = String(document.title ?? '');
    const isPdf = tables[0].format === 'pdf';
    const key = makePreviewKey(document.id);
    clearPreviewArea();
    const area = previewArea();
    if (area) area.dataset.previewKey = key;

    // The chosen table and page of rows, the chosen cell, and whether the user chose it.
    const view = { table: 0, page: 0, chosen: null, userChose: false };

    function renderStructure() {
        const table = tables[view.table];
        const facts = [
            ['Documento', title],
            ['Formato', String(table.format).toUpperCase()],
            ['Tabella', `${view.table + 1} di ${tables.length}`],
            ['Metodo', table.method],
            ['Dimensioni', `${table.rows.length} righe × ${table.headers.length} colonne`],
            ['Foglio', hasOwnText(table.origin?.sheet) ? table.origin.sheet : 'Non applicabile'],
        ];
        const listed = (table.pages ?? []).filter(isPositiveInteger);
        let pages = 'Non disponibili';
        if (listed.length > 0) pages = listed.join(', ');
        else if (isPositiveInteger(table.origin?.page)) pages = String(table.origin.page);
        facts.push(['Pagine', pages]);
        const chosen = view.chosen;
        if (chosen) {
            const where = chosen.provenance ?? {};
            facts.push(
                ['Cella', `Riga ${chosen.rowIndex} · ${chosen.columnName}`],
                ['Valore originale estratto', chosen.originalValue],
                ['Indirizzo Excel', hasOwnText(where.address) ? where.address : 'Non disponibile'],
                ['Pagina cella', where.page !== null && where.page !== undefined ? String(where.page) : 'Non determinata'],
            );
        }
        if (table.tableRegion?.bbox) facts.push(['Regione PDF della tabella', table.tableRegion.bbox.join(', ')]);
        structurePanel.replaceChildren(...structureList(facts, EVIDENCE_TEXTS.extractedStructureNote));
    }

    function chooseCell(rowPosition, column, buttons, detail, byUser) {
        const table = tables[view.table];
        const chosen = locateCellProvenance(table, rowPosition, column, fullText);
        view.chosen = chosen;
        view.userChose = view.userChose || byUser;
        pressOnly(buttons, `${rowPosition}:${column}`);
        const location = cellLocation(chosen);
        renderDetail(detail, location, String(chosen.originalValue ?? ''));
        const text = chosen.sourceRange
            ? fullText.slice(chosen.sourceRange.start, chosen.sourceRange.end)
            : rowTextFromCells(table, table.rows[rowPosition]);
        setCellSelection({ value: chosen.originalValue, location, text });
        renderStructure();
    }

    function renderEvidence() {
        const table = tables[view.table];
        // Built apart and put in at once, so the engine styles and lays it out once.
        const content = newFragment();
        content.append(makeElement('p', {
            className: 'dv-evidence-note',
            text: `Dati strutturati estratti automaticamente da ${title}. Seleziona una cella per leggere la provenienza disponibile.`,
        }));
        const { firstRow, rowCount, buttons, detail } = renderTablePage(content, view, tables, {
            columns: table.headers,
            choice: {
                before: [],
                option: (index) => {
                    const sheet = tables[index].origin?.sheet;
                    return hasOwnText(sheet) ? `Tabella ${index + 1} · ${sheet}` : `Tabella ${index + 1}`;
                },
            },
            tooltip: (rowPosition, column) => `Riga ${table.rows[rowPosition].index}, colonna ${table.headers[column]}`,
            jumpText: EVIDENCE_TEXTS.extractedJump,
            choose: chooseCell,
            rerender: renderEvidence,
        });
        if (rowCount > 0) {
            chooseCell(firstRow, 0, buttons, detail, false);
        } else {
            view.chosen = null;
            detail.textContent = EVIDENCE_TEXTS.noRows;
            setCellSelection(null);
            renderStructure();
        }
        evidencePanel.replaceChildren(content);
    }

    function showOriginal() {
        if (isPdf) showTablePage(document, tables[view.table], view.chosen, key);
        const chosen = view.chosen;
        // Opened on a cited passage, the passage stays marked until the user chooses a cell.
        const keepPassage = hasOwnText(ref?.highlight) && !view.userChose;
        if (chosen && chosen.sourceRange && !keepPassage) {
            renderMarkedRange(body, fullText, chosen.cellRange ?? chosen.sourceRange);
        } else {
            renderPassage();
        }
    }

    startTableView(ref, renderEvidence, showOriginal);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Markdown pipe tables.

/** The lines of a text: `text`, `start`, `end` (offsets) and `number` (from 1). */
export function splitLines(text) {
    const value = String(text ?? '');
    const lines = [];
    let start = 0;
    let number = 1;
    for (;;) {
        const feed = value.indexOf('\n', start);
        const stop = feed === -1 ? value.length : feed;
        const end = feed !== -1 && stop > start && value.charCodeAt(stop - 1) === 13 ? stop - 1 : stop;
        lines.push({ text: value.slice(start, end), start, end, number });
        if (feed === -1) return lines;
        start = feed + 1;
        number += 1;
    }
}

function backslashesBefore(line, at) {
    let count = 0;
    for (let index = at - 1; index >= 0 && line[index] === '\\'; index -= 1) count += 1;
    return count;
}

/**
 * The cells of a pipe row, each with its trimmed `raw` text and its `start` and `end` in the
 * line; null when the line is no pipe row of at least two cells.
 */
export function parsePipeRow(line) {
    const text = String(line ?? '');
    const first = text.length - text.trimStart().length;
    const last = text.trimEnd().length - 1;
    if (last <= first || text[first] !== '|' || text[last] !== '|') return null;
    const boundaries = [];
    for (let at = first; at <= last; at += 1) {
        if (text[at] === '|' && backslashesBefore(text, at) % 2 === 0) boundaries.push(at);
    }
    if (boundaries.length < 3 || boundaries[0] !== first || boundaries[boundaries.length - 1] !== last) return null;
    const cells = [];
    for (let index = 0; index + 1 < boundaries.length; index += 1) {
        const inner = text.slice(boundaries[index] + 1, boundaries[index + 1]);
        const lead = inner.length - inner.trimStart().length;
        const raw = inner.trim();
        const start = boundaries[index] + 1 + lead;
        cells.push({ raw, start, end: start + raw.length });
    }
    return cells;
}

/** True for the cells of a separator row: every cell like "---", ":---", "---:" or ":---:". */
export function isSeparatorRow(cells) {
    return Array.isArray(cells) && cells.length > 1 && cells.every((cell) => /^:?-{3,}:?$/.test(cell.raw));
}

function fenceOf(text) {
    const match = /^\s*(`{3,}|~{3,})/.exec(text);
    return match ? match[1][0] : null;
}

function isMarkdownTitle(title) {
    return /\.(md|markdown)$/i.test(String(title ?? ''));
}

function markdownCells(parsed, line) {
    return parsed.map((cell) => ({
        value: cell.raw.replace(/\\\|/g, '|'),
        rawValue: cell.raw,
        start: line.start + cell.start,
        end: line.start + cell.end,
    }));
}

/** The pipe tables of an indexed Markdown document, outside fenced code blocks. */
export function findMarkdownTables(document) {
    const text = String(document?.fullText ?? '');
    if (!isMarkdownTitle(document?.title) || text === '') return [];
    const lines = splitLines(text);
    const tables = [];
    let fence = null;
    let index = 0;
    while (index + 2 < lines.length) {
        const line = lines[index];
        const lineFence = fenceOf(line.text);
        if (fence !== null) {
            if (lineFence === fence) fence = null;
            index += 1;
            continue;
        }
        if (lineFence !== null) {
            fence = lineFence;
            index += 1;
            continue;
        }
        const header = parsePipeRow(line.text);
        const separator = header ? parsePipeRow(lines[index + 1].text) : null;
        if (!header || !separator || separator.length !== header.length || !isSeparatorRow(separator)) {
            index += 1;
            continue;
        }
        const rows = [];
        let next = index + 2;
        for (; next < lines.length; next += 1) {
            const parsed = parsePipeRow(lines[next].text);
            if (!parsed || parsed.length !== header.length) break;
            const bodyLine = lines[next];
            rows.push({
                cells: markdownCells(parsed, bodyLine),
                line: bodyLine.number,
                start: bodyLine.start,
                end: bodyLine.end,
                sourceText: bodyLine.text,
            });
        }
        if (rows.length > 0) {
            tables.push({
                index: tables.length,
                columns: markdownCells(header, line).map((cell) => cell.value),
                rows,
                headerLine: line.number,
                start: line.start,
                end: rows[rows.length - 1].end,
                format: 'Markdown',
                provenance: 'posizione nel testo indicizzato',
            });
            index = next;
        } else {
            index += 2;
        }
    }
    return tables;
}

function markdownColumnLabel(table, column) {
    const name = table.columns[column];
    return hasOwnText(name) ? name : `Colonna ${column + 1}`;
}

/** The selection of a Markdown cell: its values, line, column and ranges in the indexed text. */
export function markdownCellSelection(table, rowPosition, columnPosition) {
    const row = table?.rows?.[rowPosition];
    const cell = row?.cells?.[columnPosition];
    if (!cell) throw new Error(EVIDENCE_TEXTS.missingCell);
    return {
        value: cell.value,
        rawValue: cell.rawValue,
        rowLine: row.line,
        column: columnPosition + 1,
        columnLabel: markdownColumnLabel(table, columnPosition),
        sourceRange: { start: row.start, end: row.end },
        cellRange: { start: cell.start, end: cell.end },
    };
}

function renderMarkdownTableEvidence(document, ref, renderPassage, tables) {
    const evidencePanel = selectOne('#dvEvidencePanel');
    const structurePanel = selectOne('#dvStructurePanel');
    const body = selectOne('#dvBody');
    if (!evidencePanel || !structurePanel || !body) return false;
    const fullText = String(document.fullText ?? '');
    const title = String(document.title ?? '');
    clearPreviewArea();
    const view = { table: 0, page: 0, chosen: null, userChose: false };

    function renderStructure() {
        const table = tables[view.table];
        const facts = [
            ['Documento indicizzato', title],
            ['Formato estratto', 'Markdown'],
            ['Tabella', `${view.table + 1} di ${tables.length}`],
            ['Dimensioni', `${table.rows.length} righe dati × ${table.columns.length} colonne`],
            ['Intestazione', `Riga ${table.headerLine} del testo`],
        ];
        const chosen = view.chosen;
        if (chosen) {
            facts.push(
                ['Cella selezionata', `Riga ${chosen.rowLine} del testo · colonna ${chosen.column}`],
                ['Valore originale', chosen.rawValue],
                ['Intervallo sorgente', `Caratteri ${chosen.cellRange.start}–${chosen.cellRange.end}`],
            );
        }
        structurePanel.replaceChildren(...structureList(facts, EVIDENCE_TEXTS.markdownStructureNote));
    }

    function chooseCell(rowPosition, column, buttons, detail, byUser) {
        const chosen = markdownCellSelection(tables[view.table], rowPosition, column);
        view.chosen = chosen;
        view.userChose = view.userChose || byUser;
        pressOnly(buttons, `${rowPosition}:${column}`);
        renderDetail(detail, `Riga ${chosen.rowLine} del testo · ${chosen.columnLabel} (colonna ${chosen.column})`, chosen.rawValue);
        setCellSelection({
            value: chosen.rawValue,
            location: `Riga ${chosen.rowLine} · ${chosen.columnLabel}`,
            text: fullText.slice(chosen.sourceRange.start, chosen.sourceRange.end),
        });
        renderStructure();
    }

    function renderEvidence() {
        const table = tables[view.table];
        const content = newFragment();
        content.append(makeElement('p', { className: 'dv-evidence-note', text: EVIDENCE_TEXTS.markdownNote }));
        const { firstRow, buttons, detail } = renderTablePage(content, view, tables, {
            columns: table.columns,
            choice: {
                before: [makeElement('span', { className: 'dv-evidence-select-label', text: EVIDENCE_TEXTS.tableChoice })],
                option: (index) => `Tabella ${index + 1} · riga ${tables[index].headerLine}`,
            },
            tooltip: (rowPosition, column) => `Seleziona riga ${table.rows[rowPosition].line}, ${markdownColumnLabel(table, column)}`,
            jumpText: EVIDENCE_TEXTS.markdownJump,
            choose: chooseCell,
            rerender: renderEvidence,
        });
        chooseCell(firstRow, 0, buttons, detail, false);
        evidencePanel.replaceChildren(content);
    }

    function showOriginal() {
        const chosen = view.chosen;
        const keepPassage = hasOwnText(ref?.highlight) && !view.userChose;
        if (chosen && !keepPassage) {
            const range = chosen.cellRange.end > chosen.cellRange.start ? chosen.cellRange : chosen.sourceRange;
            renderMarkedRange(body, fullText, range);
        } else {
            renderPassage();
        }
    }

    startTableView(ref, renderEvidence, showOriginal);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Text-only view.

function renderTextOnlyView(document, renderPassage) {
    clearPreviewArea();
    setCellSelection(null);
    selectOne('#dvEvidencePanel')?.replaceChildren();
    selectOne('#dvStructurePanel')?.replaceChildren();
    showTabBar(TEXT_ONLY_TABS, () => renderPassage());
    selectViewerTab('original');
    if (document?.knowledgeDocument?.source?.format !== 'pdf') return;
    const area = previewArea();
    if (!area) return;
    const key = makePreviewKey(document.id);
    area.dataset.previewKey = key;
    area.hidden = false;
    area.replaceChildren(makeElement('p', { className: 'dv-evidence-note', text: EVIDENCE_TEXTS.firstPageLoading }));
    requestPageImage(document, 1, key, {
        show(answer) {
            previewArea().replaceChildren(
                makeElement('p', { className: 'dv-evidence-note', text: `Pagina 1 di ${answer.pageCount} · PDF originale, nessuna tabella selezionata` }),
                pageImage(answer, 'Pagina 1 del PDF originale'),
            );
        },
        fail(message) {
            previewArea().replaceChildren(makeElement('p', {
                className: 'dv-evidence-note',
                text: `Anteprima originale non disponibile: ${message}. Il testo indicizzato rimane accessibile.`,
            }));
        },
    });
}

/**
 * Builds the views of an opened document: its extracted tables, else its Markdown tables,
 * else its text alone. `renderPassage` renders the reference's passage in "Testo fonte".
 */
export function renderEvidenceViews(document, ref, renderPassage) {
    if (renderExtractedTableEvidence(document, ref, renderPassage)) return;
    const markdown = findMarkdownTables(document);
    if (markdown.length > 0 && renderMarkdownTableEvidence(document, ref, renderPassage, markdown)) return;
    renderTextOnlyView(document, renderPassage);
}
