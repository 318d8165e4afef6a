#ifndef INSTANTTIMER_H
#define INSTANTTIMER_H

#include <QObject>
#include <QTimer>

#include <memory>

class SystemTimer;

// Wakes the event loop at an instant of the wall clock with the system's own
// absolute real-time timer (SystemTimer: a timerfd on Linux, a waitable timer
// on Windows), which wakes the program at the instant itself and keeps the
// instant on the wall clock when the clock is set. Where the system gives no
// such timer, or refuses the instant, or the program runs on a rehearsal's
// clock (ProgramClock), a precise Qt timer over the time left stands in. The
// night's clock owns one for a step's last second.
class InstantTimer : public QObject
{
    Q_OBJECT

public:
    explicit InstantTimer(QObject *pParent = nullptr);
    ~InstantTimer() override;

    // Waits until pWallClockUs, in microseconds since 1970-01-01 UTC on the
    // clock that ProgramClock::nowUs() reads; an instant already past is reached at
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

    void instantReached();
    void wallClockSet();

    // Opened at the first wait; none where the system gives none.
    std::unique_ptr<SystemTimer> mSystemTimer;
    bool mSystemTimerRefused = false;
    QTimer mFallback;
    bool mActive = false;
};

#endif
