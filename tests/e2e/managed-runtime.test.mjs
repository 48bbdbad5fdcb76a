// The managed model server's four commands through the real application's
// channel. No catalogue model can be installed here, so the start ends at the
// model's installation test; starting, serving and stopping the real
// llama-server are tested in the core's runtime tests.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

import { Driver } from './webdriver.mjs';

const STOPPED = {
  status: 'stopped',
  endpoint: 'http://127.0.0.1:18080',
  pid: null,
  expectedAlias: null,
  verifiedModelId: null,
  verifiedModelName: null,
};

// The text of a refused command (the shell rejects with a plain string).
function refusal(answer) {
  assert.equal(answer.ok, false, JSON.stringify(answer));
  assert.equal(answer.type, 'string');
  return answer.error;
}

describe('managed model server commands', () => {
  let driver;
  let session;

  before(async () => {
    driver = await Driver.start();
    session = await driver.newSession();
    await session.waitForPage(30000);
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
  });

  test('without a server: status and stop answer "stopped", the wait refuses', async () => {
    assert.deepEqual(await session.invoke('get_managed_runtime_status'), { ok: true, value: STOPPED });
    assert.deepEqual(await session.invoke('stop_managed_runtime'), { ok: true, value: STOPPED });
    assert.equal(refusal(await session.invoke('wait_managed_runtime_ready')), 'Il processo llama-server non è in esecuzione');
  });

  test('a start refuses unknown, missing and altered models and leaves the runtime stopped', async () => {
    const start = (args) => session.invoke('start_managed_runtime', args);
    assert.equal(refusal(await start({ modelId: 'no-such-model' })), 'Modello non presente nel catalogo');
    assert.equal(refusal(await start({ modelId: 'qwen35-4b' })), 'Modello Qwen3.5 4B non installato');

    // a file of the model's name whose digest is not the catalogue's
    const models = path.join(driver.home, '.local', 'share', 'app.tamsel.local', 'models');
    await mkdir(models, { recursive: true });
    await writeFile(path.join(models, 'Qwen3.5-4B-Q4_K_M.gguf'), 'GGUF, but not that one');
    assert.equal(refusal(await start({ modelId: 'qwen35-4b' })), 'Modello GGUF non valido: checksum errato');

    assert.match(refusal(await start({})), /^invalid args `modelId` for command `start_managed_runtime`/);
    assert.deepEqual(await session.invoke('get_managed_runtime_status'), { ok: true, value: STOPPED });
  });
});
