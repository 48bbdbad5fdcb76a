// Knowledge in the real application: a folder of text, Markdown and Word files linked through
// the folder dialog (its test seam answers with the folder, reached through a linked parent),
// indexed; a question that names the source goes to the real llama-server with the retrieved
// passages in its prompt and comes back with its trace and a citation of the right file; a
// question the evidence decides is answered without the model; after a restart the folder is
// indexed again from the cache without any dialog, and it can be removed.
//
// The model server is reached through a recording relay on 127.0.0.1:8080 (the server a user
// runs) in front of llama-server on 127.0.0.1:8091. Run it in a private network namespace.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile, mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { createServer, request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Driver, appBinary, waitFor } from './webdriver.mjs';
import { tinyGgufBytes, TINY_REPLY } from '../support/tiny-gguf.mjs';
import { startLlamaServer } from '../support/llama-server.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const WORD_FIXTURE = path.join(repoRoot, 'core/extractor/fixtures/documento-testo.docx');
const KNOWLEDGE_KEY = 'tamsel-chat-knowledge-v1';
const CONVERSATIONS_KEY = 'tamsel-chat-conversations-v1';
const ENTER = '\uE007';
const MODEL_PORT = 8091;

const TEXTS = {
  'contratto.txt': 'Contratto di fornitura dei servizi IT.\n\nLa penale per ritardo è pari al 10% del valore.',
  'note/appunti.md': '# Appunti\n\nIl rinnovo del contratto avviene ogni anno.',
  'immagine.png': 'non un testo',
};

