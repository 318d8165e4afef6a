#include "InstantTimer.h"

#include "WallClock.h"

#include <QWinEventNotifier>

#include <windows.h>

// Windows 10 1803 and later; MinGW-w64's headers do not name it yet.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

HANDLE handleOf(qintptr pTimer)
{
    return reinterpret_cast<HANDLE>(pTimer);
}

} // namespace

bool InstantTimer::openSystemTimer()
{
    // Where the flag is refused (before Windows 10 1803), a plain timer, which
    // wakes on the system's tick, up to 15.6 ms late.
    HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!timer)
        timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (!timer)
        return false;
    mSystemTimer = reinterpret_cast<qintptr>(timer);
    // The timer resets itself as the notifier's wait sees it fire.
    auto *notifier = new QWinEventNotifier(timer, this);
    connect(notifier, &QWinEventNotifier::activated, this, &InstantTimer::instantReached);
    mWatcher = notifier;
    return true;
}

bool InstantTimer::startSystemTimer(qint64 pWallClockUs)
{
    // A positive due time is an instant on the system's clock (a FILETIME, in
    // 100 ns ticks since 1601), which Windows keeps when the clock is set.
    LARGE_INTEGER due;
    due.QuadPart = qMax<qint64>(1, pWallClockUs * 10 + FileTimeTicksTo1970);
    return ::SetWaitableTimer(handleOf(mSystemTimer), &due, 0, nullptr, nullptr, FALSE) != 0;
}

void InstantTimer::stopSystemTimer()
{
    ::CancelWaitableTimer(handleOf(mSystemTimer));
}

void InstantTimer::closeSystemTimer()
{
    if (!mWatcher)
        return;
    delete mWatcher;
    mWatcher = nullptr;
    ::CloseHandle(handleOf(mSystemTimer));
}
