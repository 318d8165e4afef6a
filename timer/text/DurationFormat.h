#ifndef DURATIONFORMAT_H
#define DURATIONFORMAT_H

#include <QByteArray>

// A remaining time as clock text: M:SS below one hour, H:MM:SS from one hour on
// (hours never roll over into days). Fractions of a second are dropped, and a
// negative time shows as 0:00.
QByteArray formatDuration(qint64 pMilliseconds);

#endif
