// NativeBridge.readKnowledgeFiles over real folders: the shell's file-system and path
// operations run on the disk, the core's knowledge commands are answered by the test.

import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, symlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { installPageWindow } from './support/page-window.mjs';
import { installShellChannel, fileSystemCommands } from './support/shell-channel.mjs';
import { createNativeBridge } from '../../ui/native-bridge.js';

const SHA_A = 'a'.repeat(64);
const SHA_B = 'b'.repeat(64);

let root;
let page;

const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

function write(relative, text = `testo di ${relative}`) {
    const path = join(root, relative);
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, text);
}

before(() => {
    root = mkdtempSync(join(tmpdir(), 'tamsel-scan-'));
    write('a.txt', 'Contratto fornitori 2024');
    write('notes.md');
    write('md');
    write('readme');
    write('image.png');
    write('sub/b.markdown');
    write('sub/deeper/c.TXT');
    write('node_modules/x.txt');
    write('Foto.PHOTOSLIBRARY/y.txt');
    write('Pages.app/z.txt');
    write('locked/hidden.txt');
    write('a-primo.docx');
    write('doc.docx');
    write('tabelle.docx');
    write('vuota.docx');
    write('report.pdf');
    symlinkSync(join(root, 'a.txt'), join(root, 'link.txt'));
    symlinkSync(join(root, 'sub'), join(root, 'sub-link'));
});

after(() => rmSync(root, { recursive: true, force: true }));

beforeEach(() => {
    page = installPageWindow();
});
afterEach(async () => {
    await page.restore();
});

function shellWith(extraCommands = {}) {
    const fsCommands = fileSystemCommands();
    return installShellChannel(page.window, {
        commands: {
            ...fsCommands,
            // This shell lists entries against name order: the walk sorts them itself.
            'plugin:fs|read_dir': (args) => {
                if (args.path.endsWith('locked')) throw 'Permesso negato: locked';
                return fsCommands['plugin:fs|read_dir'](args).sort(byName).reverse();
            },
            ...extraCommands,
        },
    });
}


test('a recursive scan reads text files everywhere and counts what it leaves aside', async () => {
    shellWith();
    const result = await createNativeBridge().readKnowledgeFiles(root);
    // Depth first, each folder in name order.
    assert.deepEqual(
        result.files.map((file) => [file.relativePath, file.name]),
        [['a.txt', 'a.txt'], ['md', 'md'], ['notes.md', 'notes.md'], ['sub/b.markdown', 'b.markdown'],
            ['sub/deeper/c.TXT', 'c.TXT']],
    );
    const first = result.files.find((file) => file.name === 'a.txt');
    assert.deepEqual(first, { path: join(root, 'a.txt'), relativePath: 'a.txt', name: 'a.txt', text: 'Contratto fornitori 2024' });
    // Without a source id DOCX and PDF files are unsupported like readme and image.png.
    assert.equal(result.unsupportedFiles, 7);
    assert.equal(result.unsupportedContainers, 3);
    assert.deepEqual(result.errors, [{ name: 'locked', format: 'DIRECTORY', message: 'Permesso negato: locked' }]);
    assert.deepEqual(result.tableWarnings, []);
    assert.deepEqual(Object.keys(result), ['files', 'errors', 'tableWarnings', 'unsupportedFiles', 'unsupportedContainers']);
});

test('a flat scan neither enters nor counts ordinary subfolders', async () => {
    const shell = shellWith();
    const result = await createNativeBridge().readKnowledgeFiles(root, { recursive: false });
    assert.deepEqual(result.files.map((file) => file.name).sort(), ['a.txt', 'md', 'notes.md']);
    assert.equal(result.unsupportedContainers, 3);
    assert.deepEqual(result.errors, []);
    const listed = shell.calls.filter((call) => call.command === 'plugin:fs|read_dir').map((call) => call.args.path);
    assert.deepEqual(listed, [root]);
});

test('a root that cannot be listed fails the scan with the listing error itself', async () => {
    shellWith();
    const missing = join(root, 'non-esiste');
    await assert.rejects(createNativeBridge().readKnowledgeFiles(missing), (error) => {
        assert.equal(typeof error, 'string');
        assert.match(error, /ENOENT/);
        return true;
    });
});

