#!/usr/bin/env node
// Throughput and peak memory of the document extractor, against the usual
// tools on the same files:
//   PDF text:     qv-extractor vs `pdftotext -layout` (poppler-utils), with the
//                 share of pdftotext's words that the extractor's text holds;
//   spreadsheets: qv-extractor vs LibreOffice `soffice --headless --convert-to csv`.
//
//   node bench/extractor.mjs [--runs N] [--bin PATH] [--json FILE]
//
// The corpus is built in a temporary folder from the committed fixtures: a
// long PDF (the text and table fixtures repeated with qpdf: 800 pages) and a workbook of
// 20,000 rows written as CSV and converted by LibreOffice to XLSX, XLS and ODS
// (not timed). The two programs run in turn (ours, then the reference, and so
// on), so that a change in the machine's load falls on both; each figure is
// the median of the runs (default 5), as wall time and as CPU time (user and
// system, which another program's load inflates less); peak memory is the
// maximum resident set (`/usr/bin/time -f %M`) per MiB of input.
// Needs qpdf, pdftotext, soffice and /usr/bin/time. Reports figures; it never
// fails on them.
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs, promisify } from 'node:util';

const benchDir = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(benchDir, '..');
const fixtures = path.join(repoRoot, 'core/extractor/fixtures');
const exec = promisify(execFile);

const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '5' },
    bin: { type: 'string', default: path.join(repoRoot, 'core/build/resources/extractor/qv-extractor') },
    json: { type: 'string' },
  },
});
const runs = Math.max(1, Number(opts.runs) || 5);
const ocrRoot = path.join(path.dirname(path.dirname(opts.bin)), 'ocr');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const mib = (bytes) => bytes / (1024 * 1024);

// Runs `cmd args` under /usr/bin/time, the file on standard input when
// `stdinFile` is given; answers wall and CPU seconds, peak KiB and standard
// output.
async function measure(cmd, args, stdinFile, env = {}) {
  const shellCmd = stdinFile
    ? `exec /usr/bin/time -f '%U %S %M' "$0" "$@" < "${stdinFile}" 2>"$TIME_FILE"`
    : `exec /usr/bin/time -f '%U %S %M' "$0" "$@" 2>"$TIME_FILE"`;
  const timeFile = path.join(os.tmpdir(), `qv-bench-time-${process.pid}`);
  const start = process.hrtime.bigint();
  const { stdout } = await exec('sh', ['-c', shellCmd, cmd, ...args], {
    env: { ...process.env, ...env, TIME_FILE: timeFile },
    maxBuffer: 256 * 1024 * 1024,
  });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const lines = (await readFile(timeFile, 'utf8')).trim().split('\n');
  await rm(timeFile, { force: true });
  const [user, system, peak] = lines[lines.length - 1].split(' ').map(Number);
  return { seconds, cpuSeconds: user + system, peakKiB: peak, stdout };
}

const summary = (samples) => ({
  seconds: median(samples.map((s) => s.seconds)),
  cpuSeconds: median(samples.map((s) => s.cpuSeconds)),
  peakKiB: Math.max(...samples.map((s) => s.peakKiB)),
  stdout: samples[0].stdout,
});

// Runs the two in turn `runs` times; answers the summary of each.
async function alternate(ours, reference) {
  const a = [], b = [];
  for (let i = 0; i < runs; i++) {
    a.push(await ours());
    b.push(await reference());
  }
  return [summary(a), summary(b)];
}

const words = (text) => text.split(/\s+/).filter(Boolean);

