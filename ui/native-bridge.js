// NativeBridge: the page's one way to the native core and to the shell's facilities.
//
// Every method tests first that the page runs inside the desktop application. In a plain
// browser (the preview) the native methods fail with fixed Italian messages; only the OS
// name and the system information answer from what the browser can tell. A command that
// fails in the core rejects with the core's message string itself, unwrapped.

import { SHELL_GLOBAL, SHELL_PUBLIC_GLOBAL, injectedInterface } from './shell/globals.js';
import { scanKnowledgeFolder } from './knowledge/folder-scan.js';

export const BRIDGE_MESSAGES = Object.freeze({
    loaderRefused: "Interfacce native non disponibili nel browser: questa funzione richiede l'app desktop",
    invalidModelId: 'ID modello non valido',
    downloadEventsUnavailable: "Eventi download disponibili solo nell'app desktop",
    invalidCallback: 'Callback non valida',
    folderSelectionUnavailable: "La selezione di cartelle locali è disponibile solo nell'app desktop",
    verifyUnavailable: 'Verifica originale disponibile solo nell’app desktop',
    verifyInvalidMetadata: 'Metadati dell’originale non validi',
    verifyInvalidAnswer: 'Risposta verifica originale non valida',
    pdfPageUnavailable: 'Pagina PDF originale non disponibile',
    structuredRecoveryUnavailable: "Il recupero dei documenti strutturati è disponibile solo nell'app desktop",
    structuredRecoveryInvalid: 'Richiesta recupero strutturato non valida',
    structuredRecoveryBadAnswer: 'Risposta recupero strutturato non valida',
    docxRecoveryUnavailable: "Il recupero dei documenti DOCX è disponibile solo nell'app desktop",
    invalidSourceId: 'ID fonte Knowledge non valido',
    invalidFolderPath: 'Percorso cartella Knowledge non valido',
    docxRecoveryBadAnswer: 'Risposta recupero DOCX non valida',
    docxRecoveryBadRecord: 'Record recupero DOCX incoerente',
    knowledgeFsUnavailable: "Il filesystem Knowledge è disponibile solo nell'app desktop",
});

export const KNOWLEDGE_FOLDER_DIALOG_TITLE = 'Seleziona cartella Knowledge';
export const DOWNLOAD_PROGRESS_EVENT = 'model-download-progress';

/** Longest knowledge source id, in UTF-16 code units (the core counts bytes). */
export const SOURCE_ID_MAX_LENGTH = 256;

const SHA256_PATTERN = /^[0-9a-fA-F]{64}$/;
const ORIGINAL_STATUSES = new Set(['present', 'missing', 'unavailable']);

/**
 * True when a global object exists and the shell has injected its interface object or its
 * public script interface (the interface itself: see `injectedInterface`). Tested at every
 * call, never cached.
 */
export function hasDesktopShell() {
    return injectedInterface(SHELL_GLOBAL) !== null || injectedInterface(SHELL_PUBLIC_GLOBAL) !== null;
}

function isNonEmptyString(value) {
    return typeof value === 'string' && value.length > 0;
}

function isNonBlankString(value) {
    return typeof value === 'string' && value.trim().length > 0;
}

function isValidSourceId(value) {
    return isNonBlankString(value) && value.length <= SOURCE_ID_MAX_LENGTH;
}

function fail(message) {
    throw new Error(message);
}

/** The browser's platform text: user-agent data, `navigator.platform`, the user agent, or "". */
export function browserPlatformText() {
    if (typeof navigator === 'undefined' || navigator === null) return '';
    const fromData = navigator.userAgentData?.platform;
    if (isNonEmptyString(fromData)) return fromData;
    if (isNonEmptyString(navigator.platform)) return navigator.platform;
    if (isNonEmptyString(navigator.userAgent)) return navigator.userAgent;
    return '';
}

/** "mac", "win" or "linux" when the text contains it (in that order), else the text itself, or "unknown". */
export function normalizeOsName(text) {
    const lower = String(text ?? '').toLowerCase();
    if (lower.includes('mac')) return 'mac';
    if (lower.includes('win')) return 'win';
    if (lower.includes('linux')) return 'linux';
    return lower || 'unknown';
}

