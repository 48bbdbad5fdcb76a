// The Beta diagnostics and the safe opening of links, in the real application driven through
// WebKitWebDriver: the report shows the memory and processor that get_system_diagnostics
// reads, and only safe web addresses reach the system opener (the opener's test seam writes
// each address to a file instead of launching a browser).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';

import { Driver, PAGE_URL, waitFor } from './webdriver.mjs';

const GIB = 1024 ** 3;

function gib(bytes) {
  const value = bytes / GIB;
  return `${value.toFixed(value < 10 ? 2 : 1)} GiB`;
}

async function openerLines(file) {
  try {
    return (await readFile(file, 'utf8')).split('\n').filter(Boolean);
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
}

describe('Beta diagnostics and external links', () => {
  let driver;
  let session;
  let openerLog;

  const click = (selector) => session.click(selector);

  const pageText = (selector) => session.execute('return document.querySelector(arguments[0])?.textContent ?? null;', [selector]);

  before(async () => {
    driver = await Driver.start({
      env: (home) => ({ TAMSEL_TEST_OPENER_LOG: (openerLog = path.join(home, 'opened-links.txt')) }),
    });
    session = await driver.newSession();
    await session.waitForStart();
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
  });

  test('the settings dialog reports the machine\'s memory and processor', async () => {
    const facts = await session.invoke('get_system_diagnostics');
    assert.equal(facts.ok, true, facts.error);
    const os = await session.execute('return window.__TAMSEL__.os;');

    await click('#settingsBtn');
    const text = await waitFor('the diagnostics report', async () => {
      const shown = await pageText('#betaDiagnosticsText');
      return shown && shown.startsWith('Tamsel ') ? shown : false;
    });
    const lines = text.split('\n');
    assert.equal(lines[0], 'Tamsel 0.9.9-beta.5 BETA');
    assert.equal(lines[1], `OS: linux ${os.version}`);
    assert.equal(lines[2], `Architettura: ${os.arch}`);
    assert.equal(lines[3], `RAM totale: ${gib(facts.value.totalMemory)}`);
    assert.match(lines[4], /^RAM disponibile: \d+\.\d{1,2} GiB$/);
    assert.equal(lines[5], `CPU: ${facts.value.cpuModel || 'n/a'} · ${facts.value.cpuCount} logical CPU`);
    assert.equal(lines[12], 'Context window configurata: 4096');
    assert.equal(lines[22], 'Errori runtime recenti:');
    assert.ok(!text.includes(driver.home), 'no local path of the user in the report');

    // "Aggiorna" collects afresh: the collection is visible, then the report again.
    await session.execute("document.querySelector('#betaDiagnosticsText').textContent = '';");
    await click('#refreshDiagnostics');
    await waitFor('the refreshed report', async () => (await pageText('#betaDiagnosticsText'))?.startsWith('Tamsel '));
    await click('#closeSettings');
  });

  test('a safe link in an answer goes to the system opener; unsafe links and forms do not', async () => {
    await session.execute(`
      const answer = document.createElement('div');
      answer.className = 'msg assistant';
      answer.id = 'e2eAnswer';
      answer.innerHTML = window.DOMPurify.sanitize(arguments[0]);
      document.querySelector('#conversation').append(answer);`, [[
      '<p><a id="creds" href="https://utente:pw@example.com/">credenziali</a></p>',
      '<p><a id="mail" href="mailto:qualcuno@example.com">posta</a></p>',
      '<p><a id="ftp" href="ftp://example.com/file">ftp</a></p>',
      '<p><a id="oneSlash" href="https:/example.com/">una barra</a></p>',
      '<p><a id="relative" href="altra-pagina.html">relativo</a></p>',
      '<form action="https://example.com/invia"><button id="answerSubmit">Invia</button></form>',
      '<p><a id="safe" href=" HTTPS://Example.COM/Un Percorso "><em id="safeInner">sito</em> sicuro</a></p>',
    ].join('')]);

    for (const id of ['creds', 'mail', 'ftp', 'oneSlash', 'relative', 'answerSubmit']) await click(`#${id}`);
    // The safe link last: once its address is logged, every earlier click has been handled.
    await click('#safeInner');
    const lines = await waitFor('the opener to receive the safe address', async () => {
      const logged = await openerLines(openerLog);
      return logged.length > 0 ? logged : false;
    });
    assert.deepEqual(lines, ['https://example.com/Un%20Percorso']);
    assert.equal(await session.url(), PAGE_URL);
    assert.equal(await session.execute("return document.querySelectorAll('#e2eAnswer').length;"), 1, 'not reloaded');
  });

  test('in the manual a web link goes to the opener and a mail link does not', async () => {
    const before = (await openerLines(openerLog)).length;
    await click('#guideToggle');
    await click('#helpManualToggle');
    const web = await session.execute(`
      const links = document.querySelectorAll('#manuale-13-velmora-e-tamsel-knowledge ~ ul a');
      return links[0].getAttribute('href');`);
    await session.execute(`
      for (const [selector, id] of [['#manuale-12-come-segnalare-un-problema ~ p a[href^="mailto:"]', 'e2eMail'],
                                    ['#manuale-13-velmora-e-tamsel-knowledge ~ ul a', 'e2eWeb']]) {
        const link = document.querySelector(selector);
        link.id = id;
        link.scrollIntoView({ block: 'center' });
      }`);
    await click('#e2eMail');
    await click('#e2eWeb');
    const lines = await waitFor('the manual link to reach the opener', async () => {
      const logged = await openerLines(openerLog);
      return logged.length > before ? logged : false;
    });
    assert.deepEqual(lines.slice(before), [new URL(web).href]);
    assert.equal(await session.url(), PAGE_URL);
  });
});
