// The built page's style sheet in headless Chromium: layout at the six widths, both themes and
// the system scheme, the state classes, the component looks that later modules rely on, and
// reduced motion. The page is served from dist/ by a small loopback server with the window's
// content security policy; the main module is answered with an empty module, so that only
// the markup, the style sheet and the two library scripts are under test. Screenshots go to
// test-artifacts/ for a person to look at (they are not compared).

import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { projectDir } from '../page/built-page.mjs';
import { launchBrowser, startPreview } from './support/preview.mjs';

const artifactsDir = path.join(projectDir, 'test-artifacts');

let preview;
let browser;
let baseUrl;
let mainModulePath;
let context;

before(async () => {
    preview = await startPreview();
    baseUrl = preview.baseUrl;
    const html = await readFile(path.join(preview.distDir, 'index.html'), 'utf8');
    mainModulePath = /<script type="module"[^>]*\ssrc="([^"]+)"/.exec(html)?.[1];
    assert.ok(mainModulePath, 'the built page has no main module');
    browser = await launchBrowser({ viewport: { width: 1440, height: 900 } });
    context = browser.context;
    await mkdir(artifactsDir, { recursive: true });
});

after(async () => {
    await browser?.close();
    await preview?.close();
});

// Opens the page with the main module left out; `settle` then puts it in the state that
// start-up leaves (splash gone, application interactive, theme applied).
async function openPage({ width = 1440, height = 900, scheme = 'light', motion = 'no-preference' } = {}) {
    const page = await context.newPage();
    const violations = [];
    page.on('console', (msg) => {
        if (/Content Security Policy/i.test(msg.text())) violations.push(msg.text());
    });
    await page.route(`${baseUrl}${mainModulePath}`, (route) =>
        route.fulfill({ status: 200, contentType: 'text/javascript', body: '// left out by the style test\n' }),
    );
    await page.setViewportSize({ width, height });
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: motion });
    await page.goto(`${baseUrl}/`, { waitUntil: 'load' });
    page.violations = violations;
    return page;
}

async function settle(page, theme) {
    await page.evaluate((t) => {
        const splash = document.getElementById('launchSplash');
        splash.hidden = true;
        splash.setAttribute('aria-hidden', 'true');
        document.getElementById('chatApp').removeAttribute('inert');
        document.documentElement.setAttribute('data-theme', t);
        document.documentElement.setAttribute('data-theme-preference', t);
    }, theme);
    // Colour changes run through their transitions: wait for them to end.
    await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition)), null, { timeout: 5000 });
}

