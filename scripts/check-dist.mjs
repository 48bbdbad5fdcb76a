#!/usr/bin/env node
// Refuses a built page folder that the desktop shell could not serve as it is: the page must
// keep every element id of index.html, hold no inline script, no inline event handler and no
// style attribute or element (the window's content security policy allows none of them), load
// its main module and style sheet from /assets/ and the two library scripts from the staged
// vendor folder, which must be complete and match the reviewed digests.
//
//   node scripts/check-dist.mjs [dist-folder]

import { readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Window } from 'happy-dom';
import { checkVendorDir, LIBRARIES } from './stage-vendor.mjs';

const projectDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export const VENDOR_SCRIPTS = Object.freeze(LIBRARIES.map((lib) => `./vendor/${lib.file}`));

export function parseHtml(html) {
    const window = new Window({
        settings: { disableJavaScriptEvaluation: true, disableJavaScriptFileLoading: true, disableCSSFileLoading: true },
    });
    const doc = new window.DOMParser().parseFromString(html, 'text/html');
    return { window, doc };
}

export function elementIds(doc) {
    return [...doc.querySelectorAll('[id]')].map((el) => el.id);
}

// Markup that the page may never hold, whatever built it.
export function forbiddenMarkup(doc) {
    const problems = [];
    for (const script of doc.querySelectorAll('script')) {
        if (!script.getAttribute('src')) problems.push('inline script element');
        else if (script.textContent.trim() !== '') problems.push(`script ${script.getAttribute('src')} has inline text`);
    }
    if (doc.querySelector('style')) problems.push('style element');
    for (const el of doc.querySelectorAll('*')) {
        for (const attr of el.attributes) {
            const name = attr.name.toLowerCase();
            if (name === 'style') problems.push(`style attribute on <${el.tagName.toLowerCase()}${el.id ? ` #${el.id}` : ''}>`);
            if (name.startsWith('on')) problems.push(`inline handler ${name} on <${el.tagName.toLowerCase()}${el.id ? ` #${el.id}` : ''}>`);
            if (/^\s*javascript:/i.test(attr.value)) problems.push(`javascript: address in ${name}`);
        }
    }
    if (doc.querySelector('meta[http-equiv="Content-Security-Policy" i]')) problems.push('a content security policy of its own');
    return problems;
}

async function isFile(file) {
    try {
        return (await stat(file)).isFile();
    } catch {
        return false;
    }
}

function localPath(ref) {
    const clean = ref.split(/[?#]/, 1)[0];
    return clean.replace(/^\.?\//, '');
}

export async function checkDist(distDir, sourceHtmlFile = path.join(projectDir, 'index.html')) {
    const problems = [];
    let html;
    try {
        html = await readFile(path.join(distDir, 'index.html'), 'utf8');
    } catch {
        return [`${path.join(distDir, 'index.html')}: missing`];
    }
    const { window, doc } = parseHtml(html);
    try {
        problems.push(...forbiddenMarkup(doc));

        // Every id of the source page survives the build, and nothing is added.
        const source = parseHtml(await readFile(sourceHtmlFile, 'utf8'));
        const want = elementIds(source.doc);
        source.window.close();
        const have = elementIds(doc);
        const missing = want.filter((id) => !have.includes(id));
        const extra = have.filter((id) => !want.includes(id));
        if (missing.length) problems.push(`ids missing from the built page: ${missing.join(', ')}`);
        if (extra.length) problems.push(`ids not in index.html: ${extra.join(', ')}`);
        if (new Set(have).size !== have.length) problems.push('duplicate ids in the built page');

        // The main module and the style sheet, from the bundle.
        const modules = [...doc.querySelectorAll('head script[type="module"]')];
        if (modules.length !== 1) problems.push(`expected one module script in the head, found ${modules.length}`);
        for (const m of modules) {
            const src = m.getAttribute('src') ?? '';
            if (!src.startsWith('/assets/') || !src.endsWith('.js')) problems.push(`main module not under /assets/: ${src}`);
        }
        const sheets = [...doc.querySelectorAll('head link[rel="stylesheet"]')];
        if (sheets.length !== 1) problems.push(`expected one style sheet in the head, found ${sheets.length}`);
        for (const s of sheets) {
            const href = s.getAttribute('href') ?? '';
            if (!href.startsWith('/assets/') || !href.endsWith('.css')) problems.push(`style sheet not under /assets/: ${href}`);
        }

        // The two library scripts: classic, in order, last in the body.
        const bodyScripts = [...doc.body.querySelectorAll('script')];
        const tail = [...doc.body.children].slice(-VENDOR_SCRIPTS.length);
        const tailSrcs = tail.map((el) => (el.tagName === 'SCRIPT' ? el.getAttribute('src') : `<${el.tagName.toLowerCase()}>`));
        if (JSON.stringify(tailSrcs) !== JSON.stringify(VENDOR_SCRIPTS)) {
            problems.push(`the body must end with the scripts ${VENDOR_SCRIPTS.join(', ')}; it ends with ${tailSrcs.join(', ')}`);
        }
        for (const s of bodyScripts) {
            if (s.hasAttribute('type') || s.hasAttribute('async') || s.hasAttribute('defer')) {
                problems.push(`body script ${s.getAttribute('src')} must be a plain classic script`);
            }
        }

        // Every local file that the page names is in the folder.
        const refs = [
            ...[...doc.querySelectorAll('script[src]')].map((el) => el.getAttribute('src')),
            ...[...doc.querySelectorAll('link[href]')].map((el) => el.getAttribute('href')),
            ...[...doc.querySelectorAll('img[src]')].map((el) => el.getAttribute('src')),
        ];
        for (const ref of refs) {
            if (/^[a-z][a-z0-9+.-]*:/i.test(ref) || ref.startsWith('//')) {
                problems.push(`the page loads ${ref} from outside its own folder`);
                continue;
            }
            if (!(await isFile(path.join(distDir, localPath(ref))))) problems.push(`${ref}: named by the page, missing from the folder`);
        }
        if (!(await isFile(path.join(distDir, 'app-icon.svg')))) problems.push('app-icon.svg: missing');

        for (const p of await checkVendorDir(path.join(distDir, 'vendor'))) problems.push(`vendor/${p}`);
    } finally {
        window.close();
    }
    return problems;
}

async function main(argv) {
    const distDir = path.resolve(argv[0] ?? path.join(projectDir, 'dist'));
    const problems = await checkDist(distDir);
    if (problems.length > 0) {
        console.error(`${distDir} is not a complete page:\n  ${problems.join('\n  ')}`);
        return 1;
    }
    console.log(`${distDir}: the page, its assets and the vendor folder are complete`);
    return 0;
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
    main(process.argv.slice(2)).then((code) => {
        process.exitCode = code;
    });
}
