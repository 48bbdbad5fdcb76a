// The user's directives: "/" commands, "@" knowledge sources and "#" format tags typed in the
// composer. This module lists the tools they may name (the fixed registry and the source
// items made from the knowledge sources) and parses a text into its `Directives`.

import { AppState, CommandRegistry } from '../state.js';
import { sourceStatusLabel } from '../helpers/sources.js';

export const ARCHIVE_TOOL_ID = '@Archivio_Locale';

/** Every "/", "@" or "#" word: at the start of the text or after white space, ASCII word characters. */
const TOKEN_PATTERN = /(^|\s)([/@#][A-Za-z0-9_]+)/g;

/** The source items: the archive first, then one per knowledge source in the list's order. */
export function sourceTools() {
    const knowledge = Array.isArray(AppState.knowledge) ? AppState.knowledge : [];
    const archiveAvailable = AppState.runtime?.mode === 'mock'
        || knowledge.some((source) => source?.active === true && source.status === 'ready');
    const archive = {
        id: ARCHIVE_TOOL_ID,
        type: 'src',
        category: 'sources',
        desc: archiveAvailable
            ? "Ricerca nell'insieme delle fonti Knowledge pronte"
            : "Archivio disponibile dopo l'indicizzazione di almeno una fonte",
        defaultFavorite: true,
        special: true,
        available: archiveAvailable,
    };
    const items = knowledge.map((source) => ({
        id: source.sourceToken,
        type: 'src',
        category: 'sources',
        desc: source.active
            ? `${source.name} · ${source.files} file · ${sourceStatusLabel(source.status)}`
            : `${source.name} · disattivata`,
        defaultFavorite: false,
        knowledgeId: source.id,
        available: source.active === true && source.status === 'ready',
    }));
    return [archive, ...items];
}

/** The tool with this exact id: the commands, then the source items, then the tags; or null. */
export function findTool(id) {
    return CommandRegistry.commands.find((tool) => tool.id === id)
        ?? sourceTools().find((tool) => tool.id === id)
        ?? CommandRegistry.tags.find((tool) => tool.id === id)
        ?? null;
}

/** Every "/", "@" and "#" token of the text with its prefix, in order, repeats included. */
export function directiveTokens(text) {
    return Array.from(String(text).matchAll(TOKEN_PATTERN), (match) => match[2]);
}

/** The text with every "/", "@" and "#" token replaced by a blank, recognised or not. */
export function withoutDirectiveTokens(text) {
    return String(text).replace(TOKEN_PATTERN, '$1 ');
}

function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/**
 * The text without its recognised tokens: each occurrence that stands at the start or after
 * white space and is followed by white space or the end goes (the white space before it
 * stays); then white space is collapsed and the text trimmed.
 */
function cleanTextOf(text, recognised) {
    let clean = String(text);
    for (const token of new Set(recognised)) {
        clean = clean.replace(new RegExp(`(^|\\s)${escapeRegExp(token)}(?=\\s|$)`, 'g'), '$1');
    }
    return clean.replace(/\s+/g, ' ').trim();
}

/** The `Directives` of a text, with the strict and provenance modes of the page. */
export function parseDirectives(text) {
    const rawText = String(text ?? '');
    const tokens = directiveTokens(rawText);
    const commands = tokens.filter((token) => token.startsWith('/'));
    const sources = tokens.filter((token) => token.startsWith('@'));
    const tags = tokens.filter((token) => token.startsWith('#'));
    const recognised = tokens.filter((token) => findTool(token) !== null);
    return {
        rawText,
        cleanText: cleanTextOf(rawText, recognised),
        commands,
        sources,
        tags,
        strict: Boolean(AppState.strictMode) || commands.includes('/strict'),
        requestSources: Boolean(AppState.sourceMode) || commands.includes('/source'),
        compare: commands.includes('/confronta'),
        verify: commands.includes('/verifica'),
        table: tags.includes('#tabella'),
        json: tags.includes('#json'),
    };
}

/** The source items the "@" tokens name, in order, each once; unknown tokens are skipped. */
export function requestedSourceItems(directives) {
    const tools = sourceTools();
    const items = [];
    const seen = new Set();
    for (const token of directives?.sources ?? []) {
        if (seen.has(token)) continue;
        seen.add(token);
        const item = tools.find((tool) => tool.id === token);
        if (item) items.push(item);
    }
    return items;
}
