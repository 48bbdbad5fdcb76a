// The prompt context of a chat request (system prompt chosen by the directives, the recent
// history, the question without its recognised tokens) and the composer's note on the sources
// its text names.

import { AppState, HISTORY_LIMIT } from '../state.js';
import { selectOne } from '../helpers/dom.js';
import { renderContextIndicators } from '../right-panel.js';
import { parseDirectives, requestedSourceItems, sourceTools } from './directives.js';

export const BASE_SYSTEM_PROMPT = 'Sei un assistente AI professionale e utile integrato nell\'interfaccia Tamsel.';
export const STRICT_SYSTEM_PROMPT = "MODALITÀ STRICT: rispondi esclusivamente sulla base delle evidenze documentali autorizzate e disponibili nel contesto. Non colmare eventuali lacune con conoscenza esterna. Se l'informazione richiesta non è supportata dalle evidenze disponibili, dichiara chiaramente che l'informazione non è presente.";

/** What each flag adds to the system prompt, in the order they are appended. */
const PROMPT_ADDITIONS = Object.freeze([
    ['requestSources', " Quando utilizzi una fonte documentale, mantieni esplicita la provenienza dell'informazione."],
    ['compare', ' La richiesta richiede un confronto analitico tra le evidenze disponibili.'],
    ['verify', ' La richiesta richiede una verifica: distingui ciò che è supportato, ciò che non è supportato e ciò che non è determinabile dalle evidenze.'],
    ['table', ' FORMATTAZIONE: restituisci i dati principali in una tabella Markdown.'],
    ['json', ' FORMATTAZIONE: restituisci un oggetto JSON valido quando la natura della risposta lo consente.'],
]);

function systemPrompt(directives, requestedSources) {
    let prompt = directives.strict ? STRICT_SYSTEM_PROMPT : BASE_SYSTEM_PROMPT;
    for (const [flag, addition] of PROMPT_ADDITIONS) if (directives[flag]) prompt += addition;
    if (requestedSources.length > 0) {
        prompt += ` Ambito richiesto: ${requestedSources.map((item) => item.id).join(', ')}.`;
    }
    return prompt;
}

/** The last HISTORY_LIMIT stored questions and answers with text, as messages to send. */
function historyMessages(conversation) {
    const stored = Array.isArray(conversation?.messages) ? conversation.messages : [];
    return stored
        .filter((message) => (message?.role === 'user' || message?.role === 'assistant') && typeof message.text === 'string')
        .slice(-HISTORY_LIMIT)
        .map((message) => {
            if (message.role === 'assistant') return { role: 'assistant', content: message.text };
            const content = typeof message.runtimeText === 'string'
                ? message.runtimeText
                : parseDirectives(message.text).cleanText;
            return { role: 'user', content };
        });
}

/**
 * The `PromptContext` of a question asked in a conversation; called before the question is
 * stored, so the history holds the earlier messages only. Redraws the inspector's context box.
 */
export function ContextBuilder(conversation, text) {
    const directives = parseDirectives(text);
    const requestedSources = requestedSourceItems(directives);
    const requestedIds = new Set(requestedSources.map((item) => item.id));
    const unknownSources = directives.sources.filter((token) => !requestedIds.has(token));
    const history = historyMessages(conversation);
    const payload = [
        { role: 'system', content: systemPrompt(directives, requestedSources) },
        ...history,
        { role: 'user', content: directives.cleanText },
    ];
    renderContextIndicators({ strict: directives.strict, historyCount: history.length });
    return {
        payload,
        directives,
        requestedSources,
        unknownSources,
        contextMeta: {
            policy: directives.strict ? 'strict' : 'standard',
            historyCount: history.length,
            sourceIds: [...directives.sources],
        },
    };
}

/** The "@" tokens of a text that stand alone (white space or the end after them). */
function standaloneSourceTokens(text) {
    return Array.from(String(text).matchAll(/(^|\s)(@[A-Za-z0-9_]+)(?=\s|$)/g), (match) => match[2]);
}

/** The note's text for a composer text, or the empty text when there is nothing to say. */
export function sourcesNoteText(text) {
    const tools = sourceTools();
    const selected = [];
    const notReady = [];
    const unknown = [];
    const seen = new Set();
    let repeats = 0;
    for (const token of standaloneSourceTokens(text)) {
        if (seen.has(token)) {
            repeats += 1;
            continue;
        }
        seen.add(token);
        const item = tools.find((tool) => tool.id === token);
        if (!item) unknown.push(token);
        else if (item.available) selected.push(token);
        else notReady.push(token);
    }
    const parts = [];
    if (selected.length > 0) parts.push(`Fonti selezionate (${selected.length}): ${selected.join(', ')}`);
    if (notReady.length > 0) parts.push(`Non pronte: ${notReady.join(', ')}`);
    if (unknown.length > 0) parts.push(`Sconosciute: ${unknown.join(', ')}`);
    if (repeats > 0) parts.push(`${repeats} @ ripetuta/e`);
    return parts.join(' · ');
}

/** Redraws the composer's note on the sources its current text names; hidden when empty. */
export function selectedSourcesNote() {
    const note = selectOne('#selectedSourcesNote');
    if (!note) return;
    const text = sourcesNoteText(selectOne('#composer')?.value ?? '');
    note.textContent = text;
    note.hidden = text === '';
}
