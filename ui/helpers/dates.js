// Italian day and time labels, in the local time zone. The formats are made at each call
// so that they always agree with Date's view of the current time zone.

function sameCalendarDay(a, b) {
    return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** "Oggi", "Ieri", or the day and the month's name ("5 marzo"), never the year. */
export function dayGroupLabel(ms) {
    const date = new Date(ms);
    const today = new Date();
    if (sameCalendarDay(date, today)) return 'Oggi';
    const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
    if (sameCalendarDay(date, yesterday)) return 'Ieri';
    return new Intl.DateTimeFormat('it-IT', { day: 'numeric', month: 'long' }).format(date);
}

/** The local time as two-digit hour and minute on a 24-hour clock ("09:05"). */
export function timeLabel(ms) {
    return new Intl.DateTimeFormat('it-IT', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
        .format(new Date(ms));
}
