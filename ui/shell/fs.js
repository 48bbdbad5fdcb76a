// Reading through the shell's file-system facility, inside the granted scope.

import { invoke } from './core.js';

/** The entries of one directory: `{name, isDirectory, isFile, isSymlink}`, in the shell's order. */
export function readDir(path) {
    return invoke('plugin:fs|read_dir', { path });
}

/** The whole file as UTF-8 text; invalid byte sequences become replacement characters. */
export function readTextFile(path) {
    return invoke('plugin:fs|read_text_file', { path });
}
