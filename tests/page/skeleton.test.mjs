// The page skeleton, checked in the source index.html and in the built dist/index.html: every
// fixed id with its tag, classes, decisive attributes and static text, the states at load, the
// ARIA wiring, the loading order and the markup that the window's policy forbids.

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { forbiddenMarkup, parseHtml } from '../../scripts/check-dist.mjs';
import { builtPageDir, projectDir } from './built-page.mjs';
import {
    ARIA_EXPANDED_FALSE,
    DESCRIPTIONS,
    HIDDEN_AT_LOAD,
    LIVE_REGIONS,
    SKELETON,
    STATE_CLASSES,
    STATUS_REGIONS,
} from './skeleton.fixture.mjs';

const collapse = (s) => s.replace(/\s+/g, ' ').trim();
const ids = (nodes) => [...nodes].map((el) => el.id).sort();
const childClasses = (el) => [...el.children].map((c) => (c.id ? `#${c.id}` : `.${[...c.classList].join('.')}`));

const PAGES = [
    {
        label: 'index.html',
        file: async () => path.join(projectDir, 'index.html'),
        moduleSrc: (src) => src === '/ui/main.js',
        sheetHref: (href) => href === '/styles.css',
        preloads: [],
    },
    {
        label: 'dist/index.html',
        file: async () => path.join(await builtPageDir(), 'index.html'),
        moduleSrc: (src) => /^\/assets\/[\w.-]+\.js$/.test(src),
        sheetHref: (href) => /^\/assets\/[\w.-]+\.css$/.test(href),
        // The shell's interface modules that start-up loads, fetched while the page is parsed.
        preloads: ['core', 'dialog', 'fs', 'http', 'os', 'path'],
    },
];

