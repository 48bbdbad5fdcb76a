// Named constants of the page.

/** Earlier stored messages sent with each chat request; also the limit shown in the context box. */
export const HISTORY_LIMIT = 4;

/** Widest window inner width, in CSS pixels, that counts as the narrow layout (sidebar as a drawer). */
export const MOBILE_MAX_WIDTH = 768;

/** The `app` value written into conversation export files. */
export const EXPORT_APP_LABEL = 'Chat locale — Tamsel';

/** The page's version and release channel, shown in the header and in the diagnostics. */
export const APP_VERSION = '0.9.9-beta.5';
export const APP_CHANNEL = 'BETA';
