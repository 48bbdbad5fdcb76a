// The model server's server-sent events, parsed as they arrive: the decoded text is cut at
// every blank line (LF or CRLF), each complete event is parsed at once, and only the undivided
// tail waits in the buffer for the next read.

import { finiteOr } from '../stores/record-fields.js';
import { RuntimeError, RUNTIME_ERROR_CODES, RUNTIME_MESSAGES } from './runtime-error.js';

const EVENT_BOUNDARY = /\r?\n\r?\n/;
const LINE_BREAK = /\r?\n/;
const DONE_MARK = '[DONE]';


/** The figures of one event that carries `usage` or `timings`, else null. */
function eventMetrics(chunk) {
    const usage = chunk.usage && typeof chunk.usage === 'object' ? chunk.usage : null;
    const timings = chunk.timings && typeof chunk.timings === 'object' ? chunk.timings : null;
    if (!usage && !timings) return null;
    return {
        generatedTokens: finiteOr(usage?.completion_tokens, null) ?? finiteOr(timings?.predicted_n, null),
        tokensPerSecond: finiteOr(timings?.predicted_per_second, null),
        promptTokens: finiteOr(usage?.prompt_tokens, null),
    };
}

/**
 * One event: its "data:" lines joined and trimmed. Answers {text, finishReason, done, metrics};
 * comments, "event:" lines and keep-alives give no text. Data that is not JSON, and an event
 * that carries `error`, fail with a RuntimeError.
 */
export function parseStreamEvent(event) {
    const data = String(event)
        .split(LINE_BREAK)
        .filter((line) => line.startsWith('data:'))
        .map((line) => line.slice(5).replace(/^\s+/, ''))
        .join('\n')
        .trim();
    if (data === '') return { text: '', finishReason: null, done: false, metrics: null };
    if (data === DONE_MARK) return { text: '', finishReason: null, done: true, metrics: null };
    let chunk;
    try {
        chunk = JSON.parse(data);
    } catch (cause) {
        throw new RuntimeError(RUNTIME_MESSAGES.badStream, RUNTIME_ERROR_CODES.badResponse, { cause });
    }
    if (chunk === null || typeof chunk !== 'object') {
        throw new RuntimeError(RUNTIME_MESSAGES.badStream, RUNTIME_ERROR_CODES.badResponse);
    }
    const metrics = eventMetrics(chunk);
    if (chunk.error) {
        const message = typeof chunk.error?.message === 'string' && chunk.error.message
            ? chunk.error.message
            : RUNTIME_MESSAGES.generationError;
        throw new RuntimeError(message, RUNTIME_ERROR_CODES.streamError);
    }
    const choice = Array.isArray(chunk.choices) ? chunk.choices[0] : undefined;
    const content = choice?.delta?.content;
    return {
        text: typeof content === 'string' ? content : '',
        finishReason: typeof choice?.finish_reason === 'string' ? choice.finish_reason : null,
        done: false,
        metrics,
    };
}

/**
 * A splitter of decoded text into complete events. `push` adds text and answers the events it
 * completed, in order; `rest` is what is left once the stream has ended.
 */
export function createEventSplitter() {
    let buffer = '';
    return {
        push(text) {
            buffer += text;
            const events = [];
            for (;;) {
                const match = EVENT_BOUNDARY.exec(buffer);
                if (!match) break;
                events.push(buffer.slice(0, match.index));
                buffer = buffer.slice(match.index + match[0].length);
            }
            return events;
        },
        rest() {
            const rest = buffer;
            buffer = '';
            return rest;
        },
    };
}
