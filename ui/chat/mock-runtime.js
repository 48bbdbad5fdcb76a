// MockRuntime: the preview runtime of a plain browser (`?runtime=mock`). It answers with fixed
// texts chosen by the request's directives, streamed a token or two every 22 ms, and supplies
// the one demo document and demo passage that the preview's retrieval serves.

import { AppState } from '../state.js';
import { abortError, abortReasonOf } from './runtime-error.js';

/** Pause between two streamed pieces of a preview answer. */
export const MOCK_TOKEN_DELAY_MS = 22;

const DEMO_DOCUMENT_ID = 'doc-contract-2023';
const DEMO_PENALTY_SENTENCE = "In caso di inadempienza, la parte lesa ha diritto a un risarcimento pari al 10% del valore del contratto, previa notifica entro 30 giorni.";

/** The preview's one document, keyed by its id. */
export const DEMO_DOCUMENTS = Object.freeze({
    [DEMO_DOCUMENT_ID]: Object.freeze({
        id: DEMO_DOCUMENT_ID,
        title: 'Contratto di Fornitura Servizi IT - 2023',
        meta: Object.freeze({ id: 'DOC-8892', pagine: '12', autore: 'Ufficio Legale', data: '12-10-2023' }),
        fullText: [
            'Articolo 1. Premesse',
            'Le parti concordano le condizioni generali relative alla fornitura dei servizi IT descritti nel presente contratto.',
            '',
            'Articolo 2. Durata',
            'Il contratto decorre dalla data di sottoscrizione e ha durata annuale, salvo rinnovo o disdetta secondo le condizioni previste.',
            '',
            'Articolo 3. Penali e Risarcimenti',
            "Le parti concordano che il mancato rispetto dei termini di consegna comporterà l'attivazione automatica delle clausole di salvaguardia.",
            '',
            DEMO_PENALTY_SENTENCE,
            '',
            'Eventuali contenziosi saranno risolti presso il Foro competente.',
            '',
            'Articolo 4. Risoluzione',
            'La risoluzione anticipata è disciplinata dalle condizioni previste nel presente contratto e dalle eventuali integrazioni sottoscritte dalle parti.',
        ].join('\n'),
    }),
});

/** The preview's one retrieved passage, a new object on every call. */
export function demoEvidence() {
    return {
        snippet: {
            docId: DEMO_DOCUMENT_ID,
            chunkId: 'chunk-article-3',
            docName: 'Contratto_Fornitura_2023.pdf',
            page: 4,
            text: DEMO_PENALTY_SENTENCE,
            highlight: DEMO_PENALTY_SENTENCE,
        },
    };
}

function paragraphs(...parts) {
    return parts.join('\n\n');
}

function activeModelName() {
    return String(AppState.activeModel?.name ?? '');
}