// Fills the page as the chat, history and knowledge modules would, through text only.
async function fillSample(page) {
    await page.evaluate(() => {
        const h = (tag, cls, text, ...children) => {
            const el = document.createElement(tag);
            if (cls) el.className = cls;
            if (text) el.textContent = text;
            el.append(...children);
            return el;
        };
        document.getElementById('systemMeta').textContent = 'Linux · 16 GB · 8 CPU';
        document.getElementById('selectedModel').textContent = 'Qwen 3 4B Instruct';
        document.getElementById('selectedMeta').textContent = 'Equilibrato · italiano e documenti';
        document.getElementById('runtimeStatus').textContent = 'pronto';

        const list = document.getElementById('historyList');
        document.getElementById('historyEmpty').hidden = true;
        list.append(h('div', 'history-group', 'Oggi'));
        const items = [
            ['Riepilogo del contratto di locazione con tutte le clausole di recesso anticipato', '10:42', 'Le clausole principali sono…', true],
            ['Confronto tra due preventivi', '09:15', 'Il secondo preventivo include…', false],
        ];
        for (const [title, time, preview, active] of items) {
            const item = h(
                'div',
                `history-item${active ? ' active' : ''}`,
                '',
                h('span', 'history-item-title', title),
                h('span', 'history-item-time', time),
                h('span', 'history-item-preview', preview),
                h('button', 'history-item-delete', '×'),
            );
            item.tabIndex = 0;
            list.append(item);
        }
        list.append(h('div', 'history-group', 'Ieri'));
        list.append(
            h('div', 'history-item', '', h('span', 'history-item-title', 'Note riunione'), h('span', 'history-item-time', 'ieri'), h('span', 'history-item-preview', 'Punti aperti…'), h('button', 'history-item-delete', '×')),
        );

        const kl = document.getElementById('knowledgeList');
        const sources = [
            ['ready', 'Contratti 2024', '12 documenti · ricorsivo', ''],
            ['indexing', 'Archivio fatture e ricevute del secondo semestre', 'Indicizzazione…', ''],
            ['error', 'Manuali', 'Cartella non raggiungibile', ' inactive'],
        ];
        for (const [status, name, meta, extra] of sources) {
            kl.append(
                h(
                    'div',
                    `knowledge-item${extra}`,
                    '',
                    h('span', `knowledge-status ${status}`),
                    h('div', 'knowledge-info', '', h('span', 'knowledge-name', name), h('span', 'knowledge-meta', meta)),
                    h('div', 'knowledge-actions', '', h('button', 'knowledge-action', '↻'), h('button', 'knowledge-action danger', '×')),
                ),
            );
        }

        const conv = document.getElementById('conversation');
        conv.replaceChildren();
        const user = h('div', 'message message-user', '', h('div', 'avatar', 'TU'), h('div', 'bubble user', '', h('div', 'text-content', 'Quali sono le clausole di recesso?\nRispondi con una tabella.')));
        const answerText = h('div', 'text-content');
        answerText.append(
            h('p', '', 'Ecco le clausole di recesso presenti in ', h('strong', '', 'Contratto 2024')),
        );
        const table = h('table');
        const thead = h('thead', '', '', h('tr', '', '', h('th', '', 'Clausola'), h('th', '', 'Preavviso'), h('th', '', 'Penale')));
        const tbody = h(
            'tbody',
            '',
            '',
            h('tr', '', '', h('td', '', 'Recesso del conduttore'), h('td', '', '6 mesi'), h('td', '', 'Nessuna')),
            h('tr', '', '', h('td', '', 'Recesso anticipato'), h('td', '', '3 mesi'), h('td', '', 'Un canone')),
        );
        table.append(thead, tbody);
        answerText.append(h('div', 'table-wrapper', '', table));
        answerText.append(h('p', '', 'Verifica sempre il testo originale nell’Inspector.'));
        const meta = h(
            'div',
            'meta-container visible',
            '',
            h('div', 'trace', '', h('div', '', '', h('b', '', 'Fonte'), 'Contratti 2024 / locazione.md')),
            h('div', 'citation-list', '', h('button', 'citation', '[1] locazione.md · p. 3'), h('span', 'citation', '[2] allegato.md')),
            h('div', 'response-actions', '', h('span', 'response-model', 'Qwen 3 4B Instruct'), h('span', 'response-time', '2,4 s'), h('button', 'response-copy', 'Copia')),
        );
        const answer = h('div', 'message', '', h('div', 'avatar', 'Tamsel'), h('div', 'bubble', '', answerText, meta));
        const pending = h('div', 'message message-pending', '');
        const ring = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        ring.setAttribute('class', 'avatar-progress');
        ring.setAttribute('viewBox', '0 0 28 28');
        const rect = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
        for (const [k, v] of Object.entries({ class: 'avatar-progress-path', x: 1, y: 1, width: 26, height: 26, rx: 9, pathLength: 100 })) {
            rect.setAttribute(k, String(v));
        }
        ring.append(rect);
        const avatar = h('div', 'avatar is-processing', 'Tamsel', ring);
        pending.append(
            avatar,
            h('div', 'bubble', '', h('div', 'pending-work', '', h('div', 'pending-work-label', 'Elaborazione della richiesta'), h('p', 'pending-work-sub', 'Analisi del contesto e preparazione della risposta'))),
        );
        conv.append(user, answer, pending);

        const quick = document.getElementById('quickTools');
        quick.append(h('button', 'tool', '/riassumi'), h('button', 'tool', '#contratti'));
    });
}

async function computed(page, selector, props, pseudo = null) {
    return page.evaluate(
        ([sel, list, ps]) => {
            const el = document.querySelector(sel);
            if (!el) return null;
            const cs = getComputedStyle(el, ps);
            return Object.fromEntries(list.map((p) => [p, cs.getPropertyValue(p)]));
        },
        [selector, props, pseudo],
    );
}

