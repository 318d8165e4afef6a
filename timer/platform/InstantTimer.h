#ifndef INSTANTTIMER_H
#define INSTANTTIMER_H

#include <QObject>
#include <QTimer>

// Wakes the event loop at an instant of the wall clock with the system's own
// absolute real-time timer: a timerfd on Linux, a waitable timer on Windows.
// The kernel wakes the program at the instant itself, with no spin and no
// timer slack, and keeps the instant on the wall clock when the clock is set.
// Where the system gives no such timer, a precise Qt timer over the time left
// stands in. The event step owns one for its last second.
class InstantTimer : public QObject
{
    Q_OBJECT

public:
    explicit InstantTimer(QObject *pParent = nullptr);
    ~InstantTimer() override;

    // Waits until pWallClockUs, in microseconds since 1970-01-01 UTC on the
    // clock that wallClockUs() reads; an instant already past is reached at
    // once. A start replaces the wait before it.
    void start(qint64 pWallClockUs);
    void stop();
    bool isActive() const { return mActive; }

signals:
    // The wall clock reached the instant, as the system counts it.
    void reached();
    // The wall clock was set while the timer waited (Linux says so; Windows
    // moves its timer along in silence). The wait is over: the owner reads
    // its clock again and starts a new one.
    void clockSet();

private:
    Q_DISABLE_COPY(InstantTimer)

    // The system's part, in InstantTimer_unix.cpp and InstantTimer_windows.cpp.
    // Opening fails where the system gives no timer, and starting where it
    // refuses the instant: the precise Qt timer then waits instead.
    bool openSystemTimer();
    bool startSystemTimer(qint64 pWallClockUs);
    void stopSystemTimer();
    void closeSystemTimer();

    void instantReached();
    void wallClockSet();

    // The system's timer (a descriptor or a handle) and what watches it for
    // the event loop; no watcher while there is no system timer.
    qintptr mSystemTimer = -1;
    QObject *mWatcher = nullptr;
    QTimer mFallback;
    bool mSystemTimerRefused = false;
    bool mActive = false;
};

#endif
