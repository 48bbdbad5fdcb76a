// The elements the chat modules build for the style sheet: the history list with its day labels
// and items, the model menu's options and the message rows; texts always as text, never markup.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { installPageWindow } from './support/page-window.mjs';
import { pageBodyMarkup } from './support/page-markup.mjs';
import { AppState, createAppState } from '../../ui/state.js';
import { renderHistory, deleteConversation } from '../../ui/chat/conversation-history.js';
import { renderModelOptions } from '../../ui/chat/model-picker.js';
import { renderConversation } from '../../ui/chat/message-renderer.js';
import { timeLabel } from '../../ui/helpers/dates.js';

const CONVERSATIONS_KEY = 'tamsel-chat-conversations-v1';

let page;
let confirmAnswer;
let confirmQuestions;
const $ = (selector) => document.querySelector(selector);
const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];
const classesOf = (element) => [...element.classList];

before(() => {
    page = installPageWindow({ html: pageBodyMarkup(), libraries: ['marked', 'DOMPurify'] });
    page.window.confirm = (question) => {
        confirmQuestions.push(question);
        return confirmAnswer;
    };
});
after(async () => {
    await page.restore();
});
beforeEach(() => {
    Object.assign(AppState, createAppState());
    localStorage.clear();
    confirmAnswer = true;
    confirmQuestions = [];
    $('#historySearch').value = '';
    $('#toast').textContent = '';
});

const DAY = 24 * 60 * 60 * 1000;
const noonToday = new Date().setHours(12, 0, 0, 0);

function conversation(id, updatedAt, extra = {}) {
    return { id, title: `Titolo ${id}`, preview: `Anteprima ${id}`, updatedAt, messages: [], ...extra };
}

function key(target, name) {
    const event = new page.window.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return event;
}

test('the history list holds day labels and items side by side, each item with its four parts', () => {
    AppState.conversations = [
        conversation('chat-old', noonToday - 3 * DAY),
        conversation('chat-a', noonToday),
        conversation('chat-b', noonToday - 60_000, { title: '<b>grassetto</b>', preview: '' }),
        conversation('chat-c', noonToday - DAY),
    ];
    AppState.activeId = 'chat-b';
    renderHistory();

    const list = $('#historyList');
    const rows = [...list.children].filter((child) => child.id !== 'historyEmpty');
    assert.deepEqual(rows.map((row) => row.className.split(' ')[0]), [
        'history-group', 'history-item', 'history-item', 'history-group', 'history-item', 'history-group', 'history-item',
    ]);
    const labels = $$('.history-group', list);
    assert.deepEqual(labels.slice(0, 2).map((label) => label.textContent), ['Oggi', 'Ieri']);
    for (const label of labels) assert.equal(label.children.length, 0, 'a day label holds only its text');
    assert.equal($('#historyEmpty').hidden, true);

    const items = $$('.history-item', list);
    for (const item of items) {
        assert.deepEqual([...item.children].map((child) => child.className),
            ['history-item-title', 'history-item-time', 'history-item-preview', 'history-item-delete']);
        assert.equal(item.tabIndex, 0);
        assert.equal(item.getAttribute('role'), 'button');
        assert.equal($$('.history-item-delete', item)[0].tagName, 'BUTTON');
    }
    const [first, second] = items;
    assert.equal(first.querySelector('.history-item-title').textContent, 'Titolo chat-a');
    assert.equal(first.querySelector('.history-item-time').textContent, timeLabel(noonToday));
    assert.equal(first.querySelector('.history-item-preview').textContent, 'Anteprima chat-a');
    assert.equal(first.getAttribute('aria-label'), 'Apri conversazione Titolo chat-a');
    assert.deepEqual(classesOf(first), ['history-item']);
    assert.equal(first.hasAttribute('aria-current'), false);

    assert.deepEqual(classesOf(second), ['history-item', 'active']);
    assert.equal(second.getAttribute('aria-current'), 'true');
    assert.equal(second.querySelector('.history-item-title').textContent, '<b>grassetto</b>');
    assert.equal(second.querySelector('b'), null, 'a title is text, never markup');
    assert.equal(second.querySelector('.history-item-preview').textContent, 'Nessun messaggio');
    const remove = second.querySelector('.history-item-delete');
    assert.equal(remove.textContent, '×');
    assert.equal(remove.title, 'Elimina');
    assert.equal(remove.getAttribute('aria-label'), 'Elimina <b>grassetto</b>');
});

