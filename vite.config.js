import { copyFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { LIBRARIES } from './scripts/stage-vendor.mjs';

const projectDir = path.dirname(fileURLToPath(import.meta.url));

// Files served as they are, beside the bundle: the icon and the staged vendor folder
// (the two classic library scripts, their licences, the note and the manifest).
// index.html names them with `vite-ignore`, so the bundler leaves their addresses alone.
export const STATIC_FILES = Object.freeze([
    'app-icon.svg',
    ...LIBRARIES.flatMap((lib) => [`vendor/${lib.file}`, `vendor/${lib.license.file}`]),
    'vendor/README.md',
    'vendor/vendor-manifest.json',
]);

function copyStaticFiles() {
    let outDir = 'dist';
    return {
        name: 'tamsel-static-files',
        apply: 'build',
        configResolved(config) {
            outDir = path.resolve(config.root, config.build.outDir);
        },
        async writeBundle() {
            for (const file of STATIC_FILES) {
                const dest = path.join(outDir, file);
                await mkdir(path.dirname(dest), { recursive: true });
                try {
                    await copyFile(path.join(projectDir, file), dest);
                } catch (err) {
                    throw new Error(`${file}: ${err.code === 'ENOENT' ? 'missing (run npm run stage-vendor)' : err.message}`);
                }
            }
        },
    };
}

// The shell's interface modules that the page loads at start-up (the native bridge and the
// model server's client, whose health probe is a start-up step, import them on first use,
// which start-up reaches at once). Named as module preloads in the built page, they are
// fetched and compiled while the page is still being parsed, instead of one round trip after
// it, when the page is busy drawing.
export const STARTUP_SHELL_MODULES = Object.freeze(
    ['core', 'path', 'dialog', 'fs', 'os', 'http'].map((name) => `ui/shell/${name}.js`),
);

function preloadStartupShellModules() {
    let root = projectDir;
    return {
        name: 'tamsel-preload-shell-modules',
        apply: 'build',
        configResolved(config) {
            root = config.root;
        },
        transformIndexHtml: {
            order: 'post',
            handler(html, ctx) {
                const wanted = new Set(STARTUP_SHELL_MODULES.map((file) => path.resolve(root, file)));
                const chunks = Object.values(ctx.bundle ?? {}).filter(
                    (chunk) => chunk.type === 'chunk' && chunk.facadeModuleId && wanted.has(chunk.facadeModuleId),
                );
                if (chunks.length !== wanted.size) {
                    throw new Error(`shell modules to preload: found ${chunks.length} of ${wanted.size} chunks`);
                }
                return chunks.map((chunk) => ({
                    tag: 'link',
                    attrs: { rel: 'modulepreload', crossorigin: true, href: `/${chunk.fileName}` },
                    injectTo: 'head',
                }));
            },
        },
    };
}

// The page is served by the desktop shell from the files of dist/, embedded into the
// executable at build time. Everything under ui/ is bundled into one entry script (with the
// shell's interface modules split into chunks that the page loads on first use) and
// styles.css into one style sheet, both under /assets/.
export default defineConfig({
    base: '/',
    publicDir: false,
    plugins: [copyStaticFiles(), preloadStartupShellModules()],
    build: {
        outDir: 'dist',
        emptyOutDir: true,
        target: 'es2022',
        modulePreload: { polyfill: false },
        assetsInlineLimit: 0,
        sourcemap: false,
    },
    server: { host: 'localhost', port: 5173, strictPort: true },
    preview: { host: '127.0.0.1', port: 4173, strictPort: true },
});
