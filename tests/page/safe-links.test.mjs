import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import {
    safeWebUrl,
    handleLinkClick,
    handleManualLinkClick,
    createLinkOpener,
    installConversationLinkGuards,
    installManualLinkGuards,
} from '../../ui/safe-links.js';

test('the link rules: only plain http(s) addresses, normalised', () => {
    const cases = [
        ['  HTTPS://Example.COM/Percorso con spazio  ', 'https://example.com/Percorso%20con%20spazio'],
        ['http://example.com', 'http://example.com/'],
        ['https://example.com:443/a?b=c#d', 'https://example.com/a?b=c#d'],
        ['HtTp://EXAMPLE.org:8080', 'http://example.org:8080/'],
        ['https://user@example.com/', null],
        ['https://user:secret@example.com/', null],
        ['https://:secret@example.com/', null],
        ['ftp://example.com/file', null],
        ['javascript:alert(1)', null],
        ['data:text/html,<b>x</b>', null],
        ['mailto:qualcuno@example.com', null],
        ['/relativo/percorso', null],
        ['#ancora', null],
        ['https:example.com', null],
        ['https:/example.com', null],
        ['https:\\\\example.com', null],
        ['https://', null],
        ['https://exa mple.com', null],
        ['', null],
        [null, null],
        [undefined, null],
        [42, null],
        [new String('https://example.com'), null],
    ];
    for (const [input, expected] of cases) {
        assert.equal(safeWebUrl(input), expected, `safeWebUrl(${JSON.stringify(input)})`);
    }
});

let page;
let opened;
let opener;

function recordingOpener({ isNative = true, fail = null } = {}) {
    return {
        isNative,
        openNative: async (address) => {
            opened.push(['native', address]);
            if (fail) throw fail;
        },
        openBrowser: (address) => opened.push(['browser', address]),
        onError: (error) => opened.push(['error', error]),
    };
}

const CONVERSATION = `
<div id="conversation">
  <p id="plain">Testo senza link</p>
  <a id="web" href=" HTTPS://Example.COM/Un Percorso "><em id="inner">link</em> enfatizzato</a>
  <a id="creds" href="https://utente:pw@example.com/">credenziali</a>
  <a id="ftp" href="ftp://example.com/">ftp</a>
  <a id="js" href="javascript:alert(1)">js</a>
  <a id="data" href="data:text/html,x">data</a>
  <a id="mail" href="mailto:qualcuno@example.com">mail</a>
  <a id="relative" href="altra-pagina.html">relativo</a>
  <a id="anchor" href="#sezione">ancora</a>
  <a id="oneSlash" href="https:/example.com">una barra</a>
  <a id="noHref">senza indirizzo</a>
  <form id="form" action="https://example.com/invia"><input name="q"><button id="submitBtn">Invia</button></form>
  <img src="data:," usemap="#mappa" alt="mappa"><map name="mappa"><area id="area" href="https://example.com/area" shape="rect" coords="0,0,10,10" alt="area"></map>
  <map name="mappa2"><area id="areaJs" href="javascript:alert(1)" shape="rect" coords="0,0,10,10" alt="js"></map>
  <svg><a id="svgLink" href="https://example.com/svg"><text id="svgText">svg</text></a><a id="svgXlink" xlink:href="https://example.com/xlink"><text>x</text></a></svg>
</div>
<div id="helpManualContent">
  <a id="mSection" href="#manuale-benvenuto">sezione</a>
  <a id="mOther" href="#altro">altro</a>
  <a id="mMail" href="  MAILTO:feedback@example.com ">mail</a>
  <a id="mWeb" href="https://example.com/manuale">web</a>
  <a id="mJs" href="javascript:void(0)">js</a>
</div>`;

beforeEach(() => {
    page = installPageWindow({ html: CONVERSATION });
    opened = [];
    opener = recordingOpener();
    installConversationLinkGuards(document.querySelector('#conversation'), opener);
    installManualLinkGuards(document.querySelector('#helpManualContent'), opener);
});
afterEach(async () => { await page.restore(); });

