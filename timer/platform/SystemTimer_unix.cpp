#include "SystemTimer.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

std::unique_ptr<SystemTimer> SystemTimer::open()
{
    const int timer = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer < 0)
        return nullptr;
    std::unique_ptr<SystemTimer> opened(new SystemTimer(timer));
    opened->watch();
    return opened;
}

SystemTimer::SystemTimer(qintptr pHandle)
    : mHandle(pHandle)
{
}

void SystemTimer::watch()
{
    auto *notifier = new QSocketNotifier(int(mHandle), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        std::uint64_t expirations = 0;
        if (::read(int(mHandle), &expirations, sizeof expirations) == sizeof expirations)
            emit reached();
        else if (errno == ECANCELED)
            emit clockSet();
    });
    mWatcher = notifier;
}

SystemTimer::~SystemTimer()
{
    delete mWatcher;
    ::close(int(mHandle));
}

bool SystemTimer::start(qint64 pWallClockUs)
{
    itimerspec due{};
    // A zero instant would disarm the timer rather than be long past.
    const qint64 at = qMax<qint64>(1, pWallClockUs);
    due.it_value.tv_sec = time_t(at / 1000000);
    due.it_value.tv_nsec = long(at % 1000000) * 1000;
    // The kernel ends the wait with ECANCELED when someone sets the clock.
    return ::timerfd_settime(int(mHandle), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &due, nullptr) == 0;
}

void SystemTimer::stop()
{
    // Also clears an expiry or a cancellation not yet read.
    const itimerspec disarmed{};
    ::timerfd_settime(int(mHandle), 0, &disarmed, nullptr);
}
