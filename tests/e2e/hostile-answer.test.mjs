// The page's controls in the real application driven through WebKitWebDriver. A stored answer
// that copies every element id of the page skeleton (tag, name and classes too) takes none of
// them, nor the toast or the shell's interface, also once the answer is cleared; and the web
// view's Escape on a modal dialog closes that dialog alone.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { Driver, waitFor } from './webdriver.mjs';
import { SKELETON } from '../page/skeleton.fixture.mjs';
import { CONVERSATIONS_KEY, hostileConversations } from '../page/support/hostile-answer.mjs';

const ENTER = '\uE007';
const ESCAPE = '\uE00C';

let driver;
let session;

/** The page's own element of this id: the one outside the conversation. */
const own = (id) => `#${id}:not(#conversation *)`;

async function waitForStart() {
  await waitFor('the splash to leave', () => session.execute(
    `return document.querySelector(arguments[0]).hidden && !document.querySelector(arguments[1]).hasAttribute('inert');`,
    [own('launchSplash'), own('chatApp')],
  ), { timeout: 30000 });
}

before(async () => {
  driver = await Driver.start();
  session = await driver.newSession();
  await waitForStart();
  await session.execute('localStorage.setItem(arguments[0], arguments[1]); location.reload(); return null;',
    [CONVERSATIONS_KEY, JSON.stringify(hostileConversations())]);
  await session.waitForPage();
  await waitForStart();
});

after(async () => {
  await session?.close();
  await driver?.stop();
});

const conversationText = () => session.execute("return document.querySelector('#conversation').textContent;");
const isOpen = (id) => session.execute('return document.querySelector(arguments[0]).open;', [own(id)]);

/** Runs the action and waits until the page answers the question: a toast, or the question shown. */
async function expectSendReaction(question, action) {
  await session.execute(`const toast = document.querySelector(arguments[0]);
    toast.textContent = '';
    toast.classList.remove('show');
    return null;`, [own('toast')]);
  await action();
  await waitFor(`the page to answer "${question}"`, () => session.execute(`
    const toast = document.querySelector(arguments[0]);
    return (toast.classList.contains('show') && toast.textContent !== '')
      || document.querySelector('#conversation').textContent.includes(arguments[1]);`, [own('toast'), question]));
}

test('an answer carrying every skeleton id leaves every control working', async () => {
  assert.match(await conversationText(), /settingsModal/, 'the answer is drawn');
  const state = await session.execute(`return {
      duplicates: arguments[0].filter((id) => document.querySelectorAll('#' + CSS.escape(id)).length > 1),
      shell: Object.hasOwn(window, '__TAMSEL__') && typeof window.__TAMSEL__.invoke,
      startupError: document.querySelector('#startupError')?.textContent ?? null,
    };`, [SKELETON.map((entry) => entry.id)]);
  assert.deepEqual(state, { duplicates: [], shell: 'function', startupError: null });

  await session.type(own('composer'), 'Domanda di prova uno');
  await expectSendReaction('Domanda di prova uno', () => session.type(own('composer'), ENTER));
  await session.execute('document.querySelector(arguments[0]).value = "Domanda di prova due"; return null;', [own('composer')]);
  await expectSendReaction('Domanda di prova due', () => session.click(own('send')));

  await session.click(own('strictBtn'));
  assert.equal(await session.execute('return document.querySelector(arguments[0]).textContent;', [own('toast')]),
    'Modalità Strict attiva');
  assert.doesNotMatch(await conversationText(), /Modalità Strict/);

  await session.click(own('settingsBtn'));
  assert.equal(await isOpen('settingsModal'), true);
  await session.click(own('closeSettings'));
  assert.equal(await isOpen('settingsModal'), false);
  await session.click(own('openLibraryBtn'));
  assert.equal(await isOpen('cmdLibraryModal'), true);
  await session.click(own('closeLibraryBtn'));
  assert.equal(await isOpen('cmdLibraryModal'), false);

  // Once the answer is gone the controls still answer.
  await session.execute('window.confirm = () => true; return null;');
  await session.click(own('clearAll'));
  await waitFor('the history to be cleared', async () => !(await conversationText()).includes('settingsModal'));
  await session.type(own('composer'), 'Domanda di prova tre');
  await expectSendReaction('Domanda di prova tre', () => session.type(own('composer'), ENTER));
});

test('over the open Inspector, one Escape closes only the settings dialog', async () => {
  const inspectorOpen = () => session.execute(
    "return document.querySelector('#chatInspector').classList.contains('is-open');");
  await session.click(own('inspectorToggle'));
  assert.equal(await inspectorOpen(), true);
  // Opened from the keyboard: a press outside would close the Inspector first.
  await session.type(own('settingsBtn'), ENTER);
  assert.equal(await isOpen('settingsModal'), true);

  await session.type(own('closeSettings'), ESCAPE);
  await waitFor('the settings dialog to close', async () => !(await isOpen('settingsModal')));
  assert.equal(await inspectorOpen(), true, 'the Inspector stays open');
  await session.type(own('settingsBtn'), ESCAPE);
  await waitFor('the Inspector to close', async () => !(await inspectorOpen()));
});
