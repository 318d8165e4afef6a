/*
 * Gives the current time and timer lengths either from the system's wall clock or from one shared
 * rehearsal state, which startRehearsal fills and switches on last.
 */
#include "time/ProgramClock.h"

#include "platform/WallClock.h"

#include <QElapsedTimer>

#include <cmath>
#include <limits>

namespace {

struct RehearsalClock
{
    bool on = false;
    qint64 startUs = 0;
    double speed = 1;
    // The monotonic clock, which no setting of the wall clock moves.
    QElapsedTimer elapsed;
};

RehearsalClock &rehearsalClock()
{
    static RehearsalClock clock;
    return clock;
}

} // namespace

namespace ProgramClock {

qint64 nowUs()
{
    const RehearsalClock &clock = rehearsalClock();
    if (!clock.on)
        return wallClockUs();
    return clock.startUs + qint64(std::floor(double(clock.elapsed.nsecsElapsed()) / 1000.0 * clock.speed));
}

int timerMs(qint64 pMs)
{
    const RehearsalClock &clock = rehearsalClock();
    // At speed 30 a wait of 10000 ms becomes 333.3, rounded up to 334, so that a timer is not set
    // shorter than the scaled wait.
    const double ms = clock.on ? std::ceil(double(pMs) / clock.speed) : double(pMs);
    return int(qBound(0.0, ms, double(std::numeric_limits<int>::max())));
}

bool isRehearsal()
{
    return rehearsalClock().on;
}

double speed()
{
    return rehearsalClock().speed;
}

void startRehearsal(qint64 pStartUs, double pSpeed)
{
    RehearsalClock &clock = rehearsalClock();
    clock.startUs = pStartUs;
    // A speed below 1 counts as 1, so timerMs never divides by zero.
    clock.speed = qMax(1.0, pSpeed);
    clock.elapsed.start();
    clock.on = true;
}

} // namespace ProgramClock
