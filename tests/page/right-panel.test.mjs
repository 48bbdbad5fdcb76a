import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { skeletonBodyHtml } from './support/page-skeleton.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import {
    showPanelTab,
    closeRightPanel,
    toggleInspector,
    toggleGuide,
    showDocumentViewer,
    returnToInspectorTab,
    syncPanelToggles,
    renderActiveSources,
    renderInspectorCommands,
    renderContextIndicators,
    refreshContextIndicators,
    resetLastSourceCard,
    showLastSource,
    refreshLastSourceCard,
    setInspectorHooks,
} from '../../ui/right-panel.js';

let page;
beforeEach(() => {
    page = installPageWindow({ html: skeletonBodyHtml() });
    Object.assign(AppState, createAppState());
});
afterEach(async () => { await page.restore(); });

const $ = (selector) => document.querySelector(selector);

// The panel as the user sees it: which state, and what the header buttons announce.
function panelState() {
    const open = $('#chatInspector').classList.contains('is-open');
    let view = 'none';
    if (!$('#docViewer').hidden) view = 'viewer';
    else if (!$('#helpView').hidden) view = 'guida';
    else if (!$('#defaultInspector').hidden) view = 'inspector';
    return {
        open,
        view,
        tabs: !$('#inspectorTabs').hidden,
        selected: $('#guideTab').getAttribute('aria-selected') === 'true' ? 'guida' : 'inspector',
        inspectorExpanded: $('#inspectorToggle').getAttribute('aria-expanded'),
        guideExpanded: $('#guideToggle').getAttribute('aria-expanded'),
    };
}

function assertExclusiveSelection() {
    const flags = [$('#inspectorTab').getAttribute('aria-selected'), $('#guideTab').getAttribute('aria-selected')];
    assert.deepEqual(flags.sort(), ['false', 'true']);
}

const STATES = {
    closed: () => closeRightPanel(),
    inspector: () => showPanelTab('inspector'),
    guida: () => showPanelTab('help'),
    viewer: () => { showPanelTab('inspector'); showDocumentViewer(); },
};

test('the header buttons and the viewer move the panel between its four states', () => {
    // from, trigger, expected open / view shown
    const cases = [
        ['closed', toggleInspector, true, 'inspector'],
        ['inspector', toggleInspector, false, 'inspector'],
        ['guida', toggleInspector, true, 'inspector'],
        ['viewer', toggleInspector, true, 'inspector'],
        ['closed', toggleGuide, true, 'guida'],
        ['inspector', toggleGuide, true, 'guida'],
        ['guida', toggleGuide, false, 'guida'],
        ['viewer', toggleGuide, true, 'guida'],
        ['closed', showDocumentViewer, true, 'viewer'],
        ['guida', showDocumentViewer, true, 'viewer'],
        ['viewer', showDocumentViewer, true, 'viewer'],
    ];
    for (const [from, trigger, open, view] of cases) {
        STATES[from]();
        trigger();
        const state = panelState();
        const label = `${from} → ${trigger.name}`;
        assert.equal(state.open, open, `${label}: open`);
        assert.equal(state.view, view, `${label}: view`);
        assert.equal(state.tabs, view !== 'viewer', `${label}: tab strip`);
        assert.equal(state.inspectorExpanded, String(open), `${label}: Inspector button`);
        assert.equal(state.guideExpanded, String(open && view === 'guida'), `${label}: Guida button`);
        assertExclusiveSelection();
    }
});

test('closing keeps views and the selected tab; an unknown tab changes nothing', () => {
    showPanelTab('help');
    closeRightPanel();
    assert.deepEqual(panelState(), {
        open: false, view: 'guida', tabs: true, selected: 'guida', inspectorExpanded: 'false', guideExpanded: 'false',
    });
    const before = document.body.innerHTML;
    for (const value of ['guide', 'Inspector', '', undefined, 'viewer', 'toString']) showPanelTab(value);
    assert.equal(document.body.innerHTML, before);
});

