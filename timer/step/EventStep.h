#ifndef EVENTSTEP_H
#define EVENTSTEP_H

#include "effect/EffectWatch.h"
#include "effect/SessionEffect.h"
#include "platform/InstantTimer.h"
#include "record/StepRecord.h"
#include "report/ExitStatus.h"
#include "step/CommandFile.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class PacketLink;
class RecordStore;

// The event step: at the instant, every line of the command file goes to LFS
// once, followed by the last countdown button and a ping that LFS answers when
// it has handled all of them; then, when the commands should start a race or
// qualifying or end a session, the wait until LFS shows it did (EffectWatch).
// Its section of the record keeps a restart from
// sending commands that may already have gone out, and from skipping commands
// that surely did not: planned (synced a second ahead, with the machine's
// boot), started (appended before the first command leaves; nothing is sent
// when it cannot be), then confirmed. It owns the event timer, the command
// file read a second ahead, and the wait for LFS's confirmation; the session
// owns it and tells it when to run.
class EventStep : public QObject
{
    Q_OBJECT

public:
    // The request id of the ping after the commands.
    static constexpr quint8 ConfirmReqI = 2;

    struct Setup
    {
        // Where the command file is read.
        QString commandFolder;
        // A step later than this is not run; 0 for no limit.
        qint64 lateLimitMs = 0;
        // From the last byte of the commands leaving to LFS's reply to the
        // ping; also the longest the commands may wait to leave without a byte
        // going out.
        int confirmMs = 10000;
        // How long a stop asked for while LFS confirms still waits.
        int stopConfirmMs = 3000;
        // The wall clock, in microseconds since the epoch.
        std::function<qint64()> clockUs;
        // What the step is checked against; nullopt: what its commands ask for.
        std::optional<SessionEffect::Kind> expect;
        // From LFS's confirmation to the effect at the latest.
        int effectTimeoutMs = 30000;
        // The step's name, which is its section of the record, and its command
        // file in commandFolder; with noCommands it has none ("commands none").
        QString name = QStringLiteral("event");
        QString commandFile = QStringLiteral("timeout_commands.txt");
        bool noCommands = false;
        // What config.ini says of the step, kept with its plan: a step that
        // started and is defined otherwise now is for a person to look at.
        QByteArray definition;
    };

    // Why a step was skipped, as the record says.
    static constexpr const char *SkippedByAdmin = "admin";
    static constexpr const char *SkippedMissed = "missed";
    static constexpr const char *SkippedFailed = "failed";
    static constexpr const char *SkippedHeld = "held";
    // What a skipped step adds to the night's status.
    static ExitStatus skippedStatus(const QByteArray &pReason);

    EventStep(const Setup &pSetup, PacketLink &pLink, RecordStore &pStore, const QDateTime &pEvent);

    QString name() const { return mSetup.name; }
    bool isEvent() const;
    // The configured instant: once the record has said which day's event this
    // run is for, or, for a step that follows another, once that one's session
    // started or ended. An admin's move stays where it is.
    void setEvent(const QDateTime &pEvent);
    bool hasInstant() const { return mEvent.isValid(); }
    // The instant of the step: the configured one, or where an admin moved it.
    QDateTime instant() const { return mInstant; }
    qint64 instantUs() const { return mInstantUs; }
    QDateTime configuredInstant() const { return mEvent; }
    // Who moved the start, empty while nobody did.
    QString movedBy() const { return mRecord.movedBy; }
    // When the commands went out; invalid before.
    QDateTime startedAt() const { return mState == State::Waiting ? QDateTime() : mStarted; }
    // The command lines the step would send now.
    int commandLineCount();
    // What the step will be checked against, with the command file as it is.
    SessionEffect::Kind expectedEffect();
    // Waiting for the effect, and for how long so far.
    bool isAwaitingEffect() const { return mState == State::AwaitingEffect; }
    SessionEffect::Kind awaitedEffect() const { return mWatch.awaited(); }
    qint64 effectWaitedMs() const { return mWatch.waitedMs(); }

    // At start-up, once the store holds this night's record: what an earlier
    // run wrote of the step, with its line printed. A status when this run
    // must end at once.
    std::optional<ExitStatus> checkRecord();
    // True, with its line printed, when the step would now start later than
    // timer.late_limit allows.
    bool tooLate();
    // At start-up: what the command file holds, with warnings for a person.
    void checkCommandFile();

