#ifndef FAULTNIGHT_H
#define FAULTNIGHT_H

#include "NightJournal.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

class SmallDisk;

namespace Faults {

// The programs a night runs, and how fast its clocks go.
struct NightSettings
{
    quint64 seed = 1;
    // tarvel's clock (libfaketime) and the host's sessions run this much
    // faster than the wall's.
    int speed = 60;
    // Fill the state folder's disk (a small tmpfs, which needs root).
    bool diskFaults = false;
    QString tarvel;
    QString host;
    QString libfaketime;
    // Where the night's folder is made.
    QString workFolder;
};

// One league night (NightPlan) played by the real tarvel against tarvel-host,
// each its own process, with faults at moments drawn from the seed: tarvel
// killed (SIGKILL) or stopped (SIGTERM) and started again in its folder with
// its clock going on, the host dropped and started again on its port after a
// while, the state folder's disk filled and freed, and an admin (Anna) typing
// !countdown verbs. Some moments are times of the night, others follow what
// the host shows (a step's commands arriving, a session starting or
// finishing), so that faults fall right around the steps. Once the night has
// ended it starts tarvel once more, and keeps the journal of everything for
// NightVerdict. Owns the processes, the folder and the small disk.
class FaultNight : public QObject
{
    Q_OBJECT

public:
    // How many faults of a kind the night drew, and how many found their
    // target there (a tarvel to kill, a host to drop).
    struct Tally
    {
        int drawn = 0;
        int applied = 0;
    };

    explicit FaultNight(const NightSettings &pSettings, QObject *pParent = nullptr);
    ~FaultNight() override;

    void start();
    bool isDone() const { return mDone; }
    const NightJournal &journal() const { return mJournal; }
    const std::map<QString, Tally> &tally() const { return mTally; }
    // Why the disk faults were left out, or empty.
    QString diskWhyNot() const { return mDiskWhyNot; }
    QString folder() const { return mFolder.path(); }
    // Leaves the folder for a person to look at.
    void keep() { mFolder.setAutoRemove(false); }

signals:
    void finished();

private:
    struct Action
    {
        enum class Kind { KillTarvel, StopTarvel, DropHost, FillDisk, Verb };
        // What the moment follows: a time of the night, or the nth time the
        // host shows something, and then delayMs.
        enum class Sign { Time, Commands, QualifyingStarts, QualifyingOver, RaceStarts, FirstFinish };

        Kind kind = Kind::Verb;
        Sign sign = Sign::Time;
        int occurrence = 1;
        QString step;
        qint64 atMs = 0;
        qint64 delayMs = 0;
        // How long tarvel or the host stays down, or the disk full.
        qint64 forMs = 0;
        // The verb and what follows it; "at" gets its time when typed, this
        // long after the moment.
        QString verb;
        qint64 atInMs = 0;
    };

    void draw();
    // A verb about pStep (none when empty), or about a step drawn when null.
    Action drawVerb(std::mt19937_64 &pRandom, const QString &pVerb, const QString *pStep = nullptr);
    void drawMoment(std::mt19937_64 &pRandom, Action &pAction);
    QString kindName(Action::Kind pKind) const;

    qint64 nowMs() const;
    qint64 realDelay(qint64 pFakeMs) const;
    void after(qint64 pFakeMs, const std::function<void()> &pThen);

    void startHost();
    void hostOutput();
    void hostFinished();
    void readLog();
    void logLine(const QByteArray &pLine);
    void sign(Action::Sign pSign, const QString &pStep = QString());

    void startTarvel(bool pReplay);
    void tarvelFinished(int pCode, QProcess::ExitStatus pStatus);
    bool tarvelRunning() const;
    void removeClockLeftovers();

    void fire(const Action &pAction);
    void type(const QString &pVerb);
    void rescue();
    void fillDisk(qint64 pForMs);
    void freeDisk();
    void finish(const QString &pUnfinished = QString());

    NightSettings mSettings;
    NightJournal mJournal;
    QTemporaryDir mFolder;
    std::unique_ptr<SmallDisk> mDisk;
    QString mDiskWhyNot;
    QString mStateFolder;
    std::vector<Action> mActions;
    std::map<QString, Tally> mTally;
    std::mt19937_64 mRandom;

    qint64 mRealStartMs = 0;
    quint16 mPort = 0;

    QProcess mHost;
    int mHostNumber = 0;
    bool mHostUp = false;
    bool mHostDropped = false;
    int mHostAttempts = 0;
    QByteArray mHostPartial;
    QFileSystemWatcher mLogWatcher;
    QString mLogPath;
    qint64 mLogOffset = 0;
    QByteArray mLogPartial;
    // The session the host last logged, to see changes of it.
    QString mSession;
    std::map<std::pair<int, QString>, int> mSignsSeen;
    std::vector<size_t> mPendingVerbs;
    int mClientsConnected = 0;

    QProcess mTarvel;
    int mTarvelRuns = 0;
    qint64 mTarvelPid = 0;
    bool mSignalled = false;
    qint64 mRestartAfterMs = 0;
    int mSelfEnds = 0;
    bool mStartWhenFree = false;
    bool mDiskFull = false;

    QSet<QString> mSentSteps;
    QSet<QString> mSkippedSteps;
    size_t mRescued = 0;
    bool mNightEnded = false;
    bool mDone = false;
};

} // namespace Faults

#endif