// Waits, within a bound, for styles that a state change reaches through a transition, then
// compares what it last saw.
async function expectStyle(page, selector, expected, pseudo = null, message = selector) {
    await page
        .waitForFunction(
            ([sel, exp, ps]) => {
                const cs = getComputedStyle(document.querySelector(sel), ps);
                return Object.entries(exp).every(([k, v]) => cs.getPropertyValue(k) === v);
            },
            [selector, expected, pseudo],
            { timeout: 3000 },
        )
        .catch(() => {});
    assert.deepEqual(await computed(page, selector, Object.keys(expected), pseudo), expected, message);
}

async function box(page, selector) {
    return page.evaluate((sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
    }, selector);
}

async function shot(page, name) {
    await page.screenshot({ path: path.join(artifactsDir, `${name}.png`) });
}

const LIGHT = { bg: 'rgb(244, 245, 247)', panel: 'rgb(255, 255, 255)', panel2: 'rgb(248, 249, 251)', text: 'rgb(21, 24, 29)', good: 'rgb(40, 117, 75)' };
const DARK = { bg: 'rgb(11, 13, 16)', panel: 'rgb(18, 21, 26)', panel2: 'rgb(23, 27, 33)', text: 'rgb(242, 244, 247)', good: 'rgb(107, 211, 154)' };

describe('before start-up', () => {
    test('the splash covers the window from the first paint and follows the system scheme', async () => {
        for (const [scheme, palette] of [
            ['light', LIGHT],
            ['dark', DARK],
        ]) {
            const page = await openPage({ scheme });
            const splash = await computed(page, '#launchSplash', ['position', 'z-index', 'background-color', 'color', 'opacity', 'visibility']);
            assert.deepEqual(splash, {
                position: 'fixed',
                'z-index': '9000',
                'background-color': palette.bg,
                color: palette.text,
                opacity: '1',
                visibility: 'visible',
            });
            assert.deepEqual(await box(page, '#launchSplash'), { x: 0, y: 0, width: 1440, height: 900, right: 1440, bottom: 900 });
            const mark = await box(page, '.launch-mark');
            assert.deepEqual([mark.width, mark.height], [58, 58]);
            const ring = await computed(page, '.launch-mark .avatar-progress-path', ['animation-name', 'animation-duration', 'stroke', 'stroke-width', 'stroke-dasharray']);
            assert.deepEqual(ring, {
                'animation-name': 'avatarBorderSweep',
                'animation-duration': '1.05s',
                stroke: palette.good,
                'stroke-width': '1.8px',
                'stroke-dasharray': '24px, 76px',
            });
            // The application behind it cannot take the focus.
            assert.equal(await page.evaluate(() => document.getElementById('chatApp').inert), true);
            // The two libraries are served from the vendor folder and define their globals.
            assert.deepEqual(await page.evaluate(() => [typeof window.marked?.parse, typeof window.DOMPurify?.sanitize]), ['function', 'function']);
            assert.deepEqual(page.violations, []);
            if (scheme === 'light') await shot(page, 'splash-light');
            await page.close();
        }
    });

    test('is-leaving fades the splash and lets the pointer through', async () => {
        const page = await openPage();
        await page.evaluate(() => document.getElementById('launchSplash').classList.add('is-leaving'));
        await page.waitForFunction(() => getComputedStyle(document.getElementById('launchSplash')).opacity === '0');
        assert.deepEqual(await computed(page, '#launchSplash', ['visibility', 'pointer-events', 'transition-duration']), {
            visibility: 'hidden',
            'pointer-events': 'none',
            'transition-duration': '0.25s, 0.25s',
        });
        await page.close();
    });
});

