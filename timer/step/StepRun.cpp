#include "step/StepRun.h"

#include "host/HostModel.h"
#include "insim/InSim.h"
#include "insim/IsMstPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/PacketLink.h"
#include "platform/BootId.h"
#include "record/RecordStore.h"
#include "report/Console.h"
#include "report/StepLines.h"
#include "time/DurationFormat.h"
#include "text/LfsText.h"
#include "time/TimeText.h"
#include "time/ProgramClock.h"

#include <QDir>

namespace {

// A step later than this says so.
constexpr qint64 LateStepMs = 1000;

// LFS may report a command without the blanks it ended with.
QByteArray withoutTrailingBlanks(QByteArray pText)
{
    while (pText.endsWith(' ') || pText.endsWith('\t'))
        pText.chop(1);
    return pText;
}

QString durationText(qint64 pMilliseconds)
{
    if (pMilliseconds < 60 * 1000)
        return QString::number(double(pMilliseconds) / 1000.0, 'f', 1) + QStringLiteral(" s");
    return QString::fromLatin1(formatDuration(pMilliseconds));
}

} // namespace

StepRun::StepRun(const Setup &pSetup, PacketLink &pLink, RecordStore &pStore, const HostModel &pHost)
    : mSetup(pSetup)
    , mLink(pLink)
    , mStore(pStore)
    , mHost(pHost)
    , mWatch(pLink, pSetup.clockUs)
{
    mConfirmTimer.setSingleShot(true);
    mConfirmTimer.setInterval(ProgramClock::timerMs(mSetup.confirmMs));
    connect(&mConfirmTimer, &QTimer::timeout, this, [this] { waitEnded(false); });
    connect(&mLink, &PacketLink::bytesWritten, this, &StepRun::commandsWritten);
    connect(&mWatch, &EffectWatch::decided, this, [this] {
        if (mState == State::AwaitingEffect)
            effectDecided();
    });
}

QDateTime StepRun::now() const
{
    return QDateTime::fromMSecsSinceEpoch(mSetup.clockUs() / 1000, Qt::UTC);
}

StepLines StepRun::lines() const
{
    return StepLines(mSetup.name, mSetup.isEvent);
}

QString StepRun::recordPath() const
{
    return QDir::toNativeSeparators(mStore.path());
}

StepRecord StepRun::entry() const
{
    return mUnwritten ? *mUnwritten : mStore.step(mSetup.name);
}

void StepRun::loadCommands()
{
    mCommands = mSetup.noCommands ? CommandFile::Loaded()
                                  : CommandFile::load(mSetup.commandFolder, mSetup.commandFile, IsMstPacket::MaxTextLength);
    mCommandPackets.clear();
    mCommandPackets.reserve(mCommands.content.messages.size() * IsMstPacket::Size);
    for (const QByteArray &message : mCommands.content.messages) {
        const IsMstPacket command(message);
        mCommandPackets.append(command.data(), int(command.size()));
    }
    mCommandsRead = true;
}

bool StepRun::commandsChanged() const
{
    return !mCommandsRead
        || !(mSetup.noCommands || CommandFile::unchanged(mSetup.commandFolder, mSetup.commandFile, mCommands));
}

bool StepRun::commandFileMissing() const
{
    // A file that was there, at start-up or when the step was planned, and is
    // gone now went missing (a redeploy moving it): it is not a step without
    // commands, which would count as done.
    return !mSetup.noCommands && mCommands.state == CommandFile::Loaded::Missing
        && (mSetup.commandsSeen || entry().commandsPresent);
}

StepRecord StepRun::plannedEntry(const QDateTime &pInstant) const
{
    StepRecord planned = entry();
    planned.planned = pInstant.addMSecs(1);
    planned.boot = currentBootId();
    planned.commandsPresent = !mSetup.noCommands
        && (planned.commandsPresent || mSetup.commandsSeen || mCommands.state != CommandFile::Loaded::Missing);
    planned.definition = mSetup.definition;
    return planned;
}

void StepRun::prepare(const QDateTime &pInstant)
{
    if (mState != State::Waiting)
        return;
    // The step itself must wait for no disk: the command file is read and
    // its packets built now, and the record says, synced, that the step is
    // about to start, kept open for the one append that notes its start.
    loadCommands();
    mState = State::Prepared;
    writeRecord(plannedEntry(pInstant), true,
                QStringLiteral("it is tried again at the instant, and if it fails then the commands are not sent"));
}

void StepRun::unprepare()
{
    if (mState != State::Prepared && mState != State::Waiting)
        return;
    mState = State::Waiting;
    const StepRecord current = entry();
    // The step has not started after all; what admins did stays.
    if (!current.planned.isValid() || current.started.isValid())
        return;
    StepRecord taken = current;
    taken.planned = QDateTime();
    taken.boot.clear();
    writeRecord(taken, false,
                QStringLiteral("it still says that the step was about to start; nothing was sent, and a restart in "
                               "this boot of the machine runs it"));
}

