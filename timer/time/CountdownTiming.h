#ifndef COUNTDOWNTIMING_H
#define COUNTDOWNTIMING_H

#include <QtGlobal>

// When the countdown's timers fire. pRemaining is always the time left until
// the event instant, in milliseconds, read from the wall clock.

// Delay from the first button, sent at once, to the first refresh. Refreshes
// are put in step with the shown seconds, modulo min(pInterval, 1000) ms, so
// that they land just after a second changes and timer jitter cannot make the
// countdown skip or repeat one; the delay is never so short that the refresh
// would repeat the first button.
qint64 alignedRefreshDelay(qint64 pRemaining, qint32 pInterval);

// Delay from one refresh to the next: the interval, put back in step with the
// shown seconds by at most half a period either way, so that a wall clock
// stepped since the last refresh (NTP, a resumed machine) is caught up with at
// once and timer jitter never adds up.
qint64 nextRefreshDelay(qint64 pRemaining, qint32 pInterval);

// Delay of the single-shot timer that leads to the event step. It fires
// PrepareLead ms before the instant, for the step's slow preparations (the
// command file and the record on disk); the last second is the system's
// wall-clock timer's, which wakes at the instant itself, where a timer that
// counts a delay wakes a millisecond or two after it. 0 within that second.
// Long waits are cut into pieces of at most MaxEventWait, and the clock is
// read again after each.
constexpr qint64 MaxEventWait = 60 * 60 * 1000;
constexpr qint64 PrepareLead = 1000;
qint64 eventStepDelay(qint64 pRemaining);

#endif