test('an item opens its conversation on a click, Enter or space; other keys do nothing', () => {
    AppState.conversations = [conversation('chat-a', noonToday), conversation('chat-b', noonToday - 1000)];
    AppState.activeId = 'chat-a';
    renderHistory();
    const item = (id) => $$('.history-item').find((entry) => entry.getAttribute('aria-label') === `Apri conversazione Titolo ${id}`);

    item('chat-b').click();
    assert.equal(AppState.activeId, 'chat-b');
    assert.ok(item('chat-b').classList.contains('active'), 'the list is redrawn');

    const cases = [
        // key on the item of, active afterwards, default prevented
        ['Enter', 'chat-a', 'chat-a', true],
        ['Tab', 'chat-b', 'chat-a', false],
        ['a', 'chat-b', 'chat-a', false],
        [' ', 'chat-b', 'chat-b', true],
    ];
    for (const [name, target, expected, prevented] of cases) {
        const event = key(item(target), name);
        assert.equal(AppState.activeId, expected, `key ${JSON.stringify(name)}`);
        assert.equal(event.defaultPrevented, prevented, `key ${JSON.stringify(name)}`);
    }
});

test('the delete button deletes after consent and never opens the conversation', async () => {
    AppState.conversations = [
        conversation('chat-a', noonToday),
        conversation('chat-b', noonToday - 1000),
        conversation('chat-c', noonToday - 2000),
    ];
    AppState.activeId = 'chat-b';
    renderHistory();
    const removeButton = (id) => $$('.history-item-delete').find((button) => button.getAttribute('aria-label') === `Elimina Titolo ${id}`);

    confirmAnswer = false;
    removeButton('chat-c').click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.deepEqual(confirmQuestions, ['Eliminare la conversazione “Titolo chat-c”?']);
    assert.equal(AppState.conversations.length, 3);
    assert.equal(AppState.activeId, 'chat-b', 'the click does not reach the item');

    confirmAnswer = true;
    key(removeButton('chat-c'), 'Enter');
    assert.equal(AppState.activeId, 'chat-b', 'keys on the delete button stay with it');
    removeButton('chat-c').click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.deepEqual(AppState.conversations.map((entry) => entry.id), ['chat-a', 'chat-b']);
    assert.equal(AppState.activeId, 'chat-b');
    assert.equal($('#toast').textContent, 'Conversazione eliminata');
    assert.deepEqual(JSON.parse(localStorage.getItem(CONVERSATIONS_KEY)).map((entry) => entry.id), ['chat-a', 'chat-b']);
    assert.equal($$('.history-item').length, 2);

    // Deleting the active conversation opens the most recently updated of the rest.
    await deleteConversation('chat-b');
    assert.equal(AppState.activeId, 'chat-a');
    await deleteConversation('chat-a');
    assert.equal(AppState.activeId, null);
    assert.equal($('#historyEmpty').hidden, false);

    AppState.conversations = [conversation('chat-a', noonToday)];
    AppState.request = { ...AppState.request, phase: 'generating' };
    confirmQuestions = [];
    await deleteConversation('chat-a');
    assert.equal($('#toast').textContent, 'Interrompi la richiesta prima di eliminare la conversazione');
    assert.deepEqual(confirmQuestions, []);
    assert.equal(AppState.conversations.length, 1);
});

