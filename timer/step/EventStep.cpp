#include "step/EventStep.h"

#include "countdown/CountdownTiming.h"
#include "insim/InSim.h"
#include "insim/IsAcrPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/PacketLink.h"
#include "platform/WallClock.h"
#include "report/Console.h"
#include "text/DurationFormat.h"
#include "text/LfsText.h"
#include "text/TimeText.h"

#include <QDir>

namespace {

// A step later than this says so.
constexpr qint64 LateStepMs = 1000;

QString durationText(qint64 pMilliseconds)
{
    if (pMilliseconds < 60 * 1000)
        return QString::number(double(pMilliseconds) / 1000.0, 'f', 1) + QStringLiteral(" s");
    return QString::fromLatin1(formatDuration(pMilliseconds));
}

QString commandFileName()
{
    return QString::fromLatin1(CommandFile::Name);
}

} // namespace

EventStep::EventStep(const Setup &pSetup, PacketLink &pLink, const QDateTime &pEvent)
    : mSetup(pSetup)
    , mLink(pLink)
    // Kept in UTC: the same instant, but reading it needs no time-zone lookup.
    , mEvent(pEvent.toUTC())
    , mInstant(mEvent)
    , mInstantUs(pEvent.toMSecsSinceEpoch() * 1000)
    , mRecord(pSetup.stateFolder)
{
    mTimer.setTimerType(Qt::PreciseTimer);
    mTimer.setSingleShot(true);
    mConfirmTimer.setSingleShot(true);
    mConfirmTimer.setInterval(mSetup.confirmMs);
    connect(&mTimer, &QTimer::timeout, this, &EventStep::timerFired);
    connect(&mInstantTimer, &InstantTimer::reached, this, &EventStep::timerFired);
    connect(&mInstantTimer, &InstantTimer::clockSet, this, &EventStep::timerFired);
    connect(&mConfirmTimer, &QTimer::timeout, this, [this] {
        if (mState != State::Confirming)
            return;
        // A stop shortens the wait.
        const double seconds = mConfirmTimer.interval() / 1000.0;
        if (mWritten) {
            printLine(QStringLiteral("The commands were sent, but LFS did not confirm them within %1 s").arg(seconds));
        } else {
            printLine(QStringLiteral("LFS stopped reading: %1 bytes of the commands waited %2 s to be sent")
                          .arg(mLink.bytesToWrite())
                          .arg(seconds));
        }
        end(StepFailed);
    });
    connect(&mLink, &PacketLink::bytesWritten, this, &EventStep::commandsWritten);
}

std::optional<ExitStatus> EventStep::checkRecord()
{
    const QString path = QDir::toNativeSeparators(mRecord.path());
    std::optional<EventRecord::Entry> earlier;
    QString problem;
    if (!mRecord.read(&earlier, &problem)) {
        // It may say that the commands went out: guessing could send them twice.
        printLine(QStringLiteral("Cannot read the event record %1 (%2): a person must look at it. Remove it if the "
                                 "commands of the event should still go out")
                      .arg(path, problem));
        return RecordUnusable;
    }
    if (!earlier || earlier->event != mEvent)
        return std::nullopt;
    if (earlier->shiftedClock && !EventRecord::clockIsShifted()) {
        printLine(QStringLiteral("Ignoring %1: a rehearsal under a shifted clock wrote it").arg(path));
        return std::nullopt;
    }
    if (earlier->cancelled.isValid()) {
        printLine(QStringLiteral("The event of %1 was cancelled at %2 by %3 from inside LFS: nothing is sent (remove %4 "
                                 "to run it after all)")
                      .arg(localTimeText(mEvent), localTimeText(earlier->cancelled), earlier->cancelledBy, path));
        return CancelledByAdmin;
    }
    if (earlier->moved.isValid()) {
        mInstant = earlier->moved.toUTC();
        mInstantUs = mInstant.toMSecsSinceEpoch() * 1000;
        mMovedBy = earlier->movedBy;
        printLine(QStringLiteral("The start of %1 was moved to %2 by %3 from inside LFS")
                      .arg(localTimeText(mEvent), localTimeText(mInstant), mMovedBy));
    }
    if (!earlier->started.isValid()) {
        // Written ahead of an instant that the last run did not live to see.
        if (remainingUs() < 0) {
            printLine(QStringLiteral("The event step for %1 was about to start when tarvel last ended, but never "
                                     "started: it runs now")
                          .arg(localTimeText(mInstant)));
        }
        return std::nullopt;
    }
    if (earlier->confirmed.isValid() && earlier->refused > 0) {
        printLine(QStringLiteral("The event step for %1 already ran at %2 and LFS confirmed it, but refused %3 of its "
                                 "commands; they are not sent again (remove %4 to run the step again)")
                      .arg(localTimeText(mInstant), localTimeText(earlier->started))
                      .arg(earlier->refused)
                      .arg(path));
        return CommandsRefused;
    }
    if (earlier->confirmed.isValid()) {
        printLine(QStringLiteral("The event step for %1 already ran at %2 and LFS confirmed it; the commands are "
                                 "not sent again (remove %3 to run it again)")
                      .arg(localTimeText(mInstant), localTimeText(earlier->started), path));
        return StepConfirmed;
    }
    printLine(QStringLiteral("The event step for %1 started at %2, but LFS never confirmed it: some or all "
                             "commands may have run. Check the host, then remove %3 to run it again")
                  .arg(localTimeText(mInstant), localTimeText(earlier->started), path));
    return EarlierStepUnconfirmed;
}

