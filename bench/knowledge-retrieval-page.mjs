// The in-page half of the knowledge retrieval benchmark. It runs in a bare WebKitGTK view, in
// WebKit's own JavaScript engine, on the page's real knowledge modules: it generates a corpus of
// the size the address gives (`size`, in characters),
// indexes it source by source, asks questions of 1, 3 and 6 terms through the retrieval and
// through a plain reference scan, and reports each step to the benchmark's server, which reads
// the web process's memory when asked.

import { createDocumentStore } from '../ui/knowledge/document-store.js';
import { createRetrievalAdapter } from '../ui/knowledge/retrieval-adapter.js';
import { ARCHIVE_TOOL_ID } from '../ui/chat/directives.js';
import { randomSource, referenceScan } from '../tests/support/knowledge-reference.mjs';

const params = new URLSearchParams(location.search);
const SIZE = Number(params.get('size') || 10000000);
const QUESTIONS_PER_LENGTH = Number(params.get('questions') || 5);
// With typographic apostrophes (as word processors write them) the texts leave Latin-1.
const TYPOGRAPHIC = params.get('typographic') === '1';
const SOURCES = 10;
const DOCUMENT_CHARS = 20000;

async function report(kind, data = {}) {
    const response = await fetch('/report', { method: 'POST', body: JSON.stringify({ kind, ...data }) });
    return response.json();
}

/** A vocabulary of Italian-looking words, drawn with a Zipf-like frequency. */
function vocabulary(random, size = 6000) {
    const syllables = ['co', 'ta', 'ri', 'ne', 'lo', 'sta', 'men', 'to', 'zio', 'ni', 'pra', 've', 'dé', 'gli', 'ca',
        'tu', 'ra', 'mo', 'fà', 'se', 'li', 'bri', 'pe', 'nò', 'ga', 'sco', 'ter', 'vi', 'du', 'chia'];
    const words = new Set(['il', 'la', 'di', 'e', 'che', 'per', 'un', 'in', 'del', 'contratto', 'fornitura', 'penale']);
    while (words.size < size) {
        let word = '';
        for (let n = 1 + Math.floor(random() * 4); n > 0; n -= 1) word += syllables[Math.floor(random() * syllables.length)];
        words.add(word);
    }
    const list = [...words];
    const cumulative = [];
    let total = 0;
    for (let rank = 1; rank <= list.length; rank += 1) {
        total += 1 / rank;
        cumulative.push(total);
    }
    const pick = () => {
        const target = random() * total;
        let low = 0;
        let high = cumulative.length - 1;
        while (low < high) {
            const mid = (low + high) >> 1;
            if (cumulative[mid] < target) low = mid + 1;
            else high = mid;
        }
        return list[low];
    };
    return { list, pick };
}

function documentText(random, words, chars) {
    const paragraphs = [];
    let length = 0;
    while (length < chars) {
        const sentences = [];
        for (let s = 3 + Math.floor(random() * 6); s > 0; s -= 1) {
            const parts = [];
            for (let w = 8 + Math.floor(random() * 13); w > 0; w -= 1) parts.push(words.pick());
            if (TYPOGRAPHIC && random() < 0.3) parts.push(`l’${words.pick()}`);
            const sentence = parts.join(' ');
            sentences.push(`${sentence[0].toUpperCase()}${sentence.slice(1)}${random() < 0.2 ? ',' : '.'}`);
        }
        const paragraph = sentences.join(' ');
        paragraphs.push(paragraph);
        length += paragraph.length + 2;
    }
    return paragraphs.join('\n\n');
}

/** Runs `work` while a timer beats; answers its value and the longest pause between beats. */
async function withHeartbeat(work) {
    let last = performance.now();
    let longest = 0;
    let beating = true;
    const beat = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (beating) setTimeout(beat, 0);
    };
    setTimeout(beat, 0);
    const value = await work();
    beating = false;
    longest = Math.max(longest, performance.now() - last);
    return { value, longest };
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function benchSize(totalChars, seed) {
    const random = randomSource(seed);
    const words = vocabulary(random);
    const store = createDocumentStore();
    const sources = Array.from({ length: SOURCES }, (_, i) => ({ id: `k-bench-${i}`, name: `Fonte ${i}`, active: true, status: 'ready' }));
    const documentsPerSource = Math.ceil(totalChars / DOCUMENT_CHARS / SOURCES);
    await report('measure', { label: `before ${totalChars}` });

    let indexedChars = 0;
    let indexMs = 0;
    for (const source of sources) {
        const files = [];
        for (let d = 0; d < documentsPerSource; d += 1) {
            const name = `${words.pick()}_${words.pick()}_${d}.txt`;
            files.push({ path: `/bench/${source.id}/${name}`, relativePath: name, name, text: documentText(random, words, DOCUMENT_CHARS) });
        }
        const started = performance.now();
        store.indexSource(source, files);
        indexMs += performance.now() - started;
        for (const document of store.listBySource(source.id)) indexedChars += document.fullText.length;
        await report('progress', { indexedChars });
    }
    const chunks = store.getChunks(sources.map((source) => source.id));
    const memory = await report('measure', { label: `indexed ${totalChars}`, settle: true });

    const adapter = createRetrievalAdapter({ store, knowledge: () => sources, runtimeMode: () => 'llama' });
    const requested = [{ id: ARCHIVE_TOOL_ID, available: true }];
    const results = [];
    // One question first, unmeasured: the engine compiles the search's code on its first runs.
    await adapter.search({ directives: { cleanText: words.list[30], compare: false }, requestedSources: requested });
    for (const length of [1, 3, 6]) {
        const latencies = [];
        const references = [];
        const pauses = [];
        let same = true;
        for (let q = 0; q < QUESTIONS_PER_LENGTH; q += 1) {
            // Words of middle frequency, as people ask: not the commonest, not the rarest.
            const question = Array.from({ length }, () => words.list[20 + Math.floor(random() * 2000)]).join(' ');
            const context = { directives: { cleanText: question, compare: false }, requestedSources: requested };
            const started = performance.now();
            const { value: evidence, longest } = await withHeartbeat(() => adapter.search(context));
            latencies.push(performance.now() - started);
            pauses.push(longest);
            const referenceStarted = performance.now();
            const expected = referenceScan(chunks, question);
            references.push(performance.now() - referenceStarted);
            const got = evidence.map((item) => [item.snippet.chunkId, item.score]);
            if (JSON.stringify(got) !== JSON.stringify(expected)) same = false;
        }
        results.push({
            terms: length,
            medianMs: median(latencies),
            maxMs: Math.max(...latencies),
            referenceMedianMs: median(references),
            longestPauseMs: Math.max(...pauses),
            same,
        });
    }
    return { totalChars, indexedChars, chunks: chunks.length, documents: SOURCES * documentsPerSource, indexMs, memory, results, store };
}

async function main() {
    const result = await benchSize(SIZE, 7);
    // The index stays alive until the report is sent: its memory is what was measured.
    const { store, ...figures } = result;
    await report('done', { size: figures, documentsKept: store.listBySource('k-bench-0').length });
}

main().catch((error) => report('failed', { message: String(error?.stack || error) }));
