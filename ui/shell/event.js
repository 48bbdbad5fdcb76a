// Events that the core sends to the page's window ("model-download-progress", ...).

import { shellChannel } from './core.js';

/**
 * Subscribes the handler to the event; the handler receives `{event, id, payload}`.
 * Resolves with a function that ends the subscription.
 */
export async function listen(event, handler) {
    const channel = shellChannel();
    if (typeof channel.listen !== 'function') throw new Error('Eventi della shell non disponibili');
    const id = await channel.listen(event, handler);
    let listening = true;
    return () => {
        if (!listening) return;
        listening = false;
        return channel.unlisten(event, id);
    };
}