void StepRun::run(const QDateTime &pInstant, const std::function<QByteArray()> &pLastButton)
{
    if (mState != State::Waiting && mState != State::Prepared)
        return;
    mStarted = now();
    const qint64 late = pInstant.msecsTo(mStarted);
    if (commandsChanged())
        loadCommands();
    if (mCommands.state == CommandFile::Loaded::Unreadable || commandFileMissing()) {
        // Nothing went out: a run after the file is mended sends them.
        const QString reason = mCommands.state == CommandFile::Loaded::Unreadable
            ? mCommands.error
            : QStringLiteral("it was there when the step was planned, and is missing now");
        printLine(lines().cannotRead(mSetup.commandFile, reason));
        emit adminsToTell(lines().noticeCannotRead(mSetup.commandFile));
        unprepare();
        end(StepFailed);
        return;
    }
    // From here on a restart must not send the commands again: the record
    // says so before the first of them leaves, or none leaves.
    if (!noteStart(pInstant)) {
        emit adminsToTell(lines().noticeRecordUnwritable());
        end(RecordUnusable);
        return;
    }
    mState = State::Sending;
    emit started();
    if (late >= LateStepMs)
        printLine(lines().sendingLate(durationText(late)));
    if (mCommands.state == CommandFile::Loaded::Missing && !mSetup.noCommands)
        printLine(lines().fileNotPresent(mSetup.commandFile));
    mStoppedBy.clear();
    mUnreported.clear();
    mUnreported.reserve(mCommands.content.messages.size());
    for (const QByteArray &message : mCommands.content.messages)
        ++mUnreported[withoutTrailingBlanks(message)];
    mProcessed.clear();
    mRefused = 0;
    // A race may start before LFS answers the ping: the watch begins with the
    // first command, and sees nothing from before it.
    mWatch.begin(mSetup.expect ? *mSetup.expect : SessionEffect::fromCommands(mCommands.content.messages),
                 mSetup.effectTimeoutMs);
    mSetupSent = SessionEffect::setupValues(mCommands.content.messages);
    mLink.send(mCommandPackets);
    const QByteArray lastButton = pLastButton();
    mLink.send(lastButton);
    // LFS answers the ping once it has handled everything sent before it.
    const IsTinyPacket ping(InSim::TINY_PING, mSetup.reqI);
    mLink.send(ping.data(), IsTinyPacket::Size);
    mQueued = mCommandPackets.size() + lastButton.size() + IsTinyPacket::Size;
    // Into the system's hands now, rather than when the event loop next runs:
    // what follows waits for the disk.
    mLink.flush();
    // The flush may have found the connection gone, or seen the last byte
    // leave.
    if (mState != State::Sending && mState != State::Confirming)
        return;
    StepRecord started = entry();
    started.started = mStarted;
    writeRecord(started, false,
                QStringLiteral("it still says that the step started, but the note may not be on the disk yet"));
    // The commands may be many; only what is queued after them counts against
    // the host.
    mLink.allowQueued();
    mConfirmTimer.start();
    commandsWritten(0);
}

bool StepRun::noteStart(const QDateTime &pInstant)
{
    QString error;
    if (entry().planned.isValid() && mStore.isOpenFor(mSetup.name)) {
        if (mStore.appendStarted(mSetup.name, mStarted, &error))
            return true;
        printLine(lines().startNotAppended(recordPath(), error));
    }
    // Not planned ahead (the step is due at once, or the plan could not be
    // written): the plan and the start in one synced write.
    StepRecord started = plannedEntry(pInstant);
    started.started = mStarted;
    QString warning;
    if (mStore.write(mSetup.name, started, false, &error, &warning)) {
        mUnwritten.reset();
        if (!warning.isEmpty())
            printLine(lines().recordWrittenBut(recordPath(), warning));
        return true;
    }
    printLine(lines().startNotNoted(recordPath(), error));
    // Nothing went out: no plan of it is worth keeping.
    mUnwritten.reset();
    return false;
}

void StepRun::commandsWritten(qint64 pBytes)
{
    if (mState != State::Sending)
        return;
    if (mLink.bytesToWrite() == 0) {
        // The deadline for LFS's answer runs from the last byte, however long
        // a big command file took to leave; a stop keeps its shorter one.
        mState = State::Confirming;
        if (mStoppedBy.isEmpty())
            mConfirmTimer.start();
    } else if (pBytes > 0 && mStoppedBy.isEmpty()) {
        // Still leaving: the host reads, only slowly.
        mConfirmTimer.start();
    }
}