describe('wide window, 1440 px', () => {
    test('light theme: palette, grid, columns and the panels', async () => {
        // The system asks for dark; the applied theme wins.
        const page = await openPage({ scheme: 'dark' });
        await settle(page, 'light');
        await fillSample(page);
        assert.deepEqual(await computed(page, 'body', ['background-color', 'color', 'overflow-x', 'overflow-y', 'margin-top']), {
            'background-color': LIGHT.bg,
            color: LIGHT.text,
            'overflow-x': 'hidden',
            'overflow-y': 'hidden',
            'margin-top': '0px',
        });
        assert.equal((await computed(page, ':root', ['color-scheme']))['color-scheme'], 'light');
        assert.deepEqual(await computed(page, '.chat-app', ['display', 'grid-template-columns', 'height']), {
            display: 'grid',
            'grid-template-columns': '260px 1180px',
            height: '900px',
        });
        assert.deepEqual(await computed(page, '#chatSidebar', ['position', 'background-color', 'z-index', 'transform']), {
            position: 'relative',
            'background-color': LIGHT.panel,
            'z-index': '1',
            transform: 'none',
        });
        assert.equal((await computed(page, '#menuToggle', ['display'])).display, 'none');
        assert.notEqual((await computed(page, '#exportChat', ['display'])).display, 'none');
        assert.equal((await computed(page, '.brand-logo', ['filter'])).filter, 'none');
        // A theme option's own data-theme never picks a palette.
        assert.equal((await computed(page, '.theme-option[data-theme="dark"]', ['background-color']))['background-color'], LIGHT.panel2);
        assert.deepEqual(await computed(page, '.send', ['background-color', 'color']), { 'background-color': LIGHT.text, color: 'rgb(255, 255, 255)' });
        assert.equal((await computed(page, '.chat-head', ['height']))['height'], '60px');
        // Header and composer are content-width columns.
        assert.equal((await box(page, '.composer-inner')).width, 800);

        await shot(page, 'light-1440');

        // The right panel opens over the chat and never narrows it.
        const before = await box(page, '#chatMain');
        assert.equal((await computed(page, '#chatInspector', ['display'])).display, 'none');
        await page.evaluate(() => document.getElementById('chatInspector').classList.add('is-open'));
        assert.deepEqual(await computed(page, '#chatInspector', ['display', 'position', 'z-index', 'flex-direction']), {
            display: 'flex',
            position: 'fixed',
            'z-index': '90',
            'flex-direction': 'column',
        });
        const panel = await box(page, '#chatInspector');
        assert.deepEqual([panel.width, panel.right, panel.y, panel.height], [360, 1440, 0, 900]);
        assert.deepEqual(await box(page, '#chatMain'), before);

        // The model menu opens below its picker above the chat.
        await page.evaluate(() => {
            document.getElementById('modelMenu').classList.add('open');
            document.getElementById('modelTrigger').setAttribute('aria-expanded', 'true');
        });
        assert.deepEqual(await computed(page, '#modelMenu', ['display', 'z-index']), { display: 'block', 'z-index': '30' });
        await expectStyle(page, '.model-chevron', { transform: 'matrix(-1, 0, 0, -1, 0, 0)' });
        await shot(page, 'light-1440-panel-menu');
        assert.deepEqual(page.violations, []);
        await page.close();
    });

    test('dark theme: palette and the inverted logo', async () => {
        const page = await openPage({ scheme: 'light' });
        await settle(page, 'dark');
        await fillSample(page);
        assert.equal((await computed(page, ':root', ['color-scheme']))['color-scheme'], 'dark');
        assert.equal((await computed(page, 'body', ['background-color']))['background-color'], DARK.bg);
        assert.equal((await computed(page, '#chatSidebar', ['background-color']))['background-color'], DARK.panel);
        assert.equal((await computed(page, '.brand-logo', ['filter'])).filter, 'invert(1)');
        assert.deepEqual(await computed(page, '.send', ['background-color', 'color']), { 'background-color': DARK.text, color: DARK.bg });
        assert.equal((await computed(page, '.knowledge-status.ready', ['background-color']))['background-color'], DARK.good);
        assert.equal((await computed(page, '.toast', ['background-color', 'color'])).color, DARK.bg);
        await page.evaluate(() => document.getElementById('chatInspector').classList.add('is-open'));
        await shot(page, 'dark-1440');
        await page.evaluate(() => {
            document.getElementById('chatInspector').classList.remove('is-open');
            document.getElementById('settingsModal').showModal();
        });
        assert.deepEqual(await computed(page, '#settingsModal', ['display', 'align-items', 'justify-content', 'background-color']), {
            display: 'flex',
            'align-items': 'center',
            'justify-content': 'center',
            'background-color': 'rgba(0, 0, 0, 0.45)',
        });
        assert.equal((await computed(page, '#settingsModal .modal', ['background-color']))['background-color'], DARK.panel);
        await shot(page, 'dark-settings');
        assert.deepEqual(page.violations, []);
        await page.close();
    });

    test('before the theme is applied the colours follow the system scheme', async () => {
        for (const [scheme, palette] of [
            ['light', LIGHT],
            ['dark', DARK],
        ]) {
            const page = await openPage({ scheme });
            await settle(page, 'system');
            assert.equal((await computed(page, 'body', ['background-color']))['background-color'], palette.bg);
            // The send button's text is the scheme's page colour.
            assert.equal((await computed(page, '.send', ['color'])).color, palette.bg);
            await page.close();
        }
    });

    test('state classes and component looks that scripts rely on', async () => {
        const page = await openPage();
        await settle(page, 'light');
        await fillSample(page);

        // `hidden` wins over every display that a component sets.
        await page.evaluate(() => {
            document.querySelector('.knowledge-item').hidden = true;
            document.getElementById('chatInspector').classList.add('is-open');
            document.getElementById('chatInspector').hidden = true;
        });
        for (const sel of ['.knowledge-item', '#chatInspector', '#sidebarBackdrop', '#knowledgeEmpty', '#sourceLink']) {
            assert.equal((await computed(page, sel, ['display'])).display, 'none', sel);
        }
        await page.evaluate(() => {
            document.querySelector('.knowledge-item').hidden = false;
            document.getElementById('chatInspector').hidden = false;
            document.getElementById('chatInspector').classList.remove('is-open');
        });

        // A long title is cut on one line; the delete button and the knowledge actions appear only
        // under the pointer or with the focus inside.
        const title = await page.evaluate(() => {
            const el = document.querySelector('.history-item-title');
            const cs = getComputedStyle(el);
            return { overflow: el.scrollWidth > el.clientWidth, ellipsis: cs.textOverflow, wrap: cs.whiteSpace, height: el.clientHeight };
        });
        assert.deepEqual([title.overflow, title.ellipsis, title.wrap], [true, 'ellipsis', 'nowrap']);
        assert.equal((await computed(page, '.history-item-delete', ['display'])).display, 'none');
        assert.equal((await computed(page, '.knowledge-actions', ['opacity'])).opacity, '0');
        await page.hover('.history-item');
        assert.equal((await computed(page, '.history-item-delete', ['display'])).display, 'flex');
        await page.hover('.knowledge-item');
        await page.waitForFunction(() => getComputedStyle(document.querySelector('.knowledge-actions')).opacity === '1');
        await page.mouse.move(900, 450);
        await page.focus('.history-item:nth-of-type(3)');
        assert.equal((await computed(page, '.history-item:nth-of-type(3) .history-item-delete', ['display'])).display, 'flex');

        // Status dots, the indexing pulse and an inactive source.
        assert.equal((await computed(page, '.knowledge-status.indexing', ['animation-name']))['animation-name'], 'pulse');
        assert.equal((await computed(page, '.knowledge-status.error', ['background-color']))['background-color'], 'rgb(180, 35, 24)');
        assert.equal((await computed(page, '.knowledge-item.inactive', ['opacity'])).opacity, '0.55');

        // A user's message is only as wide as its longest line and keeps its line breaks.
        const bubble = await page.evaluate(() => {
            const el = document.querySelector('.bubble.user');
            return { width: el.getBoundingClientRect().width, lines: Math.round(el.querySelector('.text-content').getBoundingClientRect().height / 23.8) };
        });
        assert.ok(bubble.width < 400, `user bubble ${bubble.width}px`);
        assert.equal(bubble.lines, 2);
        // A table is never narrower than 420px and scrolls in its wrapper.
        assert.deepEqual(await computed(page, '.table-wrapper', ['overflow-x']), { 'overflow-x': 'auto' });
        assert.equal((await computed(page, '.bubble table', ['min-width']))['min-width'], '420px');
        // The working ring runs round the avatar.
        const avatarRing = await box(page, '.avatar-progress');
        const avatarBox = await box(page, '.avatar.is-processing');
        assert.deepEqual([avatarRing.width, avatarRing.x - avatarBox.x], [28, -1]);

        // Empty lists show their notes.
        assert.equal((await computed(page, '#knowledgeModalList', ['content'], '::before')).content, '"Nessuna cartella collegata."');
        assert.equal((await computed(page, '#libraryContent', ['content'], '::before')).content, '"Nessuno strumento disponibile."');

        // Mode buttons, theme options, the busy model button, the send button's states.
        await page.evaluate(() => {
            document.getElementById('strictBtn').setAttribute('aria-pressed', 'true');
            document.getElementById('sourceBtn').classList.add('enabled');
            document.querySelector('.theme-option[data-theme="light"]').classList.add('active');
            document.getElementById('modelTrigger').setAttribute('aria-busy', 'true');
            document.getElementById('send').classList.add('stop');
        });
        for (const sel of ['#strictBtn', '#sourceBtn']) {
            await expectStyle(page, sel, { color: 'rgb(181, 71, 8)', 'border-top-color': 'rgb(181, 71, 8)' });
        }
        await expectStyle(page, '.theme-option.active', { 'border-top-color': LIGHT.text });
        assert.equal((await computed(page, '.model-trigger-copy', ['content'], '::before')).content, '"Ricerca modelli locali…"');
        assert.deepEqual(await computed(page, '.model-trigger-copy', ['animation-name', 'animation-duration', 'height'], '::after'), {
            'animation-name': 'model-detection-sweep',
            'animation-duration': '1.25s',
            height: '3px',
        });
        await expectStyle(page, '#send', { 'background-color': 'rgb(180, 35, 24)', color: 'rgb(255, 255, 255)' });

        // The toast rises into place.
        await page.evaluate(() => {
            const t = document.getElementById('toast');
            t.textContent = 'Tema chiaro';
            t.classList.add('show');
        });
        await page.waitForFunction(() => getComputedStyle(document.getElementById('toast')).opacity === '1');
        const toast = await box(page, '#toast');
        assert.equal(Math.round(toast.bottom), 900 - 22);
        assert.ok(Math.abs(toast.x + toast.width / 2 - 720) <= 1);

        // The stacking order of the window-wide layers.
        const z = await page.evaluate(() =>
            ['#toast', '#settingsModal', '#chatInspector', '#sidebarBackdrop', '#autocompletePopup', '#modelMenu'].map((s) => getComputedStyle(document.querySelector(s)).zIndex),
        );
        assert.deepEqual(z, ['200', '100', '90', '80', '50', '30']);
        assert.deepEqual(page.violations, []);
        await page.close();
    });
});

