// A stand-in for the desktop shell's injected channel (`window.__TAMSEL__`), for page tests.
//
// `commands` maps a command or facility operation name to a handler of its argument object;
// a handler's thrown value becomes the rejection, as the shell rejects with the core's error
// text itself. `fileSystemCommands()` serves the file-system and path facilities from the real
// disk, so folder scans run over real folders.

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

export const LINUX_OS_FACTS = Object.freeze({
    platform: 'linux',
    arch: 'x86_64',
    family: 'unix',
    type: 'linux',
    version: '6.1.0',
    locale: 'it-IT',
    hostname: 'banco-prova',
    eol: '\n',
    exeExtension: '',
});

export function installShellChannel(window, { commands = {}, os = LINUX_OS_FACTS } = {}) {
    const calls = [];
    const listeners = new Map();
    let nextListenerId = 1;
    const channel = {
        invoke(command, args) {
            calls.push({ command, args });
            const handler = commands[command];
            if (!handler) return Promise.reject(`Comando non gestito: ${command}`);
            return Promise.resolve().then(() => handler(args));
        },
        listen(event, handler) {
            const id = nextListenerId++;
            if (!listeners.has(event)) listeners.set(event, new Map());
            listeners.get(event).set(id, handler);
            return Promise.resolve(id);
        },
        unlisten(event, id) {
            listeners.get(event)?.delete(id);
            return Promise.resolve();
        },
    };
    if (os) channel.os = os;
    window.__TAMSEL__ = channel;
    return {
        channel,
        calls,
        commandNames: () => calls.map((call) => call.command),
        emit(event, payload) {
            for (const [id, handler] of listeners.get(event) ?? []) handler({ event, id, payload });
        },
        listenerCount: (event) => listeners.get(event)?.size ?? 0,
        remove() {
            delete window.__TAMSEL__;
        },
    };
}

function failWithMessage(action) {
    try {
        return action();
    } catch (error) {
        throw error.message;
    }
}

/** The file-system and path operations of the shell, on the real disk. */
export function fileSystemCommands() {
    return {
        'plugin:path|join': ({ paths }) => join(...paths),
        'plugin:fs|read_dir': ({ path }) => failWithMessage(() => readdirSync(path, { withFileTypes: true }).map((entry) => ({
            name: entry.name,
            isDirectory: entry.isDirectory(),
            isFile: entry.isFile(),
            isSymlink: entry.isSymbolicLink(),
        }))),
        'plugin:fs|read_text_file': ({ path }) => failWithMessage(() => readFileSync(path, 'utf8')),
    };
}
