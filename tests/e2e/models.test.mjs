// The model manager in the real application, driven through WebKitWebDriver: the build with
// tiny stand-in models lists the three catalogue models and installs one from an HTTPS server
// on loopback, whose certificate is made here and trusted by that build alone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createServer } from 'node:https';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { Driver, appBinary, waitFor } from './webdriver.mjs';

const run = promisify(execFile);

// The stand-in model `index` of the test build: (index + 1) MiB and 17 bytes,
// byte j being (31 j + 7 index) mod 251.
function modelContent(index) {
  const bytes = Buffer.alloc((index + 1) * 1024 * 1024 + 17);
  for (let j = 0; j < bytes.length; j += 1) bytes[j] = (31 * j + 7 * index) % 251;
  return bytes;
}

const FILES = ['Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf', 'Qwen3.5-4B-Q4_K_M.gguf', 'Qwen3.5-9B-Q4_K_M.gguf'];

describe('model manager', () => {
  let certDir;
  let server;
  let requests = [];
  let driver;
  let session;
  let modelsDir;

  async function click(selector) {
    const found = await session.command('POST', '/element', { using: 'css selector', value: selector });
    await session.command('POST', `/element/${Object.values(found)[0]}/click`, {});
  }
  const statusText = () => session.execute("return document.querySelector('.model-install-status')?.textContent ?? null;");
  const rows = () => session.execute(`return [...document.querySelectorAll('.model-install-entry')].map((row) => [
      row.querySelector('strong').textContent,
      row.querySelector('.model-install-description > small').textContent,
      row.querySelector('.model-install-button').textContent,
      row.querySelector('.model-install-button').disabled]);`);

  before(async () => {
    certDir = await mkdtemp(path.join(tmpdir(), 'tamsel-e2e-tls-'));
    const key = path.join(certDir, 'key.pem');
    const cert = path.join(certDir, 'cert.pem');
    await run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1']);
    server = createServer({ key: await readFile(key), cert: await readFile(cert) }, (request, response) => {
      requests.push(`${request.method} ${request.url}`);
      const index = FILES.findIndex((name) => request.url === `/${name}`);
      if (index < 0) {
        response.writeHead(404).end();
        return;
      }
      const body = modelContent(index);
      response.writeHead(200, { 'content-length': body.length, 'content-type': 'application/octet-stream' });
      response.end(body);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

    driver = await Driver.start({
      env: {
        TAMSEL_TEST_MODEL_ORIGIN: `https://127.0.0.1:${server.address().port}`,
        TAMSEL_TEST_MODEL_CA: cert,
      },
    });
    modelsDir = path.join(driver.home, '.local/share/app.tamsel.local/models');
    session = await driver.newSession({ binary: path.join(path.dirname(appBinary()), 'tamsel-knowledge-test-models') });
    await session.waitForStart();
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
    if (certDir) await rm(certDir, { recursive: true, force: true });
  });

  test('the panel lists the three models and installs one, verified, from the server', async () => {
    await click('#modelTrigger');
    await click('#manageModels');
    await waitFor('the model list', async () => (await statusText()) === 'Seleziona un modello da installare o avviare.');
    assert.deepEqual(await rows(), [
      ['Qwen3 4B Instruct 2507', 'Non installato', 'Installa', false],
      ['Qwen3.5 4B', 'Non installato', 'Installa', false],
      ['Qwen3.5 9B', 'Non installato', 'Installa', false],
    ]);

    // The progress events as the page receives them, beside the panel's own subscription.
    await session.executeAsync(`const done = arguments[arguments.length - 1];
      window.__progress = [];
      window.__TAMSEL__.listen('model-download-progress', (event) => window.__progress.push(event.payload)).then(() => done(null));`);
    requests = [];
    await click('.model-install-entry:nth-child(2) .model-install-button');
    await waitFor('the install to end', async () => {
      const [, second] = await rows();
      return second[1].startsWith('Installato e verificato') && second[3] === false;
    }, { timeout: 60000 });

    const progress = await session.execute('return window.__progress;');
    const phases = progress.map((event) => event.phase).filter((phase, i, all) => phase !== all[i - 1]);
    assert.deepEqual(phases, ['downloading', 'verifying', 'installed']);
    const size = modelContent(1).length;
    assert.deepEqual(progress.at(-1), { modelId: 'qwen35-4b', phase: 'installed', downloadedBytes: size, totalBytes: size });
    assert.deepEqual(requests, [`GET /${FILES[1]}`]);
    // After the install the panel starts the model; this build has no model server to run it.
    assert.match(await statusText(), /^(Modello pronto · chat collegata\.|Operazione non completata: .+)$/);

    assert.ok((await readFile(path.join(modelsDir, FILES[1]))).equals(modelContent(1)));
    assert.deepEqual(await readdir(modelsDir), [FILES[1]], 'no part file is left');
    const quick = await session.invoke('get_managed_models_quick');
    assert.deepEqual(quick.value.map((model) => model.filePresent), [false, true, false]);
  });
});
