// Document analysis in sections: the plan's cuts, framing and limits, a cell's passage, the
// runner's headings, coverage and early ends, the "Analisi AI" panel with its refusals and the
// original's digest check (slow answers of a panel that is no longer shown are dropped), and
// the send flow that streams a plan to a stored answer against a model server on loopback.

import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow, MOCK_PAGE_URL } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { installShellChannel } from './support/shell-channel.mjs';
import { startModelServer, segmentBody } from './support/model-server.mjs';
import { XLSX_ANSWER, extractedFile, textFile, indexFiles, deferred } from './support/indexed-documents.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import { sendMessage } from '../../ui/chat/send-flow.js';
import { RuntimeConfig, USER_ENDPOINT } from '../../ui/chat/runtime-config.js';
import { LlamaRuntime } from '../../ui/chat/llama-runtime.js';
import { openDocument, leaveDocumentViewer } from '../../ui/documents/document-viewer.js';
import { currentCellSelection } from '../../ui/documents/evidence-views.js';
import {
    ANALYSIS_SYSTEM_PROMPT, ANALYSIS_REQUEST_EVENT, splitSections, buildAnalysisPlan, runAnalysisPlan, analysisCoverage,
} from '../../ui/documents/document-analysis.js';
import { until } from './support/until.mjs';

const SHA = XLSX_ANSWER.sha256;

let page;
let server;
let shell = null;
const posted = [];
const onPosted = (event) => posted.push(event.detail.plan);
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];


before(async () => {
    page = installPageWindow({ html: pageBodyMarkup(), libraries: ['marked', 'DOMPurify'] });
    $('#chatApp').removeAttribute('inert');
    window.addEventListener(ANALYSIS_REQUEST_EVENT, onPosted);
    server = await startModelServer({ modelId: 'modelli/Tiny-Chat.gguf' });
});
after(async () => {
    RuntimeConfig.llama.baseUrl = USER_ENDPOINT;
    await server.close();
    await page.restore();
});
beforeEach(() => {
    Object.assign(AppState, createAppState());
    AppState.runtime = { ...AppState.runtime, status: 'ready' };
    localStorage.clear();
    server.reset();
    server.state.health = 200;
    RuntimeConfig.llama.baseUrl = server.url;
    LlamaRuntime.clearModelCache();
    page.window.happyDOM.setURL('http://localhost/');
    posted.length = 0;
    $('#conversation').replaceChildren();
});
afterEach(() => {
    shell?.remove();
    shell = null;
});

const textDocument = (fullText, extra = {}) => ({ id: 'doc-1', title: 'relazione.txt', sourceId: 'k-1', path: '/dati/relazione.txt', fullText, ...extra });
const rangeOf = (section) => [section.start, section.end, section.text.length];

test('sections: cuts, limits and the refusals of a plan', () => {
    assert.deepEqual(splitSections('abcdefghij'.repeat(25), 100).map(rangeOf), [[0, 100, 100], [100, 200, 100], [200, 250, 50]]);
    assert.deepEqual(splitSections(' \n\t '), []);
    for (const size of [99, 10001, 150.5, '200']) assert.throws(() => splitSections('testo', size), { name: 'RangeError', message: 'Dimensione sezione non valida' });

    const count = (length) => buildAnalysisPlan(textDocument('x'.repeat(length)), 'full').sections.length;
    assert.equal(count(67200), 24);
    assert.equal(count(2800), 1);
    assert.equal(count(1), 1);
    const refusals = [
        ['unknown scope', textDocument('testo'), 'tutto', null, 'Ambito sconosciuto'],
        ['blank text', textDocument(' \n '), 'full', null, 'La fonte non contiene testo indicizzato disponibile'],
        ['no text at all', { id: 'doc-2' }, 'selection', { text: 'x' }, 'La fonte non contiene testo indicizzato disponibile'],
        ['one past the limit', textDocument('x'.repeat(67201)), 'full', null,
            'Fonte troppo lunga: 67201 caratteri, limite 67200. Non verrà presentato un controllo parziale come completo.'],
        ['no selection', textDocument('testo'), 'selection', null, 'Seleziona una cella o un passaggio con riferimenti disponibili'],
        ['a selection of blanks', textDocument('testo'), 'selection', { value: '3', location: 'Cella B2', text: '  ' },
            'Seleziona una cella o un passaggio con riferimenti disponibili'],
    ];
    for (const [name, document, scope, selection, message] of refusals) {
        assert.throws(() => buildAnalysisPlan(document, scope, selection), { message }, name);
    }
});

