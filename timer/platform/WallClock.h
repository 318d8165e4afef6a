#ifndef WALLCLOCK_H
#define WALLCLOCK_H

#include <QtGlobal>

// The wall clock in microseconds since 1970-01-01 UTC, as precisely as the
// system keeps it: the event step's instant is read on it.
qint64 wallClockUs();

// Windows counts its clock (a FILETIME) in 100 ns ticks since 1601-01-01.
constexpr qint64 FileTimeTicksTo1970 = 116444736000000000LL;

#endif
