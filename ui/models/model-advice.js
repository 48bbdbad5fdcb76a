// What each catalogue model is good for: shown by the model manager panel's rows and by the
// model picker's options and button title.

function freezeAdvice(headline, useCases, caution) {
    return Object.freeze({ headline, useCases, caution });
}

export const MODEL_ADVICE = Object.freeze({
    'qwen3-4b-instruct-2507': freezeAdvice(
        'Leggero · attività quotidiane',
        'Studio, bozze, riscrittura e riassunti brevi.',
        'Per lavori lunghi o tecnici, controlla risposte e fonti.',
    ),
    'qwen35-4b': freezeAdvice(
        'Versatile · uso generale',
        'Studio, scrittura, spiegazioni, sintesi e documenti semplici.',
        'Controlla sempre cifre, riferimenti e informazioni importanti.',
    ),
    'qwen35-9b': freezeAdvice(
        'Avanzato · analisi impegnative',
        'Documenti articolati, confronti e ragionamenti più complessi.',
        'Richiede più memoria; non sostituisce la verifica delle fonti.',
    ),
});

/** The advice of a catalogue id, or null; only the table's own keys count. */
export function modelAdviceFor(id) {
    return typeof id === 'string' && Object.hasOwn(MODEL_ADVICE, id) ? MODEL_ADVICE[id] : null;
}