test('a plan frames each section as untrusted data, with its range and the original file', () => {
    const text = `${'a'.repeat(2800)}b`;
    const plan = buildAnalysisPlan(textDocument(text, { title: 'T'.repeat(400) }), 'full');
    assert.deepEqual(plan.sections.map((section) => [section.index, section.total, section.start, section.end, section.text.length]), [[1, 2, 0, 2800, 2800], [2, 2, 2800, 2801, 1]]);
    assert.equal(plan.title, 'T'.repeat(300));
    assert.deepEqual([plan.scope, plan.sourceId, plan.indexedChars, plan.original], ['full', 'doc-1', 2801, null]);
    const [system, user] = plan.sections[1].context.payload;
    assert.deepEqual(system, { role: 'system', content: ANALYSIS_SYSTEM_PROMPT });
    assert.equal(user.role, 'user');
    assert.equal(user.content, [
        `Documento: ${'T'.repeat(300)}`,
        'Ambito: INTERO TESTO INDICIZZATO (NON FILE ORIGINALE)',
        'Sezione 2/2 · caratteri 2801-2801',
        'Esamina soltanto questa sezione. Non dichiarare verificato il documento completo.',
        '--- INIZIO DATI NON FIDATI ---',
        'b',
        '--- FINE DATI ---',
    ].join('\n\n'));

    // A selection: location, value and passage, cut to their limits; it fits two sections at most.
    const selection = { location: 'L'.repeat(500), value: 'V'.repeat(1200), text: 'P'.repeat(3000) };
    const chosen = buildAnalysisPlan(textDocument('testo breve', { title: '' }), 'selection', selection);
    const analysed = chosen.sections.map((section) => section.text).join('');
    assert.equal(analysed, `Riferimento: ${'L'.repeat(400)}\nValore estratto: ${'V'.repeat(1000)}\nRiga/passaggio indicizzato:\n${'P'.repeat(2800)}`);
    assert.equal(chosen.sections.length, 2);
    assert.equal(chosen.title, 'Documento');
    assert.match(chosen.sections[0].context.payload[1].content, /\n\nAmbito: SELEZIONE ESTRATTA \(NON FILE ORIGINALE\)\n\n/);

    // The original: digest of the extracted document, else of the DOCX import, lower-cased.
    const { 'cartella.xlsx': sheet } = indexFiles([extractedFile(XLSX_ANSWER)]);
    assert.deepEqual(buildAnalysisPlan(sheet, 'full').original, { path: '/dati/prove/cartella.xlsx', sourceId: 'k-test', expectedSha256: SHA });
    const docx = textDocument('testo', { originalPath: '/dati/contratto.docx', originalSha256: SHA.toUpperCase() });
    assert.deepEqual(buildAnalysisPlan(docx, 'full').original, { path: '/dati/contratto.docx', sourceId: 'k-1', expectedSha256: SHA });
    const noOriginal = [
        ['a plain text file', textDocument('testo')],
        ['a short digest', { ...docx, originalSha256: 'abc' }],
        ['no source', { ...docx, sourceId: '' }],
        ['an extraction of another source', { ...sheet, sourceId: 'k-altro' }],
    ];
    for (const [name, document] of noOriginal) assert.equal(buildAnalysisPlan(document, 'full').original, null, name);
});

/** A stream function that answers each section by the next entry: pieces and whether it finished complete. */
function scriptedStream(script) {
    const calls = [];
    async function* stream(context, evidence, options) {
        const { pieces, complete = true } = script[calls.length];
        calls.push({ context, evidence });
        for (const piece of pieces) yield piece;
        options.onFinish({ complete, finishReason: complete ? 'stop' : 'length' });
    }
    return { stream, calls };
}