bool EventStep::tooLate()
{
    const qint64 late = -remainingUs() / 1000;
    if (mSetup.lateLimitMs <= 0 || late <= mSetup.lateLimitMs)
        return false;
    printLine(QStringLiteral("The event time %1 passed %2 ago, more than 'timer.late_limit' (%3 s) allows: the "
                             "commands are not sent")
                  .arg(localTimeText(mInstant), durationText(late))
                  .arg(mSetup.lateLimitMs / 1000));
    return true;
}

void EventStep::checkCommandFile()
{
    // Read now for what it holds, and kept: a step that is due at once sends
    // it unless the file changed, and one ahead reads it again a second before.
    loadCommands();
    const CommandFile::Loaded &commands = mCommands;
    if (commands.state == CommandFile::Loaded::Missing) {
        printLine(QStringLiteral("Warning: %1 is not present; it is read at the event time").arg(commandFileName()));
    } else if (commands.state == CommandFile::Loaded::Unreadable) {
        printLine(QStringLiteral("Warning: %1 cannot be read (%2): unless that is mended before the event time, the "
                                 "commands are not sent")
                      .arg(commandFileName(), commands.error));
    }
    for (const QString &warning : commands.content.warnings)
        printLine(warning);
}

void EventStep::arm()
{
    if (mState != State::Waiting)
        return;
    const qint64 remaining = remainingUs() / 1000;
    if (remaining <= PrepareLead && !mRecordPrepared && !mRecordFailed)
        prepare();
    if (remaining > PrepareLead) {
        mInstantTimer.stop();
        mTimer.start(int(eventStepDelay(remaining)));
        return;
    }
    // The last second on the system's wall-clock timer, which wakes at the
    // instant itself. The step's clock need not be the system's (tests set
    // their own): the time left is put on the system's clock, read second, so
    // that the wake-up falls no earlier than the instant.
    mTimer.stop();
    const qint64 leftUs = remainingUs();
    mInstantTimer.start(wallClockUs() + leftUs);
}

void EventStep::disarm()
{
    mTimer.stop();
    mInstantTimer.stop();
    takeBackPlan();
}

void EventStep::moveTo(const QDateTime &pInstant, const QString &pWho)
{
    if (mState != State::Waiting)
        return;
    const bool armed = mTimer.isActive() || mInstantTimer.isActive();
    mTimer.stop();
    mInstantTimer.stop();
    // A plan for the old instant is no plan for the new one.
    mRecordPrepared = false;
    mInstant = pInstant.toUTC();
    mInstantUs = mInstant.toMSecsSinceEpoch() * 1000;
    mMovedBy = pWho;
    writeRecord(entry(), "a restart would count down to the configured time");
    if (armed)
        arm();
}

void EventStep::cancel(const QString &pWho)
{
    if (mState != State::Waiting)
        return;
    EventRecord::Entry cancelled = entry();
    cancelled.cancelled = now();
    cancelled.cancelledBy = pWho;
    // The record must say so even where an earlier write failed: a restart
    // must not send the commands of a cancelled event.
    mRecordFailed = false;
    mRecordPrepared = false;
    writeRecord(cancelled, "a restart would send the commands after all");
    mState = State::Done;
    mTimer.stop();
}

int EventStep::commandLineCount()
{
    if (!mCommandsRead || !CommandFile::unchanged(mSetup.commandFolder, mCommands))
        loadCommands();
    return int(mCommands.content.messages.size());
}

EventRecord::Entry EventStep::entry() const
{
    EventRecord::Entry entry;
    entry.event = mEvent;
    entry.shiftedClock = EventRecord::clockIsShifted();
    if (!mMovedBy.isEmpty()) {
        entry.moved = mInstant;
        entry.movedBy = mMovedBy;
    }
    return entry;
}

