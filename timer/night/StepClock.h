#ifndef STEPCLOCK_H
#define STEPCLOCK_H

#include "time/InstantTimer.h"

#include <QObject>
#include <QTimer>

#include <functional>

// The night's one wait for the next step's instant: a Qt timer for the long
// wait, in pieces, and the system's wall-clock timer for the last second,
// which wakes at the instant itself. It says, once, when the step is a second
// ahead (for its preparations), and when its instant has passed on the
// night's clock, which may have been set since, or stand still. Owned by the
// night, which arms it for whichever step comes next.
class StepClock : public QObject
{
    Q_OBJECT

public:
    explicit StepClock(std::function<qint64()> pClockUs);

    // Waits for pInstantUs on the night's clock; a new arming replaces the
    // wait before it, and says prepareNow() again.
    void arm(qint64 pInstantUs);
    void disarm();
    bool isArmed() const { return mArmed; }
    qint64 armedUs() const { return mInstantUs; }

signals:
    // A second ahead of the instant, or at once when it is closer.
    void prepareNow();
    // The instant has passed on the night's clock.
    void due();

private:
    Q_DISABLE_COPY(StepClock)

    void wake();

    std::function<qint64()> mClockUs;
    bool mArmed = false;
    bool mPrepared = false;
    qint64 mInstantUs = 0;
    QTimer mTimer;
    InstantTimer mInstantTimer;
};

#endif
