// Entry module of the page. Evaluating it sets marked's options (through the renderer module)
// and registers the start-up for the end of parsing.

import './helpers/markdown.js';
import { bootPage } from './startup.js';

document.addEventListener('DOMContentLoaded', () => {
    bootPage();
});
