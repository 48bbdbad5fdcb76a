// The model manager panel inside the header's model menu: the catalogue models with their
// state, installation and start. This build carries the panel and its opening; the model list
// and its operations come with the model catalogue.

import { selectOne, makeElement } from '../helpers/dom.js';
import { NativeBridge } from '../native-bridge.js';

export const MODEL_MANAGER_ELEMENTS_MISSING = 'Elementi Model Manager non trovati';

function buildPanel() {
    const panel = makeElement('section', { className: 'model-install-panel' });
    panel.hidden = true;
    const status = makeElement('p', { className: 'model-install-status', text: 'Verifica installazioni...' });
    status.setAttribute('aria-live', 'polite');
    const progress = makeElement('progress', { className: 'model-install-progress' });
    progress.max = 100;
    progress.setAttribute('aria-label', 'Avanzamento download o avvio del modello');
    progress.hidden = true;
    const controls = makeElement('div', { className: 'model-install-controls' });
    const cancel = makeElement('button', { className: 'model-cancel-button', text: 'Annulla download', type: 'button' });
    cancel.hidden = true;
    controls.append(cancel);
    panel.append(
        makeElement('strong', { text: 'Modelli locali' }),
        makeElement('small', { text: 'Un solo modello in esecuzione alla volta · GGUF verificati' }),
        makeElement('div', { className: 'model-install-list' }),
        status,
        progress,
        controls,
    );
    return { panel, status, list: panel.querySelector('.model-install-list') };
}

/**
 * Sets the panel up once: inserts it before #addModel and wires #addModel and #manageModels.
 * Throws when the menu's elements are missing. `activateManagedRuntime` and `isRequestActive`
 * serve the model start.
 */
export function ModelManagerPanel({ activateManagedRuntime, isRequestActive } = {}) {
    const menu = selectOne('#modelMenu');
    const addModel = selectOne('#addModel');
    const manageModels = selectOne('#manageModels');
    if (!menu || !addModel || !manageModels) throw new Error(MODEL_MANAGER_ELEMENTS_MISSING);
    void activateManagedRuntime;
    void isRequestActive;

    const { panel, status, list } = buildPanel();
    menu.insertBefore(panel, addModel);

    const openPanel = (event) => {
        event.stopPropagation();
        panel.hidden = false;
        menu.classList.add('open');
        selectOne('#modelTrigger')?.setAttribute('aria-expanded', 'true');
        if (!NativeBridge.isNative()) {
            status.textContent = 'Installazione disponibile soltanto nell\'app desktop.';
            list.replaceChildren();
            return;
        }
        status.textContent = 'Verifica installazioni...';
        NativeBridge.getManagedModels()
            .then(() => {
                status.textContent = 'Seleziona un modello da installare o avviare.';
            })
            .catch((error) => {
                status.textContent = `Impossibile verificare i modelli: ${error?.message || String(error)}`;
            });
    };
    addModel.addEventListener('click', openPanel);
    manageModels.addEventListener('click', openPanel);
}