test('model options: radio mark, name in bold with its badge, description, selection and availability', () => {
    const menu = $('#modelMenu');
    renderModelOptions();
    renderModelOptions();
    const options = $$('.model-option', menu);
    assert.equal(options.length, 3, 'a redraw replaces the options');
    assert.equal(options.at(-1).nextElementSibling, $('.menu-separator', menu));

    for (const option of options) {
        const [radio, copy] = option.children;
        assert.equal(option.children.length, 2);
        assert.equal(radio.className, 'model-radio');
        // The catalogue models carry their advice below the description.
        assert.deepEqual([...copy.children].map((child) => child.tagName), ['B', 'SMALL', 'SPAN']);
        assert.equal(copy.lastElementChild.className, 'model-usecase');
        assert.equal(copy.querySelector('b > .recommended').parentElement, copy.firstElementChild);
    }
    const [selected, other] = options;
    assert.deepEqual(classesOf(selected), ['model-option', 'selected']);
    assert.equal(selected.querySelector('.model-radio').textContent, '●');
    assert.equal(selected.querySelector('b').firstChild.textContent, 'Qwen3 4B Instruct 2507');
    assert.equal(selected.querySelector('.recommended').textContent, 'CONSIGLIATO M1');
    assert.equal(selected.querySelector('small').textContent, 'GGUF Q4_K_M · ~2.5 GB · M1 8 GB+');
    assert.deepEqual(classesOf(other), ['model-option']);
    assert.equal(other.querySelector('.model-radio').textContent, '○');

    // In the runtime mode the active model's managed id marks its option; a badge-less
    // option has no badge element, and an unavailable active model is a disabled option.
    AppState.runtime = { ...AppState.runtime, mode: 'llama', status: 'ready' };
    AppState.managedModelsQuick = [
        { id: 'qwen35-4b', name: 'Qwen3.5 4B <i>', filePresent: true },
        { id: 'extra-model', name: 'Altro', filePresent: true },
        { id: 'qwen35-9b', name: 'Qwen3.5 9B', filePresent: false },
    ];
    AppState.activeModel = { id: 'alias-4b', managedId: 'qwen35-4b', name: 'Qwen3.5 4B', meta: '', available: true };
    renderModelOptions();
    const managed = $$('.model-option', menu);
    assert.deepEqual(managed.map((option) => option.classList.contains('selected')), [true, false]);
    assert.equal(managed[0].querySelector('b').firstChild.textContent, 'Qwen3.5 4B <i>');
    assert.equal(managed[0].querySelector('i'), null);
    assert.equal(managed[1].querySelector('.recommended'), null);

    AppState.managedModelsQuick = [];
    AppState.activeModel = { id: 'offline', name: 'Runtime offline', meta: '', available: false };
    renderModelOptions();
    const [placeholder] = $$('.model-option', menu);
    assert.equal(placeholder.disabled, true);
    assert.ok(placeholder.classList.contains('selected'));
});

test('messages: a question reversed in a framed bubble, an answer beside the product mark', () => {
    AppState.conversations = [conversation('chat-a', noonToday, {
        messages: [
            { role: 'user', text: 'Ciao <img src=x> @Archivio\nseconda riga', timestamp: 1 },
            { role: 'assistant', text: 'Risposta **forte**', timestamp: 2 },
        ],
    })];
    AppState.activeId = 'chat-a';
    renderConversation({ autoScroll: false });

    const rows = [...$('#conversation').children];
    assert.deepEqual(rows.map((row) => row.className), ['message message-user', 'message']);
    for (const row of rows) {
        assert.deepEqual([...row.children].map((child) => child.className.split(' ')[0]), ['avatar', 'bubble']);
    }
    assert.deepEqual([...rows[0].children[1].children].map((child) => child.className), ['text-content']);
    assert.deepEqual([...rows[1].children[1].children].map((child) => child.className), ['text-content', 'response-actions']);
    const [question, answer] = rows;
    assert.equal(question.querySelector('.avatar').textContent, 'TU');
    assert.equal(question.querySelector('.bubble').className, 'bubble user');
    const questionText = question.querySelector('.text-content');
    assert.equal(questionText.querySelector('img'), null, 'a question is shown as text');
    assert.equal(questionText.textContent, 'Ciao <img src=x> @Archivio\nseconda riga');

    assert.equal(answer.querySelector('.avatar').textContent, 'Tamsel');
    assert.equal(answer.querySelector('.bubble').className, 'bubble');
    assert.equal(answer.querySelector('.text-content strong').textContent, 'forte');

    AppState.activeId = null;
    renderConversation({ autoScroll: false });
    assert.deepEqual([...$('#conversation').children].map((child) => child.id), ['emptyState']);
});
