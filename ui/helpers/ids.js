// Page identifiers: prefix, "-", time in milliseconds, "-", up to six random base-36 characters.

export function makeId(prefix) {
    const random = Math.random().toString(36).split('.')[1] ?? '';
    return `${prefix}-${Date.now()}-${random.slice(0, 6)}`;
}
