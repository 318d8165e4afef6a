#include "SystemTimer.h"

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

std::unique_ptr<SystemTimer> SystemTimer::open()
{
    // Where the flag is refused (before Windows 10 1803), a plain timer, which
    // wakes on the system's tick, up to 15.6 ms late.
    HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!timer)
        timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (!timer)
        return nullptr;
    std::unique_ptr<SystemTimer> opened(new SystemTimer(reinterpret_cast<qintptr>(timer)));
    opened->watch();
    return opened;
}

SystemTimer::SystemTimer(qintptr pHandle)
    : mHandle(pHandle)
{
}

void SystemTimer::watch()
{
    // The timer resets itself as the notifier's wait sees it fire; Windows
    // moves it along in silence when the clock is set.
    auto *notifier = new QWinEventNotifier(handleOf(mHandle), this);
    connect(notifier, &QWinEventNotifier::activated, this, &SystemTimer::reached);
    mWatcher = notifier;
}

SystemTimer::~SystemTimer()
{
    delete mWatcher;
    ::CloseHandle(handleOf(mHandle));
}

bool SystemTimer::start(qint64 pWallClockUs)
{
    // A positive due time is an instant on the system's clock (a FILETIME, in
    // 100 ns ticks since 1601), which Windows keeps when the clock is set.
    LARGE_INTEGER due;
    due.QuadPart = qMax<qint64>(1, pWallClockUs * 10 + FileTimeTicksTo1970);
    return ::SetWaitableTimer(handleOf(mHandle), &due, 0, nullptr, nullptr, FALSE) != 0;
}

void SystemTimer::stop()
{
    ::CancelWaitableTimer(handleOf(mHandle));
}
