#ifndef NIGHT_H
#define NIGHT_H

#include "config/RunSheet.h"
#include "report/ExitStatus.h"
#include "step/EventStep.h"

#include <QDateTime>
#include <QObject>
#include <QTimeZone>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class PacketLink;
class RecordStore;

// The night's run sheet at work: it owns the steps (the event step first), gives
// each its instant (its time of day, or when the step it follows started or
// finished), runs them one at a time on the connection the session keeps, and
// merges their outcomes into the night's status. A step that fails holds the
// steps that follow it until an admin says otherwise or an hour passes; the
// rest of the night goes on. The session owns it; the button, announcements and
// admins' commands see the next step through it.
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

    Night(const Setup &pSetup, PacketLink &pLink, RecordStore &pStore);
    ~Night() override;

    // More than the event step.
    bool hasSteps() const { return mSteps.size() > 1; }
    const std::vector<std::unique_ptr<EventStep>> &steps() const { return mSteps; }
    const StepPlan &plan(const EventStep *pStep) const;
    EventStep *eventStep() const { return mSteps.front().get(); }
    EventStep *stepNamed(const QString &pName) const;

    // At start-up, once the store holds this night's record: every step's
    // instant that is known, and what the record says of each. A status when
    // the run must end at once (the night is over, or cannot go on).
    std::optional<ExitStatus> begin(const QDateTime &pEvent);
    void checkCommandFiles();
    // How the last button is had when a step runs.
    void setLastButton(std::function<QByteArray()> pLastButton) { mLastButton = std::move(pLastButton); }

    // LFS answered on a connection, or the connection went.
    void connected();
    void disconnected();
    void handlePacket(const char *pPacket);
    // The next step's instant may have passed (the wall clock was set): it
    // runs when it is due.
    void runDue() { schedule(); }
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
    // A step ended while its commands were still leaving: the rest must not go.
    bool commandsCutShort() const;
    // The step whose commands went out and that waits for LFS.
    EventStep *active() const { return mActive; }

    // The step players see a countdown to: the first that waits and has an
    // instant, held ones included; nullptr when none.
    EventStep *next() const;
    // The first step after pStep in the sheet's order that waits for a time of
    // day: moves may not pass it.
    EventStep *nextAtStep(const EventStep *pStep) const;

    // Admins' commands on pStep (the step named, or the next one): false,
    // with the reason in pWhy, when nothing changed.
    QStringList statusLines() const;
    bool moveTo(EventStep *pStep, const QDateTime &pInstant, const QString &pWho, QString *pWhy);
    bool runNow(EventStep *pStep, QString *pWhy);
    bool skip(EventStep *pStep, const QString &pWho, QString *pWhy);
    bool hold(EventStep *pStep, const QString &pWho, QString *pWhy);
    bool cancel(const QString &pWho, QString *pWhy);

    // The night's status so far: the first step in time (steps without an
    // instant last) whose outcome is not good (0, or skipped by an admin);
    // 0 when none.
    ExitStatus status() const;

signals:
    // The next step changed, moved, was held or got its instant.
    void nextChanged();
    // A step's commands are on their way, and LFS confirmed them.
    void stepStarted(EventStep *pStep);
    void awaitingEffect(EventStep *pStep);
    // What admins in LFS must hear at once, and what everyone must.
    void adminsToTell(const QString &pText);
    void everyoneToTell(const QString &pText);
    // A step reached its end, well or not.
    void stepEnded(EventStep *pStep, ExitStatus pStatus);
    // The night is over.
    void finished(ExitStatus pStatus);

private:
    Q_DISABLE_COPY(Night)

    struct Outcome
    {
        bool ended = false;
        ExitStatus status = StepConfirmed;
    };

    QDateTime now() const;
    QDateTime atInstant(const QTime &pTime, const QDateTime &pEvent) const;
    EventStep *anchorOf(const EventStep *pStep) const;
    std::vector<EventStep *> followersOf(const EventStep *pStep) const;
    std::vector<EventStep *> inOrder() const;
    void schedule();
    // pInOrder: an earlier step that waits runs first.
    void runStep(EventStep *pStep, bool pInOrder);
    void stepFinished(EventStep *pStep, ExitStatus pStatus);
    void resolveFollowers(EventStep *pStep);
    void holdFollowers(EventStep *pStep, const QString &pWhy);
    void heldTooLong(EventStep *pStep);
    void watchSessionEnd(EventStep *pStep);
    void sessionEnded(const QDateTime &pAt);
    void skipWithNotice(EventStep *pStep, const char *pReason, const QString &pLine, const QString &pNotice);
    void end();
    void printSummary(ExitStatus pStatus) const;

    Setup mSetup;
    PacketLink &mLink;
    RecordStore &mStore;
    std::vector<std::unique_ptr<EventStep>> mSteps;
    std::map<const EventStep *, Outcome> mOutcomes;
    std::function<QByteArray()> mLastButton;
    EventStep *mActive = nullptr;
    EventStep *mArmed = nullptr;
    EventStep *mShown = nullptr;
    bool mConnected = false;
    bool mEnded = false;
    // What the record says is being taken in; nothing runs yet.
    bool mStarting = false;
    QString mStoppedBy;
    // Steps held because the step they follow failed, and since when.
    std::map<EventStep *, std::unique_ptr<QTimer>> mHeldTimers;
    // The step whose session is running and has steps after its finish.
    EventStep *mEndWatched = nullptr;
    QTimer mQualifyingEnd;
};

#endif