describe('window widths', () => {
    const cases = [
        { width: 1181, columns: '260px 921px', drawer: false, exportChat: true },
        { width: 1180, columns: '240px 940px', drawer: false, exportChat: true },
        { width: 769, columns: '240px 529px', drawer: false, exportChat: true },
        { width: 768, columns: '768px', drawer: true, exportChat: true },
        { width: 621, columns: '621px', drawer: true, exportChat: true },
        { width: 620, columns: '620px', drawer: true, exportChat: false },
    ];
    for (const c of cases) {
        test(`${c.width} px: ${c.drawer ? 'drawer' : 'sidebar column'}, "↑ Chat" ${c.exportChat ? 'shown' : 'not displayed'}`, async () => {
            const page = await openPage({ width: c.width });
            await settle(page, 'light');
            assert.equal((await computed(page, '.chat-app', ['grid-template-columns']))['grid-template-columns'], c.columns);
            const side = await computed(page, '#chatSidebar', ['position', 'z-index']);
            assert.deepEqual(side, c.drawer ? { position: 'fixed', 'z-index': '90' } : { position: 'relative', 'z-index': '1' });
            assert.equal((await computed(page, '#menuToggle', ['display'])).display, c.drawer ? 'grid' : 'none');
            assert.equal((await computed(page, '#exportChat', ['display'])).display === 'none', !c.exportChat);
            if (c.drawer) assert.ok((await box(page, '#chatSidebar')).right <= 0, 'the closed drawer lies outside the window');
            await page.close();
        });
    }

    test('narrow window, 700 px: the drawer slides in over its backdrop', async () => {
        const page = await openPage({ width: 700, height: 900 });
        await settle(page, 'light');
        await fillSample(page);
        assert.equal((await computed(page, '.model-meta', ['display'])).display, 'none');
        assert.equal((await computed(page, '.chat-head', ['padding-left']))['padding-left'], '12px');
        assert.deepEqual(await computed(page, '#chatSidebar', ['width', 'transform', 'transition-duration']), {
            width: '280px',
            transform: 'matrix(1, 0, 0, 1, -280, 0)',
            'transition-duration': '0.3s, 0.3s',
        });
        await shot(page, 'narrow-700');
        await page.evaluate(() => {
            document.getElementById('chatSidebar').classList.add('open');
            document.getElementById('sidebarBackdrop').hidden = false;
            document.getElementById('menuToggle').setAttribute('aria-expanded', 'true');
        });
        await page.waitForFunction(() => getComputedStyle(document.getElementById('chatSidebar')).transform === 'matrix(1, 0, 0, 1, 0, 0)');
        assert.deepEqual(await computed(page, '#sidebarBackdrop', ['display', 'position', 'z-index', 'background-color']), {
            display: 'block',
            position: 'fixed',
            'z-index': '80',
            'background-color': 'rgba(0, 0, 0, 0.42)',
        });
        assert.equal((await computed(page, '#chatSidebar', ['box-shadow']))['box-shadow'], 'rgba(0, 0, 0, 0.28) 12px 0px 35px 0px');
        await shot(page, 'narrow-700-drawer');
        assert.deepEqual(page.violations, []);
        await page.close();
    });

    test('390 px: the header wraps, the model picker takes the first line whole', async () => {
        const page = await openPage({ width: 390, height: 800 });
        await settle(page, 'light');
        await fillSample(page);
        const head = await box(page, '.chat-head');
        const left = await box(page, '.head-left');
        const trigger = await box(page, '#modelTrigger');
        const actions = await box(page, '.head-actions');
        assert.equal(left.width, 390 - 24);
        assert.ok(actions.y >= left.bottom, 'actions on the second line');
        assert.ok(Math.abs(actions.right - (390 - 12)) < 1, 'actions aligned right');
        assert.equal(Math.round(trigger.right), Math.round(left.right));
        assert.ok(head.height > 54);
        // A wide table keeps its 420px and scrolls in its wrapper.
        const table = await page.evaluate(() => {
            const w = document.querySelector('.table-wrapper');
            return { table: w.querySelector('table').getBoundingClientRect().width, scrolls: w.scrollWidth > w.clientWidth };
        });
        assert.deepEqual(table, { table: 420, scrolls: true });
        assert.equal((await computed(page, '.side-tools', ['grid-template-columns']))['grid-template-columns'].split(' ').length, 1);
        await shot(page, 'narrow-390');
        await page.close();
    });
});

