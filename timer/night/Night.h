#ifndef NIGHT_H
#define NIGHT_H

#include "config/RunSheet.h"
#include "insim/HostEvent.h"
#include "night/NightStep.h"
#include "night/StepClock.h"
#include "report/ExitStatus.h"

#include <QDateTime>
#include <QObject>
#include <QTimeZone>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class HostModel;
class PacketLink;
class RecordStore;

// The night's run sheet at work, its scheduler: it owns the steps (the event
// step first) and their runs, one at a time; gives each its instant (its time
// of day, or when the session of the step it follows started or finished,
// which each such step watches on its own); arms one clock for whichever step
// comes next, held ones passed over; holds the steps after one that failed
// until an admin says otherwise or an hour passes; and merges their outcomes
// into the night's status, in the order of their instants. A start takes in
// the record through Recovery. The next run always starts from the event
// loop, never inside the delivery of a packet or of a signal. The session
// owns it; the button, the announcements and admins' commands read its steps.
class Night : public QObject
{
    Q_OBJECT

public:
    struct Setup
    {
        QString commandFolder;
        int confirmMs = 10000;
        int stopConfirmMs = 3000;
        // 0: each step's own effect_timeout.
        int effectTimeoutMs = 0;
        std::function<qint64()> clockUs;
        // A step held because the one it follows failed is skipped when no
        // admin acts within this time.
        int heldForMs = 60 * 60 * 1000;
        // The zone times of day are read in; the machine's own unless set.
        QTimeZone zone;
        bool zoneSet = false;
        std::vector<StepPlan> plans;
    };

    Night(const Setup &pSetup, PacketLink &pLink, RecordStore &pStore, HostModel &pHost);
    ~Night() override;

    // More than the event step.
    bool hasSteps() const { return mSteps.size() > 1; }
    const std::vector<std::unique_ptr<NightStep>> &steps() const { return mSteps; }
    // How chat names pStep to players: its title in a night; alone, the event
    // step keeps the name its notices have always used.
    QString playersName(const NightStep *pStep) const { return hasSteps() ? pStep->title() : pStep->name(); }
    const StepPlan &plan(const NightStep *pStep) const { return pStep->plan(); }
    NightStep *eventStep() const { return mSteps.front().get(); }
    NightStep *stepNamed(const QString &pName) const;

    // At start-up, once the store holds this night's record: every step's
    // instant that is known, and what the record says of each, with its line
    // printed. A status when the run must end at once (the night is over, or
    // cannot go on).
    std::optional<ExitStatus> begin(const QDateTime &pEvent);
    // At start-up: what each step's command file holds, with warnings for a
    // person.
    void checkCommandFiles();
    // How the last button is had when a step runs.
    void setLastButton(std::function<QByteArray()> pLastButton) { mLastButton = std::move(pLastButton); }
    // What the summary says of a step's result ("won by NAME"), empty for none.
    void setResultWords(std::function<QString(const NightStep *)> pWords) { mResultWords = std::move(pWords); }

    // LFS answered on a connection, or the connection went.
    void connected();
    void disconnected();
    // What LFS sends, once the host model has seen it.
    void handle(const HostEvent &pEvent);
    // The next step's instant may have passed (the wall clock was set): it
    // runs when it is due.
    void runDue() { requestSchedule(); }
    // The connection is gone for good: the night ends here, without
    // finished(); the status it ends with, given why (pStatus).
    ExitStatus giveUp(ExitStatus pStatus);
    // A request to stop: a step that runs may finish its wait, then the night
    // ends; finished() follows.
    void stop(const QString &pWhat);
    // Asked again: the wait of the step that runs ends now.
    void stopNow();
    bool isStopping() const { return !mStoppedBy.isEmpty(); }
    // A step's commands went out, in this run or an earlier one.
    bool anyStarted() const;
    // A step has not ended yet.
    bool hasPending() const;
    // A step ended while its commands were still leaving: the rest must not go.
    bool commandsCutShort() const;
    // The step whose commands went out and that waits for LFS.
    NightStep *active() const { return mActive; }