void EventStep::timerFired()
{
    if (mState != State::Waiting)
        return;
    // Qt's timers count on a monotonic clock and the system's wall-clock
    // timer on the system's clock; the event is on the step's clock, which may
    // have been set since, or stand still.
    if (remainingUs() < 0)
        emit due();
    else
        arm();
}

void EventStep::prepare()
{
    // The step itself must wait for no disk: the command file is read and
    // its packets built now, and the record says the step is about to start,
    // so that a restart after the instant runs a step that never began.
    loadCommands();
    EventRecord::Entry planned = entry();
    planned.planned = mInstant.addMSecs(1);
    writeRecord(planned, "a restart could send the commands again");
    mRecordPrepared = !mRecordFailed;
}

void EventStep::loadCommands()
{
    mCommands = CommandFile::load(mSetup.commandFolder, IsMstPacket::MaxTextLength);
    mCommandPackets.clear();
    mCommandPackets.reserve(mCommands.content.messages.size() * IsMstPacket::Size);
    for (const QByteArray &message : mCommands.content.messages) {
        const IsMstPacket command(message);
        mCommandPackets.append(command.data(), int(command.size()));
    }
    mCommandsRead = true;
}

void EventStep::run(const std::function<QByteArray()> &pLastButton)
{
    if (mState != State::Waiting)
        return;
    mTimer.stop();
    mStarted = now();
    const qint64 late = mInstant.msecsTo(mStarted);
    if (tooLate()) {
        takeBackPlan();
        end(TooLate);
        return;
    }
    if (!mCommandsRead || !CommandFile::unchanged(mSetup.commandFolder, mCommands))
        loadCommands();
    if (mCommands.state == CommandFile::Loaded::Unreadable) {
        // Nothing went out: a run after the file is mended sends them.
        printLine(QStringLiteral("Cannot read %1 (%2): the event commands were not sent")
                      .arg(commandFileName(), mCommands.error));
        takeBackPlan();
        end(StepFailed);
        return;
    }
    mState = State::Confirming;
    emit started();
    if (late >= LateStepMs)
        printLine(QStringLiteral("Sending the commands %1 after the event time").arg(durationText(late)));
    if (mCommands.state == CommandFile::Loaded::Missing)
        printLine(QStringLiteral("File %1 not present, not running any commands").arg(commandFileName()));
    // From here on a restart must not send the commands again: the record
    // says so before the first of them leaves.
    EventRecord::Entry started = entry();
    started.started = mStarted;
    QString error;
    if (mRecordPrepared && !mRecord.markStarted(mStarted, &error)) {
        mRecordPrepared = false;
        printLine(QStringLiteral("Warning: cannot note the start in the event record %1 (%2)")
                      .arg(QDir::toNativeSeparators(mRecord.path()), error));
    }
    if (!mRecordPrepared)
        writeRecord(started, "a restart could send the commands again");
    mWritten = false;
    mUnreported.clear();
    mUnreported.reserve(mCommands.content.messages.size());
    for (const QByteArray &message : mCommands.content.messages)
        ++mUnreported[message];
    mProcessed.clear();
    mRefused = 0;
    mLink.send(mCommandPackets);
    mLink.send(pLastButton());
    // LFS answers the ping once it has handled everything sent before it.
    const IsTinyPacket ping(InSim::TINY_PING, ConfirmReqI);
    mLink.send(ping.data(), IsTinyPacket::Size);
    // Into the system's hands now, rather than when the event loop next runs:
    // what follows may wait for the disk.
    mLink.flush();
    // The flush may have found the connection gone.
    if (mState != State::Confirming)
        return;
    if (mRecordPrepared)
        writeRecord(started, "a restart could send the commands again");
    // The commands may be many; only what is queued after them counts against
    // the host.
    mLink.allowQueued();
    mConfirmTimer.start();
    commandsWritten(0);
}

void EventStep::commandsWritten(qint64 pBytes)
{
    if (mState != State::Confirming || mWritten)
        return;
    if (mLink.bytesToWrite() == 0) {
        // The deadline for LFS's answer runs from the last byte, however long
        // a big command file took to leave.
        mWritten = true;
        mConfirmTimer.start();
    } else if (pBytes > 0) {
        // Still leaving: the host reads, only slowly.
        mConfirmTimer.start();
    }
}