describe('reduced motion', () => {
    test('every animation and transition is cut short; the ring and the busy bar stand still', async () => {
        const page = await openPage({ width: 700, motion: 'reduce' });
        assert.deepEqual(await computed(page, '.launch-mark .avatar-progress-path', ['animation-name', 'stroke-dasharray']), {
            'animation-name': 'none',
            'stroke-dasharray': '100px, 0px',
        });
        assert.equal((await computed(page, '#launchSplash', ['transition-duration']))['transition-duration'], '0s');
        await settle(page, 'light');
        await fillSample(page);
        await page.evaluate(() => {
            document.getElementById('modelTrigger').setAttribute('aria-busy', 'true');
            const bar = document.createElement('progress');
            bar.className = 'model-install-progress';
            document.getElementById('modelMenu').prepend(bar);
        });
        assert.deepEqual(await computed(page, '.model-trigger-copy', ['animation-name', 'background-color'], '::after'), {
            'animation-name': 'none',
            'background-color': LIGHT.good,
        });
        assert.equal((await computed(page, '.model-install-progress', ['animation-name']))['animation-name'], 'none');
        assert.equal((await computed(page, '.avatar-progress-path', ['animation-name']))['animation-name'], 'none');
        assert.deepEqual(await computed(page, '.knowledge-status.indexing', ['animation-duration', 'animation-iteration-count']), {
            'animation-duration': '1e-05s',
            'animation-iteration-count': '1',
        });
        for (const sel of ['#chatSidebar', '#toast', '.knowledge-actions', '.new-chat', '.meta-container']) {
            const durations = (await computed(page, sel, ['transition-duration']))['transition-duration'].split(', ');
            assert.ok(durations.every((d) => d === '1e-05s'), `${sel}: ${durations}`);
        }
        // The drawer opens without a visible slide.
        await page.evaluate(() => document.getElementById('chatSidebar').classList.add('open'));
        await page.waitForFunction(() => getComputedStyle(document.getElementById('chatSidebar')).transform === 'matrix(1, 0, 0, 1, 0, 0)', null, { timeout: 1000 });
        await page.close();
    });
});

