// The body of the page skeleton (index.html) without its scripts, for tests that run page
// modules on the real markup.

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const indexPath = fileURLToPath(new URL('../../../index.html', import.meta.url));

export function pageBodyMarkup() {
    const html = readFileSync(indexPath, 'utf8');
    const body = html.slice(html.indexOf('<body>') + '<body>'.length, html.lastIndexOf('</body>'));
    return body.replace(/<script\b[^>]*>[\s\S]*?<\/script>/g, '');
}
