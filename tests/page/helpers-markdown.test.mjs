import { test, after } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';

// Each case evaluates the renderer module afresh, since marked's options are set only
// while the module is evaluated.
let evaluations = 0;
async function loadRenderer() {
    evaluations += 1;
    return import(`../../ui/helpers/markdown.js?evaluation=${evaluations}`);
}

let page = null;
async function usePage(libraries) {
    if (page) await page.restore();
    page = installPageWindow({ libraries });
    return page;
}
after(async () => { if (page) await page.restore(); });

function parse(html) {
    const template = document.createElement('template');
    template.innerHTML = html;
    return template.content;
}

test('with both libraries, Markdown is rendered with GFM tables and single line breaks', async () => {
    await usePage(['marked', 'DOMPurify']);
    const { renderMarkdown } = await loadRenderer();

    const html = renderMarkdown('Prima riga\nseconda riga\n\n| Voce | Valore |\n|---|---|\n| a | 1 |\n\n~~vecchio~~ **nuovo**');
    const content = parse(html);
    const paragraph = content.querySelector('p');
    assert.ok(paragraph.querySelector('br'), `no line break in ${html}`);
    assert.match(paragraph.textContent, /Prima riga\s*seconda riga/);
    const table = content.querySelector('table');
    assert.ok(table, `no table in ${html}`);
    assert.equal(table.parentElement.className, 'table-wrapper');
    assert.deepEqual([...table.querySelectorAll('th')].map((cell) => cell.textContent), ['Voce', 'Valore']);
    assert.ok(content.querySelector('del'));
    assert.equal(content.querySelector('strong').textContent, 'nuovo');

    assert.equal(renderMarkdown(''), '');
    assert.equal(renderMarkdown(undefined), '');
    assert.equal(renderMarkdown(null), '');
});

test('with both libraries, scripts, handlers, styles and javascript: links are neutralised', async () => {
    await usePage(['marked', 'DOMPurify']);
    const { renderMarkdown } = await loadRenderer();

    const hostile = [
        'Testo sicuro',
        '<script>window.hacked = true</script>',
        '<img src="x.png" onerror="window.hacked = true">',
        '<p onclick="window.hacked = true" style="position:fixed;inset:0">coperto</p>',
        '<style>body { display: none }</style>',
        '[clicca](javascript:alert(1)) e <a href="JaVaScRiPt:alert(2)">qui</a>',
        '<div><style>.chat-app { opacity: 0 }</style>dentro</div>',
    ].join('\n\n');
    const html = renderMarkdown(hostile);
    const content = parse(html);

    assert.equal(content.querySelectorAll('script').length, 0, html);
    assert.equal(content.querySelectorAll('style').length, 0, html);
    for (const element of content.querySelectorAll('*')) {
        for (const attribute of element.getAttributeNames()) {
            assert.ok(!attribute.toLowerCase().startsWith('on'), `${attribute} kept in ${html}`);
            assert.notEqual(attribute.toLowerCase(), 'style', `style kept in ${html}`);
        }
    }
    for (const link of content.querySelectorAll('a')) {
        assert.ok(!/^\s*javascript:/i.test(link.getAttribute('href') ?? ''), `link kept in ${html}`);
    }
    // What is harmless stays.
    assert.match(content.textContent, /Testo sicuro/);
    assert.match(content.textContent, /coperto/);
    assert.match(content.textContent, /clicca/);
    assert.ok(content.querySelector('img[src="x.png"]'));
    assert.equal(globalThis.window.hacked, undefined);
});

test('an answer loads nothing from outside the app: outside addresses of images and media go, inline and relative ones stay', async () => {
    await usePage(['marked', 'DOMPurify']);
    const { renderMarkdown } = await loadRenderer();
    const html = renderMarkdown([
        '![remota](http://immagini.example/a.png) ![locale](http://127.0.0.1:8080/b.png) ![senza schema](//host.example/c.png)',
        '![inline](data:image/png;base64,AAAA) ![relativa](c.png)',
        '<img srcset="d.png 1x, https://x.example/d2.png 2x"> <img srcset="e.png 1x">',
        '<video src="http://x.example/v.mp4" poster="http://x.example/p.png"><source src="http://x.example/s.mp4"></video>',
        '<table background="http://x.example/t.png"><tr><td>cella</td></tr></table>',
        '<svg><image href="http://x.example/i.png"></image></svg>',
        '[un link](https://example.com/pagina)',
    ].join('\n\n'));
    const content = parse(html);
    const loading = [...content.querySelectorAll('[src], [srcset], [poster], [background], image[href]')]
        .map((element) => element.getAttribute('src') ?? element.getAttribute('poster') ?? element.getAttribute('background') ?? element.getAttribute('href'));
    assert.deepEqual(loading, ['data:image/png;base64,AAAA', 'c.png', null]);
    assert.equal(content.querySelectorAll('img[srcset]').length, 1, 'a srcset with an outside candidate goes');
    assert.deepEqual([...content.querySelectorAll('img[alt]')].map((image) => image.getAttribute('alt')),
        ['remota', 'locale', 'senza schema', 'inline', 'relativa']);
    assert.equal(content.querySelector('a').getAttribute('href'), 'https://example.com/pagina', 'links stay: they open only on a click');
    assert.equal(content.querySelector('td').textContent, 'cella');
});

