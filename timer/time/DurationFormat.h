#ifndef DURATIONFORMAT_H
#define DURATIONFORMAT_H

#include <QByteArray>

// A remaining time as clock text: M:SS below one hour, H:MM:SS from one hour on
// (hours never roll over into days). Fractions of a second are dropped, and a
// negative time shows as 0:00.
QByteArray formatDuration(qint64 pMilliseconds);

// A length of time as people write it: "M" (minutes), "M:SS" or "H:MM:SS",
// seconds and minutes after a colon in two digits below 60. In milliseconds
// when within [pMinMs, pMaxMs]; -1 for anything else.
qint64 parseDuration(const QByteArray &pText, qint64 pMinMs, qint64 pMaxMs);

#endif
