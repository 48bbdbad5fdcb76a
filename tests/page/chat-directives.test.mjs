// Directives and the prompt context: the token table, the source items, the payload with its
// history, the composer's source note, the conversation title, and the preview's fixed answers.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import { parseDirectives, sourceTools, findTool, requestedSourceItems } from '../../ui/chat/directives.js';
import { ContextBuilder, sourcesNoteText, BASE_SYSTEM_PROMPT, STRICT_SYSTEM_PROMPT } from '../../ui/chat/context-builder.js';
import { conversationTitleFrom } from '../../ui/chat/send-flow.js';
import { mockAnswerFor, mockTokens, demoEvidence, DEMO_DOCUMENTS } from '../../ui/chat/mock-runtime.js';

let page;
before(() => {
    page = installPageWindow({ html: pageBodyMarkup() });
});
after(async () => {
    await page.restore();
});

const source = (id, name, token, extra = {}) => ({
    id, name, path: `/dati/${id}`, scope: 'recursive', status: 'ready', files: 4, active: true, sourceToken: token, ...extra,
});

beforeEach(() => {
    Object.assign(AppState, createAppState());
    AppState.knowledge = [
        source('k-1', 'Contratti', '@Contratti'),
        source('k-2', 'Policy', '@Policy', { status: 'indexing', files: 0 }),
        source('k-3', 'Vecchio', '@Vecchio', { active: false }),
    ];
});

test('the directive table: flags, recognised tokens out of the clean text, unknown ones kept', () => {
    const cases = [
        // text, cleanText, flags set
        ['Riassumi /strict @Archivio_Locale #tabella', 'Riassumi', ['strict', 'table']],
        ['/source /confronta /verifica #json domanda', 'domanda', ['requestSources', 'compare', 'verify', 'json']],
        ['/strict, poi altro', '/strict, poi altro', ['strict']],
        ['/Strict maiuscolo', '/Strict maiuscolo', []],
        ['@Fonte_sconosciuta domanda', '@Fonte_sconosciuta domanda', []],
        ['a/strict non è un comando', 'a/strict non è un comando', []],
        ['  spazi\n\t/strict   ovunque  ', 'spazi ovunque', ['strict']],
        ['/strict/source', '/strict/source', ['strict']],
        ['@Contratti @Contratti due volte', 'due volte', []],
        ['Città @Contrattià', 'Città @Contrattià', []],
    ];
    const flags = ['strict', 'requestSources', 'compare', 'verify', 'table', 'json'];
    for (const [text, cleanText, set] of cases) {
        const directives = parseDirectives(text);
        assert.equal(directives.rawText, text);
        assert.equal(directives.cleanText, cleanText, text);
        assert.deepEqual(flags.filter((flag) => directives[flag]), set, text);
    }
    const directives = parseDirectives('/strict @A #x /y @A');
    assert.deepEqual([directives.commands, directives.sources, directives.tags], [['/strict', '/y'], ['@A', '@A'], ['#x']]);

    AppState.strictMode = true;
    AppState.sourceMode = true;
    const modes = parseDirectives('nessun token');
    assert.deepEqual([modes.strict, modes.requestSources], [true, true]);
});

test('the source items: the archive first, then one per source, with availability and description', () => {
    const tools = sourceTools();
    assert.deepEqual(tools.map((tool) => [tool.id, tool.available, tool.desc]), [
        ['@Archivio_Locale', true, "Ricerca nell'insieme delle fonti Knowledge pronte"],
        ['@Contratti', true, 'Contratti · 4 file · Pronto'],
        ['@Policy', false, 'Policy · 0 file · In corso'],
        ['@Vecchio', false, 'Vecchio · disattivata'],
    ]);
    assert.equal(tools[0].special, true);
    assert.equal(tools[1].knowledgeId, 'k-1');

    AppState.knowledge = [];
    assert.equal(sourceTools()[0].available, false);
    assert.equal(sourceTools()[0].desc, "Archivio disponibile dopo l'indicizzazione di almeno una fonte");
    AppState.runtime = { ...AppState.runtime, mode: 'mock' };
    assert.equal(sourceTools()[0].available, true, 'the preview always offers the archive');

    assert.equal(findTool('/strict').type, 'cmd');
    assert.equal(findTool('#json').type, 'tag');
    assert.equal(findTool('@Archivio_Locale').type, 'src');
    assert.equal(findTool('@nessuno'), null);
    AppState.knowledge = [source('k-9', 'Doppio', '/strict')];
    assert.equal(findTool('/strict').type, 'cmd', 'the commands come first');
});