int StepRun::commandLinesGone() const
{
    // The link sends in order and the commands were queued first: of what
    // the step queued, what has left is theirs up to their length.
    const qint64 commandBytes = qBound<qint64>(0, mQueued - mLink.bytesToWrite(), mCommandPackets.size());
    return int(commandBytes / IsMstPacket::Size);
}

void StepRun::handle(const HostEvent &pEvent)
{
    if (!isActive())
        return;
    mWatch.handle(pEvent);
    if (mState != State::Sending && mState != State::Confirming)
        return;
    if (const auto *reply = std::get_if<HostEvents::PingReply>(&pEvent)) {
        if (reply->reqI == mSetup.reqI)
            confirmed();
    } else if (const auto *report = std::get_if<HostEvents::CommandReport>(&pEvent)) {
        commandReported(*report);
    }
}

void StepRun::commandReported(const HostEvents::CommandReport &pReport)
{
    // Only the host's reports are about the lines tarvel sent; an admin may
    // type commands of his own meanwhile.
    if (pReport.ucid != InSim::UCID_HOST)
        return;
    // A report of a line tarvel did not send, or of one reported already.
    const auto unreported = mUnreported.find(withoutTrailingBlanks(pReport.text));
    if (unreported == mUnreported.end() || unreported.value() == 0)
        return;
    --unreported.value();
    switch (pReport.result) {
    case HostEvents::CommandReport::Processed:
        mProcessed.append(pReport.text);
        break;
    case HostEvents::CommandReport::Rejected:
        ++mRefused;
        printLine(lines().rejected(readableText(pReport.text)));
        break;
    case HostEvents::CommandReport::Unknown:
        ++mRefused;
        printLine(lines().unknownCommand(readableText(pReport.text)));
        break;
    default:
        break;
    }
}

void StepRun::confirmed()
{
    mConfirmTimer.stop();
    const SessionEffect::Kind awaited = mWatch.awaited();
    StepRecord confirmed = entry();
    confirmed.started = mStarted;
    confirmed.confirmed = now();
    confirmed.refused = mRefused;
    // A kill while the effect is awaited leaves this: a later run tells that
    // the effect is unknown.
    if (awaited != SessionEffect::Kind::None)
        confirmed.expected = SessionEffect::settingName(awaited);
    writeRecord(confirmed, false,
                QStringLiteral("it still says that the step started and not that LFS confirmed it, so a restart "
                               "ends with status 3"));
    if (!mProcessed.isEmpty()) {
        // A long command file is summed up rather than listed whole.
        constexpr int listed = 10;
        QStringList processed;
        for (const QByteArray &command : mProcessed.mid(0, listed))
            processed.append(readableText(command));
        printLine(lines().processed(processed, qMax(0, mProcessed.size() - listed)));
    }
    printLine(lines().confirmed(mRefused));
    if (awaited == SessionEffect::Kind::None) {
        end(confirmedStatus());
        return;
    }
    mState = State::AwaitingEffect;
    // The button goes first; then the state is asked for.
    emit awaitingEffect();
    mWatch.confirmed();
    if (mState == State::AwaitingEffect && mWatch.outcome() != EffectWatch::Outcome::Pending)
        effectDecided();
}

ExitStatus StepRun::confirmedStatus() const
{
    return mRefused > 0 ? CommandsRefused : StepConfirmed;
}

void StepRun::effectDecided()
{
    const SessionEffect::Kind awaited = mWatch.awaited();
    const SessionReport &report = mWatch.report();
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(mWatch.decidedAtUs() / 1000, Qt::UTC);
    const QString after = QStringLiteral("%1 (+%2 s)")
                              .arg(preciseClockText(at))
                              .arg(QString::number(mStarted.msecsTo(at) / 1000.0, 'f', 1));
    SessionEffect::Kind shown = SessionEffect::Kind::None;
    switch (mHost.phase()) {
    case HostModel::Phase::Setup:
        shown = SessionEffect::Kind::Setup;
        break;
    case HostModel::Phase::Race:
        shown = SessionEffect::Kind::Race;
        break;
    case HostModel::Phase::Qualifying:
        shown = SessionEffect::Kind::Qualifying;
        break;
    case HostModel::Phase::Unknown:
        break;
    }
    switch (mWatch.outcome()) {
    case EffectWatch::Outcome::Seen: {
        // The session the commands started is the one the host model has
        // just begun to count.
        if (awaited != SessionEffect::Kind::Setup && mHost.current())
            mSession = mHost.current()->number;
        StepRecord seen = entry();
        seen.effect = at;
        if (report.kind == SessionEffect::Kind::Qualifying && report.qualMins > 0)
            seen.qualMins = report.qualMins;
        writeRecord(seen, false,
                    QStringLiteral("it still says that LFS confirmed the step, not that it took effect, so a restart "
                                   "ends with status 11"));
        printLine(lines().effectSeen(awaited, after, report.valuesText()));
        for (const QString &warning : report.differences(mSetupSent))
            printLine(lines().said(warning));
        end(confirmedStatus());
        return;
    }
    case EffectWatch::Outcome::Contradicted:
        effectMissing(lines().effectContradicted(report.kind, after, awaited, report.valuesText()),
                      lines().noticeContradicted(report.kind));
        return;
    case EffectWatch::Outcome::Missing:
        effectMissing(lines().effectMissing(awaited, mSetup.effectTimeoutMs / 1000.0, shown),
                      lines().noticeMissing(awaited, shown));
        return;
    case EffectWatch::Outcome::Pending:
        return;
    }
}

