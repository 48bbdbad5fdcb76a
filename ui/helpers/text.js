// Cuts of text counted in UTF-16 code units that never split a surrogate pair: a cut that
// would keep half of a character outside the basic plane leaves that half out.

function isHighSurrogate(code) {
    return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code) {
    return code >= 0xdc00 && code <= 0xdfff;
}

/** The first `max` code units of the text, one fewer when the last would be half a pair. */
export function leadingText(text, max) {
    const value = String(text);
    if (value.length <= max) return value;
    const end = max > 0 && isHighSurrogate(value.charCodeAt(max - 1)) && isLowSurrogate(value.charCodeAt(max))
        ? max - 1
        : max;
    return value.slice(0, Math.max(0, end));
}

/** The last `max` code units of the text, one fewer when the first would be half a pair. */
export function trailingText(text, max) {
    const value = String(text);
    if (value.length <= max) return value;
    if (max <= 0) return '';
    let start = value.length - max;
    if (isLowSurrogate(value.charCodeAt(start)) && isHighSurrogate(value.charCodeAt(start - 1))) start += 1;
    return value.slice(start);
}

/** Every run of white space as one blank, trimmed. */
export function collapseWhitespace(text) {
    return String(text).replace(/\s+/g, ' ').trim();
}
