// The send flow: a question from the composer, or an analysis plan posted by the document
// viewer, carried to a stored answer. It opens a request, stores the question, retrieves
// evidence, lets the router decide, probes the runtime when needed, streams the answer and
// renders it live, stores it with its status, trace and citations, and records metrics for
// the diagnostics. Every await is followed by an abort check; a user's stop counts as no failure.

import { AppState } from '../state.js';
import { ConversationStore } from '../stores/index.js';
import { PREVIEW_MAX_LENGTH } from '../stores/conversation-records.js';
import { finiteOr } from '../stores/record-fields.js';
import { selectOne, scrollToEnd, autosizeTextarea } from '../helpers/dom.js';
import { createLiveMarkdown } from '../helpers/markdown.js';
import { showToast } from '../helpers/toast.js';
import { leadingText, collapseWhitespace } from '../helpers/text.js';
import { NativeBridge } from '../native-bridge.js';
import { DiagnosticsCollector } from '../diagnostics.js';
import { chatFollower } from '../chat-follower.js';
import { RetrievalAdapter } from '../knowledge/retrieval-adapter.js';
import { AnswerRouter } from '../knowledge/answer-router.js';
import { runAnalysisPlan } from '../documents/document-analysis.js';
import { RuntimeService } from './runtime-service.js';
import { MANAGED_ENDPOINT } from './runtime-config.js';
import { managedReasoningFor } from './llama-runtime.js';
import {
    RuntimeError, RUNTIME_ERROR_CODES, RUNTIME_MESSAGES, throwIfAborted, isAbortFailure,
} from './runtime-error.js';
import {
    isRequestActive, isManagedRuntimeUnverified, beginRequest, setRequestPhase, endRequest,
} from './request-state.js';
import { ContextBuilder, selectedSourcesNote } from './context-builder.js';
import { withoutDirectiveTokens } from './directives.js';
import {
    renderConversation, renderMessage, showPendingBubble, removePendingBubble, activeConversation,
} from './message-renderer.js';
import { newConversation, renderHistory } from './conversation-history.js';
import { closeAutocomplete } from './composer-assist.js';
import { probeRuntime, showRuntimeUnavailable } from './model-picker.js';

export const SEND_MESSAGES = Object.freeze({
    unverified: 'Runtime non verificato. Riattiva il modello da Gestisci modelli.',
    saveFailed: 'Salvataggio locale non riuscito',
    unexpected: 'Errore imprevisto durante la richiesta',
    retry: 'Richiesta non completata. Puoi riprovare.',
    staleRequest: 'Request lifecycle non più valido',
});

export const TITLE_MAX_LENGTH = 42;
export const UNTITLED_QUESTION = 'Nuova ricerca';

const ANSWER_PREVIEWS = Object.freeze({
    cancelled: 'Generazione interrotta',
    error: 'Errore durante la generazione',
    other: 'Risposta completata',
});

/** The runtime status each failure code leaves shown; other codes change nothing. */
const FAILURE_STATUS = Object.freeze({
    [RUNTIME_ERROR_CODES.loading]: 'loading',
    [RUNTIME_ERROR_CODES.offline]: 'offline',
    [RUNTIME_ERROR_CODES.timeout]: 'offline',
    [RUNTIME_ERROR_CODES.modelUnavailable]: 'offline',
});

/** A conversation's title from its first question: tokens out, at most 42 characters. */
export function conversationTitleFrom(question) {
    const title = collapseWhitespace(withoutDirectiveTokens(question));
    if (title === '') return UNTITLED_QUESTION;
    if (title.length > TITLE_MAX_LENGTH) return `${leadingText(title, TITLE_MAX_LENGTH).trim()}…`;
    return title;
}

/** Marks the conversation as changed now; a non-blank text becomes its preview. */
function touchConversation(conversation, text) {
    conversation.updatedAt = Date.now();
    if (typeof text === 'string' && text.trim() !== '') {
        conversation.preview = leadingText(collapseWhitespace(text), PREVIEW_MAX_LENGTH);
    }
}

function analysisQuestion(plan) {
    const scope = plan.scope === 'full' ? 'il testo indicizzato' : 'la selezione';
    return `Analizza ${scope} di «${plan.title}» (non il file originale).`;
}

function questionText(text, plan) {
    if (plan) return analysisQuestion(plan);
    if (typeof text === 'string' && text.trim() !== '') return text.trim();
    return String(selectOne('#composer')?.value ?? '').trim();
}