test('the viewer remembers the tab it took over and returns to it', () => {
    showPanelTab('help');
    showDocumentViewer();
    assert.deepEqual(panelState(), {
        open: true, view: 'viewer', tabs: false, selected: 'guida', inspectorExpanded: 'true', guideExpanded: 'false',
    });
    returnToInspectorTab();
    assert.equal(panelState().view, 'guida');
    assert.equal(panelState().guideExpanded, 'true');

    // Opened from a closed panel whose last tab was Inspector.
    showPanelTab('inspector');
    closeRightPanel();
    showDocumentViewer();
    returnToInspectorTab();
    assert.deepEqual(panelState(), {
        open: true, view: 'inspector', tabs: true, selected: 'inspector', inspectorExpanded: 'true', guideExpanded: 'false',
    });
});

test('a panel closed on the viewer re-opens through a header button on that button\'s tab', () => {
    showDocumentViewer();
    closeRightPanel();
    toggleGuide();
    assert.equal(panelState().view, 'guida');
    assert.equal($('#docViewer').hidden, true);
});

test('missing elements are skipped and the rest still happens', () => {
    $('#inspectorTabs').remove();
    $('#guideToggle').remove();
    showPanelTab('help');
    assert.equal($('#chatInspector').classList.contains('is-open'), true);
    assert.equal($('#helpView').hidden, false);
    $('#chatInspector').remove();
    assert.doesNotThrow(() => { toggleInspector(); syncPanelToggles(); showDocumentViewer(); });
    assert.equal($('#inspectorToggle').getAttribute('aria-expanded'), 'false');
});

test('the active sources list shows active sources in order, whatever their status', () => {
    renderActiveSources();
    assert.equal($('#inspectorSources').textContent, 'Nessuna fonte attiva.');
    assert.equal($('#inspectorSources > p.rule').textContent, 'Nessuna fonte attiva.');

    const asked = [];
    setInspectorHooks({ openFilesDialog: (id) => asked.push(id) });
    AppState.knowledge = [
        { id: 'k-1', name: 'Contratti <b>2024</b>', status: 'indexing', files: 1, active: true },
        { id: 'k-2', name: 'Bozze', status: 'ready', files: 9, active: false },
        { id: 'k-3', name: 'Fatture', status: 'error', files: 0, active: true },
    ];
    renderActiveSources();
    const rows = [...document.querySelectorAll('#inspectorSources .inspector-source-item')];
    assert.equal(rows.length, 2);
    const [first, second] = rows;
    assert.deepEqual([...first.querySelector('.dot-sm').classList], ['dot-sm', 'indexing']);
    assert.equal(first.querySelector('.inspector-source-name').textContent, 'Contratti <b>2024</b>');
    assert.equal(first.querySelector('b'), null, 'names are text, never markup');
    assert.equal(first.querySelector('.inspector-source-meta').textContent, '1 file');
    assert.equal(second.querySelector('.inspector-source-meta').textContent, '0 file');
    const button = second.querySelector('button.inspector-source-files');
    assert.equal(button.getAttribute('type'), 'button');
    assert.equal(button.textContent, 'File');
    assert.equal(button.title, 'Mostra i file indicizzati di Fatture');
    assert.equal(button.getAttribute('aria-label'), 'Vedi file di Fatture');
    button.click();
    first.querySelector('button').click();
    assert.deepEqual(asked, ['k-3', 'k-1']);

    AppState.knowledge[0].active = false;
    renderActiveSources();
    assert.equal(document.querySelectorAll('#inspectorSources .inspector-source-item').length, 1);
});

test('the command list shows the four commands with their descriptions, twice drawn once', () => {
    renderInspectorCommands();
    renderInspectorCommands();
    const rows = [...document.querySelectorAll('#inspectorCommands .command')];
    assert.deepEqual(rows.map((row) => row.querySelector('code').textContent), ['/strict', '/source', '/confronta', '/verifica']);
    assert.equal(rows[3].querySelector('span').textContent, "Verifica se un'affermazione è supportata dalle fonti");
});

function context() {
    return [$('#contextPolicy').textContent, $('#contextMessageCount').textContent, $('#contextMessageLimit').textContent];
}

