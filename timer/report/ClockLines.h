#ifndef CLOCKLINES_H
#define CLOCKLINES_H

#include "platform/ClockSync.h"

#include <QString>

// The warning for a clock so reported that is not known to be right
// (clockUnsynchronised), in what tarvel saw, with a way to look further that
// works on this machine; empty when there is nothing to warn of.
QString clockWarning(const ClockReading &pReading);

#endif