test('an answer keeps no id, no name and no class but the language of a code block', async () => {
    await usePage(['marked', 'DOMPurify']);
    const { renderMarkdown } = await loadRenderer();

    const html = renderMarkdown([
        '<button id="send" name="send" class="send">invia</button> <textarea id="composer"></textarea>',
        '<div id="__TAMSEL__" class="launch-splash modal-backdrop">sopra</div> <img name="cookie" src="x.png">',
        '<svg width="10" height="10"><rect id="r" class="avatar-progress-path" width="5" height="5"></rect></svg>',
        '',
        '```js',
        'const a = 1;',
        '```',
    ].join('\n'));
    const content = parse(html);
    assert.deepEqual([...content.querySelectorAll('[id], [name]')].map((element) => element.outerHTML), [], html);
    assert.deepEqual([...content.querySelectorAll('[class]')].map((element) => element.getAttribute('class')), ['language-js']);
    assert.match(content.textContent, /invia[\s\S]*sopra[\s\S]*const a = 1;/);
    assert.ok(content.querySelector('svg rect'), 'the drawing stays');
});

test('headings and bare addresses render as marked renders them; text that cannot hold one skips the rule', async () => {
    await usePage(['marked', 'DOMPurify']);
    const { paragraphMayHoldSetextHeading, textMayStartWithAddress } = await loadRenderer();
    const plain = new globalThis.marked.Marked({ gfm: true, breaks: true });
    const cases = [
        'Titolo\n===',
        'Titolo\n---\n\nTesto',
        'Due righe\ndi titolo\n  ====  \nresto',
        'Testo\n\n---\n\nAltro',
        '- voce\n---',
        '> citazione\n===',
        'Paragrafo\n\nSecondo\n-',
        'a\n\t===',
        `${'parola '.repeat(400)}\n\nTitolo\n===`,
        '```\ncodice\n```\n---',
        'Vedi https://esempio.it/pagina?x=1, poi HTTP://ESEMPIO.IT e ftp://file.esempio.it.',
        'Sito: www.esempio.it; non WWW.esempio.it',
        'Scrivi a nome.cognome+prova@esempio.it oppure mailto:a@b.it o xmpp:chat@esempio.it/risorsa',
        'Ciao! Niente indirizzi qui: solo parole, punti. E un @ da solo, e https:/ mancato.',
        '**www.esempio.it** e _https://esempio.it_ e `www.codice.it`',
        '[testo](https://esempio.it) e <https://esempio.it>',
        `${'Parola! '.repeat(300)}www.fine.it`,
    ];
    for (const text of cases) assert.equal(globalThis.marked.parse(text), plain.parse(text), JSON.stringify(text));
    assert.equal(paragraphMayHoldSetextHeading('Titolo\n===\n\nTesto'), true);
    assert.equal(paragraphMayHoldSetextHeading(`${'p1 '.repeat(2000)}\n\nTitolo\n===`), false, 'only the first paragraph counts');
    assert.equal(paragraphMayHoldSetextHeading('a --- b'), false);
    for (const start of ['https://a', 'Http://a', 'ftp://a', 'www.a', 'mailto:x', 'xmpp:x', 'nome.c+p@']) {
        assert.equal(textMayStartWithAddress(`${start} resto`), true, start);
    }
    for (const start of ['! www.a', 'WWW.a', 'http:/a', 'nome cognome@', ' https://a']) {
        assert.equal(textMayStartWithAddress(start), false, start);
    }
});