const byId = (id) => document.getElementById(id);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function fire(target, type, init = {}) {
    const Ctor = type === 'auxclick' || type === 'click' ? window.MouseEvent : window.Event;
    const event = new Ctor(type, { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
}

test('a web link in the conversation opens in its normalised form and never navigates', async () => {
    const event = fire(byId('inner'), 'click');
    assert.equal(event.defaultPrevented, true, 'cancelled during the dispatch');
    await settle();
    assert.deepEqual(opened, [['native', 'https://example.com/Un%20Percorso']]);
});

test('unsafe links, relative links and anchors in the conversation are inert', async () => {
    for (const id of ['creds', 'ftp', 'js', 'data', 'mail', 'relative', 'anchor', 'oneSlash']) {
        const event = fire(byId(id), 'click');
        assert.equal(event.defaultPrevented, true, `${id} cancelled`);
    }
    await settle();
    assert.deepEqual(opened, []);
});

test('a click beside any link, or on an anchor without address, keeps its default', async () => {
    assert.equal(fire(byId('plain'), 'click').defaultPrevented, false);
    assert.equal(fire(byId('noHref'), 'click').defaultPrevented, false);
    assert.equal(await handleLinkClick({ target: byId('plain'), preventDefault() { throw new Error('no'); } }, opener), false);
    assert.equal(await handleLinkClick({ target: null }, opener), false);
});

test('forms in the conversation never submit, whatever their action', async () => {
    const form = byId('form');
    let submitted = 0;
    document.addEventListener('submit', (event) => { if (!event.defaultPrevented) submitted += 1; });
    form.requestSubmit();
    byId('submitBtn').click();
    const event = fire(form, 'submit');
    assert.equal(event.defaultPrevented, true);
    assert.equal(submitted, 0);
    await settle();
    assert.deepEqual(opened, []);
});

test('image map areas and SVG links follow the same rules as links', async () => {
    for (const id of ['area', 'areaJs', 'svgText', 'svgXlink']) {
        assert.equal(fire(byId(id), 'click').defaultPrevented, true, id);
    }
    await settle();
    assert.deepEqual(opened, [
        ['native', 'https://example.com/area'],
        ['native', 'https://example.com/svg'],
        ['native', 'https://example.com/xlink'],
    ]);
});

test('a middle click opens a safe link outside; other buttons and unsafe links open nothing', async () => {
    assert.equal(fire(byId('inner'), 'auxclick', { button: 1 }).defaultPrevented, true);
    assert.equal(fire(byId('js'), 'auxclick', { button: 1 }).defaultPrevented, true);
    assert.equal(fire(byId('web'), 'auxclick', { button: 2 }).defaultPrevented, true);
    assert.equal(fire(byId('mOther'), 'auxclick', { button: 1 }).defaultPrevented, true);
    assert.equal(fire(byId('plain'), 'auxclick', { button: 1 }).defaultPrevented, false);
    await settle();
    assert.deepEqual(opened, [['native', 'https://example.com/Un%20Percorso']]);
});

test('links cannot be dragged out of rendered content', () => {
    assert.equal(fire(byId('inner'), 'dragstart').defaultPrevented, true);
    assert.equal(fire(byId('svgText'), 'dragstart').defaultPrevented, true);
    assert.equal(fire(byId('mWeb'), 'dragstart').defaultPrevented, true);
    assert.equal(fire(byId('plain'), 'dragstart').defaultPrevented, false);
});

test('the manual: own anchors and "#" links keep their course, mail links do nothing, web links open', async () => {
    const section = fire(byId('mSection'), 'click');
    const other = fire(byId('mOther'), 'click');
    const mail = fire(byId('mMail'), 'click');
    const web = fire(byId('mWeb'), 'click');
    const js = fire(byId('mJs'), 'click');
    assert.equal(section.defaultPrevented, false);
    assert.equal(other.defaultPrevented, false);
    assert.equal(mail.defaultPrevented, true, 'a mail link never reaches the web view');
    assert.equal(web.defaultPrevented, true);
    assert.equal(js.defaultPrevented, true);
    await settle();
    assert.deepEqual(opened, [['native', 'https://example.com/manuale']]);
});

test('the manual filter leaves a click that an earlier handler cancelled', async () => {
    const event = new window.MouseEvent('click', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'target', { value: byId('mWeb') });
    event.preventDefault();
    assert.equal(await handleManualLinkClick(event, opener), false);
    assert.deepEqual(opened, []);
});

test('outside the desktop application a safe link opens in a new context without opener', async () => {
    const calls = [];
    const browserOpener = createLinkOpener(
        { isNative: () => false, openExternalLink: () => { throw new Error('not here'); } },
        { win: { open: (...args) => calls.push(args) } },
    );
    assert.equal(browserOpener.isNative, false);
    const event = new window.MouseEvent('click', { bubbles: true, cancelable: true });
    byId('web').addEventListener('click', (e) => handleLinkClick(e, browserOpener), { once: true });
    byId('web').dispatchEvent(event);
    await settle();
    assert.deepEqual(calls, [['https://example.com/Un%20Percorso', '_blank', 'noopener,noreferrer']]);
});

test('a refusal by the core shows the toast, the core\'s message goes only to the console', async (t) => {
    document.body.insertAdjacentHTML('beforeend', '<div id="toast"></div>');
    const warn = t.mock.method(console, 'warn', () => {});
    const asked = [];
    const nativeOpener = createLinkOpener({
        isNative: () => true,
        openExternalLink: (url) => { asked.push(url); return Promise.reject('Sono consentiti solo link web HTTP/HTTPS senza credenziali'); },
    });
    const event = new window.MouseEvent('click', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'target', { value: byId('inner') });
    assert.equal(await handleLinkClick(event, nativeOpener), true);
    assert.deepEqual(asked, ['https://example.com/Un%20Percorso']);
    assert.equal(document.querySelector('#toast').textContent, 'Impossibile aprire il collegamento esterno');
    assert.deepEqual(warn.mock.calls[0].arguments,
        ['Apertura link esterno non riuscita:', 'Sono consentiti solo link web HTTP/HTTPS senza credenziali']);
});

test('an opener that throws synchronously is reported like a rejection', async () => {
    const failing = recordingOpener({ isNative: false });
    failing.openBrowser = () => { throw new Error('finestra rifiutata'); };
    const event = new window.MouseEvent('click', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'target', { value: byId('web') });
    assert.equal(await handleLinkClick(event, failing), true);
    assert.equal(opened.length, 1);
    assert.equal(opened[0][0], 'error');
    assert.equal(opened[0][1].message, 'finestra rifiutata');
});
