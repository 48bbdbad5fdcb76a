// Fixed catalogues compiled into the page. Every record is frozen: writers replace
// records (AppState.activeModel, for instance) instead of changing a catalogue row.

function freezeRows(rows) {
    return Object.freeze(rows.map((row) => Object.freeze(row)));
}

/** Favourite composer tools when none are stored. */
export const DEFAULT_FAVORITE_TOOLS = Object.freeze(['@Archivio_Locale', '/confronta', '#tabella']);

/** The core's three catalogue models with the data the model picker shows. */
export const MODEL_CATALOGUE = freezeRows([
    {
        id: 'qwen3-4b-instruct-2507',
        name: 'Qwen3 4B Instruct 2507',
        meta: 'GGUF Q4_K_M · ~2.5 GB · M1 8 GB+',
        osHint: 'all',
        badge: 'CONSIGLIATO M1',
    },
    {
        id: 'qwen35-4b',
        name: 'Qwen3.5 4B',
        meta: 'GGUF Q4_K_M · ~2,78 GB · 8 GB RAM consigliati',
        osHint: 'all',
        badge: 'NUOVO · LEGGERO',
    },
    {
        id: 'qwen35-9b',
        name: 'Qwen3.5 9B',
        meta: 'GGUF Q4_K_M · ~5,78 GB · 16 GB RAM consigliati',
        osHint: 'all',
        badge: 'NUOVO · AVANZATO',
    },
]);

/** Looks a model up in MODEL_CATALOGUE by id; null when there is none. */
export function findCatalogueModel(id) {
    return MODEL_CATALOGUE.find((model) => model.id === id) ?? null;
}

function toolItem(id, type, category, desc) {
    return { id, type, category, desc, defaultFavorite: DEFAULT_FAVORITE_TOOLS.includes(id) };
}

/**
 * The fixed entries of the composer's tool registry. The `@` source items are built
 * from the knowledge sources by the chat runtime; listed as one, the registry runs
 * commands, then source items, then tags.
 */
export const CommandRegistry = Object.freeze({
    commands: freezeRows([
        toolItem('/strict', 'cmd', 'commands', "Vincola l'interpretazione alle fonti disponibili"),
        toolItem('/source', 'cmd', 'commands', 'Richiede la provenienza delle informazioni usate'),
        toolItem('/confronta', 'cmd', 'commands', 'Confronto analitico tra documenti'),
        toolItem('/verifica', 'cmd', 'commands', "Verifica se un'affermazione è supportata dalle fonti"),
    ]),
    tags: freezeRows([
        toolItem('#tabella', 'tag', 'tags', "Richiede l'output in formato tabellare"),
        toolItem('#json', 'tag', 'tags', 'Richiede un output JSON strutturato'),
    ]),
});

/** Sections of the tool library, in the order shown. */
export const LIBRARY_SECTIONS = freezeRows([
    { key: 'sources', title: 'Fonti e Contesto', icon: '@', type: 'src' },
    { key: 'commands', title: 'Comandi Operativi', icon: '/', type: 'cmd' },
    { key: 'tags', title: 'Formattazione', icon: '#', type: 'tag' },
]);