/** The fixed answer of a preview request: the first row whose condition holds. */
export function mockAnswerFor(context, evidence) {
    const directives = context?.directives ?? {};
    const requested = Array.isArray(context?.requestedSources) ? context.requestedSources : [];
    const hasEvidence = Array.isArray(evidence) && evidence.length > 0;
    const mode = directives.strict ? 'strict' : 'standard';
    if (directives.strict && !hasEvidence) {
        return 'Informazione non presente nelle evidenze documentali attualmente recuperate.';
    }
    if (directives.compare) {
        return 'Confronto non eseguibile con rigore: sono necessarie almeno due evidenze documentali recuperate.';
    }
    if (directives.verify && hasEvidence) {
        return paragraphs(
            '### Verifica',
            '**Supportato dalle evidenze disponibili.**',
            'Il documento demo indica una penale pari al **10% del valore del contratto** e una notifica entro **30 giorni**.',
            "La verifica riguarda esclusivamente l'estratto documentale mostrato nella traccia.",
        );
    }
    if (directives.verify) {
        return paragraphs(
            '### Verifica',
            'Nel mock attuale non è stata selezionata una fonte documentale specifica.',
            "Non posso quindi classificare l'affermazione come supportata dalle evidenze senza introdurre informazioni che non provengono dal contesto selezionato.",
        );
    }
    if (directives.json) {
        const object = { status: 'success', mode, source_count: requested.length, model: AppState.activeModel?.id ?? null };
        return `\`\`\`json\n${JSON.stringify(object, null, 2)}\n\`\`\``;
    }
    if (directives.table) {
        return [
            '| Campo | Valore |',
            '|---|---|',
            `| Modalità | ${directives.strict ? 'Strict' : 'Standard'} |`,
            `| Modello | ${activeModelName()} |`,
            `| Fonti richieste | ${requested.length > 0 ? requested.length : 'Nessuna fonte esplicita'} |`,
            '| Runtime | Mock locale |',
        ].join('\n');
    }
    if (hasEvidence) {
        return paragraphs(
            'Secondo il documento demo recuperato, in caso di inadempienza la parte lesa ha diritto a un risarcimento pari al **10% del valore del contratto**, previa notifica entro **30 giorni**.',
            "L'estratto utilizzato è disponibile nella traccia e può essere aperto nel visualizzatore documentale.",
        );
    }
    if (requested.length > 0) {
        return paragraphs(
            "La fonte Knowledge richiesta è stata riconosciuta dall'interfaccia.",
            'In questa fase del prototipo il retrieval reale della cartella non è ancora collegato al filesystem o al Vector DB, quindi non genero un contenuto documentale simulato per quella fonte.',
        );
    }
    return paragraphs(
        'Richiesta ricevuta.',
        `L'interfaccia ha preparato il contesto per **${activeModelName()}**. In questa versione il runtime reale non è ancora collegato: la risposta serve a verificare il flusso UI, il Context Builder e lo streaming asincrono.`,
        'Puoi selezionare **@Archivio_Locale** per provare il flusso documentale con estratto, citazione e Document Viewer.',
    );
}

/** Maximal runs of white space and of other characters, in order. */
export function mockTokens(text) {
    return String(text).match(/\s+|\S+/g) ?? [];
}

/** Waits `ms`; an abort ends the wait at once with the abort error. */
function pause(ms, signal) {
    return new Promise((resolve, reject) => {
        if (signal?.aborted) {
            reject(abortError());
            return;
        }
        const onAbort = () => {
            clearTimeout(timer);
            reject(abortError());
        };
        const timer = setTimeout(() => {
            signal?.removeEventListener('abort', onAbort);
            resolve();
        }, ms);
        signal?.addEventListener('abort', onAbort, { once: true });
    });
}

/** Makes a preview runtime; `random` replaces Math.random (tests only). */
export function createMockRuntime({ random = Math.random } = {}) {
    return {
        async health() {
            return { status: 'ready', runtime: 'mock' };
        },

        async getModelInfo() {
            return {
                id: AppState.activeModel?.id ?? null,
                name: AppState.activeModel?.name ?? null,
                ownedBy: 'Tamsel-mock',
                sizeBytes: null,
                parameterCount: null,
                trainingContext: null,
                rawMeta: null,
            };
        },

        /** The fixed answer in pieces of one or two tokens; reports no metrics and no finish. */
        async* stream(context, evidence, options = {}) {
            const { signal } = options;
            if (signal?.aborted) throw abortReasonOf(signal);
            const tokens = mockTokens(mockAnswerFor(context, evidence));
            let index = 0;
            while (index < tokens.length) {
                const count = Math.min(random() < 0.5 ? 1 : 2, tokens.length - index);
                const piece = tokens.slice(index, index + count).join('');
                index += count;
                await pause(MOCK_TOKEN_DELAY_MS, signal);
                if (signal?.aborted) throw abortError();
                yield piece;
            }
        },
    };
}

export const MockRuntime = createMockRuntime();
