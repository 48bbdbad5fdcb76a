import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { skeletonBodyHtml } from './support/page-skeleton.mjs';
import { initGuide, renderFaqEntries, normaliseSearchText, insertFaqPrompt } from '../../ui/guide.js';
import { FAQ_ENTRIES, MANUAL_SECTIONS } from '../../ui/guide-content.js';

let page;
beforeEach(() => {
    page = installPageWindow({ html: skeletonBodyHtml() });
});
afterEach(async () => { await page.restore(); });

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const shownTitles = () => $$('#helpEntries .help-entry-title').map((element) => element.textContent);
const titleOf = (number) => FAQ_ENTRIES[number - 1].title;

test('search text compares without accents or case', () => {
    assert.equal(normaliseSearchText('Qual è'), 'qual e');
    assert.equal(normaliseSearchText('QUAL E'), 'qual e');
    assert.equal(normaliseSearchText('PERCHÉ Città'), 'perche citta');
    assert.equal(normaliseSearchText(undefined), '');
    assert.equal(normaliseSearchText(null), '');
});

test('the FAQ search finds the entries that contain the query', () => {
    const cases = [
        ['', [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]],
        [' ', [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]],
        ['QUAL E', [3]],
        ['verifica', [3, 5, 6]],
        ['modelli', [9]],
        ['Primi passi Come inizio', [1]],
        ['TESTER beta', [11]],
        ['#TABELLA', [5]],
        ['sull’aspetto', [7]],
    ];
    for (const [query, numbers] of cases) {
        renderFaqEntries(query);
        assert.deepEqual(shownTitles(), numbers.map(titleOf), JSON.stringify(query));
    }
    renderFaqEntries('documenti');
    assert.ok(shownTitles().includes(titleOf(3)), 'question 3 names "documenti?" in its prompt');
    renderFaqEntries('documenti ');
    assert.ok(!shownTitles().includes(titleOf(3)), 'a trailing blank needs the word followed by a blank');
    assert.ok(shownTitles().includes(titleOf(1)));

    renderFaqEntries('zzz');
    assert.deepEqual(shownTitles(), []);
    assert.equal($('#helpEntries').children.length, 1);
    assert.equal($('#helpEntries > p.help-empty').textContent, 'Nessuna FAQ trovata. Prova altri termini.');
});

test('each entry shows its texts as text, and only questions 1 to 6 offer an example', () => {
    renderFaqEntries();
    const articles = $$('#helpEntries > article.help-entry');
    assert.equal(articles.length, 11);
    articles.forEach((article, index) => {
        const entry = FAQ_ENTRIES[index];
        const parts = [...article.children].map((child) => `${child.tagName.toLowerCase()}.${child.className}`);
        const expected = ['span.help-entry-category', 'h3.help-entry-title', 'p.help-entry-description'];
        if (index < 6) expected.push('p.help-entry-example', 'button.help-entry-insert');
        assert.deepEqual(parts, expected, entry.title);
        assert.equal(article.querySelector('.help-entry-category').textContent, entry.category);
        assert.equal(article.querySelector('.help-entry-description').textContent, entry.description);
        if (index < 6) {
            assert.equal(article.querySelector('.help-entry-example').textContent, entry.prompt);
            const button = article.querySelector('button');
            assert.equal(button.textContent, 'Inserisci nella chat');
            assert.equal(button.getAttribute('type'), 'button');
        }
    });
    assert.equal(FAQ_ENTRIES[6].description.includes('L\u2019AI') && FAQ_ENTRIES[6].description.includes('sull\u2019aspetto'), true);
    assert.equal(FAQ_ENTRIES.filter((entry) => entry !== FAQ_ENTRIES[6]).some((entry) => JSON.stringify(entry).includes('\u2019')), false);
});

function composerWith(value) {
    const composer = $('#composer');
    composer.value = value;
    return composer;
}

test('an example goes after the composer\'s text with one blank line, without sending', () => {
    $('#chatApp').removeAttribute('inert'); // as after start-up
    const prompt = FAQ_ENTRIES[2].prompt;
    const inputs = [];
    document.addEventListener('input', (event) => inputs.push(event.target.id));
    const cases = [
        ['Ciao\n\n\n', `Ciao\n\n${prompt}`, 'Esempio aggiunto al testo esistente'],
        ['   \n\t ', prompt, 'Esempio inserito. Verifica la fonte prima di inviare.'],
        ['', prompt, 'Esempio inserito. Verifica la fonte prima di inviare.'],
        ['  rientro iniziale  ', `  rientro iniziale\n\n${prompt}`, 'Esempio aggiunto al testo esistente'],
    ];
    for (const [before, after, toast] of cases) {
        const composer = composerWith(before);
        insertFaqPrompt(prompt);
        assert.equal(composer.value, after);
        assert.equal($('#toast').textContent, toast);
        assert.ok(document.activeElement === composer, 'the composer has the focus');
        assert.equal(composer.selectionStart, after.length);
        assert.equal(composer.selectionEnd, after.length);
    }
    assert.deepEqual(inputs, ['composer', 'composer', 'composer', 'composer']);
});

