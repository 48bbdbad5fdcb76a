// Finds the built page for the tests: TAMSEL_DIST when set, else the project's dist/, built
// anew with `npm run build` when it is missing or older than the page's sources. Concurrent
// test files share one build through a lock folder under .cache/.

import { spawnSync } from 'node:child_process';
import { mkdir, readdir, rmdir, stat } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const projectDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

const SOURCES = ['index.html', 'styles.css', 'app-icon.svg', 'vite.config.js', 'package.json', 'ui', 'vendor', 'scripts'];
const LOCK_WAIT_MS = 180_000;
const STALE_LOCK_MS = 300_000;

async function newestMtime(entry) {
    let info;
    try {
        info = await stat(entry);
    } catch {
        return 0;
    }
    if (!info.isDirectory()) return info.mtimeMs;
    let newest = info.mtimeMs;
    for (const name of await readdir(entry)) newest = Math.max(newest, await newestMtime(path.join(entry, name)));
    return newest;
}

async function isFresh(distDir) {
    let built;
    try {
        built = (await stat(path.join(distDir, 'index.html'))).mtimeMs;
    } catch {
        return false;
    }
    let newest = 0;
    for (const s of SOURCES) newest = Math.max(newest, await newestMtime(path.join(projectDir, s)));
    return built >= newest;
}

async function takeLock(lockDir) {
    await mkdir(path.dirname(lockDir), { recursive: true });
    const deadline = Date.now() + LOCK_WAIT_MS;
    for (;;) {
        try {
            await mkdir(lockDir);
            return;
        } catch (err) {
            if (err.code !== 'EEXIST') throw err;
        }
        // A lock left behind by a build that was killed is taken over once it is old.
        const age = Date.now() - (await stat(lockDir).catch(() => ({ mtimeMs: Date.now() }))).mtimeMs;
        if (age > STALE_LOCK_MS) {
            await rmdir(lockDir).catch(() => {});
            continue;
        }
        if (Date.now() > deadline) throw new Error(`another page build still holds ${lockDir}; remove it if no build runs`);
        await new Promise((resolve) => setTimeout(resolve, 200));
    }
}

export async function builtPageDir() {
    if (process.env.TAMSEL_DIST) return path.resolve(process.env.TAMSEL_DIST);
    const distDir = path.join(projectDir, 'dist');
    if (await isFresh(distDir)) return distDir;
    const lockDir = path.join(projectDir, '.cache', 'page-build.lock');
    await takeLock(lockDir);
    try {
        if (!(await isFresh(distDir))) {
            const run = spawnSync('npm', ['run', 'build'], { cwd: projectDir, encoding: 'utf8', timeout: 170_000 });
            if (run.status !== 0) {
                throw new Error(`npm run build failed (${run.status ?? run.signal}):\n${run.stdout}\n${run.stderr}`);
            }
        }
    } finally {
        await rmdir(lockDir);
    }
    return distDir;
}