test('with a source id the folder is bound once, DOCX and structured files go through the core', async () => {
    const bindings = [];
    let bindFailures = 1;
    const shell = shellWith({
        bind_knowledge_source_folder: (args) => {
            bindings.push(args);
            if (bindFailures-- > 0) throw 'Cartella Knowledge non autorizzata';
            return { schemaVersion: 1, sourceId: args.sourceId, folderPath: args.folderPath };
        },
        import_docx_for_knowledge: ({ path, sourceId }) => ({
            text: `parole di ${path.split('/').pop()}`,
            cachedTextPath: `/cache/${sourceId}.txt`,
            cacheHit: false,
            documentId: 'doc-0b9c7c4e-2a8e-4b5f-9a51-1f0e0c8a7d11',
            sourceId,
            originalPath: path,
            originalSha256: SHA_A,
        }),
        extract_structured_for_knowledge: ({ path }) => {
            const result = { status: 'ok', texts: [{ content: 'parole' }], tables: [] };
            if (path.endsWith('doc.docx')) return { result, originalSha256: SHA_B, cacheHit: false };
            if (path.endsWith('vuota.docx')) return { result, originalSha256: SHA_A, cacheHit: true };
            throw 'Motore PDF/Excel non incluso in questa build: documento non indicizzato';
        },
    });
    const result = await createNativeBridge().readKnowledgeFiles(root, { recursive: false, sourceId: 'k-1' });

    // The first file that needs the binding fails with it; the next one binds the folder.
    assert.deepEqual(bindings, [{ sourceId: 'k-1', folderPath: root }, { sourceId: 'k-1', folderPath: root }]);
    assert.deepEqual(result.errors, [
        { name: 'a-primo.docx', path: join(root, 'a-primo.docx'), format: 'DOCX', message: 'Cartella Knowledge non autorizzata' },
        {
            name: 'report.pdf', path: join(root, 'report.pdf'), format: 'PDF', structured: true,
            message: 'Motore PDF/Excel non incluso in questa build: documento non indicizzato',
        },
    ]);
    assert.deepEqual(result.files.map((file) => file.name), ['a.txt', 'doc.docx', 'md', 'notes.md', 'tabelle.docx', 'vuota.docx']);
    const docx = result.files.filter((file) => file.name.endsWith('.docx'));
    for (const file of docx) {
        assert.equal(file.text, `parole di ${file.name}`);
        assert.equal(file.documentId, 'doc-0b9c7c4e-2a8e-4b5f-9a51-1f0e0c8a7d11');
        assert.equal(file.originalPath, file.path);
        assert.equal(file.originalSha256, SHA_A);
        assert.equal('knowledgeDocument' in file, false);
    }
    // A DOCX changed between import and extraction, and one whose extraction failed, keep their
    // text with a warning; one whose extraction found no table gets neither document nor warning.
    assert.deepEqual(docx.map((file) => file.tableWarning), [
        'DOCX modificato durante la lettura: tabelle non associate',
        'Motore PDF/Excel non incluso in questa build: documento non indicizzato',
        undefined,
    ]);
    assert.deepEqual(result.tableWarnings, [
        { name: 'doc.docx', path: join(root, 'doc.docx'), message: 'DOCX modificato durante la lettura: tabelle non associate' },
        { name: 'tabelle.docx', path: join(root, 'tabelle.docx'), message: 'Motore PDF/Excel non incluso in questa build: documento non indicizzato' },
    ]);
    assert.equal(result.unsupportedFiles, 2, 'readme and image.png');
    // Text files never need the binding and are read by the shell directly.
    assert.ok(shell.commandNames().includes('plugin:fs|read_text_file'));
});

test('an aborted scan fails with the abort and records nothing', async () => {
    shellWith();
    const controller = new AbortController();
    controller.abort(new Error('Indicizzazione annullata'));
    await assert.rejects(
        createNativeBridge().readKnowledgeFiles(root, { signal: controller.signal }),
        { message: 'Indicizzazione annullata' },
    );
});
