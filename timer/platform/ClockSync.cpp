#include "ClockSync.h"

bool clockUnsynchronised(const ClockReading &pReading)
{
    // The kernel's largest error bound, which it reports until someone sets
    // the clock from a time source.
    constexpr long unknownError = 16000000;
    return pReading.known && (pReading.unsyncFlag || pReading.maxErrorUs >= unknownError);
}