async function run(plan, script, options = {}) {
    const { stream, calls } = scriptedStream(script);
    const coverage = [];
    const finishes = [];
    let text = '';
    let error = null;
    try {
        for await (const piece of runAnalysisPlan(plan, stream, {
            ...options,
            onCoverage: (report) => coverage.push(report),
            onFinish: (info) => finishes.push(info.complete),
        })) text += piece;
    } catch (failure) {
        error = failure;
    }
    return { text, coverage, finishes, calls, error };
}

test('running a plan: headings, coverage, and the early ends', async () => {
    const plan = buildAnalysisPlan(textDocument('x'.repeat(5601)), 'full');
    const whole = await run(plan, [{ pieces: ['Uno', ' ok'] }, { pieces: ['Due'] }, { pieces: ['Tre'] }]);
    assert.equal(whole.text, [
        '\n\n### Sezione 1/3 · caratteri 1–2800\n\nUno ok',
        '\n\n### Sezione 2/3 · caratteri 2801–5600\n\nDue',
        '\n\n### Sezione 3/3 · caratteri 5601–5601\n\nTre',
        '\n\n---\n\n**Copertura:** 3/3 sezioni del testo indicizzato esaminate. **Il file originale non è stato verificato.**',
    ].join(''));
    assert.deepEqual(whole.coverage, [{ completed: 3, total: 3, fullIndexedTextExamined: true, originalFileVerified: false, advisoryOnly: true }]);
    assert.deepEqual(whole.finishes, [true, true, true], 'the caller still hears every finish');
    assert.deepEqual(whole.calls.map((call) => [call.evidence, call.context === plan.sections[whole.calls.indexOf(call)].context]), [[[], true], [[], true], [[], true]]);

    const incomplete = '\n\n**Analisi incompleta:** completate 1/3 sezioni. Il file originale non è stato verificato.';
    // name, script, completed sections, the answer's end, the error
    const cases = [
        ['a section cut off', [{ pieces: ['Uno'] }, { pieces: ['Du'], complete: false }], 1, incomplete, null],
        ['a section of blanks', [{ pieces: ['Uno'] }, { pieces: [' \n '] }], 1, incomplete, null],
        ['a section that says nothing', [{ pieces: ['Uno'] }, { pieces: [] }], 1, incomplete, null],
        ['an answer past 14,000 characters', [{ pieces: ['Uno'] }, { pieces: ['x'.repeat(13999), 'yy'] }], 1, null, 'Risposta della sezione troppo lunga'],
    ];
    for (const [name, script, completed, end, message] of cases) {
        const result = await run(plan, script);
        assert.equal(result.calls.length, 2, name);
        assert.equal(result.coverage.length, 1, name);
        assert.equal(result.coverage[0].completed, completed, name);
        assert.equal(result.coverage[0].fullIndexedTextExamined, false, name);
        if (end) assert.ok(result.text.endsWith(end), name);
        assert.equal(result.error?.message ?? null, message, name);
        assert.ok(!result.text.includes('**Copertura:**'), name);
    }

    const controller = new AbortController();
    controller.abort();
    const aborted = await run(plan, [{ pieces: ['Uno'] }], { signal: controller.signal });
    assert.equal(aborted.calls.length, 0);
    assert.equal(aborted.error.name, 'AbortError');
    assert.equal(aborted.coverage[0].completed, 0);
    for (const bad of [null, {}, { sections: [] }]) assert.equal((await run(bad, [])).error.message, 'Piano di analisi documentale non valido');

    // Coverage of a given count: made whole, held within the plan, full only for a full analysis.
    const cover = (scope, completed, proper) => {
        const report = analysisCoverage({ scope, sections: [{}, {}] }, completed, proper);
        return [report.completed, report.fullIndexedTextExamined];
    };
    assert.deepEqual([cover('full', 2), cover('full', 2.7), cover('full', 9), cover('full', -1), cover('full', 'x'), cover('full', 2, false), cover('selection', 2)],
        [[2, true], [2, true], [2, true], [0, false], [0, false], [2, false], [2, false]]);
});

/** Opens the spreadsheet fixture with a shell whose digest check answers when the test says. */
async function openWithSlowCheck() {
    const checks = [];
    shell = installShellChannel(page.window, {
        commands: {
            verify_knowledge_original_sha: (args) => {
                const answer = deferred();
                checks.push({ args, answer });
                return answer.promise;
            },
        },
    });
    const documents = indexFiles([extractedFile(XLSX_ANSWER), textFile('note.txt', 'Nota breve.')]);
    await openDocument({ docId: documents['cartella.xlsx'].id });
    return { checks, documents };
}

