// The built page in headless Chromium: a small loopback server that serves dist/ as the
// desktop shell does (a path that names no file gets the page; the window's content security
// policy goes with the page only) and Debian's Chromium driven by playwright-core.

import { before, after } from 'node:test';
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { builtPageDir } from '../../page/built-page.mjs';

export const CHROMIUM = '/usr/bin/chromium';

// Without the background-networking flags Chromium keeps trying hosts this machine cannot reach.
export const LAUNCH_ARGS = [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
];

// The policy the app serves with its page (script hashes aside: 'self' admits the same files).
export const PAGE_POLICY = [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
    "connect-src 'self'",
    "form-action 'none'",
    "base-uri 'none'",
].join('; ');

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.svg': 'image/svg+xml',
    '.json': 'application/json',
    '.txt': 'text/plain; charset=utf-8',
    '.md': 'text/markdown; charset=utf-8',
};

/**
 * Serves the built page on 127.0.0.1. `onRequest` sees every request line ("GET /path").
 * Resolves with { distDir, baseUrl, requests, close }.
 */
export async function startPreview({ onRequest } = {}) {
    const distDir = await builtPageDir();
    const requests = [];
    const serve = async (request, response) => {
        const line = `${request.method} ${request.url}`;
        requests.push(line);
        onRequest?.(line);
        const url = new URL(request.url, 'http://127.0.0.1');
        let file = path.join(distDir, decodeURIComponent(url.pathname).replace(/^\/+/, ''));
        if (!file.startsWith(distDir + path.sep) && file !== distDir) {
            response.writeHead(403).end();
            return;
        }
        try {
            if (!(await stat(file)).isFile()) throw new Error('not a file');
        } catch {
            file = path.join(distDir, 'index.html');
        }
        const type = TYPES[path.extname(file)] ?? 'application/octet-stream';
        const headers = { 'content-type': type, 'cache-control': 'no-store' };
        if (type.startsWith('text/html')) headers['content-security-policy'] = PAGE_POLICY;
        response.writeHead(200, headers).end(await readFile(file));
    };
    const server = createServer((request, response) => {
        serve(request, response).catch(() => response.writeHead(500).end());
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        distDir,
        baseUrl: `http://127.0.0.1:${server.address().port}`,
        requests,
        close: () => new Promise((resolve) => server.close(resolve)),
    };
}

/** Chromium with a fresh profile. Resolves with { context, close }. */
export async function launchBrowser({ viewport = { width: 1440, height: 900 }, timeout = 15_000 } = {}) {
    const profileDir = await mkdtemp(path.join(os.tmpdir(), 'tamsel-chromium-'));
    const context = await chromium.launchPersistentContext(profileDir, {
        executablePath: CHROMIUM,
        headless: true,
        args: LAUNCH_ARGS,
        viewport,
    });
    context.setDefaultTimeout(timeout);
    return {
        context,
        close: async () => {
            await context.close();
            await rm(profileDir, { recursive: true, force: true });
        },
    };
}

/**
 * True for a console error that a page in the mode "llama" reports when, served with the app's
 * policy, it cannot reach the user-run model server: Chromium's own report of the refused
 * connection, and the send flow's report of the offline runtime. The page shows the runtime
 * offline; nothing else is wrong.
 */
export function isUnreachableRuntimeReport(text) {
    const refused = /http:\/\/127\.0\.0\.1:8080\//.test(text) && /Content Security Policy/.test(text);
    return refused || /^Errore nel ciclo richiesta: RuntimeError: Runtime locale non raggiungibile/.test(text);
}

/**
 * The preview and Chromium for the tests of one file: started before them, ended after them.
 * The returned object holds `preview` and `browser` once they are up.
 */
export function previewAndBrowser(browserOptions) {
    const shared = { preview: null, browser: null };
    before(async () => {
        shared.preview = await startPreview();
        shared.browser = await launchBrowser(browserOptions);
    });
    after(async () => {
        await shared.browser?.close();
        await shared.preview?.close();
    });
    return shared;
}
