// The page's real skeleton for page tests: the body of index.html without its scripts, so
// that tests run against the ids, texts and initial states the page really ships.

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const indexPath = fileURLToPath(new URL('../../../index.html', import.meta.url));

export function skeletonBodyHtml() {
    const html = readFileSync(indexPath, 'utf8');
    const body = /<body[^>]*>([\s\S]*)<\/body>/i.exec(html);
    if (!body) throw new Error('index.html has no body');
    return body[1].replace(/<script\b[\s\S]*?<\/script>/gi, '');
}
