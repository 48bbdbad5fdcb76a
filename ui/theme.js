// ThemeController: the preference "light", "dark" or "system", stored through the preference
// store, and the effective theme ("light" or "dark") written on the root element for the style
// sheet. Under "system" the page follows the operating system's colour scheme as it changes.
//
// A preference that cannot be read or stored never stops the page: a failed read counts as
// "system" (or, when cycling, as the preference on show), a failed write is only logged.

import { PreferenceStore } from './stores/index.js';
import { selectOne, selectAll } from './helpers/dom.js';
import { showToast } from './helpers/toast.js';

export const THEME_PREFERENCES = Object.freeze(['light', 'dark', 'system']);
export const DARK_SCHEME_QUERY = '(prefers-color-scheme: dark)';

export const THEME_SYMBOLS = Object.freeze({ light: '☀', dark: '☾', system: '◐' });
export const THEME_TOASTS = Object.freeze({ light: 'Tema chiaro', dark: 'Tema scuro', system: 'Tema di sistema' });

const NEXT_PREFERENCE = Object.freeze({ system: 'light', light: 'dark' });

// The media query list that the colour-scheme listener is registered on, kept for the page's life.
let schemeQuery = null;

/** The preference itself when it is one of the three, else "system". */
export function normalizeThemePreference(value) {
    return THEME_PREFERENCES.includes(value) ? value : 'system';
}

/** The toast for a preference; any value but "system" and "light" reads as dark. */
export function themeToast(preference) {
    if (preference === 'system') return THEME_TOASTS.system;
    if (preference === 'light') return THEME_TOASTS.light;
    return THEME_TOASTS.dark;
}

function darkSchemeQuery() {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return null;
    try {
        return window.matchMedia(DARK_SCHEME_QUERY);
    } catch {
        return null;
    }
}

/** "dark" when the system asks for a dark colour scheme, else "light". */
export function systemTheme() {
    return darkSchemeQuery()?.matches ? 'dark' : 'light';
}

/** The three theme choices of the settings dialog (only the dialog's own buttons). */
export function themeOptionButtons() {
    const dialog = selectOne('#settingsModal');
    return dialog ? selectAll('.theme-option', dialog) : [];
}

/** Marks the settings' theme options and writes the header button's symbol. */
export function renderThemeControls(preference) {
    for (const option of themeOptionButtons()) {
        const active = option.getAttribute('data-theme') === preference;
        option.classList.toggle('active', active);
        option.setAttribute('aria-pressed', active ? 'true' : 'false');
    }
    const button = selectOne('#themeBtn');
    if (button) {
        button.textContent = preference === 'dark' || preference === 'light' ? THEME_SYMBOLS[preference] : THEME_SYMBOLS.system;
    }
}

function storePreference(preference) {
    Promise.resolve()
        .then(() => PreferenceStore.setTheme(preference))
        .catch((error) => console.warn('Salvataggio del tema non riuscito:', error));
}

/** Makes the preference current: root attributes, stored preference (not awaited), controls. */
export function applyTheme(value) {
    const preference = normalizeThemePreference(value);
    const effective = preference === 'system' ? systemTheme() : preference;
    const root = document.documentElement;
    root.setAttribute('data-theme', effective);
    root.setAttribute('data-theme-preference', preference);
    storePreference(preference);
    renderThemeControls(preference);
    return preference;
}

/** The preference on show on the root element, "system" when there is none. */
export function shownThemePreference() {
    return normalizeThemePreference(document.documentElement.getAttribute('data-theme-preference'));
}

async function readStoredPreference(fallback) {
    try {
        return await PreferenceStore.getTheme();
    } catch (error) {
        console.warn('Lettura del tema non riuscita:', error);
        return fallback;
    }
}

/** The header button: system, light, dark, system... starting from the stored preference. */
export async function cycleTheme() {
    const stored = await readStoredPreference(shownThemePreference());
    const next = Object.hasOwn(NEXT_PREFERENCE, stored) ? NEXT_PREFERENCE[stored] : 'system';
    applyTheme(next);
    showToast(themeToast(next));
    return next;
}

async function onSystemSchemeChange() {
    const stored = await readStoredPreference(shownThemePreference());
    if (stored === 'system') applyTheme('system');
}

/** Start-up: applies the stored preference and follows the system's colour scheme under "system". */
export async function initTheme() {
    applyTheme(await readStoredPreference('system'));
    if (schemeQuery) return;
    const query = darkSchemeQuery();
    if (!query) return;
    const listener = () => {
        onSystemSchemeChange().catch((error) => console.warn('Aggiornamento del tema non riuscito:', error));
    };
    if (typeof query.addEventListener === 'function') query.addEventListener('change', listener);
    else if (typeof query.addListener === 'function') query.addListener(listener);
    schemeQuery = query;
}