test('the context box follows the newest answer that carries its context', () => {
    renderContextIndicators({ strict: true, historyCount: 3 });
    assert.deepEqual(context(), ['STRICT', '3', '4']);

    AppState.strictMode = true;
    refreshContextIndicators();
    assert.deepEqual(context(), ['STRICT', '0', '4'], 'no active conversation: the /strict button decides');

    AppState.conversations = [{
        id: 'chat-1',
        messages: [
            { role: 'user', text: 'a' },
            { role: 'assistant', text: 'b', contextMeta: { policy: 'standard', historyCount: 2, sourceIds: [] } },
            { role: 'user', text: 'c', contextMeta: { policy: 'strict', historyCount: 9 } },
            { role: 'assistant', text: 'd', contextMeta: null },
        ],
    }];
    AppState.activeId = 'chat-1';
    refreshContextIndicators();
    assert.deepEqual(context(), ['STANDARD', '2', '4']);

    AppState.conversations[0].messages = [{ role: 'assistant', text: 'x', contextMeta: null }];
    AppState.strictMode = false;
    refreshContextIndicators();
    assert.deepEqual(context(), ['STANDARD', '0', '4']);
});

function card() {
    return {
        empty: $('#lastSourceCard').classList.contains('is-empty'),
        title: $('#lastSourceTitle').textContent,
        meta: $('#lastSourceMeta').textContent,
        link: !$('#sourceLink').hidden,
    };
}

test('the last-source card for each form of citation', () => {
    const record = { label: 'L', docName: 'Relazione.docx', docId: 'doc-1', chunkId: 'doc-1-chunk-2', page: 3, highlight: '' };
    const cases = [
        [record, { empty: false, title: 'Relazione.docx', meta: 'Pagina 3 · Estratto doc-1-chunk-2', link: true }, record],
        [{ ...record, page: null }, { empty: false, title: 'Relazione.docx', meta: 'Estratto doc-1-chunk-2', link: true }],
        [{ ...record, chunkId: '', page: 7 }, { empty: false, title: 'Relazione.docx', meta: 'Pagina 7', link: true }],
        [{ label: 'Etichetta', docName: '', docId: '', chunkId: '', page: 0 }, { empty: false, title: 'Etichetta', meta: 'Documento locale', link: false }],
        [{ label: '', docName: '', docId: 'doc-9', chunkId: '', page: null }, { empty: false, title: 'Fonte documentale', meta: 'Documento locale', link: true }],
        ['Contratto quadro, art. 4', { empty: false, title: 'Contratto quadro, art. 4', meta: 'Provenienza registrata nella conversazione.', link: false }, null],
        ['', { empty: true, title: 'Nessuna fonte selezionata', meta: 'Le informazioni sulla provenienza compariranno qui.', link: false }, null],
        [null, { empty: true, title: 'Nessuna fonte selezionata', meta: 'Le informazioni sulla provenienza compariranno qui.', link: false }, null],
    ];
    for (const [citation, expected, ref] of cases) {
        showLastSource(record);
        showLastSource(citation);
        assert.deepEqual(card(), expected, JSON.stringify(citation));
        if (ref !== undefined) assert.equal(AppState.lastSourceRef, ref);
    }
});

test('the card follows the newest answer, also when it has no citation', () => {
    const cited = { label: 'A', docName: 'A.txt', docId: 'doc-a', chunkId: 'c1', page: null, highlight: '' };
    AppState.conversations = [{ id: 'chat-1', messages: [
        { role: 'user', text: 'q1' },
        { role: 'assistant', text: 'a1', citations: [cited], citation: cited },
        { role: 'user', text: 'q2' },
    ] }];
    AppState.activeId = 'chat-1';
    refreshLastSourceCard();
    assert.equal(card().title, 'A.txt');
    assert.equal(AppState.lastSourceRef, cited);

    AppState.conversations[0].messages.push({ role: 'assistant', text: 'a2', citations: [], citation: null });
    refreshLastSourceCard();
    assert.deepEqual(card(), { empty: true, title: 'Nessuna fonte selezionata', meta: 'Le informazioni sulla provenienza compariranno qui.', link: false });
    assert.equal(AppState.lastSourceRef, null);

    AppState.conversations[0].messages.push({ role: 'assistant', text: 'a3', citations: [], citation: 'Nota a margine' });
    refreshLastSourceCard();
    assert.equal(card().title, 'Nota a margine');

    AppState.activeId = 'missing';
    refreshLastSourceCard();
    assert.equal(card().empty, true);
});

test('resetting the card clears the reference that "Apri fonte originale" opens', () => {
    showLastSource({ label: '', docName: 'X', docId: 'doc-x', chunkId: '', page: null });
    resetLastSourceCard();
    assert.equal(AppState.lastSourceRef, null);
    assert.equal($('#sourceLink').hidden, true);
});
