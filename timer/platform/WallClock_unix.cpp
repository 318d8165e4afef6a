#include "WallClock.h"

#include <time.h>

qint64 wallClockUs()
{
    // Through clock_gettime, which faketime shifts for rehearsals and tests.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