test('requested sources: in order, each once; unknown tokens are left to unknownSources', () => {
    const context = ContextBuilder(null, '@Policy @Fonte_sconosciuta @Contratti @Policy @Fonte_sconosciuta domanda');
    assert.deepEqual(context.requestedSources.map((item) => item.id), ['@Policy', '@Contratti']);
    assert.deepEqual(context.unknownSources, ['@Fonte_sconosciuta', '@Fonte_sconosciuta']);
    assert.deepEqual(context.contextMeta.sourceIds, ['@Policy', '@Fonte_sconosciuta', '@Contratti', '@Policy', '@Fonte_sconosciuta']);
    assert.equal(context.payload.at(-1).content, '@Fonte_sconosciuta @Fonte_sconosciuta domanda');
    assert.deepEqual(requestedSourceItems({ sources: ['@Vecchio'] }).map((item) => item.available), [false]);
});

test('the prompt context: system prompt by the directives, the last four messages, the clean question', () => {
    const messages = [
        { role: 'user', text: 'prima /strict domanda', timestamp: 1 },
        { role: 'assistant', text: 'prima risposta', timestamp: 2 },
        { role: 'user', text: 'seconda', runtimeText: 'seconda pulita', timestamp: 3 },
        { role: 'assistant', text: '', status: 'cancelled', timestamp: 4 },
        { role: 'user', text: 'terza /source', timestamp: 5 },
        { role: 'assistant', text: 'terza risposta', timestamp: 6 },
    ];
    const context = ContextBuilder({ messages }, '/confronta /verifica #tabella #json /source @Contratti Confronta i due');
    const [system, ...rest] = context.payload;
    assert.equal(system.content, `${BASE_SYSTEM_PROMPT} Quando utilizzi una fonte documentale, mantieni esplicita la provenienza dell'informazione.`
        + ' La richiesta richiede un confronto analitico tra le evidenze disponibili.'
        + ' La richiesta richiede una verifica: distingui ciò che è supportato, ciò che non è supportato e ciò che non è determinabile dalle evidenze.'
        + ' FORMATTAZIONE: restituisci i dati principali in una tabella Markdown.'
        + ' FORMATTAZIONE: restituisci un oggetto JSON valido quando la natura della risposta lo consente.'
        + ' Ambito richiesto: @Contratti.');
    assert.deepEqual(rest, [
        { role: 'user', content: 'seconda pulita' },
        { role: 'assistant', content: '' },
        { role: 'user', content: 'terza' },
        { role: 'assistant', content: 'terza risposta' },
        { role: 'user', content: 'Confronta i due' },
    ]);
    assert.deepEqual(context.contextMeta, { policy: 'standard', historyCount: 4, sourceIds: ['@Contratti'] });
    assert.equal(document.querySelector('#contextMessageCount').textContent, '4');

    AppState.strictMode = true;
    const strict = ContextBuilder({ messages: [] }, 'Solo domanda');
    assert.deepEqual(strict.payload, [{ role: 'system', content: STRICT_SYSTEM_PROMPT }, { role: 'user', content: 'Solo domanda' }]);
    assert.deepEqual(strict.contextMeta, { policy: 'strict', historyCount: 0, sourceIds: [] });
    assert.equal(document.querySelector('#contextPolicy').textContent, 'STRICT');
});

