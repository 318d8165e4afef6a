#include "night/StepClock.h"

#include "time/CountdownTiming.h"
#include "time/ProgramClock.h"

StepClock::StepClock(std::function<qint64()> pClockUs)
    : mClockUs(std::move(pClockUs))
{
    mTimer.setTimerType(Qt::PreciseTimer);
    mTimer.setSingleShot(true);
    connect(&mTimer, &QTimer::timeout, this, &StepClock::wake);
    connect(&mInstantTimer, &InstantTimer::reached, this, &StepClock::wake);
    connect(&mInstantTimer, &InstantTimer::clockSet, this, &StepClock::wake);
}

void StepClock::arm(qint64 pInstantUs)
{
    if (!mArmed || pInstantUs != mInstantUs)
        mPrepared = false;
    mArmed = true;
    mInstantUs = pInstantUs;
    wake();
}

void StepClock::disarm()
{
    mArmed = false;
    mPrepared = false;
    mTimer.stop();
    mInstantTimer.stop();
}

void StepClock::wake()
{
    if (!mArmed)
        return;
    // Qt's timers count on a monotonic clock and the system's wall-clock
    // timer on the system's clock; the instant is on the night's clock.
    qint64 remainingUs = mInstantUs - mClockUs();
    if (remainingUs >= 0 && remainingUs / 1000 <= PrepareLead && !mPrepared) {
        mPrepared = true;
        const qint64 armedUs = mInstantUs;
        emit prepareNow();
        // The step may have been moved or dropped meanwhile, and the disk
        // took its time.
        if (!mArmed || mInstantUs != armedUs)
            return;
        remainingUs = mInstantUs - mClockUs();
    }
    if (remainingUs < 0) {
        mTimer.stop();
        mInstantTimer.stop();
        emit due();
        return;
    }
    const qint64 remaining = remainingUs / 1000;
    if (remaining > PrepareLead) {
        mInstantTimer.stop();
        mTimer.start(ProgramClock::timerMs(eventStepDelay(remaining)));
        return;
    }
    // The last second on the system's wall-clock timer, which wakes at the
    // instant itself. The night's clock need not be the program's (tests set
    // their own): the time left is put on the program's clock, read second, so
    // that the wake-up falls no earlier than the instant.
    mTimer.stop();
    mInstantTimer.start(ProgramClock::nowUs() + remainingUs);
}
