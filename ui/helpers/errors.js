// The text to show for a failure: the core rejects with its message string itself, the page
// throws errors.

/** The exception's message when there is one, else the value's text. */
export function errorText(error) {
    if (error && typeof error === 'object' && typeof error.message === 'string' && error.message) return error.message;
    return String(error);
}
