import { test, after } from 'node:test';
import assert from 'node:assert/strict';

import { escapeHtml } from '../../ui/helpers/escape.js';
import { makeId } from '../../ui/helpers/ids.js';
import { sourceTokenFor, sourceStatusLabel } from '../../ui/helpers/sources.js';
import { renderUserText } from '../../ui/helpers/markdown.js';
import { leadingText, trailingText, collapseWhitespace } from '../../ui/helpers/text.js';

test('escapeHtml escapes the five characters, the ampersand first', () => {
    const cases = [
        ['<b class="x">Tom & Jerry\'s</b>', '&lt;b class=&quot;x&quot;&gt;Tom &amp; Jerry&#039;s&lt;/b&gt;'],
        ['&amp;', '&amp;amp;'],
        ['&#039;', '&amp;#039;'],
        ['nulla da fare', 'nulla da fare'],
        [42, '42'],
        [null, 'null'],
        [undefined, 'undefined'],
    ];
    for (const [value, expected] of cases) assert.equal(escapeHtml(value), expected, String(value));
});

test('makeId joins the prefix, the time and up to six base-36 characters', (t) => {
    const id = makeId('req');
    assert.match(id, /^req-\d{13}-[0-9a-z]{6}$/);
    const [, time] = id.split('-');
    assert.ok(Math.abs(Number(time) - Date.now()) < 60_000);

    const cases = [
        [0.5, 'i'], // 0.5 in base 36 is "0.i"
        [0, ''],
        [0.123456789, (0.123456789).toString(36).split('.')[1].slice(0, 6)],
    ];
    for (const [random, part] of cases) {
        t.mock.method(Math, 'random', () => random);
        assert.equal(makeId('chat').split('-')[2], part, String(random));
        t.mock.restoreAll();
    }
});

test('sourceTokenFor makes the @ token of a source name', () => {
    const cases = [
        ['Contratti 2024', '@Contratti_2024'],
        ['Èlite Città', '@Elite_Citta'],
        ['   ', '@Fonte'],
        ['!!! ??', '@Fonte'],
        ['', '@Fonte'],
        [undefined, '@Fonte'],
        ['__Archivio Locale__', '@Archivio_Locale'],
        ['Straße', '@Stra_e'],
        ['a - b / c', '@a_b_c'],
        ['a__b', '@a__b'],
        ['MiXeD case', '@MiXeD_case'],
        ['Fatture 😀 2024', '@Fatture_2024'],
    ];
    for (const [name, token] of cases) assert.equal(sourceTokenFor(name), token, String(name));
});

test('sourceStatusLabel names the four statuses in Italian and passes others through', () => {
    const cases = [
        ['ready', 'Pronto'], ['indexing', 'In corso'], ['error', 'Errore'], ['empty', 'Vuoto'],
        ['stopped', 'stopped'], [undefined, undefined], ['toString', 'toString'],
    ];
    for (const [status, label] of cases) assert.equal(sourceStatusLabel(status), label, String(status));
});

test('renderUserText escapes the question and marks its /, @ and # words', () => {
    const cmd = (word) => `<span class="mention cmd">${word}</span>`;
    const src = (word) => `<span class="mention src">${word}</span>`;
    const tag = (word) => `<span class="mention tag">${word}</span>`;
    const cases = [
        ['/confronta @Archivio_Locale', `${cmd('/confronta')} ${src('@Archivio_Locale')}`],
        ['a/confronta', 'a/confronta'],
        ['usa #tabella, grazie', `usa ${tag('#tabella')}, grazie`],
        ["l'elenco #json", `l&#039;elenco ${tag('#json')}`],
        ['<b>@x</b> @y\n/z', `&lt;b&gt;@x&lt;/b&gt; ${src('@y')}\n${cmd('/z')}`],
        ['/strict/source', `${cmd('/strict')}/source`],
        ['@Città', `${src('@Citt')}à`],
        ['# titolo e #', '# titolo e #'],
    ];
    for (const [text, html] of cases) assert.equal(renderUserText(text), html, text);
});

test('cuts by code units never keep half of a character outside the basic plane', () => {
    const cases = [
        // text, max, leading, trailing
        ['abcdef', 10, 'abcdef', 'abcdef'],
        ['abcdef', 3, 'abc', 'def'],
        ['ab🙂cd', 3, 'ab', 'cd'],
        ['ab🙂cd', 4, 'ab🙂', '🙂cd'],
        ['🙂🙂', 1, '', ''],
        ['🙂🙂', 3, '🙂', '🙂'],
        ['abc', 0, '', ''],
    ];
    for (const [text, max, leading, trailing] of cases) {
        assert.equal(leadingText(text, max), leading, `leading ${text} ${max}`);
        assert.equal(trailingText(text, max), trailing, `trailing ${text} ${max}`);
    }
    assert.equal(collapseWhitespace('  uno\n\tdue   tre '), 'uno due tre');
});
