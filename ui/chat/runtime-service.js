// RuntimeService: the page's single entry to the language-model runtime. The mode is fixed by
// the page's address for the page's whole life: "mock" (the preview runtime) when the address
// carries runtime=mock, else "llama" (the model server). The runtimes themselves come with the
// chat runtime; until then the facade answers only its mode.

export const RUNTIME_MODE_PARAMETER = 'runtime';

function pageSearch() {
    try {
        return typeof window === 'undefined' ? '' : String(window.location?.search ?? '');
    } catch {
        return '';
    }
}

export const RuntimeService = {
    /** "mock" when the page address has runtime=mock, else "llama". */
    getMode() {
        return new URLSearchParams(pageSearch()).get(RUNTIME_MODE_PARAMETER) === 'mock' ? 'mock' : 'llama';
    },
};
