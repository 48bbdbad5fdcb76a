// Every element id of the page, with its tag, its classes, the attributes that scripts and the
// style sheet rely on, and its static text. `text` is the element's whole text with white
// space collapsed ('' for an element that starts empty); `null` marks a placeholder that
// start-up replaces (only its presence counts); containers have no `text`, their parts are
// tested one by one. Boolean attributes are written with the value ''. `hidden` is listed separately
// in HIDDEN_AT_LOAD.

export const SKELETON = [
    // Splash and application root.
    { id: 'launchSplash', tag: 'div', classes: ['launch-splash'], attrs: { role: 'status', 'aria-label': "Preparazione dell'ambiente locale" } },
    { id: 'chatApp', tag: 'div', classes: ['chat-app'], attrs: { inert: '' } },

    // Left sidebar.
    { id: 'chatSidebar', tag: 'aside', classes: ['chat-side'], attrs: { 'aria-label': 'Navigazione principale' } },
    { id: 'systemMeta', tag: 'div', classes: ['brand-sub'], text: null },
    { id: 'newChat', tag: 'button', classes: ['new-chat'], attrs: { title: 'Apri una nuova conversazione senza cancellare quelle precedenti' }, text: '＋ Nuova conversazione' },
    { id: 'sidebarStacks', tag: 'div', classes: ['sidebar-stacks'] },
    { id: 'sidebarHistory', tag: 'section', classes: ['history-section'], attrs: { 'aria-labelledby': 'historyHeading' } },
    { id: 'historyHeading', tag: 'span', classes: ['section-label'], text: 'Cronologia' },
    { id: 'historySearch', tag: 'input', classes: ['history-search'], attrs: { type: 'search', 'aria-label': 'Cerca nelle conversazioni', autocomplete: 'off', placeholder: 'Cerca conversazioni…' } },
    { id: 'historyList', tag: 'div', classes: ['history-list'], attrs: { 'aria-live': 'polite' } },
    { id: 'historyEmpty', tag: 'div', classes: ['history-empty'], text: 'Nessuna conversazione trovata.' },
    {
        id: 'sidebarSplitter',
        tag: 'div',
        classes: ['sidebar-splitter'],
        attrs: {
            role: 'separator',
            tabindex: '0',
            'aria-label': 'Ridimensiona Cronologia e Conoscenza',
            'aria-orientation': 'horizontal',
            'aria-controls': 'sidebarHistory sidebarKnowledge',
            'aria-valuemin': '0',
            'aria-valuemax': '100',
            'aria-valuenow': '66',
            title: 'Trascina per ridimensionare. Frecce su/giù per regolare; doppio clic per ripristinare.',
        },
        text: '',
    },
    { id: 'sidebarKnowledge', tag: 'section', classes: ['knowledge-section'], attrs: { 'aria-labelledby': 'knowledgeHeading' } },
    { id: 'knowledgeHeading', tag: 'span', classes: ['section-label'], text: 'Conoscenza' },
    { id: 'addKnowledgeBtn', tag: 'button', classes: ['knowledge-add'], attrs: { title: 'Collega una cartella locale: i documenti verranno indicizzati nella Knowledge' }, text: '＋ Aggiungi' },
    { id: 'knowledgeList', tag: 'div', classes: ['knowledge-list'], attrs: { 'aria-live': 'polite' }, text: '' },
    { id: 'knowledgeEmpty', tag: 'div', classes: ['knowledge-empty'] },
    { id: 'activeSpaceBtn', tag: 'button', classes: ['space-button'], text: '@ Archivio Locale' },
    { id: 'feedbackLink', tag: 'a', classes: ['feedback-link'], attrs: { target: '_blank', rel: 'noopener noreferrer', title: 'Apri nel browser la pagina di feedback della Beta' }, text: 'Invia feedback ↗' },
    { id: 'exportAll', tag: 'button', classes: ['side-tool'], attrs: { title: 'Esporta tutta la cronologia' }, text: '↑ Esporta' },
    { id: 'importBtn', tag: 'button', classes: ['side-tool'], attrs: { title: 'Importa cronologia' }, text: '↓ Importa' },
    { id: 'settingsBtn', tag: 'button', classes: ['side-tool'], attrs: { title: 'Apri impostazioni' }, text: 'Impostazioni' },
    { id: 'clearAll', tag: 'button', classes: ['side-tool', 'danger'], attrs: { title: 'Svuota tutta la cronologia' }, text: 'Svuota' },
    { id: 'sidebarBackdrop', tag: 'button', classes: ['sidebar-backdrop'], attrs: { 'aria-label': 'Chiudi menu laterale' }, text: '' },

    // Chat column: header.
    { id: 'chatMain', tag: 'main', classes: ['chat-main'] },
    { id: 'menuToggle', tag: 'button', classes: ['menu-toggle'], attrs: { 'aria-label': 'Apri menu laterale', 'aria-controls': 'chatSidebar', 'aria-expanded': 'false' }, text: '☰' },
    { id: 'modelTrigger', tag: 'button', classes: ['model-trigger'], attrs: { 'aria-haspopup': 'true', 'aria-expanded': 'false', 'aria-controls': 'modelMenu', title: 'Scegli un modello locale in base al tipo di lavoro' } },
    { id: 'selectedModel', tag: 'span', classes: ['model-name'], text: null },
    { id: 'selectedMeta', tag: 'span', classes: ['model-meta'], text: null },
    { id: 'modelMenu', tag: 'div', classes: ['model-menu'], attrs: { 'aria-label': 'Selezione modello' } },
    { id: 'addModel', tag: 'button', classes: ['model-action'], text: '＋ Aggiungi modello' },
    { id: 'manageModels', tag: 'button', classes: ['model-action'], text: 'Gestisci modelli' },
    { id: 'strictBtn', tag: 'button', classes: ['head-btn'], attrs: { 'aria-pressed': 'false', title: 'Chiede risposte vincolate alle fonti selezionate; verifica comunque le informazioni' }, text: '/strict' },
    { id: 'sourceBtn', tag: 'button', classes: ['head-btn'], attrs: { 'aria-pressed': 'false', title: 'Richiede riferimenti alle fonti quando disponibili; controllali nell’Inspector' }, text: '/source' },
    { id: 'guideToggle', tag: 'button', classes: ['head-btn'], attrs: { 'aria-controls': 'chatInspector', 'aria-expanded': 'false', title: 'Apri la guida locale per comandi, modelli e Knowledge' }, text: 'Guida' },
    { id: 'inspectorToggle', tag: 'button', classes: ['head-btn', 'inspector-toggle'], attrs: { 'aria-controls': 'chatInspector', 'aria-expanded': 'false', title: 'Apri l’Inspector per consultare estratti, riferimenti e documenti disponibili' }, text: 'Inspector' },
    { id: 'exportChat', tag: 'button', classes: ['head-btn'], attrs: { title: 'Esporta la conversazione corrente' }, text: '↑ Chat' },
    { id: 'themeBtn', tag: 'button', classes: ['theme-btn'], attrs: { title: 'Cambia tema', 'aria-label': 'Cambia tema' }, text: '◐' },

    // Chat column: conversation.
    { id: 'chatScroll', tag: 'div', classes: ['chat-scroll'] },
    { id: 'conversation', tag: 'div', classes: ['conversation'], attrs: { 'aria-live': 'polite', 'aria-relevant': 'additions' } },
    { id: 'emptyState', tag: 'div', classes: ['empty-state'] },

    // Chat column: composer.
    { id: 'autocompletePopup', tag: 'div', classes: ['autocomplete-popup'], attrs: { role: 'listbox', 'aria-label': 'Suggerimenti disponibili', 'aria-live': 'polite' }, text: '' },
    { id: 'composerBox', tag: 'div', classes: ['composer-box'] },
    {
        id: 'composer',
        tag: 'textarea',
        classes: [],
        attrs: {
            rows: '1',
            role: 'combobox',
            'aria-autocomplete': 'list',
            'aria-haspopup': 'listbox',
            'aria-controls': 'autocompletePopup',
            'aria-expanded': 'false',
            'aria-label': 'Messaggio',
            autocomplete: 'off',
            spellcheck: 'true',
            placeholder: "Scrivi una domanda o un'istruzione…",
        },
        text: '',
    },
    { id: 'send', tag: 'button', classes: ['send'], attrs: { 'aria-label': 'Invia messaggio' }, text: '↑' },
    { id: 'attach', tag: 'button', classes: ['tool'], attrs: { title: 'Scegli i documenti Knowledge da utilizzare come fonti nella chat' }, text: '＋ Fonte' },
    { id: 'cmd', tag: 'button', classes: ['tool'], attrs: { title: 'Visualizza i comandi disponibili, tra cui /strict e /source' }, text: '/ Comandi' },
    { id: 'quickTools', tag: 'div', classes: ['quick-tools'], attrs: { 'aria-label': 'Strumenti preferiti' }, text: '' },
    { id: 'openLibraryBtn', tag: 'button', classes: ['tool-lib-btn'], attrs: { 'aria-haspopup': 'dialog', 'aria-controls': 'cmdLibraryModal', title: 'Apri la libreria dei comandi e degli strumenti' }, text: 'Libreria' },
    { id: 'selectedSourcesNote', tag: 'p', classes: ['selected-sources-note'], attrs: { 'aria-live': 'polite' }, text: '' },
    { id: 'requestStopFeedback', tag: 'p', classes: ['request-stop-feedback'], attrs: { role: 'status' }, text: 'Interruzione in corso…' },

    // Right panel.
    { id: 'chatInspector', tag: 'aside', classes: ['chat-inspector'], attrs: { 'aria-label': 'Inspector e guida' } },
    { id: 'inspectorClose', tag: 'button', classes: ['inspector-close'], attrs: { 'aria-label': 'Chiudi Inspector o Guida', title: 'Chiudi pannello' }, text: '×' },
    { id: 'inspectorTabs', tag: 'nav', classes: ['inspector-tabs'], attrs: { role: 'tablist', 'aria-label': 'Sezioni del pannello' } },
    { id: 'inspectorTab', tag: 'button', classes: ['inspector-tab'], attrs: { role: 'tab', 'aria-selected': 'true', 'aria-controls': 'defaultInspector' }, text: 'Inspector' },
    { id: 'guideTab', tag: 'button', classes: ['inspector-tab'], attrs: { role: 'tab', 'aria-selected': 'false', 'aria-controls': 'helpView' }, text: 'Guida' },
    { id: 'helpView', tag: 'div', classes: ['inspector-view', 'help-view'], attrs: { 'aria-label': 'Guida di Tamsel Knowledge' } },
    { id: 'helpSearch', tag: 'input', classes: ['help-search'], attrs: { type: 'search', autocomplete: 'off', placeholder: 'Es. fonti, modelli, confronto...' } },
    { id: 'helpManualToggle', tag: 'button', classes: ['help-manual-toggle'], attrs: { 'aria-controls': 'helpManual', 'aria-expanded': 'false' }, text: 'Apri il manuale completo' },
    { id: 'helpManual', tag: 'section', classes: ['help-manual'], attrs: { 'aria-label': 'Manuale completo della Beta' }, text: '' },
    { id: 'helpManualContent', tag: 'div', classes: ['help-manual-content'], text: '' },
    { id: 'helpEntries', tag: 'div', classes: ['help-entries'], text: '' },
    { id: 'defaultInspector', tag: 'div', classes: ['inspector-view'] },
    { id: 'runtimeStatus', tag: 'span', classes: [], text: null },
    { id: 'contextPolicy', tag: 'span', classes: [], text: 'STANDARD' },
    { id: 'contextMessageCount', tag: 'b', classes: [], text: '0' },
    { id: 'contextMessageLimit', tag: 'b', classes: [], text: null },
    { id: 'inspectorSources', tag: 'div', classes: [], attrs: { 'aria-live': 'polite' }, text: '' },
    { id: 'lastSourceCard', tag: 'div', classes: ['source-card', 'is-empty'] },
    { id: 'lastSourceTitle', tag: 'b', classes: [], text: 'Nessuna fonte selezionata' },
    { id: 'lastSourceMeta', tag: 'small', classes: [], text: 'Le informazioni sulla provenienza compariranno qui.' },
    { id: 'sourceLink', tag: 'button', classes: ['source-link'], text: 'Apri fonte originale' },
    { id: 'inspectorCommands', tag: 'div', classes: ['inspector-commands'], text: '' },
    { id: 'docViewer', tag: 'div', classes: ['inspector-view', 'document-viewer'], attrs: { 'aria-labelledby': 'dvTitle' } },
    { id: 'closeDocBtn', tag: 'button', classes: ['back-btn'], attrs: { title: 'Torna all’Inspector' }, text: "← Torna all'Inspector" },
    { id: 'dvTitle', tag: 'h2', classes: ['doc-title'], text: 'Documento' },
    { id: 'dvBadges', tag: 'div', classes: ['doc-meta-badges'], attrs: { 'aria-label': 'Metadati documento' }, text: '' },
    { id: 'dvEvidenceTabs', tag: 'div', classes: ['dv-evidence-tabs'], attrs: { role: 'tablist', 'aria-label': 'Viste della fonte' } },
    { id: 'dvTab-evidence', tag: 'button', classes: ['dv-evidence-tab'], attrs: { role: 'tab', 'aria-controls': 'dvEvidencePanel', 'aria-selected': 'true', tabindex: '0' }, text: 'Evidenza' },
    { id: 'dvTab-original', tag: 'button', classes: ['dv-evidence-tab'], attrs: { role: 'tab', 'aria-controls': 'dvOriginalPanel', 'aria-selected': 'false', tabindex: '-1' }, text: 'Testo fonte' },
    { id: 'dvTab-structure', tag: 'button', classes: ['dv-evidence-tab'], attrs: { role: 'tab', 'aria-controls': 'dvStructurePanel', 'aria-selected': 'false', tabindex: '-1' }, text: 'Struttura' },
    {
        id: 'dvTab-ai',
        tag: 'button',
        classes: ['dv-evidence-tab'],
        attrs: {
            role: 'tab',
            'aria-controls': 'dvAiPanel',
            'aria-selected': 'false',
            tabindex: '-1',
            title: 'Avvia dall’Inspector l’analisi AI del testo indicizzato; la risposta appare nella chat',
        },
        text: 'Analisi AI',
    },
    { id: 'dvEvidencePanel', tag: 'section', classes: ['dv-evidence-panel'], attrs: { role: 'tabpanel', 'aria-labelledby': 'dvTab-evidence' }, text: '' },
    { id: 'dvOriginalPanel', tag: 'section', classes: ['dv-original-panel'], attrs: { role: 'tabpanel', 'aria-labelledby': 'dvTab-original' } },
    { id: 'dvPdfSourcePanel', tag: 'div', classes: ['dv-pdf-source'], attrs: { 'aria-live': 'polite' }, text: '' },
    { id: 'dvBody', tag: 'div', classes: ['doc-body'], attrs: { tabindex: '0' }, text: 'Seleziona una fonte per visualizzare il documento.' },
    { id: 'dvStructurePanel', tag: 'section', classes: ['dv-evidence-panel'], attrs: { role: 'tabpanel', 'aria-labelledby': 'dvTab-structure' }, text: '' },
    { id: 'dvAiPanel', tag: 'section', classes: ['dv-evidence-panel'], attrs: { role: 'tabpanel', 'aria-labelledby': 'dvTab-ai' }, text: '' },

    // Dialogs.
    { id: 'settingsModal', tag: 'dialog', classes: ['modal-backdrop'], attrs: { 'aria-labelledby': 'settingsTitle' } },
    { id: 'settingsTitle', tag: 'h2', classes: [], text: 'Impostazioni' },
    { id: 'betaDiagnosticsText', tag: 'pre', classes: ['diagnostics-output'], attrs: { 'aria-live': 'polite' }, text: 'Diagnostica non ancora raccolta.' },
    { id: 'refreshDiagnostics', tag: 'button', classes: ['modal-btn'], text: 'Aggiorna' },
    { id: 'copyDiagnostics', tag: 'button', classes: ['modal-btn', 'primary'], text: 'Copia diagnostica' },
    { id: 'modalExportChat', tag: 'button', classes: ['modal-btn'], text: 'Esporta' },
    { id: 'modalExportAll', tag: 'button', classes: ['modal-btn'], text: 'Esporta JSON' },
    { id: 'modalImport', tag: 'button', classes: ['modal-btn'], text: 'Scegli file' },
    { id: 'modalClearAll', tag: 'button', classes: ['modal-btn', 'danger'], text: 'Svuota' },
    { id: 'closeSettings', tag: 'button', classes: ['modal-btn', 'primary'], text: 'Chiudi' },
    { id: 'knowledgeModal', tag: 'dialog', classes: ['modal-backdrop'], attrs: { 'aria-labelledby': 'knowledgeTitle' } },
    { id: 'knowledgeTitle', tag: 'h2', classes: [], text: 'Gestione conoscenza' },
    { id: 'folderName', tag: 'input', classes: [], attrs: { type: 'text', maxlength: '60', autocomplete: 'off', placeholder: 'Es. Contratti 2024' } },
    { id: 'folderPath', tag: 'input', classes: [], attrs: { type: 'text', readonly: '', autocomplete: 'off', placeholder: 'Nessuna cartella selezionata' } },
    { id: 'chooseKnowledgeFolder', tag: 'button', classes: ['modal-btn'], text: 'Scegli…' },
    { id: 'folderScope', tag: 'select', classes: [] },
    { id: 'cancelKnowledge', tag: 'button', classes: ['modal-btn'], text: 'Annulla' },
    { id: 'confirmKnowledge', tag: 'button', classes: ['modal-btn', 'primary'], text: 'Aggiungi cartella' },
    { id: 'knowledgeModalList', tag: 'div', classes: ['knowledge-modal-list'], attrs: { 'aria-live': 'polite' }, text: '' },
    { id: 'knowledgeFilesModal', tag: 'dialog', classes: ['library-modal', 'knowledge-files-modal'], attrs: { 'aria-labelledby': 'knowledgeFilesTitle' } },
    { id: 'knowledgeFilesTitle', tag: 'h2', classes: [], text: 'File della conoscenza' },
    { id: 'closeKnowledgeFiles', tag: 'button', classes: ['close-modal'], attrs: { 'aria-label': 'Chiudi elenco file' }, text: '×' },
    { id: 'knowledgeFilesSummary', tag: 'p', classes: ['knowledge-files-summary'], text: '' },
    { id: 'knowledgeFilesList', tag: 'div', classes: ['knowledge-files-list'], text: '' },
    { id: 'cmdLibraryModal', tag: 'dialog', classes: ['library-modal'], attrs: { 'aria-labelledby': 'cmdLibraryTitle' } },
    { id: 'cmdLibraryTitle', tag: 'h2', classes: [], text: 'Libreria strumenti' },
    { id: 'closeLibraryBtn', tag: 'button', classes: ['close-modal'], attrs: { 'aria-label': 'Chiudi libreria strumenti' }, text: '×' },
    { id: 'libraryContent', tag: 'div', classes: ['lib-content'], text: '' },

    // After the dialogs.
    { id: 'importFile', tag: 'input', classes: [], attrs: { type: 'file', accept: '.json,application/json' } },
    { id: 'toast', tag: 'div', classes: ['toast'], attrs: { role: 'status', 'aria-live': 'polite', 'aria-atomic': 'true' }, text: '' },
];