async function main() {
  const work = await mkdtemp(path.join(os.tmpdir(), 'qv-bench-'));
  const results = { pdf: [], sheets: [] };
  try {
    // PDF corpus.
    const longPdf = path.join(work, 'lungo.pdf');
    const parts = [];
    for (let i = 0; i < 200; i++) parts.push(path.join(fixtures, 'testo-tre-pagine.pdf'), path.join(fixtures, 'tabella.pdf'));
    await exec('qpdf', ['--empty', '--pages', ...parts, '--', longPdf]);
    const pdfs = [longPdf, path.join(fixtures, 'testo-tre-pagine.pdf'), path.join(fixtures, 'tabella.pdf')];
    for (const file of pdfs) {
      const size = (await stat(file)).size;
      const [ours, ref] = await alternate(
        () => measure(opts.bin, ['--filename', path.basename(file)], file, { TAMSEL_KNOWLEDGE_OCR_ROOT: ocrRoot }),
        () => measure('pdftotext', ['-layout', file, '-']));
      const ourText = JSON.parse(ours.stdout).texts.map((t) => t.content).join('\n');
      const have = new Map();
      for (const w of words(ourText)) have.set(w, (have.get(w) || 0) + 1);
      const refWords = words(ref.stdout);
      let found = 0;
      for (const w of refWords) if ((have.get(w) || 0) > 0) { found++; have.set(w, have.get(w) - 1); }
      results.pdf.push({
        file: path.basename(file), bytes: size,
        oursSeconds: ours.seconds, pdftotextSeconds: ref.seconds,
        throughputRatio: ref.seconds / ours.seconds,
        oursCpuSeconds: ours.cpuSeconds, pdftotextCpuSeconds: ref.cpuSeconds,
        cpuThroughputRatio: ref.cpuSeconds / ours.cpuSeconds,
        sameWords: refWords.length ? found / refWords.length : 1,
        peakKiBPerMiB: ours.peakKiB / Math.max(mib(size), 1 / 1024),
        peakKiB: ours.peakKiB,
      });
    }

    // Spreadsheet corpus.
    const rows = ['Codice;Cliente;Data;Quantità;Prezzo;Totale;Regione;Note'];
    for (let i = 1; i <= 20000; i++) {
      rows.push(`C${i};Cliente ${i % 997};2024-${String(1 + (i % 12)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')};` +
        `${i % 50};${(i % 300) / 4};${((i % 50) * (i % 300)) / 4};Regione ${i % 20};nota ${i}`);
    }
    const csv = path.join(work, 'vendite.csv');
    await writeFile(csv, rows.join('\n') + '\n');
    const profile = `-env:UserInstallation=file://${path.join(work, 'lo-profile')}`;
    const books = [csv];
    for (const [ext, filter] of [['xlsx', 'xlsx:Calc MS Excel 2007 XML'], ['xls', 'xls:MS Excel 97'], ['ods', 'ods:calc8']]) {
      await exec('soffice', [profile, '--headless', '--infilter=CSV:59,34,76,1', '--convert-to', filter, '--outdir', work, csv]);
      books.push(path.join(work, `vendite.${ext}`));
    }
    for (const file of books) {
      const size = (await stat(file)).size;
      const outDir = path.join(work, 'csv-out');
      const [ours, ref] = await alternate(
        () => measure(opts.bin, ['--filename', path.basename(file)], file),
        () => measure('soffice', [profile, '--headless', '--convert-to', 'csv', '--outdir', outDir, file]));
      results.sheets.push({
        file: path.basename(file), bytes: size,
        oursSeconds: ours.seconds, libreofficeSeconds: ref.seconds,
        speedup: ref.seconds / ours.seconds,
        oursCpuSeconds: ours.cpuSeconds, libreofficeCpuSeconds: ref.cpuSeconds,
        cpuSpeedup: ref.cpuSeconds / ours.cpuSeconds,
        peakKiBPerMiB: ours.peakKiB / Math.max(mib(size), 1 / 1024),
        peakKiB: ours.peakKiB,
      });
    }
  } finally {
    await rm(work, { recursive: true, force: true });
  }

  const f = (x, d = 3) => x.toFixed(d);
  console.log(`median of ${runs} runs`);
  console.log('\nPDF text: qv-extractor vs pdftotext -layout (wall time; CPU time)');
  console.log('| file | size | qv-extractor | pdftotext | throughput ratio | CPU: qv-extractor | CPU: pdftotext | CPU ratio | same words | peak memory |');
  console.log('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
  for (const r of results.pdf)
    console.log(`| ${r.file} | ${f(r.bytes / 1024, 0)} KiB | ${f(r.oursSeconds)} s | ${f(r.pdftotextSeconds)} s | ` +
      `${f(r.throughputRatio, 2)}× | ${f(r.oursCpuSeconds, 2)} s | ${f(r.pdftotextCpuSeconds, 2)} s | ${f(r.cpuThroughputRatio, 2)}× | ` +
      `${f(100 * r.sameWords, 1)}% | ${f(r.peakKiB / 1024, 1)} MiB (${f(r.peakKiBPerMiB / 1024, 1)} MiB per MiB) |`);
  console.log('\nSpreadsheets: qv-extractor vs soffice --convert-to csv (wall time; CPU time)');
  console.log('| file | size | qv-extractor | LibreOffice | speed-up | CPU: qv-extractor | CPU: LibreOffice | CPU speed-up | peak memory |');
  console.log('|---|---:|---:|---:|---:|---:|---:|---:|---:|');
  for (const r of results.sheets)
    console.log(`| ${r.file} | ${f(r.bytes / 1024, 0)} KiB | ${f(r.oursSeconds)} s | ${f(r.libreofficeSeconds)} s | ` +
      `${f(r.speedup, 1)}× | ${f(r.oursCpuSeconds, 2)} s | ${f(r.libreofficeCpuSeconds, 2)} s | ${f(r.cpuSpeedup, 1)}× | ` +
      `${f(r.peakKiB / 1024, 1)} MiB (${f(r.peakKiBPerMiB / 1024, 1)} MiB per MiB) |`);
  if (opts.json) await writeFile(opts.json, JSON.stringify(results, null, 2));
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
