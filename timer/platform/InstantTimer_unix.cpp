#include "InstantTimer.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

bool InstantTimer::openSystemTimer()
{
    const int timer = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer < 0)
        return false;
    mSystemTimer = timer;
    auto *notifier = new QSocketNotifier(timer, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        std::uint64_t expirations = 0;
        if (::read(int(mSystemTimer), &expirations, sizeof expirations) == sizeof expirations)
            instantReached();
        else if (errno == ECANCELED)
            wallClockSet();
    });
    mWatcher = notifier;
    return true;
}

bool InstantTimer::startSystemTimer(qint64 pWallClockUs)
{
    itimerspec due{};
    // A zero instant would disarm the timer rather than be long past.
    const qint64 at = qMax<qint64>(1, pWallClockUs);
    due.it_value.tv_sec = time_t(at / 1000000);
    due.it_value.tv_nsec = long(at % 1000000) * 1000;
    // The kernel ends the wait with ECANCELED when someone sets the clock.
    return ::timerfd_settime(int(mSystemTimer), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &due, nullptr) == 0;
}

void InstantTimer::stopSystemTimer()
{
    // Also clears an expiry or a cancellation not yet read.
    const itimerspec disarmed{};
    ::timerfd_settime(int(mSystemTimer), 0, &disarmed, nullptr);
}

void InstantTimer::closeSystemTimer()
{
    if (!mWatcher)
        return;
    delete mWatcher;
    mWatcher = nullptr;
    ::close(int(mSystemTimer));
}
