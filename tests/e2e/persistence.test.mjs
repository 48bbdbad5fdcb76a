// Website data lives in the application's own folder and survives a restart.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import path from 'node:path';

import { Driver } from './webdriver.mjs';

let driver;

before(async () => {
  driver = await Driver.start();
});

after(async () => {
  await driver?.stop();
});

test('local storage written in one run is there in the next, kept in a private folder', async () => {
  const value = `kept ${Date.now()}`;
  const first = await driver.newSession();
  try {
    await first.execute('localStorage.setItem("tamsel-e2e", arguments[0]); return null;', [value]);
  } finally {
    await first.close();
  }

  const second = await driver.newSession();
  try {
    assert.equal(await second.execute('return localStorage.getItem("tamsel-e2e");'), value);
  } finally {
    await second.close();
  }

  const dataDir = path.join(driver.home, '.local/share/app.tamsel.local/webview');
  const info = await stat(dataDir);
  assert.ok(info.isDirectory());
  assert.equal(info.mode & 0o777, 0o700);
});
