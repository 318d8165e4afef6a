#ifndef ZONECLOCK_H
#define ZONECLOCK_H

#include <QDateTime>
#include <QList>
#include <QTimeZone>

// The clocks of a time zone: the instant they show a time of day on a date,
// however the day's length changes with daylight saving. The machine's own
// zone is the local time; every other one is named in config.ini.

// The instant at which local clocks show pTime on pDate. A time that occurs
// twice (clocks going back) is its first occurrence; a time that never occurs
// (clocks going forward) is read with the offset in force before the change,
// which puts it as far after the change as it was after the last valid minute.
QDateTime localWallClockTime(const QDate &pDate, const QTime &pTime);
// The same in a given zone; the program's own is the machine's.
QDateTime wallClockTime(const QDate &pDate, const QTime &pTime, const QTimeZone &pZone);
// Every instant at which the clocks of pZone show pTime on pDate, in order:
// two on the day they go back, for a time in the repeated hour.
QList<QDateTime> wallClockTimes(const QDate &pDate, const QTime &pTime, const QTimeZone &pZone);

// The first time the clocks show pTime at or after pFrom, that day or the
// next on the clocks of pZone (the machine's own unless pZoneSet), also on a
// day of 23 or 25 hours; invalid for an invalid time.
QDateTime firstTimeOfDay(const QTime &pTime, const QDateTime &pFrom, const QTimeZone &pZone, bool pZoneSet);

// The next moment after pNow at which the clocks of pZone show pTime, within
// 24 h; in the hour that repeats when the clocks go back, the next of its two
// occurrences.
QDateTime nextTimeOfDay(const QTime &pTime, const QDateTime &pNow, const QTimeZone &pZone);

#endif
