// AnswerRouter: decides, for one chat request and its evidence, between a fixed answer and a
// generation by the model, and builds the trace and the citations. Routing on the knowledge
// base is not part of this build yet: every request is generated, with an empty trace and no
// citations.

import { throwIfAborted } from '../chat/runtime-error.js';

export const AnswerRouter = {
    /** The `RoutingDecision` for a prompt context and its evidence. */
    prepare(context, evidence, { signal } = {}) {
        void context;
        void evidence;
        throwIfAborted(signal);
        return { decision: 'generate', deterministicResponse: null, trace: [], citation: null, citations: [] };
    },
};
