#ifndef SESSIONTIMELINE_H
#define SESSIONTIMELINE_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <map>

// What happens in a session of the substitute host at set times on the
// session's own clock, which runs pSpeed times faster than the wall's: the
// load before a start, drivers' laps and finishes, the end of qualifying. One
// timer serves them all, so that things due at the same moment happen in the
// order they were planned, however fast the clock runs. Owned by RaceSession.
class SessionTimeline : public QObject
{
    Q_OBJECT

public:
    explicit SessionTimeline(double pSpeed, QObject *pParent = nullptr);

    // Forgets everything planned and sets the session's clock to 0.
    void restart();
    // pAction runs pAtMs after the last restart, on the session's clock.
    void plan(qint64 pAtMs, std::function<void()> pAction);
    bool isEmpty() const { return mPlanned.empty(); }
    // Milliseconds since the last restart, on the session's clock.
    qint64 now() const;
    double speed() const { return mSpeed; }

private:
    void runDue();
    void arm();

    double mSpeed;
    QElapsedTimer mClock;
    QTimer mTimer;
    // A multimap keeps things planned for the same moment in the order planned.
    std::multimap<qint64, std::function<void()>> mPlanned;
};

#endif
