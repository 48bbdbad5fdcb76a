// Waiting in page tests: lets queued promise reactions and timers run until a
// condition holds, a bounded number of turns (about 5 s at most).
import assert from 'node:assert/strict';

export async function until(holds, what = 'condition') {
    for (let turn = 0; turn < 1000; turn += 1) {
        if (holds()) return;
        await new Promise((resolve) => setTimeout(resolve, 5));
    }
    assert.fail(`never came: ${what}`);
}
