// Runs in a fixed time zone with a daylight-saving change, so the day boundaries are the
// local ones whatever the machine's zone.
process.env.TZ = 'Europe/Rome';

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { dayGroupLabel, timeLabel } from '../../ui/helpers/dates.js';

const at = (...parts) => new Date(...parts).getTime();

test('dayGroupLabel: today, yesterday, else day and month without the year', (t) => {
    const cases = [
        // [now, time, label]
        [at(2024, 4, 10, 0, 1), at(2024, 4, 9, 23, 59), 'Ieri'],
        [at(2024, 4, 10, 0, 1), at(2024, 4, 10, 0, 0), 'Oggi'],
        [at(2024, 4, 10, 23, 59), at(2024, 4, 10, 0, 0), 'Oggi'],
        [at(2024, 4, 10, 12, 0), at(2024, 4, 8, 23, 59), '8 maggio'],
        [at(2024, 4, 10, 12, 0), at(2023, 4, 10, 12, 0), '10 maggio'],
        [at(2024, 4, 10, 12, 0), at(2024, 4, 11, 9, 0), '11 maggio'],
        [at(2024, 0, 1, 0, 30), at(2023, 11, 31, 22, 0), 'Ieri'],
        [at(2024, 2, 1, 8, 0), at(2024, 1, 29, 8, 0), 'Ieri'],
        // The night of 31 March 2024 has 23 hours in Rome.
        [at(2024, 3, 1, 0, 30), at(2024, 2, 31, 0, 15), 'Ieri'],
        [at(2024, 2, 31, 23, 30), at(2024, 2, 30, 23, 45), 'Ieri'],
        [at(2024, 2, 31, 23, 30), at(2024, 2, 29, 23, 45), '29 marzo'],
    ];
    for (const [now, time, label] of cases) {
        t.mock.timers.enable({ apis: ['Date'], now });
        assert.equal(dayGroupLabel(time), label, `${new Date(time)} seen at ${new Date(now)}`);
        t.mock.timers.reset();
    }
});

test('timeLabel gives two-digit hours and minutes on a 24-hour clock', () => {
    const cases = [
        [at(2024, 4, 10, 0, 7), '00:07'],
        [at(2024, 4, 10, 9, 5), '09:05'],
        [at(2024, 4, 10, 13, 45), '13:45'],
        [at(2024, 4, 10, 23, 59), '23:59'],
    ];
    for (const [time, label] of cases) assert.equal(timeLabel(time), label);
});

test('a time that Date cannot hold gives empty labels instead of throwing', () => {
    // Any finite number passes the stored records' time rule, 1e300 included.
    for (const time of [1e300, -1e300, 8.64e15 + 1, NaN, Infinity]) {
        assert.equal(dayGroupLabel(time), '', String(time));
        assert.equal(timeLabel(time), '', String(time));
    }
    // The last time Date holds still has its labels.
    assert.match(timeLabel(8.64e15), /^\d\d:\d\d$/);
    assert.notEqual(dayGroupLabel(8.64e15), '');
});
