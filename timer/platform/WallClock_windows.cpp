#include "WallClock.h"

#include <windows.h>

qint64 wallClockUs()
{
    // The plain system time moves in steps of up to 15.6 ms.
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const qint64 ticks = (qint64(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (ticks - FileTimeTicksTo1970) / 10;
}
