// Normalisers of stored conversations and their parts. They run when the conversation
// store reads and when conversations are imported: what they keep, drop and fill in is
// the stored format. Records come out with their keys in a fixed order.

import { makeId } from '../helpers/ids.js';
import { SOURCE_TOKEN_PATTERN } from '../helpers/sources.js';
import { leadingText } from '../helpers/text.js';
import {
    finiteOr, isFiniteNumber, isObject, isText, normalizeList, readingTime, textOrEmpty,
} from './record-fields.js';

export const DEFAULT_CONVERSATION_TITLE = 'Nuova conversazione';
export const PREVIEW_MAX_LENGTH = 100;
export const MODEL_NAME_MAX_LENGTH = 120;
export const MESSAGE_STATUSES = Object.freeze(['streaming', 'complete', 'incomplete', 'cancelled', 'error']);

function pageNumber(value) {
    return isFiniteNumber(value) ? value : null;
}

/** A trace element: a snippet entry when it holds a snippet object, else a label/value line. */
export function normalizeTraceItem(value) {
    if (!isObject(value)) return null;
    const snippet = value.snippet;
    if (isObject(snippet)) {
        return {
            snippet: {
                docId: textOrEmpty(snippet.docId),
                chunkId: textOrEmpty(snippet.chunkId),
                docName: textOrEmpty(snippet.docName),
                page: pageNumber(snippet.page),
                text: textOrEmpty(snippet.text),
                highlight: textOrEmpty(snippet.highlight),
            },
        };
    }
    return { label: textOrEmpty(value.label), value: textOrEmpty(value.value) };
}

/** A citation object, or a non-empty text kept as it is; anything else gives null. */
export function normalizeCitation(value) {
    if (isObject(value)) {
        return {
            label: textOrEmpty(value.label),
            docName: textOrEmpty(value.docName),
            docId: textOrEmpty(value.docId),
            chunkId: textOrEmpty(value.chunkId),
            page: pageNumber(value.page),
            highlight: textOrEmpty(value.highlight),
        };
    }
    return isText(value) && value !== '' ? value : null;
}

function storedCitationCandidates(message) {
    if (Array.isArray(message.citations) && message.citations.length > 0) return message.citations;
    const single = message.citation;
    if (single === undefined || single === null || single === false || single === 0 || single === '') return [];
    return [single];
}

function citationIdentity(citation) {
    if (isText(citation)) return `text:${citation}`;
    if (citation.docId !== '') return `doc:${citation.docId}`;
    return `part:${[citation.label, citation.chunkId, citation.highlight].join('|')}`;
}

/**
 * The citations of one assistant message: the stored list, or else the single stored
 * citation; each normalised, repeats removed with the first occurrence kept.
 */
export function normalizeCitationList(message) {
    const seen = new Set();
    const citations = [];
    for (const candidate of storedCitationCandidates(isObject(message) ? message : {})) {
        const citation = normalizeCitation(candidate);
        if (citation === null) continue;
        const identity = citationIdentity(citation);
        if (seen.has(identity)) continue;
        seen.add(identity);
        citations.push(citation);
    }
    return citations;
}

/** The request context stored with an answer, or null. */
export function normalizeContextMeta(value) {
    if (!isObject(value)) return null;
    const count = value.historyCount;
    return {
        policy: value.policy === 'strict' ? 'strict' : 'standard',
        historyCount: isFiniteNumber(count) ? Math.max(0, Math.floor(count)) : 0,
        sourceIds: Array.isArray(value.sourceIds)
            ? value.sourceIds.filter((id) => isText(id) && SOURCE_TOKEN_PATTERN.test(id))
            : [],
    };
}

/** A stored message of role "user" or "assistant"; anything else gives null. */
export function normalizeChatMessage(value, options) {
    if (!isObject(value) || (value.role !== 'user' && value.role !== 'assistant')) return null;
    const now = readingTime(options);
    const message = {
        role: value.role,
        text: textOrEmpty(value.text),
        timestamp: finiteOr(value.timestamp, now),
    };
    if (value.role === 'user') {
        if (isText(value.runtimeText)) message.runtimeText = value.runtimeText;
        return message;
    }
    message.status = MESSAGE_STATUSES.includes(value.status) ? value.status : 'complete';
    if (isText(value.finishReason)) message.finishReason = value.finishReason;
    if (Number.isInteger(value.generationSegments) && value.generationSegments > 0) {
        message.generationSegments = value.generationSegments;
    }
    message.trace = normalizeList(value.trace, normalizeTraceItem);
    message.citations = normalizeCitationList(value);
    message.citation = message.citations.length > 0 ? message.citations[0] : null;
    message.contextMeta = normalizeContextMeta(value.contextMeta);
    if (isText(value.modelName) && value.modelName.trim() !== '') {
        message.modelName = leadingText(value.modelName.trim(), MODEL_NAME_MAX_LENGTH);
    }
    return message;
}

function previewFromMessages(messages) {
    for (let i = messages.length - 1; i >= 0; i -= 1) {
        const text = messages[i].text.trim();
        if (text !== '') return leadingText(text, PREVIEW_MAX_LENGTH);
    }
    return '';
}

/**
 * A stored or imported conversation in its stored form, or null for a value that is
 * not an object. Missing times become the time of reading (`options.now`, else now).
 */
export function normalizeConversation(value, options) {
    if (!isObject(value)) return null;
    const now = readingTime(options);
    const messages = normalizeList(value.messages, (element) => normalizeChatMessage(element, { now }));
    return {
        id: isText(value.id) && value.id !== '' ? value.id : makeId('chat'),
        title: isText(value.title) && value.title.trim() !== '' ? value.title.trim() : DEFAULT_CONVERSATION_TITLE,
        preview: isText(value.preview) ? value.preview : previewFromMessages(messages),
        updatedAt: finiteOr(value.updatedAt, now),
        messages,
    };
}
