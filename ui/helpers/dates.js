// Italian day and time labels, in the local time zone. The formats are made at each call
// so that they always agree with Date's view of the current time zone.

function sameCalendarDay(a, b) {
    return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// The date of a time in milliseconds, or null when Date cannot hold it. A stored or
// imported record may carry any finite number as its time (1e300, say), and Intl's
// formats throw on an invalid date, which would stop the whole history from drawing.
function dateOf(ms) {
    const date = new Date(ms);
    return Number.isNaN(date.getTime()) ? null : date;
}

/** "Oggi", "Ieri", or the day and the month's name ("5 marzo"), never the year; "" for no date. */
export function dayGroupLabel(ms) {
    const date = dateOf(ms);
    if (!date) return '';
    const today = new Date();
    if (sameCalendarDay(date, today)) return 'Oggi';
    const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
    if (sameCalendarDay(date, yesterday)) return 'Ieri';
    return new Intl.DateTimeFormat('it-IT', { day: 'numeric', month: 'long' }).format(date);
}

/** The local time as two-digit hour and minute on a 24-hour clock ("09:05"); "" for no date. */
export function timeLabel(ms) {
    const date = dateOf(ms);
    if (!date) return '';
    return new Intl.DateTimeFormat('it-IT', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(date);
}
