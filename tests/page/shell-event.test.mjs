// The page's event module (ui/shell/event.js) over a stand-in of the shell's channel: the
// function that ends a subscription stops the handler at once and never rejects, so a caller
// that drops its promise leaves no unhandled rejection behind.

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { installShellChannel } from './support/shell-channel.mjs';
import { listen } from '../../ui/shell/event.js';

let page;
beforeEach(() => {
    page = installPageWindow();
});
afterEach(async () => {
    await page.restore();
});

test('ending a subscription stops the handler at once and settles quietly, even when refused', async () => {
    for (const refusal of [null, 'plugin:event|unlisten not allowed', new Error('canale chiuso')]) {
        const shell = installShellChannel(page.window);
        const { unlisten } = shell.channel;
        shell.channel.unlisten = (event, id) => {
            const answer = unlisten(event, id);
            if (refusal === null) return answer;
            if (refusal instanceof Error) throw refusal;
            return Promise.reject(refusal);
        };
        const warnings = [];
        const warn = console.warn;
        console.warn = (...args) => warnings.push(args);
        try {
            const received = [];
            const stop = await listen('model-download-progress', (event) => received.push(event.payload));
            shell.emit('model-download-progress', 1);
            const ending = stop();
            shell.emit('model-download-progress', 2);
            assert.equal(await ending, undefined);
            assert.equal(await stop(), undefined); // a second call does nothing
            assert.deepEqual(received, [1]);
            assert.equal(warnings.length, refusal === null ? 0 : 1);
        } finally {
            console.warn = warn;
        }
    }
});