void EventStep::handlePacket(const char *pPacket)
{
    if (mState != State::Confirming)
        return;
    const quint8 type = quint8(pPacket[InSim::TypeOffset]);
    if (type == InSim::ISP_TINY && quint8(pPacket[InSim::SubTOffset]) == InSim::TINY_REPLY
        && quint8(pPacket[InSim::ReqIOffset]) == ConfirmReqI)
        confirmed();
    else if (type == InSim::ISP_ACR)
        commandReported(pPacket);
}

void EventStep::commandReported(const char *pPacket)
{
    // Only the host's reports are about the lines tarvel sent; an admin may
    // type commands of his own meanwhile.
    if (quint8(pPacket[InSim::SizeOffset]) <= IsAcrPacket::TextOffset
        || quint8(pPacket[IsAcrPacket::UcidOffset]) != InSim::UCID_HOST)
        return;
    const QByteArray text = InSim::textAt(pPacket, IsAcrPacket::TextOffset);
    // A report of a line tarvel did not send, or of one reported already.
    const auto unreported = mUnreported.find(text);
    if (unreported == mUnreported.end() || unreported.value() == 0)
        return;
    --unreported.value();
    switch (quint8(pPacket[IsAcrPacket::ResultOffset])) {
    case IsAcrPacket::Processed:
        mProcessed.append(text);
        break;
    case IsAcrPacket::Rejected:
        ++mRefused;
        printLine(QStringLiteral("LFS rejected %1").arg(readableText(text)));
        break;
    case IsAcrPacket::UnknownCommand:
        ++mRefused;
        printLine(QStringLiteral("LFS does not know %1").arg(readableText(text)));
        break;
    default:
        break;
    }
}

void EventStep::confirmed()
{
    mConfirmTimer.stop();
    EventRecord::Entry confirmed = entry();
    confirmed.started = mStarted;
    confirmed.confirmed = now();
    confirmed.refused = mRefused;
    writeRecord(confirmed, "a restart will take the step for unconfirmed");
    if (!mProcessed.isEmpty()) {
        // A long command file is summed up rather than listed whole.
        constexpr int listed = 10;
        QStringList processed;
        for (const QByteArray &command : mProcessed.mid(0, listed))
            processed.append(readableText(command));
        if (mProcessed.size() > listed)
            processed.append(QStringLiteral("and %1 more").arg(mProcessed.size() - listed));
        printLine(QStringLiteral("LFS reported as processed: %1").arg(processed.join(QStringLiteral(", "))));
    }
    if (mRefused > 0) {
        printLine(QStringLiteral("LFS confirmed the event commands, but refused %1 of them").arg(mRefused));
        end(CommandsRefused);
        return;
    }
    printLine(QStringLiteral("LFS confirmed the event commands"));
    end(StepConfirmed);
}

void EventStep::stopRequested(const QString &pWhat)
{
    if (mState != State::Confirming)
        return;
    // The commands went out; their answer is worth a moment more.
    if (mConfirmTimer.remainingTime() < 0 || mConfirmTimer.remainingTime() > mSetup.stopConfirmMs) {
        printLine(QStringLiteral("Stopped by %1 at %2 while LFS confirms the event commands: waiting %3 s for its "
                                 "answer")
                      .arg(pWhat, localTimeText(now()))
                      .arg(mSetup.stopConfirmMs / 1000.0));
        mWritten = true;
        mConfirmTimer.start(mSetup.stopConfirmMs);
    }
}

void EventStep::connectionLost()
{
    if (mState == State::Confirming) {
        printLine(QByteArray("The commands were sent, but the connection closed before LFS confirmed them"));
        end(StepFailed);
    } else if (mState == State::Waiting) {
        disarm();
    }
}

void EventStep::end(ExitStatus pStatus)
{
    mState = State::Done;
    mTimer.stop();
    mConfirmTimer.stop();
    emit finished(pStatus);
}

void EventStep::writeRecord(const EventRecord::Entry &pEntry, const char *pIfLost)
{
    if (mRecordFailed)
        return;
    QString error;
    if (mRecord.write(pEntry, &error))
        return;
    mRecordFailed = true;
    printLine(QStringLiteral("Warning: cannot write the event record %1 (%2): %3")
                  .arg(QDir::toNativeSeparators(mRecord.path()), error, QLatin1String(pIfLost)));
}

void EventStep::takeBackPlan()
{
    // The step has not started after all.
    if (!mRecordPrepared)
        return;
    mRecord.remove();
    mRecordPrepared = false;
}

qint64 EventStep::remainingUs() const
{
    return mInstantUs - mSetup.clockUs();
}

QDateTime EventStep::now() const
{
    return QDateTime::fromMSecsSinceEpoch(mSetup.clockUs() / 1000, Qt::UTC);
}
