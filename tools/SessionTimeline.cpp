#include "SessionTimeline.h"

#include <cmath>

SessionTimeline::SessionTimeline(double pSpeed, QObject *pParent)
    : QObject(pParent)
    , mSpeed(pSpeed)
{
    mTimer.setSingleShot(true);
    // A coarse timer may fire up to 5% late, which at a high speed reorders
    // nothing but stretches a lap visibly.
    mTimer.setTimerType(Qt::PreciseTimer);
    connect(&mTimer, &QTimer::timeout, this, &SessionTimeline::runDue);
    mClock.start();
}

void SessionTimeline::restart()
{
    mPlanned.clear();
    mTimer.stop();
    mClock.restart();
}

void SessionTimeline::plan(qint64 pAtMs, std::function<void()> pAction)
{
    mPlanned.emplace(pAtMs, std::move(pAction));
    arm();
}

qint64 SessionTimeline::now() const
{
    return qint64(std::floor(double(mClock.nsecsElapsed()) * mSpeed / 1e6));
}

void SessionTimeline::runDue()
{
    // An action may plan more or restart the timeline: the next one is looked
    // up afresh each time.
    while (!mPlanned.empty() && mPlanned.begin()->first <= now()) {
        const auto first = mPlanned.begin();
        const std::function<void()> action = std::move(first->second);
        mPlanned.erase(first);
        action();
    }
    arm();
}

void SessionTimeline::arm()
{
    if (mPlanned.empty()) {
        mTimer.stop();
        return;
    }
    const double dueMs = double(mPlanned.begin()->first) / mSpeed;
    const double elapsedMs = double(mClock.nsecsElapsed()) / 1e6;
    mTimer.start(int(qBound(0.0, std::ceil(dueMs - elapsedMs), double(24 * 3600 * 1000))));
}
