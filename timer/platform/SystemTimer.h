#ifndef SYSTEMTIMER_H
#define SYSTEMTIMER_H

#include <QObject>

#include <memory>

// The system's own absolute timer for an instant of its wall clock: a
// timerfd on CLOCK_REALTIME on Linux, a high-resolution waitable timer on
// Windows. The kernel wakes the program at the instant itself, with no spin
// and no timer slack, and keeps the instant on the wall clock when the clock
// is set; Linux also says so. InstantTimer owns one.
class SystemTimer : public QObject
{
    Q_OBJECT

public:
    // nullptr where the system gives no such timer.
    static std::unique_ptr<SystemTimer> open();
    ~SystemTimer() override;

    // Waits for pWallClockUs, in microseconds since 1970-01-01 UTC; false
    // when the system refuses the instant. A start replaces the one before.
    bool start(qint64 pWallClockUs);
    // Also forgets an expiry or a setting of the clock not yet told.
    void stop();

signals:
    void reached();
    // The wall clock was set while the timer waited: the wait is over.
    void clockSet();

private:
    Q_DISABLE_COPY(SystemTimer)

    explicit SystemTimer(qintptr pHandle);
    void watch();

    // A descriptor or a handle, and what watches it for the event loop.
    qintptr mHandle;
    QObject *mWatcher = nullptr;
};

#endif
