// Events that the core sends to the page's window ("model-download-progress", ...).

import { shellChannel } from './core.js';

/**
 * Subscribes the handler to the event; the handler receives `{event, id, payload}`.
 * Resolves with a function that ends the subscription. The handler stops at once; the
 * function's promise settles with the shell's answer and never rejects (callers commonly
 * drop it): a refusal is only logged.
 */
export async function listen(event, handler) {
    const channel = shellChannel();
    if (typeof channel.listen !== 'function') throw new Error('Eventi della shell non disponibili');
    const id = await channel.listen(event, handler);
    let listening = true;
    return () => {
        if (!listening) return Promise.resolve();
        listening = false;
        let ending;
        try {
            ending = Promise.resolve(channel.unlisten(event, id));
        } catch (error) {
            ending = Promise.reject(error);
        }
        return ending.then(
                () => undefined,
                (error) => {
                    console.warn(`Fine dell'ascolto di ${event} non riuscita:`, error);
                },
            );
    };
}