// The page's policy admits inline styles, so the renderer's sanitising is all that keeps an
// answer (model output or an imported conversation) from restyling or covering the window.
// The renderer module runs here as it is in ui/, against the vendor scripts the page loaded.
describe('a rendered answer in the real engine', () => {
    const HOSTILE_ANSWER = [
        'Prima riga',
        'seconda riga',
        '',
        '| Voce | Valore |',
        '|---|---|',
        '| a | 1 |',
        '',
        '<style>.chat-app { display: none !important } body { background: red }</style>',
        '<div style="position:fixed;inset:0;z-index:99999;background:#f00">coperto</div>',
        '<p style="color:#f00">testo</p>',
        '<svg width="10" height="10"><style>.chat-side { visibility: hidden }</style><rect width="10" height="10" style="fill:red"/></svg>',
        '<img src="data:image/png;base64,AAAA" onerror="document.title = \'preso\'">',
        '[clicca](javascript:document.title=1)',
    ].join('\n');

    test('sanitised Markdown keeps tables and line breaks, and cannot restyle or cover the page', async () => {
        const page = await openPage();
        await page.route(`${baseUrl}/__ui/**`, async (route) => {
            const file = path.join(projectDir, 'ui', new URL(route.request().url()).pathname.replace(/^\/__ui\//, ''));
            await route.fulfill({ status: 200, contentType: 'text/javascript', body: await readFile(file, 'utf8') });
        });
        await settle(page, 'light');
        const result = await page.evaluate(async (markdown) => {
            const { renderMarkdown } = await import('/__ui/helpers/markdown.js');
            const text = document.createElement('div');
            text.className = 'text-content';
            text.innerHTML = renderMarkdown(markdown);
            const bubble = document.createElement('div');
            bubble.className = 'bubble';
            bubble.append(text);
            document.getElementById('conversation').append(bubble);
            const image = text.querySelector('img');
            if (image && !image.complete) {
                await new Promise((resolve) => {
                    image.addEventListener('error', resolve);
                    image.addEventListener('load', resolve);
                    setTimeout(resolve, 2000);
                });
            }
            await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
            const side = document.getElementById('chatSidebar').getBoundingClientRect();
            const hit = document.elementFromPoint(side.left + side.width / 2, side.top + side.height / 2);
            return {
                styleElements: text.querySelectorAll('style').length,
                styled: [...text.querySelectorAll('[style]')].map((el) => el.localName),
                handlers: [...text.querySelectorAll('*')].flatMap((el) => el.getAttributeNames().filter((a) => /^on/i.test(a))),
                scriptLinks: [...text.querySelectorAll('a')].filter((a) => /^\s*javascript:/i.test(a.getAttribute('href') ?? '')).length,
                tableWrapped: text.querySelector('table')?.parentElement?.className,
                lineBreak: Boolean(text.querySelector('p br')),
                appDisplay: getComputedStyle(document.getElementById('chatApp')).display,
                sideVisibility: getComputedStyle(document.getElementById('chatSidebar')).visibility,
                bodyBackground: getComputedStyle(document.body).backgroundColor,
                sidebarOnTop: Boolean(hit?.closest('#chatSidebar')),
                title: document.title,
                kept: ['coperto', 'testo', 'clicca'].every((word) => text.textContent.includes(word)),
            };
        }, HOSTILE_ANSWER);
        assert.deepEqual(result, {
            styleElements: 0,
            styled: [],
            handlers: [],
            scriptLinks: 0,
            tableWrapped: 'table-wrapper',
            lineBreak: true,
            appDisplay: 'grid',
            sideVisibility: 'visible',
            bodyBackground: LIGHT.bg,
            sidebarOnTop: true,
            title: 'Tamsel Knowledge',
            kept: true,
        });
        // The policy's console reports are not asserted: Chromium reports the hostile handler
        // already while DOMPurify parses the text in its inert document, where it never runs.
        await page.close();
    });
});