function shaNote(plan, matched, unmatched) {
    return plan.originalCheck === 'sha-match' ? matched : unmatched;
}

/** The decision for an analysis plan: generation, its "[ANALISI]" line and the document's citation. */
function analysisDecision(plan) {
    const scope = plan.scope === 'full' ? 'Testo indicizzato' : 'Selezione';
    const trace = [{
        label: '[ANALISI]',
        value: `${scope} · ${plan.title} · ${shaNote(plan, 'SHA originale coerente; nessuna verifica visiva', 'originale non verificabile')}`,
    }];
    const citation = typeof plan.sourceId === 'string' && plan.sourceId !== ''
        ? { label: plan.title, docName: plan.title, docId: plan.sourceId, chunkId: '', page: null, highlight: '' }
        : null;
    return {
        decision: 'generate',
        deterministicResponse: null,
        trace,
        citation,
        citations: citation ? [citation] : [],
    };
}

function scrollChatToBottom() {
    if (chatFollower) chatFollower.scrollToBottom();
    else scrollToEnd(selectOne('#chatScroll'));
}

function isActive(conversation) {
    return AppState.activeId === conversation.id;
}

/**
 * Shows what a failure means for the runtime, in the mode "llama": "loading" for
 * RUNTIME_LOADING; "offline" for RUNTIME_OFFLINE, RUNTIME_TIMEOUT and MODEL_UNAVAILABLE.
 */
export function applyRuntimeFailure(error) {
    if (RuntimeService.getMode() !== 'llama') return;
    const code = error && typeof error === 'object' ? error.code : undefined;
    const status = typeof code === 'string' && Object.hasOwn(FAILURE_STATUS, code) ? FAILURE_STATUS[code] : null;
    if (status) showRuntimeUnavailable(status);
}

/**
 * Consumes the answer's pieces into `answer.text` and, while its conversation is on screen,
 * into the live copy: the pending bubble goes at the first piece, then the text area shows
 * the whole text so far rendered as Markdown (its finished blocks are drawn once). Pieces that
 * arrive within one frame are drawn together on the next frame: a fast model must not keep
 * the page from answering the user.
 */
async function consumeAnswerStream(stream, answer, { requestId, signal, conversation }) {
    closeAutocomplete();
    const live = {
        role: 'assistant',
        text: '',
        trace: answer.trace,
        citation: answer.citation,
        citations: answer.citations,
        timestamp: answer.timestamp,
        status: 'streaming',
    };
    const wasActive = isActive(conversation);
    let textContainer = null;
    let drawText = null;
    let drawPending = false;
    const draw = () => {
        drawPending = false;
        if (!textContainer?.isConnected || AppState.request.requestId !== requestId) return;
        const render = () => {
            drawText(answer.text);
        };
        if (chatFollower) {
            chatFollower.update(render);
        } else {
            render();
            scrollToEnd(selectOne('#chatScroll'));
        }
    };
    for await (const piece of stream) {
        throwIfAborted(signal);
        if (AppState.request.requestId !== requestId) throw new Error(SEND_MESSAGES.staleRequest);
        const text = String(piece ?? '');
        if (text !== '') {
            if (AppState.request.firstTokenAt === null) AppState.request.firstTokenAt = Date.now();
            answer.text += text;
        }
        if (!wasActive || !isActive(conversation)) continue;
        if (!textContainer?.isConnected) {
            const first = textContainer === null;
            removePendingBubble(requestId);
            live.text = answer.text;
            ({ textContainer } = renderMessage(live, first));
            drawText = createLiveMarkdown(textContainer);
            if (first) textContainer.classList.add('answer-appear');
            draw();
        } else if (!drawPending) {
            drawPending = true;
            requestAnimationFrame(draw);
        }
    }
}

/** The runtime must be ready before generating; a probe tries once. */
async function ensureRuntimeReady(signal) {
    if (RuntimeService.getMode() !== 'llama' || AppState.runtime.status === 'ready') return;
    const probe = await probeRuntime({ signal, recordDiagnostics: false });
    throwIfAborted(signal);
    if (probe.status === 'ready') return;
    if (probe.error) throw probe.error;
    throw probe.status === 'loading'
        ? new RuntimeError(RUNTIME_MESSAGES.loading, RUNTIME_ERROR_CODES.loading)
        : new RuntimeError(RUNTIME_MESSAGES.offline, RUNTIME_ERROR_CODES.offline);
}