test('tables are wrapped once, nested ones too, and never twice', async () => {
    await usePage(['marked', 'DOMPurify']);
    const { renderMarkdown } = await loadRenderer();

    const wrapped = parse(renderMarkdown('<div class="table-wrapper"><table><tr><td>a</td></tr></table></div>'));
    assert.equal(wrapped.querySelectorAll('.table-wrapper').length, 1);

    const nested = parse(renderMarkdown(
        '<table><tr><td><table><tr><td>dentro</td></tr></table></td></tr></table>\n\n| x |\n|---|\n| 1 |',
    ));
    const tables = nested.querySelectorAll('table');
    assert.equal(tables.length, 3);
    for (const table of tables) assert.equal(table.parentElement?.className, 'table-wrapper');
    assert.equal(nested.querySelectorAll('.table-wrapper').length, 3);
});

test('without both libraries the text is escaped, with each line feed as <br>', async (t) => {
    const cases = [
        { name: 'neither library', libraries: [] },
        { name: 'marked without DOMPurify', libraries: ['marked'] },
        { name: 'DOMPurify without marked', libraries: ['DOMPurify'] },
    ];
    for (const { name, libraries } of cases) {
        await t.test(name, async () => {
            await usePage(libraries);
            const { renderMarkdown } = await loadRenderer();
            assert.equal(
                renderMarkdown('**grassetto**\n<script>x()</script>\n| a |\n"1" & \'2\''),
                '**grassetto**<br>&lt;script&gt;x()&lt;/script&gt;<br>| a |<br>&quot;1&quot; &amp; &#039;2&#039;',
            );
            assert.equal(renderMarkdown(''), '');
        });
    }
});

test('the libraries are looked for at every call, marked options only at evaluation', async () => {
    await usePage([]);
    const { renderMarkdown } = await loadRenderer();
    assert.equal(renderMarkdown('a\nb'), 'a<br>b');

    // The libraries arrive after the module was evaluated: Markdown is rendered and
    // sanitised, but marked keeps its own defaults (no line break for a single line feed).
    const loaded = installPageWindow({ libraries: ['marked', 'DOMPurify'] });
    try {
        const html = renderMarkdown('a\nb\n\n<script>x()</script>');
        assert.match(html, /<p>a\s*b<\/p>/);
        assert.doesNotMatch(html, /<br>|script/);
    } finally {
        await loaded.restore();
    }
});

test('a growing answer drawn live reads at every step as the whole text rendered; finished blocks stay in place', async () => {
    await usePage(['marked', 'DOMPurify']);
    const { renderMarkdown, createLiveMarkdown } = await loadRenderer();
    const answers = [
        'Primo paragrafo,\nsu due righe.\n\nSecondo *paragrafo* con `codice`.\n\n- voce uno\n- voce due\n\n- voce sciolta\n\nFine.',
        'Un titolo\nsottolineato\n===\n\nTesto\n---\n\n1. uno\n2. due\n   continua\n\n   ancora nella voce\n\ndopo',
        '```js\nconst a = 1;\n\n\nconst b = 2;\n```\n\nTesto\n\n    codice rientrato\n\n    ancora codice\n\nfine',
        '| Voce | Valore |\n|---|---|\n| a | 1 |\n| b | 2 |\n\n> citazione\npigra\n\n> altra\n\n***\n\n# Titolo\nparagrafo',
        'Testo con [un collegamento][rif] e poi\n\naltro testo\n\n[rif]: https://esempio.it\n\nfine',
        'Prima\n\n<div>\n\n**dentro**\n\n</div>\n\nDopo <b>grassetto</b> e www.esempio.it',
        'Riga\r\ncon ritorni\r\n\r\naltra',
        '- a\n\n\t- rientro con tab\n\n\tcodice?\n\nfine',
    ];
    for (const answer of answers) {
        const container = document.createElement('div');
        const draw = createLiveMarkdown(container);
        for (let end = 1; end <= answer.length; end += 1) {
            const text = answer.slice(0, end);
            draw(text);
            assert.equal(container.innerHTML, renderMarkdown(text), JSON.stringify(text));
        }
    }

    const container = document.createElement('div');
    const draw = createLiveMarkdown(container);
    draw('Primo.\n\nSecondo.\n\nTerzo.\n\nQuarto');
    const first = container.querySelector('p');
    draw('Primo.\n\nSecondo.\n\nTerzo.\n\nQuarto e quinto.\n\nSesto');
    assert.equal(container.querySelector('p'), first, 'the first paragraph is drawn once');
    assert.equal(container.innerHTML, renderMarkdown('Primo.\n\nSecondo.\n\nTerzo.\n\nQuarto e quinto.\n\nSesto'));
    draw('Altro');
    assert.equal(container.innerHTML, renderMarkdown('Altro'), 'a text that does not continue is drawn whole');
});
