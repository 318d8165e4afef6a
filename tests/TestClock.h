#ifndef TESTCLOCK_H
#define TESTCLOCK_H

#include <QElapsedTimer>

// A wall clock for the parts under test: it runs with the real one from where
// the case puts it, or stands still, so that a case decides when an instant
// comes however slow the machine is.
class TestClock
{
public:
    void set(qint64 pMs)
    {
        mBaseUs = pMs * 1000;
        mElapsed.start();
    }
    void freeze(qint64 pMs)
    {
        mBaseUs = pMs * 1000;
        mElapsed.invalidate();
    }
    qint64 nowUs() const { return mBaseUs + (mElapsed.isValid() ? mElapsed.nsecsElapsed() / 1000 : 0); }
    qint64 nowMs() const { return nowUs() / 1000; }

private:
    qint64 mBaseUs = 0;
    QElapsedTimer mElapsed;
};

#endif
