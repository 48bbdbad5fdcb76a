// The web view's local storage, reached at each call (reaching it may itself throw).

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