    // Counting down on a connection: the timer that prepares the step a
    // second ahead and says when it is due.
    void arm();
    // The connection went before the instant: the plan is taken back.
    void disarm();
    // An admin moved the start: the record says so, and the timer follows.
    // False, with the reason in pError, when the record cannot say so: then
    // nothing changed.
    bool moveTo(const QDateTime &pInstant, const QString &pWho, QString *pError);
    // An admin cancelled the event: the record says so, and no step runs.
    // False, with the reason, when the record cannot say so.
    bool cancel(const QString &pWho, QString *pError);
    // The step does not run: skipped by an admin, missed, failed before
    // anything was sent, or held too long (pReason, one of the Skipped
    // names). False, with the reason, when the record cannot say so.
    bool skip(const char *pReason, const QString &pWho, QString *pError);
    // An admin holds the step: its countdown waits for a new instant (moveTo
    // gives one and lets go of the hold). False when the record cannot say so.
    bool hold(const QString &pWho, QString *pError);
    bool isHeld() const { return mRecord.held.isValid(); }
    bool isWaiting() const { return mState == State::Waiting; }
    bool isDone() const { return mState == State::Done; }
    // What the record says of the step now.
    const StepRecord &record() const { return mRecord; }
    // When the step's session started (its effect; its confirmation when it
    // awaited none): what a step after it counts from. Invalid before.
    QDateTime sessionStart() const;
    // What kind of session the step started, as the record says.
    SessionEffect::Kind sessionKind() const;
    // Notes when the step's session ended, for the steps after its finish.
    void noteSessionEnd(const QDateTime &pEnded);
    // Runs the step: the commands, then the last button pLastButton gives,
    // then the ping. finished() follows, at once when the step cannot run
    // (and the last button was never asked for).
    void run(const std::function<QByteArray()> &pLastButton);
    // What LFS sends while the step waits for its reply.
    void handlePacket(const char *pPacket);
    // A request to stop (pWhat names it) while the commands leave or LFS
    // confirms: a moment more.
    void stopRequested(const QString &pWhat);
    // Asked again: the wait for LFS ends now.
    void endWaitNow();
    // The connection closed before LFS confirmed the commands.
    void connectionLost();
    bool isConfirming() const { return mState == State::Confirming; }
    // A stop was asked for while the step confirms.
    bool isStopping() const { return !mStoppedBy.isEmpty(); }
    // The step ended before all its commands had left.
    bool wasCutShort() const { return mCutShort; }

signals:
    // The instant has passed: the session runs the step.
    void due();
    // The commands are on their way.
    void started();
    // LFS confirmed them; the step waits for what they should do.
    void awaitingEffect();
    // The step is over, one way or another.
    void finished(ExitStatus pStatus);
    // What admins in LFS must hear at once: the commands were not sent, and
    // why, so that a person can type them while the grid waits.
    void adminsToTell(const QString &pText);

private:
    Q_DISABLE_COPY(EventStep)

    enum class State {
        Waiting,
        Confirming,
        AwaitingEffect,
        Done,
    };

    qint64 remainingUs() const;
    QDateTime now() const;
    void say(const QString &pLine) const;
    QString recordPath() const;
    QByteArray definitionHash() const;
    void timerFired();
    void prepare();
    void loadCommands();
    bool commandFileMissing() const;
    StepRecord plannedEntry() const;
    bool noteStart();
    // Writes pEntry as the step's record; false, with its line printed (which
    // says what the record still says, pIfLost), when it could not.
    bool writeRecord(const StepRecord &pEntry, bool pKeepOpen, const QString &pIfLost);
    void takeBackPlan();
    void commandsWritten(qint64 pBytes);
    int commandLinesGone() const;
    void commandReported(const char *pPacket);
    void confirmed();
    void effectDecided();
    void effectUnknown(const QString &pLine);
    void effectMissing(const QString &pLine, const QString &pNotice);
    ExitStatus confirmedStatus() const;
    void waitEnded(bool pCutShort);
    void unconfirmed(const QString &pLine);
    void end(ExitStatus pStatus);

    Setup mSetup;
    PacketLink &mLink;
    RecordStore &mStore;
    // The configured instant, which the record is kept for.
    QDateTime mEvent;
    QDateTime mInstant;
    qint64 mInstantUs;
    State mState = State::Waiting;
    // The step's section of the record, as last written.
    StepRecord mRecord;
    // The command file read ahead of the step, and its packets.
    CommandFile::Loaded mCommands;
    QByteArray mCommandPackets;
    bool mCommandsRead = false;
    // The file was there at start-up: missing at the step, it went missing.
    bool mCommandsSeen = false;
    // What LFS reported of the lines sent (IS_ACR): how many of each line
    // still wait for a report, and the lines it processed and refused.
    QHash<QByteArray, int> mUnreported;
    QByteArrayList mProcessed;
    int mRefused = 0;
    QDateTime mStarted;
    // Bytes the step queued on the link: the commands, the button, the ping.
    qint64 mQueued = 0;
    // Everything of the step has left for the host; the ping's deadline runs.
    bool mWritten = false;
    bool mCutShort = false;
    // A stop shortened the wait; its name, for the line at the end.
    QString mStoppedBy;
    // What the commands should do, and the setup values they send.
    EffectWatch mWatch;
    SessionEffect::SetupValues mSetupSent;
    // Up to a second ahead; the system's wall-clock timer for the last second.
    QTimer mTimer;
    InstantTimer mInstantTimer;
    QTimer mConfirmTimer;
};

#endif
