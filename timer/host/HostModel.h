#ifndef HOSTMODEL_H
#define HOSTMODEL_H

#include "host/Roster.h"
#include "insim/HostEvent.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

// The host as LFS reports it: who is connected (the roster) and the game:
// whether the setup screen, a race or qualifying is on, and every race or
// qualifying since tarvel first saw one, numbered in the order they started,
// with the moment each finished (a race with its first result, qualifying
// when its minutes are up, either when the setup screen or another session
// comes). It is the only reader of LFS's state, start and result packets; a
// step that started a session knows it by its number. The session owns it.
class HostModel : public QObject
{
    Q_OBJECT

public:
    enum class Phase {
        // Not said yet on this connection.
        Unknown,
        Setup,
        Race,
        Qualifying,
    };

    // A race or qualifying.
    struct Session
    {
        quint32 number = 0;
        Phase phase = Phase::Race;
        // When it started; 0 when that was before tarvel saw it.
        qint64 startedUs = 0;
        int qualMins = 0;
        int drivers = 0;
        bool finished = false;
        qint64 finishedUs = 0;
    };

    // Sessions remembered, the one that runs among them.
    static constexpr size_t KeptSessions = 16;

    explicit HostModel(std::function<qint64()> pClockUs);

    Roster &roster() { return mRoster; }
    const Roster &roster() const { return mRoster; }

    // Every event LFS sends, before anyone else sees it.
    void handle(const HostEvent &pEvent);
    // The connection went: what runs is unknown until LFS says again. The
    // session that ran may still be running when it does.
    void connectionLost();

    Phase phase() const { return mPhase; }
    // Players in the race or qualifying, and those who finished, as LFS last
    // said; -1 before it did on this connection.
    int players() const { return mPlayers; }
    int finishedPlayers() const { return mFinishedPlayers; }
    // The session that runs or ran last; nullptr before the first.
    const Session *current() const;
    // A session by its number; nullptr for one too old or unknown.
    const Session *session(quint32 pNumber) const;
    // A session that started before this run of tarvel, as its record says:
    // it becomes the current one, until LFS shows otherwise. A qualifying whose
    // minutes are known finishes when they are up, even if that was earlier.
    quint32 adopt(Phase pPhase, qint64 pStartedUs, int pQualMins);

signals:
    // LFS said where the game is (a state, a start, the setup screen), changed
    // or not: the button's place follows it.
    void placeReported(bool pInLobby);
    // A race or qualifying started, and one finished (at pAtUs, which may be
    // earlier than now: qualifying's end while tarvel was down).
    void sessionStarted(quint32 pNumber);
    void sessionFinished(quint32 pNumber, qint64 pAtUs);

private:
    Q_DISABLE_COPY(HostModel)

    Session *currentSession();
    void startSession(Phase pPhase, qint64 pStartedUs, int pQualMins, int pDrivers);
    void finishCurrent(qint64 pAtUs);
    // What a state or the answer to TINY_RST says runs now.
    void runningNow(Phase pPhase, int pFinished);
    void armQualifyingEnd();

    std::function<qint64()> mClockUs;
    Roster mRoster;
    Phase mPhase = Phase::Unknown;
    // Since the connection came back LFS has not said what runs.
    bool mContinuityUnknown = false;
    int mPlayers = -1;
    int mFinishedPlayers = -1;
    quint32 mLastNumber = 0;
    std::deque<Session> mSessions;
    QTimer mQualifyingEnd;
};

#endif