export const HIDDEN_AT_LOAD = [
    'sidebarBackdrop',
    'knowledgeEmpty',
    'selectedSourcesNote',
    'requestStopFeedback',
    'helpView',
    'helpManual',
    'sourceLink',
    'docViewer',
    'dvEvidenceTabs',
    'dvEvidencePanel',
    'dvPdfSourcePanel',
    'dvStructurePanel',
    'dvAiPanel',
    'importFile',
];

export const ARIA_EXPANDED_FALSE = ['menuToggle', 'modelTrigger', 'guideToggle', 'inspectorToggle', 'composer', 'helpManualToggle'];

export const LIVE_REGIONS = [
    'historyList',
    'knowledgeList',
    'conversation',
    'autocompletePopup',
    'selectedSourcesNote',
    'inspectorSources',
    'dvPdfSourcePanel',
    'betaDiagnosticsText',
    'knowledgeModalList',
];

export const STATUS_REGIONS = ['launchSplash', 'requestStopFeedback', 'toast'];

// State classes that scripts add; none of them is present at load.
export const STATE_CLASSES = ['open', 'is-open', 'show', 'active', 'enabled', 'is-leaving'];

// The multi-line descriptions of the dialogs, shown with their line breaks.
export const DESCRIPTIONS = [
    { selector: '#settingsModal .modal > p.modal-description', text: '\nPreferenze locali.\nTutto resta sul dispositivo.' },
    {
        selector: '#settingsModal p.diagnostics-description',
        text: '\nInformazioni tecniche per i test. Non include prompt, conversazioni o contenuti dei documenti.',
    },
    {
        selector: '#knowledgeModal .modal > p.modal-description',
        text: '\nCollega le cartelle locali che il sistema\npuò consultare.\n\nSolo le cartelle autorizzate vengono usate.',
    },
];
