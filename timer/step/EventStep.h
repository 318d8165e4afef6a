#ifndef EVENTSTEP_H
#define EVENTSTEP_H

#include "platform/InstantTimer.h"
#include "session/ExitStatus.h"
#include "step/CommandFile.h"
#include "step/EventRecord.h"

#include <QObject>
#include <QTimer>
#include <QHash>

#include <functional>
#include <optional>

class PacketLink;

// The event step: at the instant, every line of the command file goes to LFS
// once, followed by the last countdown button and a ping that LFS answers when
// it has handled all of them; the record of the step keeps a restart from
// sending them again, or from leaving them unsent. It owns the event timer,
// the record, the command file read a second ahead, and the wait for LFS's
// confirmation. The session owns it and tells it when to run.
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
        // Where the record is kept.
        QString stateFolder;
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
    };

    EventStep(const Setup &pSetup, PacketLink &pLink, const QDateTime &pEvent);

    // The instant of the step: the configured one, or where an admin moved it.
    QDateTime instant() const { return mInstant; }
    qint64 instantUs() const { return mInstantUs; }
    QDateTime configuredInstant() const { return mEvent; }
    // Who moved the start, empty while nobody did.
    QString movedBy() const { return mMovedBy; }
    // When the commands went out; invalid before.
    QDateTime startedAt() const { return mState == State::Waiting ? QDateTime() : mStarted; }
    // The command lines the step would send now.
    int commandLineCount();

    // At start-up: what an earlier run's record of this event says, with its
    // line printed. A status when this run must end at once.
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
    void moveTo(const QDateTime &pInstant, const QString &pWho);
    // An admin cancelled the event: the record says so, and no step runs.
    void cancel(const QString &pWho);
    // Runs the step: the commands, then the last button pLastButton gives,
    // then the ping. finished() follows, at once when the step cannot run
    // (and the last button was never asked for).
    void run(const std::function<QByteArray()> &pLastButton);
    // What LFS sends while the step waits for its reply.
    void handlePacket(const char *pPacket);
    // A request to stop (pWhat names it) while LFS confirms: a moment more.
    void stopRequested(const QString &pWhat);
    // The connection closed before LFS confirmed the commands.
    void connectionLost();
    bool isConfirming() const { return mState == State::Confirming; }

signals:
    // The instant has passed: the session runs the step.
    void due();
    // The commands are on their way.
    void started();
    // The step is over, one way or another.
    void finished(ExitStatus pStatus);

private:
    Q_DISABLE_COPY(EventStep)

    enum class State {
        Waiting,
        Confirming,
        Done,
    };

    qint64 remainingUs() const;
    QDateTime now() const;
    void timerFired();
    void prepare();
    void loadCommands();
    // The record's fields that every write carries.
    EventRecord::Entry entry() const;
    void writeRecord(const EventRecord::Entry &pEntry, const char *pIfLost);
    void takeBackPlan();
    void commandsWritten(qint64 pBytes);
    void commandReported(const char *pPacket);
    void confirmed();
    void end(ExitStatus pStatus);

    Setup mSetup;
    PacketLink &mLink;
    // The configured instant, which the record is kept for.
    QDateTime mEvent;
    QDateTime mInstant;
    qint64 mInstantUs;
    QString mMovedBy;
    State mState = State::Waiting;
    EventRecord mRecord;
    // The record was written ahead of the step, with the start it plans.
    bool mRecordPrepared = false;
    // A write of the record failed; it is not tried again.
    bool mRecordFailed = false;
    // The command file read ahead of the step, and its packets.
    CommandFile::Loaded mCommands;
    QByteArray mCommandPackets;
    bool mCommandsRead = false;
    // What LFS reported of the lines sent (IS_ACR): how many of each line
    // still wait for a report, and the lines it processed and refused.
    QHash<QByteArray, int> mUnreported;
    QByteArrayList mProcessed;
    int mRefused = 0;
    QDateTime mStarted;
    // Everything of the step has left for the host; the ping's deadline runs.
    bool mWritten = false;
    // Up to a second ahead; the system's wall-clock timer for the last second.
    QTimer mTimer;
    InstantTimer mInstantTimer;
    QTimer mConfirmTimer;
};

#endif
