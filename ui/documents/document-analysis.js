// Document analysis in sections: runs an analysis plan posted by the document viewer through
// the chat's stream. The viewer's analysis is not part of this build yet; a plan that reaches
// the chat ends with the message the core gives for what this build does not carry.

export const ANALYSIS_UNAVAILABLE = 'Funzione non disponibile in questa build';

/** The pieces of an analysis plan's answer (none in this build: it fails at once). */
export async function* runAnalysisPlan(plan, streamFn, options = {}) {
    void plan;
    void streamFn;
    void options;
    throw new Error(ANALYSIS_UNAVAILABLE);
}