/** A relay on the user's model server address that records each request it forwards. */
function startRelay(target) {
  const requests = [];
  const server = createServer((incoming, outgoing) => {
    const chunks = [];
    incoming.on('data', (chunk) => chunks.push(chunk));
    incoming.on('end', () => {
      const body = Buffer.concat(chunks);
      requests.push({ method: incoming.method, url: incoming.url, body: body.toString('utf8') });
      const forward = httpRequest({
        host: '127.0.0.1', port: target, method: incoming.method, path: incoming.url, headers: incoming.headers,
      }, (answer) => {
        outgoing.writeHead(answer.statusCode, answer.headers);
        answer.pipe(outgoing);
      });
      forward.on('error', () => outgoing.destroy());
      forward.end(body);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(8080, '127.0.0.1', () => resolve({
      requests,
      chatRequests: () => requests.filter((entry) => entry.url === '/v1/chat/completions').map((entry) => JSON.parse(entry.body)),
      close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
    }));
  });
}

describe('a linked knowledge folder', () => {
  let driver;
  let session;
  let folder;
  let modelsDir;
  let relay;
  let stopModel;

  const text = (selector) => session.execute('return document.querySelector(arguments[0])?.textContent ?? null;', [selector]);
  const sidebar = () => session.execute(`return [...document.querySelectorAll('#knowledgeList .knowledge-item')]
    .map((row) => row.querySelector('.knowledge-name').textContent + ' | ' + row.querySelector('.knowledge-meta').textContent);`);
  const storedJson = async (key) => JSON.parse(await session.execute('return localStorage.getItem(arguments[0]);', [key]) ?? 'null');

  async function openApp() {
    session = await driver.newSession();
    await session.waitForStart();
  }

  /** The file list of the first source: its summary and rows. */
  async function fileList() {
    await session.click('#knowledgeList .knowledge-action');
    await waitFor('the file list', () => session.execute('return document.querySelector("#knowledgeFilesModal").open;'));
    const list = await session.execute(`return {
      summary: document.querySelector('#knowledgeFilesSummary').textContent,
      rows: [...document.querySelectorAll('#knowledgeFilesList .knowledge-file-row small')].map((row) => row.textContent),
    };`);
    await session.click('#closeKnowledgeFiles');
    return list;
  }

  /** Asks a question and answers the stored answer once the request has ended. */
  async function ask(question) {
    await session.type('#composer', question);
    await session.type('#composer', ENTER);
    await waitFor('the answer', async () => {
      if ((await text('#send')) !== '↑') return false;
      const conversations = await storedJson(CONVERSATIONS_KEY) ?? [];
      const [conversation] = conversations.sort((a, b) => b.updatedAt - a.updatedAt);
      const last = conversation?.messages.at(-1);
      return conversation?.messages.at(-2)?.text === question && last?.role === 'assistant' && last.status !== 'streaming' ? last : false;
    }, { timeout: 60000 });
    const conversations = await storedJson(CONVERSATIONS_KEY);
    return conversations.sort((a, b) => b.updatedAt - a.updatedAt)[0].messages.at(-1);
  }

  before(async () => {
    modelsDir = await mkdtemp(path.join(tmpdir(), 'tamsel-models-'));
    await writeFile(path.join(modelsDir, 'chain.gguf'), tinyGgufBytes({ mode: 'chain' }));
    stopModel = await startLlamaServer({ appBinary: appBinary(), model: path.join(modelsDir, 'chain.gguf'), alias: 'tiny-test', port: MODEL_PORT });
    relay = await startRelay(MODEL_PORT);
    driver = await Driver.start({ env: (home) => ({ TAMSEL_TEST_DIALOG_PICK: path.join(home, 'Collegamento', 'Archivio') }) });
    folder = path.join(driver.home, 'Documenti', 'Archivio');
    for (const [relative, content] of Object.entries(TEXTS)) {
      await mkdir(path.dirname(path.join(folder, relative)), { recursive: true });
      await writeFile(path.join(folder, relative), content);
    }
    await copyFile(WORD_FIXTURE, path.join(folder, 'lettera.docx'));
    await symlink(path.dirname(folder), path.join(driver.home, 'Collegamento'));
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await relay?.close();
    await stopModel?.();
    if (modelsDir) await rm(modelsDir, { recursive: true, force: true });
  });

  test('is linked through the dialog and indexed: text, Markdown and Word', async () => {
    await openApp();
    const picked = path.join(driver.home, 'Collegamento', 'Archivio');
    await session.click('#addKnowledgeBtn');
    await session.click('#chooseKnowledgeFolder');
    await waitFor('the chosen folder', async () => (await session.execute('return document.querySelector("#folderPath").value;')) === picked);
    assert.equal(await session.execute('return document.querySelector("#folderName").value;'), 'Archivio');
    await session.click('#confirmKnowledge');
    await waitFor('the folder indexed', async () => (await sidebar())[0] === 'Archivio | Pronto · 3 file', { timeout: 30000 });
    assert.match(await text('#toast'), /^Indicizzati 3 file · 1 non supportati ignorati/);
    assert.deepEqual((await fileList()).rows, ['TXT · contratto.txt', 'Word (DOCX) · lettera.docx', 'Markdown · note/appunti.md']);
    // The app keeps the path the user picked, not where the link leads.
    assert.equal((await storedJson(KNOWLEDGE_KEY))[0].path, picked);
  });

  test('a question naming the source goes to the model with the passage it found, and cites the file', async () => {
    const answer = await ask("@Archivio Quando si terrà l'assemblea generale?");
    assert.equal(answer.status, 'complete');
    assert.equal(answer.text, TINY_REPLY);
    const [chat] = relay.chatRequests().slice(-1);
    assert.match(chat.messages[0].content, /la assemblea generale si terrà il 12 maggio presso la sede/);
    assert.equal(chat.messages.at(-1).content, "Quando si terrà l'assemblea generale?");

    const lines = answer.trace.filter((item) => item.label).map((item) => `${item.label} ${item.value}`);
    assert.deepEqual(lines.filter((line) => !line.startsWith('[RETRIEVAL]')), ['[SCOPE] @Archivio', '[ROUTING] llama-server']);
    assert.match(lines.find((line) => line.startsWith('[RETRIEVAL]')), /^\[RETRIEVAL\] \d evidenza\/e recuperata\/e$/);
    assert.equal(answer.citations[0].docName, 'lettera.docx');
    assert.match(answer.citations[0].highlight, /assemblea generale si terrà il 12 maggio/);
    const shown = await session.execute(`const answers = [...document.querySelectorAll('#conversation .message:not(.message-user)')];
      const last = answers.at(-1);
      return { citations: [...last.querySelectorAll('.citation')].map((c) => c.textContent), trace: last.querySelector('.trace')?.textContent ?? '' };`);
    assert.equal(shown.citations[0], 'lettera.docx');
    assert.match(shown.trace, /@Archivio/);
  });

  test('a question the evidence decides is answered without the model', async () => {
    const before = relay.chatRequests().length;
    const answer = await ask('@Archivio /confronta penale ritardo');
    assert.equal(answer.text, 'Confronto non eseguibile con rigore: sono necessari almeno due documenti distinti con evidenze recuperate.');
    assert.deepEqual(answer.trace.at(-1), { label: '[ROUTING]', value: 'Risposta deterministica · runtime non invocato' });
    assert.equal(answer.citations[0].docName, 'contratto.txt');
    assert.equal(relay.chatRequests().length, before, 'the model server was not asked');
  });

  test('after a restart the folder is indexed again without a dialog, and can be removed', async () => {
    await writeFile(path.join(folder, 'nuovo.txt'), 'aggiunto fra le due sessioni');
    await session.close();
    await openApp();
    await waitFor('the folder indexed again', async () => (await sidebar())[0] === 'Archivio | Pronto · 4 file', { timeout: 30000 });
    assert.equal(await session.execute('return document.querySelector("#knowledgeModal").open;'), false);
    assert.equal((await fileList()).summary, "4 documenti disponibili nell'indice locale. Selezionane uno per leggerlo nell'Inspector.");
    assert.equal(await text('#toast'), '', 'the start-up re-index is silent');

    await session.execute('window.confirm = () => true; return null;');
    await session.click('#knowledgeList .knowledge-action.danger');
    await waitFor('the folder removed', async () => (await sidebar()).length === 0);
    assert.equal(await session.execute('return document.querySelector("#knowledgeEmpty").hidden;'), false);
    assert.deepEqual(await storedJson(KNOWLEDGE_KEY), []);
  });
});
