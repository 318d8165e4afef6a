#include "WallClock.h"

#include <windows.h>

qint64 wallClockUs()
{
    // The plain system time moves in steps of up to 15.6 ms.
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const qint64 ticks = (qint64(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // 100 ns ticks since 1601-01-01.
    constexpr qint64 ticksTo1970 = 116444736000000000LL;
    return (ticks - ticksTo1970) / 10;
}