    // The step players see a countdown to: the first that waits and has an
    // instant, held ones included; nullptr when none.
    NightStep *next() const;
    // The next step that has not run, timed or not, in the night's order:
    // steps with an instant by it, a step that waits for another after that
    // one. What admins' verbs without a step's name are about.
    NightStep *nextToRun() const;
    // The first step after pStep in the order of their instants that waits
    // for a time of day: moves may not pass it.
    NightStep *nextAtStep(const NightStep *pStep) const;
    // True, with its line printed when pSay, when pStep would now start
    // later than its late_limit allows.
    bool tooLate(const NightStep *pStep, bool pSay) const;
    // What a step's command file holds now, and what the step is checked
    // against.
    int commandLineCount(const NightStep *pStep) const;
    SessionEffect::Kind expectedEffect(const NightStep *pStep) const;

    // Admins' commands on pStep (the step named, or the next one): false,
    // with the reason in pWhy, when nothing changed. What changes is in the
    // record first, in one write, or nothing changes.
    QStringList statusLines() const;
    bool moveTo(NightStep *pStep, const QDateTime &pInstant, const QString &pWho, QString *pWhy);
    bool runNow(NightStep *pStep, QString *pWhy);
    bool skip(NightStep *pStep, const QString &pWho, QString *pWhy);
    bool hold(NightStep *pStep, const QString &pWho, QString *pWhy);
    bool cancel(const QString &pWho, QString *pWhy);

    // The night's status so far: the first step in the order of their
    // instants (steps without one last) whose outcome is not good (0, or
    // skipped by an admin); 0 when none.
    ExitStatus status() const;

signals:
    // The next step changed, moved, was held or got its instant.
    void nextChanged();
    // A step is about to run: its commands go next.
    void aboutToRun(NightStep *pStep);
    // A step's commands are on their way, and LFS confirmed them.
    void stepStarted(NightStep *pStep);
    void awaitingEffect(NightStep *pStep);
    // What admins in LFS must hear at once, and what everyone must.
    void adminsToTell(const QString &pText);
    void everyoneToTell(const QString &pText);
    // A step reached its end, well or not.
    void stepEnded(NightStep *pStep, ExitStatus pStatus);
    // The night is over.
    void finished(ExitStatus pStatus);

private:
    Q_DISABLE_COPY(Night)

    QDateTime now() const;
    QString recordPath() const;
    std::vector<NightStep *> inOrder() const;
    qint64 orderKey(const NightStep *pStep, int pDepth = 0) const;
    std::vector<NightStep *> nightOrder() const;
    std::vector<NightStep *> followersOf(const NightStep *pStep) const;
    NightStep *due() const;
    void requestSchedule();
    void schedule();
    void prepareDue();
    void runStep(NightStep *pStep);
    StepRun *runOf(NightStep *pStep);
    void dropRun(NightStep *pStep);
    void runFinished(NightStep *pStep, ExitStatus pStatus);
    void endStep(NightStep *pStep, ExitStatus pStatus);
    void resolveFollowers(NightStep *pStep);
    // The followers of pStep that are to be held, and why, their entries added
    // to pChanges.
    std::vector<NightStep *> followersToHold(const NightStep *pStep, QList<QPair<QString, StepRecord>> *pChanges,
                                             const QString &pWhy);
    void holdFollowers(NightStep *pStep, const QString &pWhy);
    void announceHeld(const std::vector<NightStep *> &pHeld, const QString &pWhy);
    void armHeldTimer();
    bool skipHeldTooLong();
    void skipMissed(NightStep *pStep);
    void sessionFinished(quint32 pNumber, qint64 pAtUs);
    void recordHolds();
    void tellAdminsOfHolds();
    bool writeChanges(const QList<QPair<QString, StepRecord>> &pChanges, QString *pError);
    // Tries once more to write what runs could not; quiet when it cannot.
    void writeUnwritten();
    void end();
    void printSummary(ExitStatus pStatus) const;

    Setup mSetup;
    PacketLink &mLink;
    RecordStore &mStore;
    HostModel &mHost;
    std::vector<std::unique_ptr<NightStep>> mSteps;
    std::function<QByteArray()> mLastButton;
    std::function<QString(const NightStep *)> mResultWords;
    NightStep *mActive = nullptr;
    // The step the clock is armed for, whose run may be prepared.
    NightStep *mArmed = nullptr;
    NightStep *mShown = nullptr;
    // An admin asked for it to run now: it goes first.
    NightStep *mRunNow = nullptr;
    bool mConnected = false;
    bool mEnded = false;
    bool mScheduleQueued = false;
    QString mStoppedBy;
    StepClock mClock;
    // Wakes when the first step held by tarvel has waited long enough.
    QTimer mHeldTimer;
    // The host model's numbers of the sessions that started between steps,
    // until they end.
    std::set<quint32> mUnasked;
};

#endif