for (const page of PAGES) {
    describe(`skeleton of ${page.label}`, () => {
        let parsed;
        let doc;
        const $ = (sel) => doc.querySelector(sel);
        const $$ = (sel) => [...doc.querySelectorAll(sel)];

        before(async () => {
            parsed = parseHtml(await readFile(await page.file(), 'utf8'));
            doc = parsed.doc;
        });
        after(() => parsed?.window.close());

        test('holds exactly the fixed ids, each once', () => {
            const have = $$('[id]').map((el) => el.id);
            assert.equal(SKELETON.length, 118);
            assert.deepEqual([...have].sort(), SKELETON.map((e) => e.id).sort());
            assert.equal(new Set(have).size, have.length, 'duplicate id');
        });

        test('each id has its tag, classes, attributes and static text', () => {
            for (const entry of SKELETON) {
                const el = doc.getElementById(entry.id);
                assert.ok(el, entry.id);
                assert.equal(el.tagName.toLowerCase(), entry.tag, `${entry.id}: tag`);
                assert.deepEqual([...el.classList].sort(), [...entry.classes].sort(), `${entry.id}: classes`);
                for (const [name, value] of Object.entries(entry.attrs ?? {})) {
                    assert.equal(el.getAttribute(name), value, `${entry.id}: attribute ${name}`);
                }
                if (typeof entry.text === 'string') assert.equal(collapse(el.textContent), entry.text, `${entry.id}: text`);
                if (entry.text === null) assert.notEqual(collapse(el.textContent), '', `${entry.id}: placeholder text`);
            }
        });

        test('initial states: hidden set, ARIA states, no state class, dialogs closed', () => {
            assert.deepEqual(ids($$('[hidden]')), [...HIDDEN_AT_LOAD].sort());
            assert.deepEqual(ids($$('[aria-expanded]')), [...ARIA_EXPANDED_FALSE].sort());
            for (const el of $$('[aria-expanded]')) assert.equal(el.getAttribute('aria-expanded'), 'false', el.id);
            assert.deepEqual(
                $$('[aria-pressed]').map((el) => `${el.id}=${el.getAttribute('aria-pressed')}`).sort(),
                ['sourceBtn=false', 'strictBtn=false'],
            );
            assert.deepEqual(
                $$('[aria-selected]').map((el) => `${el.id}=${el.getAttribute('aria-selected')}`),
                ['inspectorTab=true', 'guideTab=false', 'dvTab-evidence=true', 'dvTab-original=false', 'dvTab-structure=false', 'dvTab-ai=false'],
            );
            assert.equal($$('[aria-busy]').length, 0);
            assert.equal($$('[aria-hidden="true"]').some((el) => el.id === 'launchSplash'), false);
            for (const cls of STATE_CLASSES) assert.equal($$(`.${cls}`).length, 0, `class ${cls} at load`);
            assert.deepEqual(ids($$('.is-empty')), ['lastSourceCard']);
            assert.deepEqual(ids($$('[inert]')), ['chatApp']);
            const dialogs = $$('dialog');
            assert.deepEqual(ids(dialogs), ['cmdLibraryModal', 'knowledgeFilesModal', 'knowledgeModal', 'settingsModal']);
            for (const d of dialogs) assert.equal(d.hasAttribute('open'), false, `${d.id} open at load`);
        });

        test('live regions, status regions and every ARIA reference resolve', () => {
            assert.deepEqual(ids($$('[aria-live]')), [...LIVE_REGIONS, 'toast'].sort());
            for (const el of $$('[aria-live]')) assert.equal(el.getAttribute('aria-live'), 'polite', el.id);
            assert.deepEqual(ids($$('[role="status"]')), [...STATUS_REGIONS].sort());
            for (const attr of ['aria-controls', 'aria-labelledby']) {
                for (const el of $$(`[${attr}]`)) {
                    for (const ref of el.getAttribute(attr).split(/\s+/)) assert.ok(doc.getElementById(ref), `${el.id} ${attr} → ${ref}`);
                }
            }
            for (const label of $$('label[for]')) assert.ok(doc.getElementById(label.getAttribute('for')), label.textContent);
        });

        test('document head: language, theme, head order and sources', () => {
            const html = doc.documentElement;
            assert.equal(html.getAttribute('lang'), 'it');
            assert.equal(html.getAttribute('data-theme'), 'system');
            assert.equal(html.hasAttribute('data-theme-preference'), false);
            const children = [...doc.head.children];
            const preloads = children.filter((el) => el.matches('link[rel="modulepreload"]'));
            const rest = children.filter((el) => !preloads.includes(el));
            assert.deepEqual(rest.map((el) => el.tagName.toLowerCase()),
                ['link', 'meta', 'meta', 'meta', 'meta', 'title', 'script', 'link']);
            assert.ok(preloads.every((el, i) => children[rest.length + i] === el), 'module preloads end the head');
            assert.deepEqual(preloads.map((el) => el.getAttribute('href').match(/^\/assets\/(\w+)-[\w-]+\.js$/)?.[1]).sort(),
                page.preloads);
            for (const link of preloads) assert.equal(link.getAttribute('crossorigin'), '');
            const [icon, charset, viewport, scheme, description, title, main, sheet] = rest;
            assert.deepEqual([icon.rel, icon.type, icon.getAttribute('href')], ['icon', 'image/svg+xml', '/app-icon.svg?v=2']);
            assert.equal(charset.getAttribute('charset').toLowerCase(), 'utf-8');
            assert.equal(viewport.getAttribute('content'), 'width=device-width, initial-scale=1');
            assert.deepEqual([scheme.name, scheme.content], ['color-scheme', 'light dark']);
            assert.equal(description.content, 'Tamsel Knowledge — interfaccia local-first per modelli linguistici e conoscenza locale.');
            assert.equal(title.textContent, 'Tamsel Knowledge');
            assert.equal(main.getAttribute('type'), 'module');
            assert.equal(main.getAttribute('crossorigin'), '');
            assert.ok(page.moduleSrc(main.getAttribute('src')), main.getAttribute('src'));
            assert.equal(sheet.rel, 'stylesheet');
            assert.equal(sheet.getAttribute('crossorigin'), '');
            assert.ok(page.sheetHref(sheet.getAttribute('href')), sheet.getAttribute('href'));
        });

        test('no inline script, handler, style or policy of its own; the libraries load last', () => {
            assert.deepEqual(forbiddenMarkup(doc), []);
            if (page.label.startsWith('dist')) assert.equal($$('[vite-ignore]').length, 0);
            const body = childClasses(doc.body);
            assert.deepEqual(body, [
                '#launchSplash',
                '#chatApp',
                '#settingsModal',
                '#knowledgeModal',
                '#knowledgeFilesModal',
                '#cmdLibraryModal',
                '#importFile',
                '#toast',
                '.',
                '.',
            ]);
            const scripts = [...doc.body.children].slice(-2);
            assert.deepEqual(
                // `vite-ignore` tells the bundler to leave the address alone; the build drops it.
                scripts.map((s) => [s.tagName, s.getAttribute('src'), s.getAttributeNames().filter((a) => a !== 'vite-ignore').join(' ')]),
                [
                    ['SCRIPT', './vendor/marked.min.js', 'src'],
                    ['SCRIPT', './vendor/purify.min.js', 'src'],
                ],
            );
            assert.deepEqual(childClasses($('#chatApp')), ['#chatSidebar', '#sidebarBackdrop', '#chatMain', '#chatInspector']);
        });

        test('splash: the mark with its ring, the name and the caption', () => {
            const inner = $('#launchSplash > .launch-splash-inner');
            assert.deepEqual(childClasses(inner), ['.launch-mark', '.launch-name', '.launch-caption']);
            const mark = inner.children[0];
            assert.equal(mark.getAttribute('aria-hidden'), 'true');
            assert.equal(mark.firstChild.textContent, 'Tamsel');
            const svg = mark.querySelector('svg');
            assert.deepEqual(
                ['viewBox', 'focusable', 'aria-hidden'].map((a) => svg.getAttribute(a)),
                ['0 0 58 58', 'false', 'true'],
            );
            const rect = svg.querySelector('rect');
            assert.equal(svg.children.length, 1);
            assert.equal(rect.getAttribute('class'), 'avatar-progress-path');
            assert.deepEqual(
                ['x', 'y', 'width', 'height', 'rx', 'pathLength'].map((a) => rect.getAttribute(a)),
                ['1', '1', '56', '56', '18', '100'],
            );
            assert.equal(inner.children[1].textContent, 'Tamsel Knowledge');
            assert.equal(inner.children[2].textContent, "Preparazione dell'ambiente locale…");
        });

        test('sidebar: brand, order of its parts, history and knowledge stacks', () => {
            assert.deepEqual(childClasses($('#chatSidebar')), [
                '.brand',
                '#newChat',
                '#sidebarStacks',
                '.space-label',
                '#activeSpaceBtn',
                '.chat-bottom',
            ]);
            const brandMark = $('.brand > .brand-mark');
            assert.equal(brandMark.getAttribute('aria-hidden'), 'true');
            const logo = brandMark.querySelector('img.brand-logo');
            assert.deepEqual([logo.getAttribute('src'), logo.getAttribute('alt')], ['/app-icon.svg', 'Tamsel']);
            assert.equal($('.brand-copy > .brand-name').firstChild.textContent, 'Knowledge');
            assert.equal($('.brand-name > .beta-badge').textContent, 'BETA');
            assert.equal($('.brand-copy').lastElementChild.id, 'systemMeta');
            assert.deepEqual(childClasses($('#sidebarStacks')), ['#sidebarHistory', '#sidebarSplitter', '#sidebarKnowledge']);
            assert.equal($('#historyEmpty').parentElement.id, 'historyList');
            assert.equal($('.history-tools > #historySearch') !== null, true);
            assert.equal($('.history-heading > #historyHeading') !== null, true);
            assert.deepEqual(childClasses($('.knowledge-header')), ['#knowledgeHeading', '#addKnowledgeBtn']);
            assert.deepEqual(
                [...$('#knowledgeEmpty').childNodes].map((n) => (n.nodeType === 3 ? n.textContent : n.tagName)),
                ['Nessuna cartella collegata.', 'BR', 'Aggiungi una cartella per iniziare.'],
            );
            assert.equal($('.space-label').textContent, 'Spazio attivo');
            assert.deepEqual(childClasses($('.chat-bottom')), ['.local-badge', '#feedbackLink', '.side-tools']);
            const badge = $('.local-badge');
            assert.equal(badge.querySelector('.dot').getAttribute('aria-hidden'), 'true');
            assert.equal(badge.lastElementChild.textContent, 'Modello locale · nessuna API LLM');
            assert.match($('#feedbackLink').getAttribute('href'), /^https:\/\/[^/]+\/feedback$/);
            assert.equal($('#feedbackLink > span').getAttribute('aria-hidden'), 'true');
            assert.deepEqual(childClasses($('.side-tools')), ['#exportAll', '#importBtn', '#settingsBtn', '#clearAll']);
        });

        test('header: model picker, model menu order and header actions', () => {
            assert.deepEqual(childClasses($('#chatMain')), ['.chat-head', '#chatScroll', '.composer']);
            assert.deepEqual(childClasses($('.chat-head')), ['.head-left', '.head-actions']);
            assert.deepEqual(childClasses($('.head-left')), ['#menuToggle', '.model-picker']);
            assert.deepEqual(childClasses($('.model-picker')), ['#modelTrigger', '#modelMenu']);
            assert.deepEqual(childClasses($('#modelTrigger')), ['.model-trigger-copy', '.model-chevron']);
            assert.deepEqual(childClasses($('.model-trigger-copy')), ['#selectedModel', '#selectedMeta']);
            assert.equal($('.model-chevron').getAttribute('aria-hidden'), 'true');
            assert.equal($('.model-chevron').textContent, '⌄');
            assert.deepEqual(childClasses($('#modelMenu')), ['.menu-label', '.menu-separator', '#addModel', '#manageModels']);
            assert.equal($('#modelMenu > .menu-label').textContent, 'Modelli disponibili');
            assert.deepEqual(childClasses($('.head-actions')), [
                '#strictBtn',
                '#sourceBtn',
                '#guideToggle',
                '#inspectorToggle',
                '#exportChat',
                '#themeBtn',
            ]);
        });

        test('conversation and composer structure', () => {
            assert.deepEqual(childClasses($('#chatScroll')), ['#conversation']);
            assert.deepEqual(childClasses($('#conversation')), ['#emptyState']);
            const empty = $('#emptyState');
            assert.deepEqual([...empty.children].map((c) => c.tagName), ['DIV', 'H1', 'P']);
            assert.equal(empty.children[0].className, 'empty-mark');
            assert.equal(empty.children[0].getAttribute('aria-hidden'), 'true');
            assert.equal(empty.children[0].textContent, 'Tamsel');
            assert.equal(empty.children[1].textContent, 'Da dove cominciamo?');
            assert.equal(
                empty.children[2].textContent,
                "Una domanda, un documento da esplorare o un'idea da sviluppare. Scegli tu da dove iniziare.",
            );
            assert.deepEqual(childClasses($('.composer')), ['.composer-inner']);
            assert.deepEqual(childClasses($('.composer-inner')), ['#autocompletePopup', '#composerBox']);
            assert.deepEqual(childClasses($('#composerBox')), [
                '.composer-top',
                '.composer-tools',
                '#selectedSourcesNote',
                '#requestStopFeedback',
            ]);
            assert.deepEqual(childClasses($('.composer-top')), ['#composer', '#send']);
            assert.deepEqual(childClasses($('.composer-tools')), [
                '.composer-primary-tools',
                '#quickTools',
                '#openLibraryBtn',
                '.composer-hint',
            ]);
            assert.deepEqual(childClasses($('.composer-primary-tools')), ['#attach', '#cmd']);
            assert.equal($('.composer-hint').textContent, 'Locale · nessun dato inviato');
            assert.equal($('.composer-hint').tagName, 'SPAN');
        });

        test('right panel: views, Inspector sections and the document view naming rule', () => {
            assert.deepEqual(childClasses($('#chatInspector')), [
                '#inspectorClose',
                '#inspectorTabs',
                '#helpView',
                '#defaultInspector',
                '#docViewer',
            ]);
            const help = $('#helpView');
            assert.deepEqual(childClasses(help), [
                '.inspector-title',
                '.help-intro',
                '.help-search-label',
                '#helpSearch',
                '#helpManualToggle',
                '#helpManual',
                '#helpEntries',
            ]);
            assert.equal(help.children[0].textContent, 'Guida Tamsel Knowledge');
            assert.equal(help.children[1].textContent, 'Scopri come usare i modelli locali, la Knowledge, le fonti e i comandi della chat.');
            assert.equal(help.children[2].getAttribute('for'), 'helpSearch');
            assert.equal(help.children[2].textContent, 'Cerca nella guida');
            assert.deepEqual(childClasses($('#helpManual')), ['#helpManualContent']);

            const inspector = $('#defaultInspector');
            assert.equal(inspector.children[0].className, 'inspector-title');
            assert.equal(inspector.children[0].textContent, 'Controllo della risposta');
            const sections = [...inspector.querySelectorAll(':scope > section.inspector-section')];
            assert.equal(inspector.children.length, 8);
            assert.deepEqual(
                sections.map((s) => s.firstElementChild.className + ':' + s.firstElementChild.textContent),
                ['Modalità', 'Contesto', 'Principio', 'Fonti attive', 'Ultima fonte', 'Comandi', 'Local-first'].map(
                    (l) => `inspector-label:${l}`,
                ),
            );
            const modes = sections.slice(0, 2).map((s) => s.querySelector('.mode'));
            assert.deepEqual(modes.map((m) => m.querySelector('strong').textContent), ['Modello + motore', 'System prompt']);
            assert.deepEqual(modes.map((m) => m.querySelector('span').id), ['runtimeStatus', 'contextPolicy']);
            assert.equal(collapse(sections[1].querySelector('p.rule').textContent).replace(/ \d+$/, ''), 'Messaggi precedenti inclusi: 0 · limite:');
            const principle = sections[2].querySelectorAll('p.rule');
            assert.equal(principle.length, 2);
            assert.deepEqual(
                [...principle[0].childNodes].map((n) => (n.nodeType === 3 ? n.textContent : `${n.tagName}:${n.textContent}`)),
                ['B:Il sistema determina.', 'BR:', 'Il modello interpreta quando serve.'],
            );
            assert.equal(
                principle[1].textContent,
                "Il modello non riceve automaticamente l'intero archivio. Le operazioni autorizzate restituiscono risultato, evidenza e provenienza.",
            );
            assert.deepEqual(childClasses($('#lastSourceCard')), ['#lastSourceTitle', '#lastSourceMeta', '#sourceLink']);
            assert.equal(
                sections[6].querySelector('p.rule').textContent,
                'La componente chat è autonoma, locale e sostituibile. Nessun account, cloud o API proprietaria è necessario per il normale utilizzo locale.',
            );

            assert.deepEqual(childClasses($('#docViewer')), [
                '.doc-header',
                '#dvEvidenceTabs',
                '#dvEvidencePanel',
                '#dvOriginalPanel',
                '#dvStructurePanel',
                '#dvAiPanel',
            ]);
            assert.deepEqual(childClasses($('.doc-header')), ['#closeDocBtn', '#dvTitle', '#dvBadges']);
            assert.deepEqual(childClasses($('#dvOriginalPanel')), ['#dvPdfSourcePanel', '#dvBody']);
            for (const name of ['evidence', 'original', 'structure', 'ai']) {
                const tab = doc.getElementById(`dvTab-${name}`);
                const panel = doc.getElementById(`dv${name[0].toUpperCase()}${name.slice(1)}Panel`);
                assert.equal(tab.parentElement.id, 'dvEvidenceTabs');
                assert.equal(tab.getAttribute('aria-controls'), panel.id);
                assert.equal(panel.getAttribute('aria-labelledby'), tab.id);
            }
        });

        test('settings dialog: order, theme choices, descriptions and rows', () => {
            const modal = $('#settingsModal > .modal');
            assert.equal($('#settingsModal').children.length, 1);
            assert.deepEqual(childClasses(modal), [
                '.modal-header',
                '.modal-description',
                '.settings-section',
                '.settings-section.diagnostics-section',
                '.setting-row',
                '.setting-row',
                '.setting-row',
                '.setting-row',
                '.modal-actions',
            ]);
            assert.equal(modal.children[0].tagName, 'HEADER');
            assert.deepEqual(childClasses(modal.children[0]), ['#settingsTitle']);
            const theme = modal.children[2];
            assert.equal(theme.firstElementChild.className, 'inspector-label');
            assert.equal(theme.firstElementChild.textContent, 'Tema');
            const group = theme.querySelector('.theme-options');
            assert.deepEqual([group.getAttribute('role'), group.getAttribute('aria-label')], ['group', 'Selezione tema']);
            assert.deepEqual(
                [...group.children].map((b) => `${b.tagName}.${b.className}:${b.dataset.theme}:${b.textContent}`),
                ['BUTTON.theme-option:light:Chiaro', 'BUTTON.theme-option:dark:Scuro', 'BUTTON.theme-option:system:Sistema'],
            );
            const diag = modal.children[3];
            assert.deepEqual(childClasses(diag), [
                '.inspector-label',
                '.modal-description.diagnostics-description',
                '#betaDiagnosticsText',
                '.diagnostics-actions',
            ]);
            assert.equal(diag.firstElementChild.textContent, 'Diagnostica Beta');
            assert.deepEqual(childClasses(diag.lastElementChild), ['#refreshDiagnostics', '#copyDiagnostics']);
            assert.deepEqual(
                $$('#settingsModal .setting-row').map((row) => [row.children[0].className, row.children[0].textContent, row.children[1].id]),
                [
                    ['setting-copy', 'Esporta conversazione corrente', 'modalExportChat'],
                    ['setting-copy', 'Esporta tutta la cronologia', 'modalExportAll'],
                    ['setting-copy', 'Importa cronologia', 'modalImport'],
                    ['setting-copy', 'Svuota tutta la cronologia', 'modalClearAll'],
                ],
            );
            assert.deepEqual(childClasses(modal.lastElementChild), ['#closeSettings']);
            for (const { selector, text } of DESCRIPTIONS) assert.equal($(selector)?.textContent, text, selector);
        });

        test('knowledge dialogs and tool library', () => {
            const modal = $('#knowledgeModal > .modal');
            assert.deepEqual(childClasses(modal), [
                '.modal-header',
                '.modal-description',
                '.form-group',
                '.form-group',
                '.form-group',
                '.modal-actions.modal-actions-spaced',
                '.knowledge-connected',
            ]);
            assert.deepEqual(childClasses(modal.children[0]), ['#knowledgeTitle']);
            const groups = modal.querySelectorAll(':scope > .form-group');
            assert.deepEqual(
                [...groups].map((g) => [g.querySelector('label').getAttribute('for'), g.querySelector('label').textContent]),
                [
                    ['folderName', 'Nome visualizzato'],
                    ['folderPath', 'Percorso cartella'],
                    ['folderScope', 'Ambito'],
                ],
            );
            assert.deepEqual(childClasses(groups[1]), ['.', '.folder-picker-row', '.form-hint']);
            assert.deepEqual(childClasses(groups[1].querySelector('.folder-picker-row')), ['#folderPath', '#chooseKnowledgeFolder']);
            assert.equal(groups[1].querySelector('.form-hint').textContent, 'Formati beta supportati: TXT, MD e Markdown.');
            const options = [...$('#folderScope').options];
            assert.deepEqual(
                options.map((o) => [o.value, o.textContent]),
                [
                    ['recursive', 'Ricorsivo — sottocartelle incluse'],
                    ['flat', 'Solo livello corrente'],
                ],
            );
            assert.deepEqual(options.map((o) => o.hasAttribute('selected')), [true, false]);
            assert.deepEqual(childClasses(modal.children[5]), ['#cancelKnowledge', '#confirmKnowledge']);
            const connected = modal.children[6];
            assert.equal(connected.tagName, 'SECTION');
            assert.deepEqual(childClasses(connected), ['.inspector-label', '#knowledgeModalList']);
            assert.equal(connected.firstElementChild.textContent, 'Cartelle collegate');

            for (const [dialog, header, rest] of [
                ['knowledgeFilesModal', ['#knowledgeFilesTitle', '#closeKnowledgeFiles'], ['#knowledgeFilesSummary', '#knowledgeFilesList']],
                ['cmdLibraryModal', ['#cmdLibraryTitle', '#closeLibraryBtn'], ['#libraryContent']],
            ]) {
                const el = doc.getElementById(dialog);
                assert.deepEqual(childClasses(el), ['.lib-header', ...rest], dialog);
                assert.equal(el.firstElementChild.tagName, 'HEADER');
                assert.deepEqual(childClasses(el.firstElementChild), header, dialog);
            }
            // Empty containers that the sheet fills with a note while they have no child.
            for (const id of ['knowledgeModalList', 'libraryContent', 'knowledgeList']) {
                assert.equal(doc.getElementById(id).childNodes.length, 0, id);
            }
        });
    });
}
