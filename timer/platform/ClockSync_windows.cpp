#include "ClockSync.h"

ClockReading readClock()
{
    // Windows keeps its time service's state to itself: nothing is judged.
    return ClockReading();
}
