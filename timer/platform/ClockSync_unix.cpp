#include "ClockSync.h"

#include <sys/stat.h>
#include <sys/timex.h>

ClockReading readClock()
{
    struct timex reading{};
    // Mode 0 only reads.
    if (::adjtimex(&reading) < 0)
        return ClockReading();
    // How systemd itself tells that it is the init (sd_booted).
    struct stat run{};
    const bool systemd = ::lstat("/run/systemd/system/", &run) == 0 && S_ISDIR(run.st_mode);
    return {true, (reading.status & STA_UNSYNC) != 0, long(reading.maxerror), systemd};
}