test('a busy or missing composer refuses the example', () => {
    const composer = composerWith('bozza');
    composer.disabled = true;
    insertFaqPrompt('esempio');
    assert.equal(composer.value, 'bozza');
    assert.equal($('#toast').textContent, 'Attendi che la chat sia disponibile');
    composer.remove();
    $('#toast').textContent = '';
    insertFaqPrompt('esempio');
    assert.equal($('#toast').textContent, 'Attendi che la chat sia disponibile');
});

test('the button of an entry inserts its prompt; the rest of the entry does nothing', () => {
    initGuide();
    const composer = composerWith('');
    const article = $$('#helpEntries .help-entry')[4];
    article.querySelector('.help-entry-title').click();
    assert.equal(composer.value, '');
    article.querySelector('.help-entry-insert').click();
    assert.equal(composer.value, FAQ_ENTRIES[4].prompt);
});

test('the manual: table of contents, title and seventeen sections whose anchors all resolve', () => {
    initGuide();
    const content = $('#helpManualContent');
    const toc = content.firstElementChild;
    assert.equal(toc.tagName, 'NAV');
    assert.equal(toc.className, 'help-manual-toc');
    assert.equal(toc.getAttribute('aria-label'), 'Indice del manuale');
    const details = toc.querySelector('details');
    assert.equal(details.open, false, 'collapsed at first');
    assert.equal(details.querySelector('summary').textContent, 'Indice del manuale (apri per navigare)');
    const tocLinks = [...toc.querySelectorAll('a')];
    assert.equal(tocLinks.length, 17);
    assert.equal(content.querySelector('h1').textContent, 'Tamsel KNOWLEDGE');

    const headings = [...content.querySelectorAll('h2')];
    assert.deepEqual(headings.map((h) => h.id), MANUAL_SECTIONS.map((section) => section.id));
    assert.deepEqual(tocLinks.map((a) => [a.getAttribute('href'), a.textContent]), headings.map((h) => [`#${h.id}`, h.textContent]));
    assert.equal(headings[0].id, 'manuale-guida-per-i-primi-tester');
    assert.equal(headings[16].textContent, 'In breve: i primi passi');
    assert.equal(content.querySelectorAll('hr').length, 16);

    for (const link of content.querySelectorAll('a[href^="#"]')) {
        const target = content.querySelector(link.getAttribute('href'));
        assert.ok(target, `${link.getAttribute('href')} resolves`);
    }
    const ids = [...content.querySelectorAll('[id]')].map((element) => element.id);
    assert.equal(new Set(ids).size, ids.length, 'ids are unique');
});

test('the manual carries the fixed facts its sections must name', () => {
    initGuide();
    const content = $('#helpManualContent');
    const section = (id) => content.querySelector(`#${id}`).closest('section');
    const text = content.textContent;
    for (const fact of ['0.9.9-beta.5', '1.0 Beta · 12 ottobre 2026', 'utilizzo, prove guidate e raccolta feedback', 'llama-server']) {
        assert.ok(text.includes(fact), fact);
    }
    const tests = [...section('manuale-10-percorso-di-test-consigliato').querySelectorAll('h3')].map((h) => h.textContent);
    assert.equal(tests.length, 11);
    assert.equal(tests[0], 'Test 1 — Avvio e domanda generale');
    assert.equal(tests[10], 'Test 11 — Layout della chat e pannello responsivo');
    const commands = [...section('manuale-6-comandi-utili').querySelectorAll('h3')].map((h) => h.textContent);
    assert.deepEqual(commands, ['/strict', '/source', '/confronta', '/verifica', '#tabella', '#json']);
    for (const example of section('manuale-6-comandi-utili').querySelectorAll('pre')) {
        assert.ok(example.textContent.startsWith('@Archivio_Locale'), example.textContent);
    }
    const formats = [...section('manuale-4-formati-documentali').querySelectorAll('tbody tr')]
        .map((row) => [...row.cells].map((cell) => cell.textContent));
    assert.deepEqual(formats.map(([ext]) => ext), ['.txt', '.md', '.markdown', '.docx', '.pdf', '.xls', '.xlsx']);
    const models = [...section('manuale-2-primo-avvio-e-modelli-locali').querySelectorAll('tbody tr')]
        .map((row) => [...row.cells].map((cell) => cell.textContent));
    assert.deepEqual(models.map((row) => row[1]), ['GGUF Q4_K_M', 'GGUF Q4_K_M', 'GGUF Q4_K_M']);
    assert.deepEqual(models.map((row) => row[2]), ['Alternativa iniziale relativamente leggera', 'Opzione da 4B parametri',
        "Opzione da 9B parametri, più impegnativa per l'hardware"]);
    const report = section('manuale-12-come-segnalare-un-problema');
    assert.equal(report.querySelectorAll('ol > li').length, 9);
    assert.match(report.textContent, /Contatto per feedback e segnalazioni:/);
    assert.match(report.querySelector('a').getAttribute('href'), /^mailto:[^@\s]+@[^@\s]+$/);
    const velmora = section('manuale-13-velmora-e-tamsel-knowledge');
    assert.deepEqual([...velmora.querySelectorAll('ul a')].map((a) => a.getAttribute('href').startsWith('https://')), [true, true]);
    assert.ok(velmora.querySelector('blockquote'));
    assert.equal(section('manuale-11-limiti-e-precauzioni').querySelectorAll('ol > li').length, 11);
    assert.equal(section('manuale-1-cosa-puoi-provare').querySelectorAll('ol > li').length, 13);
    assert.equal(section('manuale-in-breve-i-primi-passi').querySelectorAll('ol > li').length, 8);
});

