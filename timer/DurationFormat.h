#ifndef DURATIONFORMAT_H
#define DURATIONFORMAT_H

#include <QByteArray>

// A remaining time as clock text: M:SS below one hour, H:MM:SS from one hour on
// (hours never roll over into days). Fractions of a second are dropped, and a
// negative time shows as 0:00.
QByteArray formatDuration(qint64 pMilliseconds);

// How long to wait before the first refresh so that refreshes land just after
// the shown second changes: a tick that fires a little late then never skips
// a second, nor shows one twice. pRemaining is the time left in milliseconds.
// Intervals that do not divide a second or a multiple of it are not aligned (0).
qint64 alignedRefreshDelay(qint64 pRemaining, qint32 pInterval);

#endif
