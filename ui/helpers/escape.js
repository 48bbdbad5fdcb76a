// HTML escaping of any value shown inside markup built as text.

const HTML_ESCAPES = [
    [/&/g, '&amp;'], // first, so the other replacements are not escaped again
    [/</g, '&lt;'],
    [/>/g, '&gt;'],
    [/"/g, '&quot;'],
    [/'/g, '&#039;'],
];

/** The value as text with &, <, >, " and ' replaced by their entities. */
export function escapeHtml(value) {
    let text = String(value);
    for (const [pattern, entity] of HTML_ESCAPES) text = text.replace(pattern, entity);
    return text;
}