test('a table-of-contents entry scrolls to its section without changing the address', () => {
    initGuide();
    const content = $('#helpManualContent');
    const details = content.querySelector('details');
    details.open = true;
    const scrolled = [];
    const target = content.querySelector('#manuale-7-fonti-e-inspector');
    target.scrollIntoView = (options) => scrolled.push(options);
    const address = window.location.href;
    const link = content.querySelector('nav a[href="#manuale-7-fonti-e-inspector"]');
    const event = new window.MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(event);
    assert.equal(event.defaultPrevented, true);
    assert.deepEqual(scrolled, [{ block: 'start' }]);
    assert.equal(window.location.href, address);
    assert.equal(details.open, true);

    // A link to a section that does not exist is left to the default.
    content.insertAdjacentHTML('beforeend', '<a id="broken" href="#manuale-inesistente">x</a><a id="bad" href="#manuale-%">y</a>');
    for (const id of ['broken', 'bad']) {
        const other = new window.MouseEvent('click', { bubbles: true, cancelable: true });
        content.querySelector(`#${id}`).dispatchEvent(other);
        assert.equal(other.defaultPrevented, false, id);
    }
});

test('the manual toggle switches between the questions and the manual, keeping the search', () => {
    initGuide();
    const toggle = $('#helpManualToggle');
    const view = $('#helpView');
    const search = $('#helpSearch');
    const label = $('label[for="helpSearch"]');
    search.value = 'modelli';
    search.dispatchEvent(new window.Event('input', { bubbles: true }));
    assert.deepEqual(shownTitles(), [titleOf(9)]);

    view.scrollTop = 120;
    toggle.click();
    assert.deepEqual(
        [$('#helpManual').hidden, $('#helpEntries').hidden, search.hidden, label.hidden, toggle.getAttribute('aria-expanded'), toggle.textContent, view.scrollTop],
        [false, true, true, true, 'true', 'Torna alle FAQ', 0],
    );
    view.scrollTop = 300;
    toggle.click();
    assert.deepEqual(
        [$('#helpManual').hidden, $('#helpEntries').hidden, search.hidden, label.hidden, toggle.getAttribute('aria-expanded'), toggle.textContent, view.scrollTop],
        [true, false, false, false, 'false', 'Apri il manuale completo', 0],
    );
    assert.equal(search.value, 'modelli');
    assert.deepEqual(shownTitles(), [titleOf(9)]);
});

test('the guide wires the tab buttons and the header button "Guida"', () => {
    initGuide();
    const panel = $('#chatInspector');
    $('#guideToggle').click();
    assert.equal(panel.classList.contains('is-open'), true);
    assert.equal($('#helpView').hidden, false);
    assert.equal($('#guideToggle').getAttribute('aria-expanded'), 'true');
    $('#inspectorTab').click();
    assert.equal($('#defaultInspector').hidden, false);
    assert.equal($('#guideToggle').getAttribute('aria-expanded'), 'false');
    $('#guideTab').click();
    $('#guideToggle').click();
    assert.equal(panel.classList.contains('is-open'), false, 'a second press closes the open guide');
    $('#guideToggle').click();
    assert.equal(panel.classList.contains('is-open'), true, 'and a third opens it again on the guide');
    assert.equal($('#helpView').hidden, false);
});

test('missing elements are skipped and the rest of the set-up still runs', () => {
    $('#helpManualContent').remove();
    $('#helpManualToggle').remove();
    assert.doesNotThrow(() => initGuide());
    assert.equal($$('#helpEntries .help-entry').length, 11);
    $('#helpEntries').remove();
    assert.doesNotThrow(() => renderFaqEntries('x'));
});
