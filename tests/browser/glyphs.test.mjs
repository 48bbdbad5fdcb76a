// Every character the page can show has a glyph on this machine: none is drawn as the empty
// box of a missing glyph. The characters are gathered from the page's own sources (the
// skeleton, the style sheet and every module, whose texts become toasts, labels and the
// guide), and each is drawn in headless Chromium with the page's own font stacks and
// compared with the drawing of a code point that no font covers.
//
// Needs `npm run build` first (dist/) and Debian's /usr/bin/chromium.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { previewAndBrowser } from './support/preview.mjs';
import { projectDir } from '../page/built-page.mjs';

const WAIT = { timeout: 10_000 };

const shared = previewAndBrowser({ timeout: WAIT.timeout });

async function moduleFiles(dir) {
    const files = [];
    for (const entry of await readdir(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) files.push(...await moduleFiles(full));
        else if (entry.name.endsWith('.js')) files.push(full);
    }
    return files;
}

/** Every visible character outside printable ASCII in the page's sources, with a file that uses it. */
async function pageCharacters() {
    const files = [
        path.join(projectDir, 'index.html'),
        path.join(projectDir, 'styles.css'),
        ...await moduleFiles(path.join(projectDir, 'ui')),
    ];
    const found = new Map();
    for (const file of files) {
        for (const character of await readFile(file, 'utf8')) {
            if (character <= '~' || found.has(character)) continue;
            // Spaces and invisible format characters have no shape to miss.
            if (/[\p{White_Space}\p{Cf}]/u.test(character)) continue;
            found.set(character, path.relative(projectDir, file));
        }
    }
    return found;
}

test('every character the page uses is drawn with a real glyph in the page fonts', async () => {
    const characters = await pageCharacters();
    assert.ok(characters.size > 10, 'the sources were read');
    const page = await shared.browser.context.newPage();
    await page.goto(`${shared.preview.baseUrl}/`);
    await page.waitForFunction(() => document.querySelector('#launchSplash')?.hidden, null, WAIT);

    const missing = await page.evaluate((list) => {
        const stacks = [
            getComputedStyle(document.body).fontFamily,
            getComputedStyle(document.querySelector('#betaDiagnosticsText')).fontFamily,
        ];
        const canvas = document.createElement('canvas');
        canvas.width = 64;
        canvas.height = 64;
        const context = canvas.getContext('2d', { willReadFrequently: true });
        const draw = (character, stack) => {
            context.clearRect(0, 0, 64, 64);
            context.font = `40px ${stack}`;
            context.textBaseline = 'middle';
            context.fillText(character, 8, 32);
            return new Uint32Array(context.getImageData(0, 0, 64, 64).data.buffer);
        };
        const same = (a, b) => a.every((value, index) => value === b[index]);
        const result = [];
        for (const stack of stacks) {
            // Two unassigned code points: both come out as the missing-glyph drawing.
            const absent = draw('\u0378', stack);
            if (!same(draw('\u0379', stack), absent)) throw new Error(`no stable missing-glyph drawing for ${stack}`);
            for (const character of list) {
                if (same(draw(character, stack), absent)) result.push({ character, stack });
            }
        }
        return result;
    }, [...characters.keys()]);

    const described = missing.map(({ character, stack }) => {
        const code = character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
        return `U+${code} "${character}" (${characters.get(character)}) in ${stack}`;
    });
    assert.deepEqual(described, [], 'characters without a glyph');
    await page.close();
});
