#include "time/InstantTimer.h"

#include "platform/SystemTimer.h"
#include "time/ProgramClock.h"


InstantTimer::InstantTimer(QObject *pParent)
    : QObject(pParent)
{
    mFallback.setTimerType(Qt::PreciseTimer);
    mFallback.setSingleShot(true);
    connect(&mFallback, &QTimer::timeout, this, &InstantTimer::instantReached);
}

InstantTimer::~InstantTimer() = default;

void InstantTimer::start(qint64 pWallClockUs)
{
    mFallback.stop();
    mActive = true;
    // Opened at the first wait, so that a night's steps still ahead hold no
    // timer of the system's; a rehearsal's clock is none of the system's.
    if (!mSystemTimer && !mSystemTimerRefused && !ProgramClock::isRehearsal()) {
        mSystemTimer = SystemTimer::open();
        mSystemTimerRefused = !mSystemTimer;
        if (mSystemTimer) {
            connect(mSystemTimer.get(), &SystemTimer::reached, this, &InstantTimer::instantReached);
            connect(mSystemTimer.get(), &SystemTimer::clockSet, this, &InstantTimer::wallClockSet);
        }
    }
    // A new instant replaces the one the system's timer had.
    if (mSystemTimer && mSystemTimer->start(pWallClockUs))
        return;
    if (mSystemTimer)
        mSystemTimer->stop();
    // A precise timer counts on the monotonic clock and wakes a millisecond or
    // so after its time: the owner, which reads its clock when it fires, waits
    // again for what is left.
    const qint64 leftMs = (pWallClockUs - ProgramClock::nowUs() + 999) / 1000;
    mFallback.start(ProgramClock::timerMs(leftMs));
}

void InstantTimer::stop()
{
    if (!mActive)
        return;
    mActive = false;
    mFallback.stop();
    if (mSystemTimer)
        mSystemTimer->stop();
}

void InstantTimer::instantReached()
{
    // A wake-up already on its way when the timer was stopped.
    if (!mActive)
        return;
    mActive = false;
    // Disarmed, or every later setting of the clock would still wake the
    // program to tell a wait that is over.
    if (mSystemTimer)
        mSystemTimer->stop();
    emit reached();
}

void InstantTimer::wallClockSet()
{
    if (!mActive)
        return;
    stop();
    emit clockSet();
}