function finiteOrNull(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function browserSystemInfo() {
    const nav = typeof navigator === 'undefined' ? null : navigator;
    const architecture = nav?.userAgentData?.architecture;
    const deviceMemory = finiteOrNull(nav?.deviceMemory);
    return {
        os: normalizeOsName(browserPlatformText()),
        osVersion: null,
        architecture: isNonEmptyString(architecture) ? architecture : 'unknown',
        totalMemory: deviceMemory === null ? null : deviceMemory * 1024 ** 3,
        availableMemory: null,
        cpuModel: null,
        cpuCount: finiteOrNull(nav?.hardwareConcurrency),
        memoryEstimated: deviceMemory !== null,
    };
}

function isValidRecoveredDocx(record, sourceId) {
    if (!record || typeof record !== 'object' || Array.isArray(record)) return false;
    if (record.sourceId !== sourceId) return false;
    if (![record.documentId, record.originalPath, record.cachedTextPath].every(isNonEmptyString)) return false;
    if (!ORIGINAL_STATUSES.has(record.originalStatus)) return false;
    const textOnly = isNonBlankString(record.text) && (record.cacheError === null || record.cacheError === undefined);
    const errorOnly = record.text === null && isNonBlankString(record.cacheError);
    return textOnly || errorOnly;
}

/** Loads the shell's five script interfaces in parallel (each a chunk of its own). */
async function importShellModules() {
    const [core, path, dialog, fs, os] = await Promise.all([
        import('./shell/core.js'),
        import('./shell/path.js'),
        import('./shell/dialog.js'),
        import('./shell/fs.js'),
        import('./shell/os.js'),
    ]);
    core.shellChannel();
    os.assertAvailable();
    return {
        invoke: core.invoke,
        join: path.join,
        openDialog: dialog.open,
        readDir: fs.readDir,
        readTextFile: fs.readTextFile,
        platform: os.platform,
        version: os.version,
        arch: os.arch,
    };
}

/**
 * Makes a bridge with its own loader cache. The page uses the one `NativeBridge` below;
 * `loadModules` replaces the loading of the shell's interface modules (tests only).
 */
export function createNativeBridge({ loadModules = importShellModules } = {}) {
    let shellPromise = null;

    /** The `ShellInterfaces`, loaded once; a failed load stays the answer for the page's life. */
    function loadShellInterfaces() {
        if (!hasDesktopShell()) return Promise.reject(new Error(BRIDGE_MESSAGES.loaderRefused));
        if (shellPromise === null) {
            shellPromise = Promise.resolve().then(() => loadModules());
        }
        return shellPromise;
    }

    async function call(command, args) {
        const shell = await loadShellInterfaces();
        return args === undefined ? shell.invoke(command) : shell.invoke(command, args);
    }

    function requireModelId(modelId) {
        if (!isNonEmptyString(modelId)) fail(BRIDGE_MESSAGES.invalidModelId);
    }

    return {
        loadShellInterfaces,

        isNative() {
            return hasDesktopShell();
        },

        async openFeedbackPage() {
            return call('open_feedback_page');
        },

        async openExternalLink(url) {
            return call('open_external_link', { url });
        },

        async getManagedRuntimeStatus() {
            return call('get_managed_runtime_status');
        },

        async startManagedRuntime(modelId) {
            requireModelId(modelId);
            return call('start_managed_runtime', { modelId });
        },

        async stopManagedRuntime() {
            return call('stop_managed_runtime');
        },

        async waitManagedRuntimeReady() {
            return call('wait_managed_runtime_ready');
        },

        async getManagedModels() {
            return call('get_managed_models');
        },

        async getManagedModelsQuick() {
            return call('get_managed_models_quick');
        },

        async installManagedModel(modelId) {
            requireModelId(modelId);
            return call('install_managed_model', { modelId });
        },

        async cancelManagedModel(modelId) {
            requireModelId(modelId);
            return call('cancel_managed_model', { modelId });
        },

        /** Subscribes the callback to the download progress; resolves with the unsubscribe function. */
        async onModelDownloadProgress(callback) {
            if (!hasDesktopShell()) fail(BRIDGE_MESSAGES.downloadEventsUnavailable);
            if (typeof callback !== 'function') throw new TypeError(BRIDGE_MESSAGES.invalidCallback);
            const { listen } = await import('./shell/event.js');
            return listen(DOWNLOAD_PROGRESS_EVENT, (event) => callback(event?.payload));
        },

        async getOS() {
            if (!hasDesktopShell()) return normalizeOsName(browserPlatformText());
            const shell = await loadShellInterfaces();
            return normalizeOsName(shell.platform());
        },

        async getSystemInfo() {
            if (!hasDesktopShell()) return browserSystemInfo();
            const shell = await loadShellInterfaces();
            let hardware = null;
            try {
                hardware = await shell.invoke('get_system_diagnostics');
            } catch (error) {
                console.warn('Diagnostica hardware nativa non disponibile:', error);
            }
            const facts = hardware && typeof hardware === 'object' ? hardware : {};
            return {
                os: normalizeOsName(shell.platform()),
                osVersion: shell.version(),
                architecture: shell.arch(),
                totalMemory: finiteOrNull(facts.totalMemory),
                availableMemory: finiteOrNull(facts.availableMemory),
                cpuModel: typeof facts.cpuModel === 'string' ? facts.cpuModel : null,
                cpuCount: finiteOrNull(facts.cpuCount),
                memoryEstimated: false,
            };
        },

        /** The folder dialog: the chosen folder's path, or null when the user cancels. */
        async selectKnowledgeFolder(options = {}) {
            if (!hasDesktopShell()) fail(BRIDGE_MESSAGES.folderSelectionUnavailable);
            const recursive = options?.recursive ?? true;
            const shell = await loadShellInterfaces();
            const chosen = await shell.openDialog({
                directory: true,
                recursive: Boolean(recursive),
                title: KNOWLEDGE_FOLDER_DIALOG_TITLE,
            });
            return chosen ?? null;
        },

        async verifyKnowledgeOriginalSha(request) {
            if (!hasDesktopShell()) fail(BRIDGE_MESSAGES.verifyUnavailable);
            const valid = request && isNonEmptyString(request.path) && isNonEmptyString(request.sourceId)
                && typeof request.expectedSha256 === 'string' && SHA256_PATTERN.test(request.expectedSha256);
            if (!valid) fail(BRIDGE_MESSAGES.verifyInvalidMetadata);
            const answer = await call('verify_knowledge_original_sha', request);
            if (typeof answer !== 'boolean') fail(BRIDGE_MESSAGES.verifyInvalidAnswer);
            return answer;
        },

        async renderKnowledgePdfPage(indexedDocument, page) {
            const source = indexedDocument?.knowledgeDocument?.source;
            const valid = hasDesktopShell()
                && source?.format === 'pdf'
                && typeof source.sha256 === 'string' && SHA256_PATTERN.test(source.sha256)
                && typeof indexedDocument.path === 'string' && typeof indexedDocument.sourceId === 'string'
                && Number.isInteger(page) && page >= 1 && page <= 1000;
            if (!valid) fail(BRIDGE_MESSAGES.pdfPageUnavailable);
            return call('render_knowledge_pdf_page', {
                path: indexedDocument.path,
                sourceId: indexedDocument.sourceId,
                expectedSha256: source.sha256,
                page,
            });
        },

        async recoverRegisteredStructuredForKnowledge(sourceId, folderPath, failedPaths, failedDirectories) {
            if (!hasDesktopShell()) fail(BRIDGE_MESSAGES.structuredRecoveryUnavailable);
            const valid = isValidSourceId(sourceId) && isNonBlankString(folderPath)
                && Array.isArray(failedPaths) && Array.isArray(failedDirectories);
            if (!valid) fail(BRIDGE_MESSAGES.structuredRecoveryInvalid);
            const answer = await call('recover_registered_structured_for_knowledge', {
                sourceId,
                folderPath,
                failedPaths,
                failedDirectories,
            });
            if (!Array.isArray(answer)) fail(BRIDGE_MESSAGES.structuredRecoveryBadAnswer);
            return answer;
        },

        async recoverRegisteredDocxForKnowledge(sourceId, folderPath) {
            if (!hasDesktopShell()) fail(BRIDGE_MESSAGES.docxRecoveryUnavailable);
            if (!isValidSourceId(sourceId)) fail(BRIDGE_MESSAGES.invalidSourceId);
            if (!isNonBlankString(folderPath)) fail(BRIDGE_MESSAGES.invalidFolderPath);
            const answer = await call('recover_registered_docx_for_knowledge', { sourceId, folderPath });
            if (!Array.isArray(answer)) fail(BRIDGE_MESSAGES.docxRecoveryBadAnswer);
            if (!answer.every((record) => isValidRecoveredDocx(record, sourceId))) {
                fail(BRIDGE_MESSAGES.docxRecoveryBadRecord);
            }
            return answer;
        },

        /** Scans a knowledge folder through the shell and packs what it read into a `ScanResult`. */
        async readKnowledgeFiles(folderPath, options = {}) {
            if (!hasDesktopShell()) fail(BRIDGE_MESSAGES.knowledgeFsUnavailable);
            const { recursive = true, signal, sourceId } = options ?? {};
            const shell = await loadShellInterfaces();
            const files = [];
            const errors = [];
            const counters = { unsupportedFiles: 0, unsupportedContainers: 0 };
            await scanKnowledgeFolder(
                folderPath,
                folderPath,
                recursive,
                files,
                errors,
                signal,
                shell,
                sourceId,
                { bound: false },
                counters,
            );
            return {
                files,
                errors,
                tableWarnings: files
                    .filter((file) => file.tableWarning)
                    .map((file) => ({ name: file.name, path: file.path, message: file.tableWarning })),
                unsupportedFiles: counters.unsupportedFiles,
                unsupportedContainers: counters.unsupportedContainers,
            };
        },
    };
}

export const NativeBridge = createNativeBridge();
