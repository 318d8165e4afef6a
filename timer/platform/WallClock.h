#ifndef WALLCLOCK_H
#define WALLCLOCK_H

#include <QtGlobal>

// The wall clock in microseconds since 1970-01-01 UTC, as precisely as the
// system keeps it: the event step waits on it for the last milliseconds.
qint64 wallClockUs();

#endif
