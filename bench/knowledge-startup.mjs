#!/usr/bin/env node
// Indexing at start-up from the verified DOCX cache, in the real app.
//
//   node bench/knowledge-startup.mjs [--docs 1000] [--chars 20000] [--runs 3] [--json FILE]
//
// Writes a folder of Word documents (each about `--chars` characters of text in paragraphs),
// links it in the app through WebKitWebDriver (the folder dialog's test seam answers with it;
// fresh HOME, private Xvfb) and waits for the first index, which imports every document into
// the text cache. Then it restarts the app `--runs` times: each start indexes the folder again,
// silently, from the cache. The page stores the source's times, so the re-index is timed by the
// page's own clock: from the moment it marks the source "indexing" to `lastIndexedAt`, and from
// the app's navigation start to `lastIndexedAt`. Throughput is the documents' characters over
// the re-index time. Exits non-zero only when something cannot be run.
import { mkdir, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { Driver, waitFor } from '../tests/e2e/webdriver.mjs';
import { docxBytes } from '../tests/support/docx-writer.mjs';
import { randomSource } from '../tests/support/knowledge-reference.mjs';

const KNOWLEDGE_KEY = 'tamsel-chat-knowledge-v1';
const WORDS = ['contratto', 'fornitura', 'penale', 'scadenza', 'rinnovo', 'servizio', 'clausola', 'importo', 'fattura',
    'pagamento', 'consegna', 'garanzia', 'società', 'università', 'perché', 'attività', 'il', 'la', 'di', 'e', 'che',
    'per', 'un', 'una', 'del', 'della', 'nel', 'con', 'è', 'sono', 'entro', 'giorni', 'mesi', 'anno'];

function options() {
  const { values } = parseArgs({
    options: {
      docs: { type: 'string', default: '1000' },
      chars: { type: 'string', default: '20000' },
      runs: { type: 'string', default: '3' },
      json: { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help) {
    console.log('usage: node bench/knowledge-startup.mjs [--docs N] [--chars N] [--runs N] [--json FILE]');
    process.exit(0);
  }
  return { docs: Number(values.docs), chars: Number(values.chars), runs: Number(values.runs), json: values.json };
}

/** Writes the documents; answers their total characters of text. */
async function writeDocuments(folder, { docs, chars }) {
  const random = randomSource(11);
  const word = () => WORDS[Math.floor(random() * WORDS.length)];
  let total = 0;
  await mkdir(folder, { recursive: true });
  for (let d = 0; d < docs; d += 1) {
    const paragraphs = [];
    let length = 0;
    while (length < chars) {
      const parts = [];
      for (let w = 20 + Math.floor(random() * 60); w > 0; w -= 1) parts.push(word());
      const paragraph = `${parts.join(' ')}.`;
      paragraphs.push(paragraph);
      length += paragraph.length;
    }
    total += length;
    await writeFile(path.join(folder, `documento-${String(d).padStart(4, '0')}.docx`), docxBytes(paragraphs));
  }
  return total;
}

async function sourceRecord(session) {
  const stored = await session.execute('return localStorage.getItem(arguments[0]);', [KNOWLEDGE_KEY]);
  return JSON.parse(stored ?? '[]')[0] ?? null;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function main() {
  const opts = options();
  const driver = await Driver.start({ env: (home) => ({ TAMSEL_TEST_DIALOG_PICK: path.join(home, 'Documenti') }) });
  try {
    const folder = path.join(driver.home, 'Documenti');
    const totalChars = await writeDocuments(folder, opts);
    console.log(`${opts.docs} documents, ${(totalChars / 1e6).toFixed(1)} M characters of text; load average ` +
      `${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);

    const first = await driver.newSession();
    let firstMs;
    try {
      await first.waitForStart();
      await first.click('#addKnowledgeBtn');
      await first.click('#chooseKnowledgeFolder');
      await waitFor('the chosen folder', async () => (await first.execute('return document.querySelector("#folderPath").value;')) === folder);
      const started = Date.now();
      await first.click('#confirmKnowledge');
      const linked = await waitFor('the first index', async () => {
        const source = await sourceRecord(first);
        return source && source.status !== 'indexing' ? source : false;
      }, { timeout: 30 * 60 * 1000, interval: 200 });
      firstMs = Date.now() - started;
      if (linked.files !== opts.docs) throw new Error(`the first index holds ${linked.files} files, not ${opts.docs}`);
      console.log(`  first index (import into the cache): ${(firstMs / 1000).toFixed(1)} s`);
    } finally {
      await first.close();
    }

    const runs = [];
    for (let run = 1; run <= opts.runs; run += 1) {
      const session = await driver.newSession();
      try {
        let startedAt = null;
        const done = await waitFor('the start-up re-index', async () => {
          const source = await sourceRecord(session);
          if (source?.status === 'indexing') startedAt = source.updatedAt;
          return startedAt !== null && source?.status === 'ready' && source.lastIndexedAt >= startedAt ? source : false;
        }, { timeout: 10 * 60 * 1000, interval: 10 });
        const navigationStart = await session.execute('return performance.timeOrigin;');
        const reindexMs = done.lastIndexedAt - startedAt;
        runs.push({ reindexMs, fromNavigationMs: done.lastIndexedAt - navigationStart, files: done.files });
        console.log(`  restart ${run}: re-indexed ${done.files} files in ${(reindexMs / 1000).toFixed(2)} s ` +
          `(${(totalChars / reindexMs / 1000).toFixed(2)} M chars/s), ready ${((done.lastIndexedAt - navigationStart) / 1000).toFixed(2)} s after navigation start`);
      } finally {
        await session.close();
      }
    }
    const reindexMs = median(runs.map((r) => r.reindexMs));
    console.log(`\nmedian of ${runs.length}: re-index from the cache ${(reindexMs / 1000).toFixed(2)} s, ` +
      `${(totalChars / reindexMs / 1000).toFixed(2)} M characters/s; ready ${(median(runs.map((r) => r.fromNavigationMs)) / 1000).toFixed(2)} s after navigation start`);
    if (opts.json) await writeFile(opts.json, JSON.stringify({ ...opts, totalChars, firstMs, runs }, null, 2));
  } catch (error) {
    // What the driver and the app said last tells why a session ended.
    throw new Error(`${error.message}\n${driver.output.slice(-3000)}`);
  } finally {
    await driver.stop();
  }
}

main().catch((e) => {
  console.error(`bench: ${e.message}`);
  process.exit(1);
});
