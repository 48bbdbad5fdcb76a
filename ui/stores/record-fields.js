// Field tests shared by the normalisers of stored records. A "text" is a string, a
// "finite number" a number (never a numeric text), an "object" any non-null object
// (arrays included), as JSON gives them.

export function isObject(value) {
    return typeof value === 'object' && value !== null;
}

export function isText(value) {
    return typeof value === 'string';
}

export function isFiniteNumber(value) {
    return typeof value === 'number' && Number.isFinite(value);
}

/** The value when it is text, else the empty text. */
export function textOrEmpty(value) {
    return isText(value) ? value : '';
}

/** The value when it is a finite number, else the fallback. */
export function finiteOr(value, fallback) {
    return isFiniteNumber(value) ? value : fallback;
}

/** Each element of a stored list normalised, dropped (null) ones left out; [] when not a list. */
export function normalizeList(value, normalizeItem) {
    if (!Array.isArray(value)) return [];
    const items = [];
    for (const element of value) {
        const item = normalizeItem(element);
        if (item !== null) items.push(item);
    }
    return items;
}

/**
 * The time of reading: `options.now` when the caller gives one (a store gives every record
 * of one read the same time), else the current time. Anything else passed as options, such
 * as an index from Array.prototype.map, is ignored.
 */
export function readingTime(options) {
    return isObject(options) && isFiniteNumber(options.now) ? options.now : Date.now();
}
