#ifndef STEPRUN_H
#define STEPRUN_H

#include "effect/EffectWatch.h"
#include "effect/SessionEffect.h"
#include "insim/HostEvent.h"
#include "record/StepRecord.h"
#include "report/ExitStatus.h"
#include "report/StepLines.h"
#include "config/CommandFile.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class HostModel;
class PacketLink;
class RecordStore;

// One run of one step of the night: a second ahead the command file is read
// and the record says, synced, that the step is planned (Prepared); at the
// instant a note of the start is appended before the first command leaves,
// then every command goes to LFS with the last countdown button and a ping of
// the step's own request id (Sending, until the last byte has left; then
// Confirming); LFS answers the ping once it has handled them all; then, when
// the commands should start a race or qualifying or end a session, the wait
// until LFS shows it did (AwaitingEffect), from what came after the commands
// left; then Done, with the status the step earned. The night makes one for
// the step it runs, hands it what LFS sends while it runs, and drops it once
// it is done.
class StepRun : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Waiting,
        Prepared,
        Sending,
        Confirming,
        AwaitingEffect,
        Done,
    };

    struct Setup
    {
        // The step's name as config.ini writes it, and whether it is the
        // event step, for the lines.
        QString name;
        bool isEvent = true;
        // The ping's request id: no other request of the night uses it.
        quint8 reqI = 2;
        QString commandFolder;
        QString commandFile = QString::fromLatin1(CommandFile::Name);
        bool noCommands = false;
        // The command file was there at start-up: missing at the step, it
        // went missing rather than being a step without commands.
        bool commandsSeen = false;
        // From the last byte of the commands leaving to LFS's reply to the
        // ping; also the longest the commands may wait to leave without a
        // byte going out.
        int confirmMs = 10000;
        // How long a stop asked for while LFS confirms still waits.
        int stopConfirmMs = 3000;
        std::function<qint64()> clockUs;
        // What the step is checked against; nullopt: what its commands ask for.
        std::optional<SessionEffect::Kind> expect;
        int effectTimeoutMs = 30000;
        // What the step sends, kept with its plan, so that a step that started
        // and sends something else now is for a person to look at.
        QByteArray definition;
    };

    StepRun(const Setup &pSetup, PacketLink &pLink, RecordStore &pStore, const HostModel &pHost);

    State state() const { return mState; }
    bool isDone() const { return mState == State::Done; }
    // The commands went out, or are going, and the step is not done.
    bool isActive() const
    {
        return mState == State::Sending || mState == State::Confirming || mState == State::AwaitingEffect;
    }
    bool isAwaitingEffect() const { return mState == State::AwaitingEffect; }
    SessionEffect::Kind awaitedEffect() const { return mWatch.awaited(); }
    qint64 effectWaitedMs() const { return mWatch.waitedMs(); }
    // When the commands went out; invalid before.
    QDateTime startedAt() const { return mStarted; }
    // The step ended before all its commands had left.
    bool wasCutShort() const { return mCutShort; }
    // The session the step's commands started, by the host model's number;
    // 0 when none (yet).
    quint32 sessionNumber() const { return mSession; }
    // The facts the record could not take, if any.
    const std::optional<StepRecord> &unwritten() const { return mUnwritten; }

    // A second ahead of pInstant: the command file read, the plan written
    // and kept open for the note of the start. Nothing is sent.
    void prepare(const QDateTime &pInstant);
    // The step is not run after all (the connection went, an admin moved it):
    // the plan is taken back; what admins did stays.
    void unprepare();
    // Runs the step now, for pInstant: the commands, then the last button
    // pLastButton gives, then the ping. finished() follows, at once when the
    // step cannot run (and the last button was never asked for).
    void run(const QDateTime &pInstant, const std::function<QByteArray()> &pLastButton);
    // What LFS sends while the step runs, once the host model has seen it.
    void handle(const HostEvent &pEvent);
    // A request to stop (pWhat names it) while the commands leave or LFS
    // confirms: a moment more. While the effect is awaited: at once.
    void stopRequested(const QString &pWhat);
    bool isStopping() const { return !mStoppedBy.isEmpty(); }
    // Asked again: the wait for LFS ends now.
    void endWaitNow();
    // The connection closed while the step ran.
    void connectionLost();

signals:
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
    Q_DISABLE_COPY(StepRun)

    QDateTime now() const;
    // The lines of this step, in its own words.
    StepLines lines() const;
    QString recordPath() const;
    StepRecord entry() const;
    void loadCommands();
    bool commandsChanged() const;
    bool commandFileMissing() const;
    StepRecord plannedEntry(const QDateTime &pInstant) const;
    bool noteStart(const QDateTime &pInstant);
    // Writes pEntry as the step's record; false, with its line printed (which
    // says what the record still says, pIfLost), when it could not.
    bool writeRecord(const StepRecord &pEntry, bool pKeepOpen, const QString &pIfLost);
    void commandsWritten(qint64 pBytes);
    int commandLinesGone() const;
    void commandReported(const HostEvents::CommandReport &pReport);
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
    // What the step knows and the record could not take (a full disk): the
    // step's next write, or the night's, carries it.
    std::optional<StepRecord> mUnwritten;
    const HostModel &mHost;
    State mState = State::Waiting;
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
    // Bytes the step queued on the link: the commands, the button, the ping.
    qint64 mQueued = 0;
    bool mCutShort = false;
    // A stop shortened the wait; its name, for the line at the end.
    QString mStoppedBy;
    quint32 mSession = 0;
    // What the commands should do, and the setup values they send.
    EffectWatch mWatch;
    SessionEffect::SetupValues mSetupSent;
    QTimer mConfirmTimer;
};

#endif