void StepRun::effectMissing(const QString &pLine, const QString &pNotice)
{
    StepRecord missing = entry();
    missing.effectNote = "missing";
    writeRecord(missing, false,
                QStringLiteral("it still says that LFS confirmed the step, and a restart ends with status 11 all "
                               "the same"));
    printLine(pLine);
    // The person in the game can still mend it while the grid waits.
    emit adminsToTell(pNotice);
    end(EffectNotSeen);
}

void StepRun::effectUnknown(const QString &pLine)
{
    mWatch.stop();
    StepRecord unknown = entry();
    unknown.effectNote = "unknown";
    writeRecord(unknown, false,
                QStringLiteral("it still says that LFS confirmed the step, and a restart ends with status 11 all "
                               "the same"));
    printLine(pLine);
    end(EffectNotSeen);
}

void StepRun::waitEnded(bool pCutShort)
{
    if (mState != State::Sending && mState != State::Confirming)
        return;
    // A stop shortens the wait.
    const bool written = mState == State::Confirming;
    const double seconds = mConfirmTimer.interval() / 1000.0;
    const int count = int(mCommands.content.messages.size());
    if (written && pCutShort)
        unconfirmed(lines().unconfirmedAtEnd());
    else if (written)
        unconfirmed(lines().unconfirmedWithin(seconds));
    else if (mStoppedBy.isEmpty())
        unconfirmed(lines().hostStoppedReading(commandLinesGone(), count, seconds));
    else
        unconfirmed(lines().stoppedLeaving(mStoppedBy, commandLinesGone(), count));
}

void StepRun::endWaitNow()
{
    mConfirmTimer.stop();
    waitEnded(true);
}

void StepRun::unconfirmed(const QString &pLine)
{
    mCutShort = mState == State::Sending;
    // The record says that the step started: no restart sends it again, and
    // only a person can tell what LFS did.
    printLine(pLine);
    printLine(lines().unconfirmedAdvice());
    end(StepUnconfirmed);
}

void StepRun::stopRequested(const QString &pWhat)
{
    if (mState == State::AwaitingEffect) {
        // Nothing is left to send or to confirm: no reason to wait.
        effectUnknown(lines().effectStoppedWaiting(pWhat, localTimeText(now()), mWatch.awaited()));
        return;
    }
    if ((mState != State::Sending && mState != State::Confirming) || !mStoppedBy.isEmpty())
        return;
    mStoppedBy = pWhat;
    // The commands went out, or are going; their answer is worth a moment
    // more, but no more than that.
    const int remaining = mConfirmTimer.isActive() ? mConfirmTimer.remainingTime() : mSetup.stopConfirmMs;
    const int wait = qBound(0, remaining, mSetup.stopConfirmMs);
    printLine(lines().stoppedWhile(pWhat, localTimeText(now()), mState == State::Confirming, wait / 1000.0));
    mConfirmTimer.start(ProgramClock::timerMs(wait));
}

void StepRun::connectionLost()
{
    switch (mState) {
    case State::AwaitingEffect:
        effectUnknown(lines().effectClosedWaiting(mWatch.awaited()));
        return;
    case State::Confirming:
        unconfirmed(lines().closedBeforeConfirmed());
        return;
    case State::Sending:
        unconfirmed(lines().closedLeaving(commandLinesGone(), int(mCommands.content.messages.size())));
        return;
    case State::Prepared:
        unprepare();
        return;
    case State::Waiting:
    case State::Done:
        return;
    }
}

void StepRun::end(ExitStatus pStatus)
{
    mState = State::Done;
    mConfirmTimer.stop();
    mWatch.stop();
    emit finished(pStatus);
}

bool StepRun::writeRecord(const StepRecord &pEntry, bool pKeepOpen, const QString &pIfLost)
{
    QString error;
    QString warning;
    if (!mStore.write(mSetup.name, pEntry, pKeepOpen, &error, &warning)) {
        printLine(lines().recordNotWritten(recordPath(), error, pIfLost));
        mUnwritten = pEntry;
        return false;
    }
    mUnwritten.reset();
    if (!warning.isEmpty())
        printLine(lines().recordWrittenBut(recordPath(), warning));
    return true;
}