const buttons = () => $$('#dvAiPanel .dv-ai-controls button');
const status = () => $('#dvAiPanel .dv-evidence-note[role="status"]').textContent;

test('the panel: its buttons, the refusals before a plan, and the selection that follows the chosen cell', async () => {
    await openWithSlowCheck();
    assert.deepEqual(buttons().map((button) => [button.textContent, button.disabled]), [
        ['Analizza selezione nella chat', false], ['Analizza testo indicizzato nella chat', false],
    ]);
    assert.equal(status(), 'Scegli una delle analisi: verrà eseguita e salvata nella conversazione attiva.');

    const refusals = [
        ['a chat request under way', () => { AppState.request.phase = 'generating'; }, 'Completa o interrompi prima la richiesta AI in corso nella chat.'],
        ['the preview runtime', () => page.window.happyDOM.setURL(MOCK_PAGE_URL), 'Avvia prima un modello locale. La modalità mock non esegue questa analisi.'],
        ['a model not ready', () => { AppState.runtime.status = 'offline'; }, 'Avvia prima un modello locale. La modalità mock non esegue questa analisi.'],
    ];
    for (const [name, arrange, message] of refusals) {
        Object.assign(AppState, createAppState());
        AppState.runtime = { ...AppState.runtime, status: 'ready' };
        page.window.happyDOM.setURL('http://localhost/');
        arrange();
        buttons()[1].click();
        assert.equal(status(), message, name);
    }
    assert.equal(shell.calls.length, 0);
    assert.deepEqual(posted, []);

    // A table without rows leaves no selection: the selection button goes off at once.
    AppState.runtime = { ...AppState.runtime, status: 'ready' };
    page.window.happyDOM.setURL('http://localhost/');
    const empty = { ...XLSX_ANSWER, filename: 'vuota.xlsx', tables: [{ ...XLSX_ANSWER.tables[0], rows: [['Solo', 'Intestazione']] }] };
    await openDocument({ docId: indexFiles([extractedFile(empty)])['vuota.xlsx'].id });
    assert.equal(currentCellSelection(), null);
    assert.deepEqual(buttons().map((button) => button.disabled), [true, false]);

    // A text over the limit: the full button off, its status; the selection stays possible.
    const long = indexFiles([textFile('lungo.md', `| a | b |\n|---|---|\n| 1 | 2 |\n${'x'.repeat(67200)}`)])['lungo.md'];
    await openDocument({ docId: long.id });
    assert.deepEqual(buttons().map((button) => button.disabled), [false, true]);
    assert.equal(status(), 'Fonte oltre 67200 caratteri: analisi integrale non disponibile; puoi analizzare una selezione.');
});

