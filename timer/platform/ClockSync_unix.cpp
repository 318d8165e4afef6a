/*
 * Asks the kernel for its clock state; a failed call leaves known false.
 */
#include "ClockSync.h"

#include <sys/timex.h>

ClockReading readClock()
{
    struct timex reading{};
    // Mode 0 only reads.
    if (::adjtimex(&reading) < 0)
        return ClockReading();
    return {true, (reading.status & STA_UNSYNC) != 0, long(reading.maxerror)};
}