test('the composer note: selected, not ready, unknown and repeated sources', () => {
    const cases = [
        ['nessuna fonte', ''],
        ['@Contratti @Contratti domanda', 'Fonti selezionate (1): @Contratti · 1 @ ripetuta/e'],
        ['@Policy @Ignota @Archivio_Locale', 'Fonti selezionate (1): @Archivio_Locale · Non pronte: @Policy · Sconosciute: @Ignota'],
        ['@Contratti, e @Vecchio', 'Non pronte: @Vecchio'],
    ];
    for (const [text, note] of cases) assert.equal(sourcesNoteText(text), note, text);
});

test('a conversation title: tokens out, at most 42 characters, never half a character', () => {
    const cases = [
        ['/strict Quali sono le penali?', 'Quali sono le penali?'],
        ['@Contratti   /xyz  ', 'Nuova ricerca'],
        ['a'.repeat(43), `${'a'.repeat(42)}…`],
        [`${'b'.repeat(41)} c`, `${'b'.repeat(41)}…`],
        [`${'c'.repeat(41)}🙂 fine`, `${'c'.repeat(41)}…`],
    ];
    for (const [question, title] of cases) assert.equal(conversationTitleFrom(question), title, question);
});

test('the preview answers: the first matching row wins', () => {
    AppState.activeModel = { id: 'qwen35-4b', name: 'Qwen3.5 4B' };
    const flags = (set) => ({ strict: false, compare: false, verify: false, json: false, table: false, ...set });
    const archive = [{ id: '@Archivio_Locale', available: true }];
    const cases = [
        [{ strict: true, compare: true }, [], [], /^Informazione non presente/],
        [{ compare: true }, [], [demoEvidence()], /^Confronto non eseguibile con rigore/],
        [{ verify: true }, [], [demoEvidence()], /^### Verifica\n\n\*\*Supportato/],
        [{ verify: true }, [], [], /^### Verifica\n\nNel mock attuale/],
        [{ table: true }, [], [], /^\| Campo \| Valore \|\n\|---\|---\|\n\| Modalità \| Standard \|\n\| Modello \| Qwen3\.5 4B \|\n\| Fonti richieste \| Nessuna fonte esplicita \|\n\| Runtime \| Mock locale \|$/],
        [{ strict: true, table: true }, archive, [demoEvidence()], /\| Modalità \| Strict \|[\s\S]*\| Fonti richieste \| 1 \|/],
        [{}, archive, [demoEvidence()], /^Secondo il documento demo recuperato/],
        [{}, archive, [], /^La fonte Knowledge richiesta è stata riconosciuta/],
        [{}, [], [], /^Richiesta ricevuta\.\n\nL'interfaccia ha preparato il contesto per \*\*Qwen3\.5 4B\*\*/],
    ];
    for (const [set, requestedSources, evidence, pattern] of cases) {
        assert.match(mockAnswerFor({ directives: flags(set), requestedSources }, evidence), pattern, JSON.stringify(set));
    }
    assert.equal(mockAnswerFor({ directives: flags({ json: true, strict: true }), requestedSources: archive }, [demoEvidence()]),
        '```json\n{\n  "status": "success",\n  "mode": "strict",\n  "source_count": 1,\n  "model": "qwen35-4b"\n}\n```');

    assert.deepEqual(mockTokens('Ciao,  mondo\n\nfine'), ['Ciao,', '  ', 'mondo', '\n\n', 'fine']);
    assert.deepEqual(mockTokens(''), []);
    assert.notEqual(demoEvidence(), demoEvidence(), 'a new object on every call');
    const text = DEMO_DOCUMENTS['doc-contract-2023'].fullText;
    assert.ok(text.includes(demoEvidence().snippet.text));
    assert.deepEqual(text.split('\n\n').map((block) => block.split('\n').length), [2, 2, 2, 1, 1, 2]);
});
