// The vendor staging and the check of the built folder: real files copied from node_modules
// into temporary folders, then altered or removed one at a time.

import assert from 'node:assert/strict';
import { cp, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { checkDist } from '../../scripts/check-dist.mjs';
import { checkVendorDir, LIBRARIES, manifestText, README_TEXT, sha256Hex, stageVendor } from '../../scripts/stage-vendor.mjs';
import { builtPageDir, projectDir } from './built-page.mjs';

const modulesDir = path.join(projectDir, 'node_modules');
let scratch;

before(async () => {
    scratch = await mkdtemp(path.join(os.tmpdir(), 'tamsel-vendor-'));
});
after(async () => {
    await rm(scratch, { recursive: true, force: true });
});

let counter = 0;
async function freshDir(name) {
    counter += 1;
    return path.join(scratch, `${name}-${counter}`);
}

// A node_modules holding only what staging reads, copied from the real one.
async function fakeModules() {
    const dir = await freshDir('node_modules');
    for (const lib of LIBRARIES) {
        for (const rel of [`${lib.name}/package.json`, lib.source, lib.license.source]) {
            await cp(path.join(modulesDir, rel), path.join(dir, rel));
        }
    }
    return dir;
}

async function listFiles(dir) {
    try {
        const entries = await readdir(dir, { recursive: true, withFileTypes: true });
        return entries.filter((e) => e.isFile()).map((e) => path.relative(dir, path.join(e.parentPath ?? e.path, e.name))).sort();
    } catch (err) {
        if (err.code === 'ENOENT') return [];
        throw err;
    }
}

describe('pinned versions', () => {
    test('package.json and the lock file pin marked 18.1.3 and DOMPurify 3.4.17 exactly', async () => {
        const pkg = JSON.parse(await readFile(path.join(projectDir, 'package.json'), 'utf8'));
        const lock = JSON.parse(await readFile(path.join(projectDir, 'package-lock.json'), 'utf8'));
        for (const lib of LIBRARIES) {
            const declared = pkg.dependencies?.[lib.name] ?? pkg.devDependencies?.[lib.name];
            assert.equal(declared, lib.version, `${lib.name} in package.json`);
            assert.equal(lock.packages[`node_modules/${lib.name}`]?.version, lib.version, `${lib.name} in package-lock.json`);
        }
    });

    test('the committed vendor folder matches the reviewed digests', async () => {
        assert.deepEqual(await checkVendorDir(path.join(projectDir, 'vendor')), []);
    });
});

describe('stageVendor', () => {
    test('copies the reviewed files, writes the manifest and the note, and is idempotent', async () => {
        const vendorDir = await freshDir('vendor');
        const first = await stageVendor({ modulesDir: await fakeModules(), vendorDir });
        const expected = [
            'README.md',
            'licenses/dompurify.LICENSE.txt',
            'licenses/marked.LICENSE.txt',
            'marked.min.js',
            'purify.min.js',
            'vendor-manifest.json',
        ];
        assert.deepEqual(await listFiles(vendorDir), expected);
        assert.deepEqual([...first.written].sort(), expected);
        for (const lib of LIBRARIES) {
            assert.deepEqual(await readFile(path.join(vendorDir, lib.file)), await readFile(path.join(modulesDir, lib.source)));
            assert.equal(sha256Hex(await readFile(path.join(vendorDir, lib.file))), lib.sha256);
        }
        const manifest = await readFile(path.join(vendorDir, 'vendor-manifest.json'), 'utf8');
        assert.equal(manifest, manifestText());
        assert.ok(manifest.endsWith('}\n'));
        assert.deepEqual(JSON.parse(manifest), {
            schema: 'qv.web-renderers.v1',
            libraries: {
                marked: {
                    file: 'marked.min.js',
                    version: '18.1.3',
                    sha256: 'c34a221dc89e91833a88822e7717b8a0cf27118f8c9a8779dffb48a6be31f97a',
                    license: 'licenses/marked.LICENSE.txt',
                },
                dompurify: {
                    file: 'purify.min.js',
                    version: '3.4.17',
                    sha256: 'cd37898f9782adf54820c413191b5691803f0f137c799d6edcfd38523b4c2c31',
                    license: 'licenses/dompurify.LICENSE.txt',
                },
            },
        });
        assert.match(await readFile(path.join(vendorDir, 'README.md'), 'utf8'), /^# Renderer Markdown offline — Beta 5\n/);
        assert.deepEqual(await checkVendorDir(vendorDir), []);

        const second = await stageVendor({ modulesDir: await fakeModules(), vendorDir });
        assert.deepEqual(second.written, []);
    });

    const refusals = [
        {
            name: 'a library whose digest differs',
            alter: (dir) => writeFile(path.join(dir, 'marked/lib/marked.umd.js'), '/* not the reviewed file */\n', { flag: 'a' }),
            message: /marked 18\.1\.3 \(node_modules\/marked\/lib\/marked\.umd\.js\): SHA-256 [0-9a-f]{64} differs from the reviewed c34a221d/,
        },
        {
            name: 'a missing library',
            alter: (dir) => rm(path.join(dir, 'dompurify/dist/purify.min.js')),
            message: /dompurify 3\.4\.17 \(node_modules\/dompurify\/dist\/purify\.min\.js\): missing/,
        },
        {
            name: 'a licence text whose digest differs',
            alter: (dir) => writeFile(path.join(dir, 'dompurify/LICENSE'), 'MIT\n'),
            message: /dompurify licence \(node_modules\/dompurify\/LICENSE\): SHA-256 [0-9a-f]{64} differs/,
        },
        {
            name: 'a missing licence text',
            alter: (dir) => rm(path.join(dir, 'marked/LICENSE')),
            message: /marked licence \(node_modules\/marked\/LICENSE\): missing/,
        },
        {
            name: 'another installed version',
            alter: async (dir) => {
                const file = path.join(dir, 'marked/package.json');
                const pkg = JSON.parse(await readFile(file, 'utf8'));
                await writeFile(file, JSON.stringify({ ...pkg, version: '18.1.4' }));
            },
            message: /marked: installed version 18\.1\.4 is not the pinned 18\.1\.3/,
        },
        {
            name: 'a package that is not installed',
            alter: (dir) => rm(path.join(dir, 'dompurify'), { recursive: true }),
            message: /dompurify: package not installed/,
        },
    ];

    for (const { name, alter, message } of refusals) {
        test(`refuses ${name} and writes nothing`, async () => {
            const modules = await fakeModules();
            await alter(modules);
            const vendorDir = await freshDir('vendor');
            await assert.rejects(stageVendor({ modulesDir: modules, vendorDir }), (err) => {
                assert.match(err.message, /^vendor staging refused:/);
                assert.match(err.message, message);
                return true;
            });
            assert.deepEqual(await listFiles(vendorDir), []);
        });
    }

    test('a refused staging leaves an earlier staged folder as it was', async () => {
        const vendorDir = await freshDir('vendor');
        await stageVendor({ modulesDir: await fakeModules(), vendorDir });
        const before = await readFile(path.join(vendorDir, 'marked.min.js'));
        const modules = await fakeModules();
        await writeFile(path.join(modules, 'marked/lib/marked.umd.js'), 'window.marked = {};\n');
        await assert.rejects(stageVendor({ modulesDir: modules, vendorDir }), /differs/);
        assert.deepEqual(await readFile(path.join(vendorDir, 'marked.min.js')), before);
    });
});

describe('checkVendorDir', () => {
    const damages = [
        { name: 'an altered library', damage: (d) => writeFile(path.join(d, 'purify.min.js'), 'x', { flag: 'a' }), problem: /purify\.min\.js\): SHA-256/ },
        { name: 'a missing licence', damage: (d) => rm(path.join(d, 'licenses/marked.LICENSE.txt')), problem: /marked\.LICENSE\.txt\): missing/ },
        { name: 'a missing manifest', damage: (d) => rm(path.join(d, 'vendor-manifest.json')), problem: /vendor-manifest\.json: missing/ },
        {
            name: 'an edited manifest',
            damage: (d) => writeFile(path.join(d, 'vendor-manifest.json'), manifestText().replace('18.1.3', '18.1.2')),
            problem: /vendor-manifest\.json: does not match/,
        },
        { name: 'a missing note', damage: (d) => rm(path.join(d, 'README.md')), problem: /README\.md: missing/ },
    ];
    for (const { name, damage, problem } of damages) {
        test(`reports ${name}`, async () => {
            const vendorDir = await freshDir('vendor');
            await cp(path.join(projectDir, 'vendor'), vendorDir, { recursive: true });
            await damage(vendorDir);
            const problems = await checkVendorDir(vendorDir);
            assert.equal(problems.length, 1, problems.join('\n'));
            assert.match(problems[0], problem);
        });
    }

    test('the note names the folder and both libraries', () => {
        for (const lib of LIBRARIES) assert.ok(README_TEXT.includes(`\`${lib.file}\``) && README_TEXT.includes(lib.version));
    });
});

