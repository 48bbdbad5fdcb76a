// The page helpers, gathered for importing from one place.

export { selectOne, selectAll, makeElement, scrollToEnd, autosizeTextarea, isMobileLayout } from './dom.js';
export { escapeHtml } from './escape.js';
export { makeId } from './ids.js';
export { sourceTokenFor, sourceStatusLabel, SOURCE_TOKEN_PATTERN } from './sources.js';
export { dayGroupLabel, timeLabel } from './dates.js';
export { showToast } from './toast.js';
export { downloadJson } from './download.js';
export { renderMarkdown, renderUserText } from './markdown.js';