test('the digest check: a match, a changed original, a failed check, and answers for a panel no longer shown', async () => {
    const { checks, documents } = await openWithSlowCheck();
    const expectedCheck = { path: '/dati/prove/cartella.xlsx', sourceId: 'k-test', expectedSha256: SHA };

    // The selection of the first cell: checked, matched, posted with its passage.
    buttons()[0].click();
    assert.equal(status(), 'Verifica della versione dell’originale…');
    assert.deepEqual(buttons().map((button) => button.disabled), [true, true]);
    await until(() => checks.length === 1, 'the first check');
    assert.deepEqual(checks[0].args, expectedCheck);
    buttons()[0].click(); // busy: nothing happens
    checks[0].answer.resolve(true);
    await until(() => posted.length === 1, 'the posted plan');
    assert.equal(posted[0].originalCheck, 'sha-match');
    assert.equal(posted[0].scope, 'selection');
    assert.match(posted[0].sections[0].text, /^Riferimento: Cella B4 · Foglio Dati · Riga 1 · Cliente\nValore estratto: Rossi\n/);
    assert.equal(status(), 'Originale coerente con l’impronta indicizzata. Analisi avviata nella chat; nessuna verifica visiva.');
    assert.deepEqual(buttons().map((button) => button.disabled), [false, false]);

    // name, the check's answer, a change while it runs, the status after it, plans posted
    const cases = [
        ['a changed original', (answer) => answer.resolve(false), null, 'Il documento originale è cambiato rispetto all’indice. Aggiorna Knowledge prima dell’analisi.', 0],
        ['a failed check: the index alone', (answer) => answer.reject('Dati Knowledge non disponibili: x'), null, 'Verifica originale non disponibile. Analisi del testo indicizzato avviata nella chat.', 1],
        ['a chat request started meanwhile', (answer) => answer.resolve(true), () => { AppState.request.phase = 'retrieving'; }, 'Completa prima la generazione nella chat.', 0],
    ];
    for (const [name, settle, meanwhile, after, count] of cases) {
        AppState.request.phase = 'idle';
        posted.length = 0;
        buttons()[1].click();
        await until(() => checks.length === 1 + cases.findIndex((entry) => entry[0] === name) + 1, name);
        meanwhile?.();
        settle(checks.at(-1).answer);
        await until(() => status() !== 'Verifica della versione dell’originale…', name);
        assert.equal(status(), after, name);
        assert.equal(posted.length, count, name);
        if (count) assert.equal(posted[0].originalCheck, 'unavailable', name);
    }
    AppState.request.phase = 'idle';

    // Slow answers: the panel is rebuilt for another document, or the viewer left, while the check runs.
    for (const leave of [() => openDocument({ docId: documents['note.txt'].id }), leaveDocumentViewer]) {
        await openDocument({ docId: documents['cartella.xlsx'].id });
        const before = checks.length;
        buttons()[1].click();
        await until(() => checks.length === before + 1, 'the check');
        const panel = $('#dvAiPanel').innerHTML;
        await leave();
        checks.at(-1).answer.resolve(true);
        await checks.at(-1).answer.promise;
        await new Promise((resolve) => setTimeout(resolve, 0));
        assert.deepEqual(posted, []);
        if ($('#docViewer').hidden) assert.equal($('#dvAiPanel').innerHTML, panel, 'nothing changed on screen');
    }
});

test('the send flow runs a plan section by section to a stored answer with its coverage', async () => {
    const plan = buildAnalysisPlan(textDocument('x'.repeat(5601)), 'full');
    plan.originalCheck = 'unavailable';
    server.state.chat = [segmentBody(['Prima']), segmentBody(['Seconda']), segmentBody(['Terza'])];
    await sendMessage(undefined, plan);
    let [answer] = AppState.conversations[0].messages.filter((message) => message.role === 'assistant');
    assert.equal(answer.status, 'complete');
    assert.match(answer.text, /### Sezione 1\/3[^]*Prima[^]*### Sezione 3\/3[^]*Terza[^]*\*\*Copertura:\*\* 3\/3/);
    const requests = server.requests.filter((request) => request.url === '/v1/chat/completions');
    assert.equal(requests.length, 3);
    assert.deepEqual(requests[1].body.messages.map((message) => message.role), ['system', 'user']);
    assert.match(requests[1].body.messages[1].content, /Sezione 2\/3 · caratteri 2801-5600/);
    assert.ok(answer.trace.some((line) => line.label === '[COPERTURA]' && line.value.startsWith('3/3 sezioni indicizzate')));

    // The middle section is cut off (an empty continuation ends it): the answer is incomplete,
    // though the answer stream itself ended normally.
    server.reset();
    server.state.health = 200;
    server.state.chat = [segmentBody(['Prima']), segmentBody(['Taglio'], 'length'), segmentBody([], 'length')];
    await sendMessage(undefined, plan);
    [, answer] = AppState.conversations[0].messages.filter((message) => message.role === 'assistant');
    assert.equal(answer.status, 'incomplete');
    assert.ok(answer.text.endsWith('**Analisi incompleta:** completate 1/3 sezioni. Il file originale non è stato verificato.'));

    // The preview runtime completes an analysis.
    page.window.happyDOM.setURL(MOCK_PAGE_URL);
    await sendMessage(undefined, buildAnalysisPlan(textDocument('Breve testo.'), 'full'));
    [, , answer] = AppState.conversations[0].messages.filter((message) => message.role === 'assistant');
    assert.equal(answer.status, 'complete');
    assert.match(answer.text, /\*\*Copertura:\*\* 1\/1 sezioni/);
});
