#ifndef TIMETEXT_H
#define TIMETEXT_H

#include <QDateTime>
#include <QString>
#include <QTimeZone>

// Instants as people read them: on the event's clock, which is the machine's
// local time unless config.ini names a zone (timer.time_zone), with the
// offset from UTC, so that a line means the same whoever reads it where.

// The zone every line shows times in; set once at start-up.
void setDisplayZone(const QTimeZone &pZone);
QTimeZone displayZone();

// "2031-05-17 20:30:00 UTC+01:00"
QString localTimeText(const QDateTime &pInstant);
// "20:30:00 UTC+01:00", for a console line about a time later tonight.
QString clockZoneText(const QDateTime &pInstant);
// "20:30:00", for chat lines in LFS, where the day goes without saying.
QString clockText(const QDateTime &pInstant);
// "20:30:02.417", for what LFS did in the seconds after the commands.
QString preciseClockText(const QDateTime &pInstant);

// A time of day as admins write it, "HH:MM" or "HH:MM:SS" on a 24-hour clock;
// invalid for anything else.
QTime timeOfDay(const QByteArray &pText);

#endif