/** The option that asks a verified Qwen3.5 model on the managed server not to reason, or null. */
async function managedReasoningOption(signal) {
    const modelId = AppState.runtime.model?.id;
    if (!NativeBridge.isNative() || RuntimeService.getMode() !== 'llama' || RuntimeService.getEndpoint() !== MANAGED_ENDPOINT
        || AppState.runtime.status !== 'ready' || !modelId) {
        return null;
    }
    try {
        const snapshot = await NativeBridge.getManagedRuntimeStatus();
        throwIfAborted(signal);
        return managedReasoningFor({
            isNative: true,
            runtimeMode: 'llama',
            endpoint: RuntimeService.getEndpoint(),
            modelAlias: modelId,
            managedStatus: snapshot,
        });
    } catch (error) {
        if (signal.aborted) throw error;
        console.warn('Verifica reasoning Qwen3.5 non disponibile:', error);
        return null;
    }
}


/**
 * One section of an analysis through the runtime. The preview runtime reports no finish, so
 * there a section whose stream ends normally finishes complete.
 */
async function* analysisSection(mode, context, evidence, options) {
    yield* RuntimeService.stream(context, evidence, options);
    if (mode === 'mock') options.onFinish?.({ complete: true });
}

/** Sends the given text, or the composer's text, or runs an analysis plan, to a stored answer. */
export async function sendMessage(text, plan) {
    if (isRequestActive()) return;
    if (isManagedRuntimeUnverified()) {
        showToast(SEND_MESSAGES.unverified);
        return;
    }
    const question = questionText(text, plan);
    if (question === '') return;
    if (!activeConversation()) await newConversation();
    const conversation = activeConversation();
    if (!conversation) return;

    const request = beginRequest(conversation.id);
    if (!request) return;
    const { requestId, signal, startedAt } = request;
    const mode = RuntimeService.getMode();
    const metrics = {
        generatedTokens: null,
        tokensPerSecond: null,
        promptTokens: null,
        finishReason: null,
        segments: null,
        requestedMaxTokens: null,
        complete: null,
    };
    let context = null;
    let answer = null;
    let failureText = null;

    try {
        if (!conversation.messages.some((message) => message.role === 'user')) {
            conversation.title = conversationTitleFrom(question);
        }
        context = plan
            ? { payload: [], directives: null, requestedSources: [], unknownSources: [], contextMeta: null }
            : ContextBuilder(conversation, question);
        const questionMessage = {
            role: 'user',
            text: question,
            runtimeText: plan ? question : context.directives.cleanText,
            timestamp: Date.now(),
        };
        conversation.messages.push(questionMessage);
        touchConversation(conversation, question);
        if (!(await ConversationStore.save(AppState.conversations))) throw new Error(SEND_MESSAGES.saveFailed);

        selectOne('#emptyState')?.remove();
        if (isActive(conversation)) {
            renderMessage(questionMessage);
            showPendingBubble(requestId);
        }
        if (!plan) {
            const composer = selectOne('#composer');
            if (composer) {
                composer.value = '';
                autosizeTextarea(composer);
            }
            selectedSourcesNote();
        }
        closeAutocomplete();
        scrollChatToBottom();

        const options = {
            signal,
            requestId,
            conversationId: conversation.id,
            onMetrics(report) {
                for (const key of ['generatedTokens', 'tokensPerSecond', 'promptTokens']) {
                    metrics[key] = finiteOr(report?.[key], metrics[key]);
                }
            },
            onFinish(info) {
                metrics.finishReason = info?.finishReason ?? null;
                metrics.complete = info?.complete ?? null;
                metrics.segments = info?.segments ?? null;
                metrics.requestedMaxTokens = info?.requestedMaxTokens ?? null;
                metrics.promptTokens = finiteOr(info?.promptTokens, metrics.promptTokens);
            },
        };

        const evidence = plan ? [] : await RetrievalAdapter.search(context, options);
        throwIfAborted(signal);
        const decision = plan ? analysisDecision(plan) : AnswerRouter.prepare(context, evidence, options);
        throwIfAborted(signal);

        const deterministic = decision.decision === 'deterministic';
        answer = {
            role: 'assistant',
            text: deterministic ? String(decision.deterministicResponse ?? '') : '',
            trace: Array.isArray(decision.trace) ? decision.trace : [],
            citation: decision.citation ?? null,
            citations: Array.isArray(decision.citations) ? decision.citations : [],
            contextMeta: context.contextMeta ?? null,
            timestamp: Date.now(),
            status: deterministic ? 'complete' : 'streaming',
        };

        if (!deterministic) {
            await ensureRuntimeReady(signal);
            const reasoning = await managedReasoningOption(signal);
            if (reasoning) options.managedReasoning = reasoning;
            if (mode === 'llama' && AppState.activeModel?.available !== false) answer.modelName = AppState.activeModel.name;
            setRequestPhase('generating', requestId);

            let coverage = null;
            const stream = plan
                ? runAnalysisPlan(plan, (sectionContext, sectionEvidence, sectionOptions) => analysisSection(
                    mode, sectionContext, sectionEvidence, sectionOptions,
                ), {
                    ...options,
                    onCoverage(report) {
                        coverage = report;
                    },
                })
                : RuntimeService.stream(context, evidence, options);
            await consumeAnswerStream(stream, answer, { requestId, signal, conversation });
            throwIfAborted(signal);

            if (plan && coverage) {
                answer.trace = [...answer.trace, {
                    label: '[COPERTURA]',
                    value: `${coverage.completed}/${coverage.total} sezioni indicizzate · ${shaNote(plan, 'SHA originale coerente', 'originale non verificabile')} · nessuna verifica visiva`,
                }];
            }
            if (plan) {
                // Complete only when every section finished complete, not only the last one.
                answer.status = coverage && coverage.total > 0 && coverage.completed === coverage.total ? 'complete' : 'incomplete';
            } else {
                answer.status = mode === 'llama' && metrics.complete !== true ? 'incomplete' : 'complete';
            }
            if (mode === 'llama') {
                if (typeof metrics.finishReason === 'string') answer.finishReason = metrics.finishReason;
                if (Number.isInteger(metrics.segments)) answer.generationSegments = metrics.segments;
                AppState.runtime = { ...AppState.runtime, status: 'ready' };
            }
        }
    } catch (error) {
        const aborted = isAbortFailure(error, signal);
        if (!aborted) {
            failureText = error && typeof error === 'object' && typeof error.message === 'string' && error.message
                ? error.message
                : SEND_MESSAGES.unexpected;
            console.error('Errore nel ciclo richiesta:', error);
            DiagnosticsCollector.recordRuntimeError(error);
            applyRuntimeFailure(error);
            setRequestPhase('error', requestId);
            showToast(SEND_MESSAGES.retry);
        }
        const status = aborted ? 'cancelled' : 'error';
        if (answer) {
            answer.status = status;
            answer.timestamp = Date.now();
        } else {
            answer = {
                role: 'assistant',
                text: '',
                trace: aborted ? [] : [{ label: '[ERROR]', value: failureText }],
                citation: null,
                citations: [],
                contextMeta: context?.contextMeta ?? null,
                timestamp: Date.now(),
                status,
            };
        }
    }

    answer.timestamp = Date.now();
    conversation.messages.push(answer);
    const preview = answer.text !== ''
        ? answer.text
        : ANSWER_PREVIEWS[answer.status] ?? ANSWER_PREVIEWS.other;
    touchConversation(conversation, preview);
    if (!(await ConversationStore.save(AppState.conversations)) && failureText === null) {
        failureText = SEND_MESSAGES.saveFailed;
    }
    renderHistory();
    if (isActive(conversation)) {
        if (chatFollower) chatFollower.update(() => renderConversation({ autoScroll: false }));
        else renderConversation();
    }
    const current = AppState.request.requestId === requestId;
    DiagnosticsCollector.recordGeneration({
        startedAt,
        firstTokenAt: current ? AppState.request.firstTokenAt : null,
        completedAt: Date.now(),
        generatedTokens: metrics.generatedTokens,
        tokensPerSecond: metrics.tokensPerSecond,
        promptTokens: metrics.promptTokens,
        finishReason: metrics.finishReason,
        segments: metrics.segments,
        requestedMaxTokens: metrics.requestedMaxTokens,
        completionStatus: answer.status,
    });
    endRequest(requestId, failureText);
    if (isActive(conversation)) selectOne('#composer')?.focus();
}
