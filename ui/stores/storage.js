// The web view's local storage, reached at each call (reaching it may itself throw).

import { showToast } from '../helpers/toast.js';

export function storage() {
    return globalThis.localStorage;
}

/**
 * The JSON array stored under the key, or null when there is none: the key absent or
 * empty, a value that is not an array, or an unreadable one (logged with the label).
 */
export function readStoredList(key, errorLabel) {
    try {
        const raw = storage().getItem(key);
        if (!raw) return null;
        const value = JSON.parse(raw);
        return Array.isArray(value) ? value : null;
    } catch (error) {
        console.error(errorLabel, error);
        return null;
    }
}

/** Replaces the key's value with the compact JSON text of the value; throws when refused. */
export function writeJson(key, value) {
    storage().setItem(key, JSON.stringify(value));
}

/**
 * The stored list under the key, each element normalised with one time `now` for all;
 * elements the normaliser refuses (null) are dropped; [] when the list is absent or unreadable.
 */
export function readNormalizedList(key, errorLabel, normalize) {
    const stored = readStoredList(key, errorLabel);
    if (stored === null) return [];
    const now = Date.now();
    const records = [];
    for (const element of stored) {
        const record = normalize(element, { now });
        if (record !== null) records.push(record);
    }
    return records;
}

/** Rewrites the whole list; false, after the log line and the toast, when storage refuses it. */
export function saveList(key, list, errorLabel, toastText) {
    try {
        writeJson(key, list);
        return true;
    } catch (error) {
        console.error(errorLabel, error);
        showToast(toastText);
        return false;
    }
}
