#ifndef NIGHTSTEP_H
#define NIGHTSTEP_H

#include "config/RunSheet.h"
#include "effect/SessionEffect.h"
#include "record/StepRecord.h"
#include "report/ExitStatus.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class RecordStore;
class StepRun;

// One step of the night as the night plans it: its trigger (the sheet's
// plan), its one instant, whatever gave it (configured, derived from the step
// it follows, moved by an admin, or the moment `now` ran it), whether it is
// held and by whom, where it is (waiting, running, ended, with the status it
// earned), and the session its commands started, which it watches until that
// session ends. The night owns and changes it; the button, the announcements
// and admins' commands read it.
class NightStep
{
public:
    NightStep(const StepPlan &pPlan, const RecordStore &pStore);
    ~NightStep();

    const StepPlan &plan() const { return mPlan; }
    QString name() const { return mPlan.name; }
    // What players read of it in a night.
    QString title() const { return mPlan.title; }
    bool isEvent() const { return mPlan.start == StepPlan::Start::Event; }

    bool hasInstant() const { return mInstant.isValid(); }
    // When it runs: invalid while it waits for the step it follows.
    QDateTime instant() const { return mInstant; }
    qint64 instantUs() const { return mInstant.isValid() ? mInstant.toMSecsSinceEpoch() * 1000 : 0; }
    // Its instant before admins moved it; invalid while it has none.
    QDateTime configuredInstant() const { return mConfigured; }
    // Who moved the start, empty while nobody did.
    QString movedBy() const;

    // Held by an admin, or by tarvel because the step it follows did not take
    // effect: it has no countdown until it gets a time.
    bool isHeld() const { return mHold != Hold::None; }
    bool isHeldByAdmin() const { return mHold == Hold::Admin; }
    QString heldBy() const { return mHeldBy; }
    QDateTime heldSince() const { return mHeldSince; }

    // Not run yet, and not ended otherwise.
    bool isWaiting() const { return mPhase == Phase::Waiting; }
    // Its commands are out, or leaving, and it has not ended.
    bool isRunning() const { return mPhase == Phase::Running; }
    bool isDone() const { return mPhase == Phase::Ended; }
    // What it earned once it ended.
    ExitStatus outcome() const { return mOutcome; }
    // When its commands went out; invalid before.
    QDateTime startedAt() const;
    bool isAwaitingEffect() const;
    SessionEffect::Kind awaitedEffect() const;
    qint64 effectWaitedMs() const;
    // The session its commands started, the host model's number; 0 before.
    quint32 session() const { return mSession; }
    // When that session started, as the record keeps it; invalid before.
    QDateTime sessionStart() const { return mSessionStart; }
    // What the record says of it now, with what the step knows and the
    // record could not take yet.
    StepRecord record() const;

private:
    friend class Night;

    enum class Phase { Waiting, Running, Ended };
    enum class Hold { None, Admin, Tarvel };

    StepPlan mPlan;
    const RecordStore &mStore;
    QDateTime mInstant;
    QDateTime mConfigured;
    Hold mHold = Hold::None;
    QDateTime mHeldSince;
    QString mHeldBy;
    QString mHeldWhy;
    // Held at start-up, and not yet in the record.
    bool mHoldUnrecorded = false;
    Phase mPhase = Phase::Waiting;
    ExitStatus mOutcome = StepConfirmed;
    // The command file was there at start-up.
    bool mCommandsSeen = false;
    // An admin asked for it to run now: everyone was told it starts.
    bool mRunByNow = false;
    // Its run, while it is prepared or runs.
    std::unique_ptr<StepRun> mRun;
    bool mCutShort = false;
    // The session its commands started (the host model's number), and when
    // it started and ended.
    quint32 mSession = 0;
    SessionEffect::Kind mSessionKind = SessionEffect::Kind::None;
    QDateTime mSessionStart;
    QDateTime mSessionEnd;
    bool mEndNoted = false;
    // Facts its run could not write (a full disk): the night's next write
    // carries them.
    std::optional<StepRecord> mUnwritten;
};

#endif
