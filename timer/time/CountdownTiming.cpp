#include "time/CountdownTiming.h"

namespace {
constexpr qint64 second = 1000;
// Refresh this long after a second has changed; precise timers fire late by a
// millisecond or two, hardly ever early.
constexpr qint64 margin = 10;
} // namespace

qint64 alignedRefreshDelay(qint64 pRemaining, qint32 pInterval)
{
    const qint64 period = qBound<qint64>(1, pInterval, second);
    // Until the next moment at which (remaining mod 1000) == 1000 - margin.
    const qint64 untilSecondEdge = ((pRemaining - (second - margin)) % second + second) % second;
    const qint64 delay = untilSecondEdge % period;
    // Closer than the margin, the first button already showed this second.
    return delay < margin ? delay + period : delay;
}

qint64 nextRefreshDelay(qint64 pRemaining, qint32 pInterval)
{
    const qint64 period = qBound<qint64>(1, pInterval, second);
    // How far past the wanted phase a refresh one interval from now would be.
    qint64 off = ((pRemaining - pInterval - (second - margin)) % period + period) % period;
    if (off * 2 >= period)
        off -= period;
    return qMax<qint64>(1, pInterval + off);
}

qint64 eventStepDelay(qint64 pRemaining)
{
    return qBound<qint64>(0, pRemaining - PrepareLead, MaxEventWait);
}
