// The shell's HTTP facility for page tests: the four operations of the page's shell HTTP module
// ("plugin:http|fetch", "head", "read", "cancel"), served by Node's fetch. `routes` maps the
// fixed addresses the page uses (the user-run and the managed model server) to the stand-in
// servers the tests started on ports of the system's choosing.

export function shellHttpCommands(routes) {
    const requests = new Map();
    let nextRid = 1;
    const target = (url) => {
        for (const [from, to] of Object.entries(routes)) if (url.startsWith(from)) return to + url.slice(from.length);
        throw `Indirizzo non raggiungibile: ${url}`;
    };
    return {
        'plugin:http|fetch': ({ method, url, headers, body }) => {
            const rid = nextRid++;
            const controller = new AbortController();
            const response = fetch(target(url), { method, headers, body: body ?? undefined, signal: controller.signal });
            response.catch(() => {});
            // Like the core's, a read may come before the head has arrived: it waits for the body.
            const reader = response.then((answer) => answer.body.getReader());
            reader.catch(() => {});
            requests.set(rid, { controller, response, reader });
            return { rid };
        },
        'plugin:http|head': async ({ rid }) => {
            const request = requests.get(rid);
            let response;
            try {
                response = await request.response;
            } catch (error) {
                throw String(error?.cause?.code ?? error?.message ?? error);
            }
            return { status: response.status, statusText: response.statusText, headers: [...response.headers] };
        },
        'plugin:http|read': async ({ rid }) => {
            const request = requests.get(rid);
            if (!request) throw 'Richiesta sconosciuta';
            let reader;
            try {
                reader = await request.reader;
            } catch (error) {
                throw String(error?.cause?.code ?? error?.message ?? error);
            }
            const { done, value } = await reader.read();
            if (done) {
                requests.delete(rid);
                return { done: true, chunk: '' };
            }
            return { done: false, chunk: Buffer.from(value).toString('base64') };
        },
        'plugin:http|cancel': ({ rid }) => {
            requests.get(rid)?.controller.abort();
            requests.delete(rid);
            return null;
        },
    };
}