describe('checkDist', () => {
    let built;
    before(async () => {
        built = await builtPageDir();
    });

    test('accepts the built page folder', async () => {
        assert.deepEqual(await checkDist(built), []);
    });

    const faults = [
        { name: 'without the vendor folder', fault: (d) => rm(path.join(d, 'vendor'), { recursive: true }), problem: /\.\/vendor\/marked\.min\.js: named by the page, missing/ },
        { name: 'without a library', fault: (d) => rm(path.join(d, 'vendor/purify.min.js')), problem: /vendor\/dompurify 3\.4\.17 \(purify\.min\.js\): missing/ },
        { name: 'without a licence text', fault: (d) => rm(path.join(d, 'vendor/licenses/dompurify.LICENSE.txt')), problem: /dompurify\.LICENSE\.txt\): missing/ },
        { name: 'without the manifest', fault: (d) => rm(path.join(d, 'vendor/vendor-manifest.json')), problem: /vendor-manifest\.json: missing/ },
        { name: 'without the icon', fault: (d) => rm(path.join(d, 'app-icon.svg')), problem: /app-icon\.svg/ },
        { name: 'with an inline script', fault: (d) => editPage(d, (h) => h.replace('</body>', '<script>1</script></body>')), problem: /inline script element/ },
        { name: 'with an inline handler', fault: (d) => editPage(d, (h) => h.replace('id="newChat"', 'id="newChat" onclick="x()"')), problem: /inline handler onclick on <button #newChat>/ },
        { name: 'with a style attribute', fault: (d) => editPage(d, (h) => h.replace('id="toast"', 'id="toast" style="color:red"')), problem: /style attribute on <div #toast>/ },
        { name: 'with a style element', fault: (d) => editPage(d, (h) => h.replace('</head>', '<style>p{}</style></head>')), problem: /style element/ },
        { name: 'with an id lost', fault: (d) => editPage(d, (h) => h.replace(' id="dvBadges"', '')), problem: /ids missing from the built page: dvBadges/ },
        { name: 'with a library script moved', fault: (d) => editPage(d, (h) => h.replace('</body>', '<div></div></body>')), problem: /the body must end with the scripts/ },
    ];

    for (const { name, fault, problem } of faults) {
        test(`refuses a folder ${name}`, async () => {
            const copy = await freshDir('dist');
            await cp(built, copy, { recursive: true });
            await fault(copy);
            const problems = await checkDist(copy);
            assert.ok(problems.some((p) => problem.test(p)), problems.join('\n') || '(no problem reported)');
        });
    }

    async function editPage(dir, edit) {
        const file = path.join(dir, 'index.html');
        await writeFile(file, edit(await readFile(file, 'utf8')));
    }
});
