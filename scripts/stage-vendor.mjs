#!/usr/bin/env node
// Stages the page's two Markdown libraries into vendor/ before the build.
//
// The files come from node_modules (installed by `npm ci` from the lock file, at the exact
// versions pinned in package.json) and are checked against the reviewed SHA-256 digests
// below, which are the source of truth: a file whose digest differs, or that is missing,
// stops the staging before anything is written. The running application never fetches
// these files; vendor-manifest.json and README.md are written from the same table.
//
//   node scripts/stage-vendor.mjs          copy from node_modules into vendor/
//   node scripts/stage-vendor.mjs --check  only verify what vendor/ already holds

import { createHash } from 'node:crypto';
import { mkdir, readFile, rename, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const projectDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export const MANIFEST_SCHEMA = 'qv.web-renderers.v1';

// The reviewed files. `source` paths are relative to node_modules, `file` paths to vendor/.
export const LIBRARIES = Object.freeze([
    Object.freeze({
        key: 'marked',
        name: 'marked',
        version: '18.1.3',
        file: 'marked.min.js',
        source: 'marked/lib/marked.umd.js',
        sha256: 'c34a221dc89e91833a88822e7717b8a0cf27118f8c9a8779dffb48a6be31f97a',
        license: Object.freeze({
            file: 'licenses/marked.LICENSE.txt',
            source: 'marked/LICENSE',
            sha256: '8e3a3f82f59a60958f56ca08f445647c32a4733dc7ca6c2c46f6eb898471ab9c',
        }),
    }),
    Object.freeze({
        key: 'dompurify',
        name: 'dompurify',
        version: '3.4.17',
        file: 'purify.min.js',
        source: 'dompurify/dist/purify.min.js',
        sha256: 'cd37898f9782adf54820c413191b5691803f0f137c799d6edcfd38523b4c2c31',
        license: Object.freeze({
            file: 'licenses/dompurify.LICENSE.txt',
            source: 'dompurify/LICENSE',
            sha256: 'cfc7749b96f63bd31c3c42b5c471bf756814053e847c10f3eb003417bc523d30',
        }),
    }),
]);

export const README_TEXT = `# Renderer Markdown offline — Beta 5

Le due librerie con cui la pagina mostra in Markdown le risposte del modello:

- \`marked.min.js\`: marked 18.1.3 (definisce il globale \`marked\`), licenza in \`licenses/marked.LICENSE.txt\`;
- \`purify.min.js\`: DOMPurify 3.4.17 (definisce il globale \`DOMPurify\`), licenza in \`licenses/dompurify.LICENSE.txt\`.

L'applicazione non le scarica mai: sono copiate qui da \`node_modules\` prima della build
(\`npm run stage-vendor\`), che confronta ogni file con la sua impronta SHA-256 revisionata
(\`vendor-manifest.json\`) e rifiuta un file diverso o mancante. Non modificare questi file a mano.
Senza una delle due librerie le risposte sono mostrate come testo semplice.
`;

export function sha256Hex(bytes) {
    return createHash('sha256').update(bytes).digest('hex');
}

export function manifestObject(libraries = LIBRARIES) {
    const entries = {};
    for (const lib of libraries) {
        entries[lib.key] = { file: lib.file, version: lib.version, sha256: lib.sha256, license: lib.license.file };
    }
    return { schema: MANIFEST_SCHEMA, libraries: entries };
}

export function manifestText(libraries = LIBRARIES) {
    return `${JSON.stringify(manifestObject(libraries), null, 2)}\n`;
}

// Every file that staging produces, with the bytes expected where they are fixed by a digest.
function plannedFiles(libraries) {
    const files = [];
    for (const lib of libraries) {
        files.push({ target: lib.file, source: lib.source, sha256: lib.sha256, what: `${lib.name} ${lib.version}` });
        files.push({
            target: lib.license.file,
            source: lib.license.source,
            sha256: lib.license.sha256,
            what: `${lib.name} licence`,
        });
    }
    return files;
}

async function readOrNull(file) {
    try {
        return await readFile(file);
    } catch (err) {
        if (err.code === 'ENOENT' || err.code === 'ENOTDIR') return null;
        throw err;
    }
}

function digestProblem(label, bytes, expected) {
    if (bytes === null) return `${label}: missing`;
    const actual = sha256Hex(bytes);
    if (actual !== expected) return `${label}: SHA-256 ${actual} differs from the reviewed ${expected}`;
    return null;
}

// Copies the reviewed files from `modulesDir` into `vendorDir` and writes the manifest and
// the note. Throws, before writing anything, when a source file is missing or differs.
export async function stageVendor({ modulesDir, vendorDir, libraries = LIBRARIES } = {}) {
    const files = plannedFiles(libraries);
    const problems = [];
    const contents = new Map();

    for (const lib of libraries) {
        const pkg = await readOrNull(path.join(modulesDir, lib.name, 'package.json'));
        if (pkg === null) {
            problems.push(`${lib.name}: package not installed in ${modulesDir} (run npm ci)`);
            continue;
        }
        let version = null;
        try {
            version = JSON.parse(pkg.toString('utf8')).version;
        } catch {
            version = null;
        }
        if (version !== lib.version) problems.push(`${lib.name}: installed version ${version} is not the pinned ${lib.version}`);
    }

    for (const f of files) {
        const bytes = await readOrNull(path.join(modulesDir, f.source));
        const problem = digestProblem(`${f.what} (node_modules/${f.source})`, bytes, f.sha256);
        if (problem) problems.push(problem);
        else contents.set(f.target, bytes);
    }

    if (problems.length > 0) {
        throw new Error(`vendor staging refused:\n  ${problems.join('\n  ')}`);
    }

    contents.set('vendor-manifest.json', Buffer.from(manifestText(libraries)));
    contents.set('README.md', Buffer.from(README_TEXT));

    const written = [];
    for (const [target, bytes] of contents) {
        const dest = path.join(vendorDir, target);
        const current = await readOrNull(dest);
        if (current !== null && current.equals(bytes)) continue;
        await mkdir(path.dirname(dest), { recursive: true });
        const tmp = `${dest}.tmp-${process.pid}`;
        await writeFile(tmp, bytes);
        await rename(tmp, dest);
        written.push(target);
    }
    return { written, files: [...contents.keys()] };
}

// Verifies a staged folder (vendor/ or dist/vendor/) against the reviewed digests, the
// manifest and the note. Returns the list of problems, empty when the folder is complete.
export async function checkVendorDir(vendorDir, libraries = LIBRARIES) {
    const problems = [];
    for (const f of plannedFiles(libraries)) {
        const bytes = await readOrNull(path.join(vendorDir, f.target));
        const problem = digestProblem(`${f.what} (${f.target})`, bytes, f.sha256);
        if (problem) problems.push(problem);
    }
    const manifest = await readOrNull(path.join(vendorDir, 'vendor-manifest.json'));
    if (manifest === null) problems.push('vendor-manifest.json: missing');
    else if (manifest.toString('utf8') !== manifestText(libraries)) {
        problems.push('vendor-manifest.json: does not match the reviewed libraries');
    }
    const readme = await readOrNull(path.join(vendorDir, 'README.md'));
    if (readme === null) problems.push('README.md: missing');
    else if (readme.toString('utf8') !== README_TEXT) problems.push('README.md: differs from the staged note');
    return problems;
}

async function main(argv) {
    const vendorDir = path.join(projectDir, 'vendor');
    if (argv.includes('--check')) {
        const problems = await checkVendorDir(vendorDir);
        if (problems.length > 0) {
            console.error(`vendor/ is incomplete:\n  ${problems.join('\n  ')}`);
            return 1;
        }
        console.log('vendor/: every file matches its reviewed digest');
        return 0;
    }
    try {
        const { written, files } = await stageVendor({ modulesDir: path.join(projectDir, 'node_modules'), vendorDir });
        console.log(`vendor/: ${files.length} files verified${written.length ? `, written: ${written.join(', ')}` : ', unchanged'}`);
        return 0;
    } catch (err) {
        console.error(err.message);
        return 1;
    }
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
    main(process.argv.slice(2)).then((code) => {
        process.exitCode = code;
    });
}
