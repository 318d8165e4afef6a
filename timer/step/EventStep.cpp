#include "step/EventStep.h"

#include "countdown/CountdownTiming.h"
#include "insim/InSim.h"
#include "insim/IsAcrPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/PacketLink.h"
#include "platform/BootId.h"
#include "platform/WallClock.h"
#include "record/RecordStore.h"
#include "report/Console.h"
#include "text/DurationFormat.h"
#include "text/LfsText.h"
#include "text/TimeText.h"

#include <QCryptographicHash>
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

ExitStatus EventStep::skippedStatus(const QByteArray &pReason)
{
    // An admin's skip is the admin's night; a step missed counts as too late;
    // one that could not be sent, or waited for nothing, was not sent.
    if (pReason == SkippedByAdmin)
        return StepConfirmed;
    if (pReason == SkippedMissed)
        return TooLate;
    return StepNotSent;
}

EventStep::EventStep(const Setup &pSetup, PacketLink &pLink, RecordStore &pStore, const QDateTime &pEvent)
    : mSetup(pSetup)
    , mLink(pLink)
    , mStore(pStore)
    , mWatch(pLink, pSetup.clockUs)
{
    setEvent(pEvent);
    mTimer.setTimerType(Qt::PreciseTimer);
    mTimer.setSingleShot(true);
    mConfirmTimer.setSingleShot(true);
    mConfirmTimer.setInterval(mSetup.confirmMs);
    connect(&mTimer, &QTimer::timeout, this, &EventStep::timerFired);
    connect(&mInstantTimer, &InstantTimer::reached, this, &EventStep::timerFired);
    connect(&mInstantTimer, &InstantTimer::clockSet, this, &EventStep::timerFired);
    connect(&mConfirmTimer, &QTimer::timeout, this, [this] { waitEnded(false); });
    connect(&mLink, &PacketLink::bytesWritten, this, &EventStep::commandsWritten);
    connect(&mWatch, &EffectWatch::decided, this, [this] {
        if (mState == State::AwaitingEffect)
            effectDecided();
    });
}

bool EventStep::isEvent() const
{
    return mSetup.name == QLatin1String(RecordStore::EventStep);
}

void EventStep::setEvent(const QDateTime &pEvent)
{
    // Kept in UTC: the same instant, but reading it needs no time-zone lookup.
    mEvent = pEvent.toUTC();
    mInstant = mRecord.moved.isValid() ? mRecord.moved.toUTC() : mEvent;
    mInstantUs = mInstant.isValid() ? mInstant.toMSecsSinceEpoch() * 1000 : 0;
}

QByteArray EventStep::definitionHash() const
{
    return mSetup.definition.isEmpty()
        ? QByteArray()
        : QCryptographicHash::hash(mSetup.definition, QCryptographicHash::Sha1).toHex().left(16);
}

SessionEffect::Kind EventStep::sessionKind() const
{
    std::optional<SessionEffect::Kind> kind;
    SessionEffect::fromSetting(mRecord.expected, &kind);
    return mRecord.effect.isValid() ? kind.value_or(SessionEffect::Kind::None) : SessionEffect::Kind::None;
}

QDateTime EventStep::sessionStart() const
{
    if (mRecord.effect.isValid())
        return mRecord.effect;
    return mRecord.expected.isEmpty() ? mRecord.confirmed : QDateTime();
}

void EventStep::noteSessionEnd(const QDateTime &pEnded)
{
    if (mRecord.ended.isValid())
        return;
    StepRecord ended = mRecord;
    ended.ended = pEnded;
    writeRecord(ended, false,
                QStringLiteral("a restart counts the steps after its finish from when it learns of it anew"));
}

bool EventStep::skip(const char *pReason, const QString &pWho, QString *pError)
{
    if (mState == State::Confirming || mState == State::AwaitingEffect || mRecord.started.isValid()) {
        *pError = QStringLiteral("the step has started");
        return false;
    }
    StepRecord skipped = mRecord;
    skipped.skipped = now();
    skipped.skipReason = pReason;
    skipped.skippedBy = pWho;
    skipped.planned = QDateTime();
    skipped.boot.clear();
    skipped.held = QDateTime();
    skipped.heldBy.clear();
    QString warning;
    if (!mStore.write(mSetup.name, skipped, false, pError, &warning))
        return false;
    if (!warning.isEmpty())
        say(QStringLiteral("Warning: the event record %1 was written, but %2").arg(recordPath(), warning));
    mRecord = skipped;
    mState = State::Done;
    mTimer.stop();
    mInstantTimer.stop();
    return true;
}

bool EventStep::hold(const QString &pWho, QString *pError)
{
    if (mState != State::Waiting) {
        *pError = QStringLiteral("the step has started");
        return false;
    }
    StepRecord held = mRecord;
    held.held = now();
    held.heldBy = pWho;
    held.planned = QDateTime();
    held.boot.clear();
    QString warning;
    if (!mStore.write(mSetup.name, held, false, pError, &warning))
        return false;
    if (!warning.isEmpty())
        say(QStringLiteral("Warning: the event record %1 was written, but %2").arg(recordPath(), warning));
    mRecord = held;
    mTimer.stop();
    mInstantTimer.stop();
    return true;
}

void EventStep::say(const QString &pLine) const
{
    if (isEvent()) {
        printLine(pLine);
        return;
    }
    // Another step of the night speaks of itself by its name.
    QString line = pLine;
    line.replace(QLatin1String("The event step"), QLatin1String("The step"))
        .replace(QLatin1String("the event commands"), QLatin1String("the commands"))
        .replace(QLatin1String("The event time"), QLatin1String("Its time"))
        .replace(QLatin1String("the event time"), QLatin1String("its time"));
    printLine(mSetup.name + QStringLiteral(": ") + line);
}

QString EventStep::recordPath() const
{
    return QDir::toNativeSeparators(mStore.path());
}

std::optional<ExitStatus> EventStep::checkRecord()
{
    mRecord = mStore.step(mSetup.name);
    const StepRecord &earlier = mRecord;
    const QString path = recordPath();
    if (earlier.started.isValid() && !earlier.definition.isEmpty() && earlier.definition != definitionHash()) {
        say(QStringLiteral("The step started at %1, but config.ini defines it otherwise now: a person must look at "
                           "the host and at [step %2] (remove the step's section of %3 to run it again)")
                .arg(localTimeText(earlier.started), mSetup.name, path));
        return RecordUnusable;
    }
    if (earlier.skipped.isValid()) {
        say(QStringLiteral("The step was skipped at %1 (%2%3): it is not run")
                .arg(localTimeText(earlier.skipped), QString::fromUtf8(earlier.skipReason),
                     earlier.skippedBy.isEmpty() ? QString() : QStringLiteral(", ") + earlier.skippedBy));
        return skippedStatus(earlier.skipReason);
    }
    if (earlier.cancelled.isValid() && !isEvent()) {
        say(QStringLiteral("The night was cancelled at %1 by %2 from inside LFS: the step is not run")
                .arg(localTimeText(earlier.cancelled), earlier.cancelledBy));
        return CancelledByAdmin;
    }
    if (earlier.cancelled.isValid()) {
        say(QStringLiteral("The event of %1 was cancelled at %2 by %3 from inside LFS: nothing is sent (remove %4 "
                                 "to run it after all)")
                      .arg(localTimeText(mEvent), localTimeText(earlier.cancelled), earlier.cancelledBy, path));
        return CancelledByAdmin;
    }
    if (earlier.held.isValid()) {
        say(QStringLiteral("The step was held at %1 by %2 from inside LFS: it waits for a new time")
                .arg(localTimeText(earlier.held), earlier.heldBy));
        return std::nullopt;
    }
    if (earlier.moved.isValid()) {
        mInstant = earlier.moved.toUTC();
        mInstantUs = mInstant.toMSecsSinceEpoch() * 1000;
        say(mEvent.isValid() ? QStringLiteral("The start of %1 was moved to %2 by %3 from inside LFS")
                                   .arg(localTimeText(mEvent), localTimeText(mInstant), earlier.movedBy)
                             : QStringLiteral("The start was moved to %1 by %2 from inside LFS")
                                   .arg(localTimeText(mInstant), earlier.movedBy));
    }
    if (!earlier.started.isValid()) {
        if (!earlier.planned.isValid() || !mInstant.isValid() || remainingUs() >= 0)
            return std::nullopt;
        // Planned a second ahead of an instant that the last run did not live
        // to see. In the same boot a note of the start would still be there
        // (the page cache keeps it through a kill); in another, a power cut
        // may have taken it before it reached the disk.
        if (!earlier.boot.isEmpty() && !sameBoot(earlier.boot, currentBootId())) {
            say(QStringLiteral("The event step for %1 was about to start when the machine last ran, and it has "
                                     "started again since: a power cut may have lost the note that the commands went "
                                     "out. Check the host, then remove %2 to run it again")
                          .arg(localTimeText(mInstant), path));
            return StepUnconfirmed;
        }
        say(QStringLiteral("The event step for %1 was about to start when tarvel last ended, but never "
                                 "started: it runs now")
                      .arg(localTimeText(mInstant)));
        return std::nullopt;
    }
    if (earlier.confirmed.isValid() && !earlier.expected.isEmpty() && !earlier.effect.isValid()) {
        std::optional<SessionEffect::Kind> kind;
        SessionEffect::fromSetting(earlier.expected, &kind);
        const QString awaited = SessionEffect::awaitedText(kind.value_or(SessionEffect::Kind::None));
        say(earlier.effectNote == "missing"
                      ? QStringLiteral("The event step for %1 ran at %2 and LFS confirmed it, but LFS did not show %3: "
                                       "the commands are not sent again. Check the host, then remove %4 to run the "
                                       "step again")
                            .arg(localTimeText(mInstant), localTimeText(earlier.started), awaited, path)
                      : QStringLiteral("The event step for %1 ran at %2 and LFS confirmed it, but whether LFS showed %3 "
                                       "is unknown: the commands are not sent again. Check the host, then remove %4 to "
                                       "run the step again")
                            .arg(localTimeText(mInstant), localTimeText(earlier.started), awaited, path));
        return EffectNotSeen;
    }
    if (earlier.confirmed.isValid() && earlier.refused > 0) {
        say(QStringLiteral("The event step for %1 already ran at %2 and LFS confirmed it, but refused %3 of its "
                                 "commands; they are not sent again (remove %4 to run the step again)")
                      .arg(localTimeText(mInstant), localTimeText(earlier.started))
                      .arg(earlier.refused)
                      .arg(path));
        return CommandsRefused;
    }
    if (earlier.confirmed.isValid()) {
        say(QStringLiteral("The event step for %1 already ran at %2 and LFS confirmed it; the commands are "
                                 "not sent again (remove %3 to run it again)")
                      .arg(localTimeText(mInstant), localTimeText(earlier.started), path));
        return StepConfirmed;
    }
    say(QStringLiteral("The event step for %1 started at %2, but LFS never confirmed it: some or all "
                             "commands may have run. Check the host, then remove %3 to run it again")
                  .arg(localTimeText(mInstant), localTimeText(earlier.started), path));
    return StepUnconfirmed;
}

bool EventStep::tooLate()
{
    const qint64 late = -remainingUs() / 1000;
    if (mSetup.lateLimitMs <= 0 || late <= mSetup.lateLimitMs)
        return false;
    say(QStringLiteral("The event time %1 passed %2 ago, more than 'timer.late_limit' (%3 s) allows: the "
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
    mCommandsSeen = commands.state != CommandFile::Loaded::Missing;
    if (commandFileMissing()) {
        say(QStringLiteral("Warning: %1 is missing, but the step had it when it was planned: unless it is back "
                                 "by the event time, the commands are not sent")
                      .arg(mSetup.commandFile));
    } else if (commands.state == CommandFile::Loaded::Missing && !mSetup.noCommands) {
        say(QStringLiteral("Warning: %1 is not present; it is read at the event time").arg(mSetup.commandFile));
    } else if (commands.state == CommandFile::Loaded::Unreadable) {
        say(QStringLiteral("Warning: %1 cannot be read (%2): unless that is mended before the event time, the "
                                 "commands are not sent")
                      .arg(mSetup.commandFile, commands.error));
    }
    for (const QString &warning : commands.content.warnings)
        say(warning);
}

bool EventStep::commandFileMissing() const
{
    // A file that was there, at start-up or when the step was planned, and is
    // gone now went missing (a redeploy moving it): it is not a step without
    // commands, which would count as done.
    return !mSetup.noCommands && mCommands.state == CommandFile::Loaded::Missing
        && (mCommandsSeen || mRecord.commandsPresent);
}

void EventStep::arm()
{
    if (mState != State::Waiting)
        return;
    const qint64 remaining = remainingUs() / 1000;
    if (remaining <= PrepareLead && !mRecord.planned.isValid())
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

bool EventStep::moveTo(const QDateTime &pInstant, const QString &pWho, QString *pError)
{
    if (mState != State::Waiting) {
        *pError = QStringLiteral("the step has started");
        return false;
    }
    StepRecord moved = mRecord;
    moved.moved = pInstant.toUTC();
    moved.movedBy = pWho;
    // A plan for the old instant is no plan for the new one; a new instant
    // ends a hold.
    moved.planned = QDateTime();
    moved.boot.clear();
    moved.held = QDateTime();
    moved.heldBy.clear();
    QString warning;
    if (!mStore.write(mSetup.name, moved, false, pError, &warning))
        return false;
    if (!warning.isEmpty())
        say(QStringLiteral("Warning: the event record %1 was written, but %2").arg(recordPath(), warning));
    mRecord = moved;
    const bool armed = mTimer.isActive() || mInstantTimer.isActive();
    mTimer.stop();
    mInstantTimer.stop();
    mInstant = moved.moved;
    mInstantUs = mInstant.toMSecsSinceEpoch() * 1000;
    if (armed)
        arm();
    return true;
}

bool EventStep::cancel(const QString &pWho, QString *pError)
{
    if (mState != State::Waiting) {
        *pError = QStringLiteral("the step has started");
        return false;
    }
    StepRecord cancelled = mRecord;
    cancelled.cancelled = now();
    cancelled.cancelledBy = pWho;
    cancelled.planned = QDateTime();
    cancelled.boot.clear();
    QString warning;
    if (!mStore.write(mSetup.name, cancelled, false, pError, &warning))
        return false;
    if (!warning.isEmpty())
        say(QStringLiteral("Warning: the event record %1 was written, but %2").arg(recordPath(), warning));
    mRecord = cancelled;
    mState = State::Done;
    mTimer.stop();
    mInstantTimer.stop();
    return true;
}

int EventStep::commandLineCount()
{
    if (!mCommandsRead || !(mSetup.noCommands || CommandFile::unchanged(mSetup.commandFolder, mSetup.commandFile, mCommands)))
        loadCommands();
    return int(mCommands.content.messages.size());
}

SessionEffect::Kind EventStep::expectedEffect()
{
    if (mSetup.expect)
        return *mSetup.expect;
    if (!mCommandsRead || !(mSetup.noCommands || CommandFile::unchanged(mSetup.commandFolder, mSetup.commandFile, mCommands)))
        loadCommands();
    return SessionEffect::fromCommands(mCommands.content.messages);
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

StepRecord EventStep::plannedEntry() const
{
    StepRecord planned = mRecord;
    planned.planned = mInstant.addMSecs(1);
    planned.boot = currentBootId();
    planned.commandsPresent = !mSetup.noCommands
        && (mRecord.commandsPresent || mCommandsSeen || mCommands.state != CommandFile::Loaded::Missing);
    planned.definition = definitionHash();
    return planned;
}

void EventStep::prepare()
{
    // The step itself must wait for no disk: the command file is read and
    // its packets built now, and the record says, synced, that the step is
    // about to start, kept open for the one append that notes its start.
    loadCommands();
    writeRecord(plannedEntry(), true,
                QStringLiteral("it is tried again at the instant, and if it fails then the commands are not sent"));
}

void EventStep::loadCommands()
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

void EventStep::run(const std::function<QByteArray()> &pLastButton)
{
    if (mState != State::Waiting)
        return;
    mTimer.stop();
    mInstantTimer.stop();
    mStarted = now();
    const qint64 late = mInstant.msecsTo(mStarted);
    if (tooLate()) {
        takeBackPlan();
        end(TooLate);
        return;
    }
    if (!mCommandsRead || !(mSetup.noCommands || CommandFile::unchanged(mSetup.commandFolder, mSetup.commandFile, mCommands)))
        loadCommands();
    if (mCommands.state == CommandFile::Loaded::Unreadable || commandFileMissing()) {
        // Nothing went out: a run after the file is mended sends them.
        const QString reason = mCommands.state == CommandFile::Loaded::Unreadable
            ? mCommands.error
            : QStringLiteral("it was there when the step was planned, and is missing now");
        say(QStringLiteral("Cannot read %1 (%2): the event commands were not sent").arg(mSetup.commandFile, reason));
        emit adminsToTell(QStringLiteral("tarvel did NOT send the commands: %1 cannot be read").arg(mSetup.commandFile));
        takeBackPlan();
        end(StepFailed);
        return;
    }
    // From here on a restart must not send the commands again: the record
    // says so before the first of them leaves, or none leaves.
    if (!noteStart()) {
        emit adminsToTell(QStringLiteral("tarvel did NOT send the commands: its record cannot be written. Type them"));
        end(RecordUnusable);
        return;
    }
    mState = State::Confirming;
    emit started();
    if (late >= LateStepMs)
        say(QStringLiteral("Sending the commands %1 after the event time").arg(durationText(late)));
    if (mCommands.state == CommandFile::Loaded::Missing && !mSetup.noCommands)
        say(QStringLiteral("File %1 not present, not running any commands").arg(mSetup.commandFile));
    mWritten = false;
    mStoppedBy.clear();
    mUnreported.clear();
    mUnreported.reserve(mCommands.content.messages.size());
    for (const QByteArray &message : mCommands.content.messages)
        ++mUnreported[withoutTrailingBlanks(message)];
    mProcessed.clear();
    mRefused = 0;
    // A race may start before LFS answers the ping: the watch begins with the
    // first command.
    mWatch.begin(mSetup.expect ? *mSetup.expect : SessionEffect::fromCommands(mCommands.content.messages),
                 mSetup.effectTimeoutMs);
    mSetupSent = SessionEffect::setupValues(mCommands.content.messages);
    mLink.send(mCommandPackets);
    const QByteArray lastButton = pLastButton();
    mLink.send(lastButton);
    // LFS answers the ping once it has handled everything sent before it.
    const IsTinyPacket ping(InSim::TINY_PING, ConfirmReqI);
    mLink.send(ping.data(), IsTinyPacket::Size);
    mQueued = mCommandPackets.size() + lastButton.size() + IsTinyPacket::Size;
    // Into the system's hands now, rather than when the event loop next runs:
    // what follows waits for the disk.
    mLink.flush();
    // The flush may have found the connection gone.
    if (mState != State::Confirming)
        return;
    StepRecord started = mRecord;
    started.started = mStarted;
    writeRecord(started, false,
                QStringLiteral("it still says that the step started, but the note may not be on the disk yet"));
    // The commands may be many; only what is queued after them counts against
    // the host.
    mLink.allowQueued();
    mConfirmTimer.start();
    commandsWritten(0);
}

bool EventStep::noteStart()
{
    QString error;
    if (mRecord.planned.isValid() && mStore.isOpenFor(mSetup.name)) {
        if (mStore.appendStarted(mSetup.name, mStarted, &error)) {
            mRecord.started = mStarted;
            return true;
        }
        say(QStringLiteral("Warning: cannot note the start in the event record %1 (%2): writing it whole")
                      .arg(recordPath(), error));
    }
    // Not planned ahead (the step is due at once, or the plan could not be
    // written): the plan and the start in one synced write.
    StepRecord started = plannedEntry();
    started.started = mStarted;
    QString warning;
    if (mStore.write(mSetup.name, started, false, &error, &warning)) {
        if (!warning.isEmpty())
            say(QStringLiteral("Warning: the event record %1 was written, but %2").arg(recordPath(), warning));
        mRecord = started;
        return true;
    }
    say(QStringLiteral("Cannot note the start in the event record %1 (%2): the event commands were not sent, "
                             "since a restart could not tell that they had gone out")
                  .arg(recordPath(), error));
    return false;
}

void EventStep::commandsWritten(qint64 pBytes)
{
    if (mState != State::Confirming || mWritten)
        return;
    if (mLink.bytesToWrite() == 0) {
        // The deadline for LFS's answer runs from the last byte, however long
        // a big command file took to leave; a stop keeps its shorter one.
        mWritten = true;
        if (mStoppedBy.isEmpty())
            mConfirmTimer.start();
    } else if (pBytes > 0 && mStoppedBy.isEmpty()) {
        // Still leaving: the host reads, only slowly.
        mConfirmTimer.start();
    }
}

int EventStep::commandLinesGone() const
{
    // The link sends in order and the commands were queued first: of what
    // the step queued, what has left is theirs up to their length.
    const qint64 commandBytes = qBound<qint64>(0, mQueued - mLink.bytesToWrite(), mCommandPackets.size());
    return int(commandBytes / IsMstPacket::Size);
}

void EventStep::handlePacket(const char *pPacket)
{
    mWatch.handlePacket(pPacket);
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
    const auto unreported = mUnreported.find(withoutTrailingBlanks(text));
    if (unreported == mUnreported.end() || unreported.value() == 0)
        return;
    --unreported.value();
    switch (quint8(pPacket[IsAcrPacket::ResultOffset])) {
    case IsAcrPacket::Processed:
        mProcessed.append(text);
        break;
    case IsAcrPacket::Rejected:
        ++mRefused;
        say(QStringLiteral("LFS rejected %1").arg(readableText(text)));
        break;
    case IsAcrPacket::UnknownCommand:
        ++mRefused;
        say(QStringLiteral("LFS does not know %1").arg(readableText(text)));
        break;
    default:
        break;
    }
}

void EventStep::confirmed()
{
    mConfirmTimer.stop();
    const SessionEffect::Kind awaited = mWatch.awaited();
    StepRecord confirmed = mRecord;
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
        if (mProcessed.size() > listed)
            processed.append(QStringLiteral("and %1 more").arg(mProcessed.size() - listed));
        say(QStringLiteral("LFS reported as processed: %1").arg(processed.join(QStringLiteral(", "))));
    }
    if (mRefused > 0)
        say(QStringLiteral("LFS confirmed the event commands, but refused %1 of them").arg(mRefused));
    else
        say(QStringLiteral("LFS confirmed the event commands"));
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

ExitStatus EventStep::confirmedStatus() const
{
    return mRefused > 0 ? CommandsRefused : StepConfirmed;
}

void EventStep::effectDecided()
{
    const SessionEffect::Kind awaited = mWatch.awaited();
    const SessionReport &report = mWatch.report();
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(mWatch.decidedAtUs() / 1000, Qt::UTC);
    const QString after = QStringLiteral("%1 (+%2 s)")
                              .arg(preciseClockText(at))
                              .arg(QString::number(mStarted.msecsTo(at) / 1000.0, 'f', 1));
    const QString shown = mWatch.shown() ? QStringLiteral("LFS shows %1").arg(SessionEffect::name(*mWatch.shown()))
                                         : QStringLiteral("LFS showed no change");
    switch (mWatch.outcome()) {
    case EffectWatch::Outcome::Seen: {
        StepRecord seen = mRecord;
        seen.effect = at;
        if (report.kind == SessionEffect::Kind::Qualifying && report.qualMins > 0)
            seen.qualMins = report.qualMins;
        writeRecord(seen, false,
                    QStringLiteral("it still says that LFS confirmed the step, not that it took effect, so a restart "
                                   "ends with status 11"));
        const QString values = report.valuesText();
        const QString what = awaited == SessionEffect::Kind::Race        ? QStringLiteral("The race started")
                             : awaited == SessionEffect::Kind::Qualifying ? QStringLiteral("Qualifying started")
                                                                          : QStringLiteral("LFS went to the setup screen");
        say(QStringLiteral("%1 at %2%3").arg(what, after, values.isEmpty() ? QString() : QStringLiteral(": ") + values));
        for (const QString &warning : report.differences(mSetupSent))
            say(warning);
        end(confirmedStatus());
        return;
    }
    case EffectWatch::Outcome::Contradicted:
        effectMissing(QStringLiteral("%1 started at %2 where %3 was awaited%4: the step did not take effect")
                          .arg(report.kind == SessionEffect::Kind::Qualifying ? QStringLiteral("Qualifying")
                                                                               : QStringLiteral("A race"),
                               after,
                               awaited == SessionEffect::Kind::Race ? QStringLiteral("a race")
                                   : awaited == SessionEffect::Kind::Qualifying ? QStringLiteral("qualifying")
                                                                                : QStringLiteral("the setup screen"),
                               report.valuesText().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(report.valuesText())),
                      QStringLiteral("Not as planned: %1 started instead").arg(SessionEffect::name(report.kind)));
        return;
    case EffectWatch::Outcome::Missing: {
        const QString notSeen = awaited == SessionEffect::Kind::Race        ? QStringLiteral("The race did not start")
                                : awaited == SessionEffect::Kind::Qualifying ? QStringLiteral("Qualifying did not start")
                                                                             : QStringLiteral("LFS did not go to the setup screen");
        effectMissing(QStringLiteral("%1 within %2 s of LFS confirming the commands: %3")
                          .arg(notSeen)
                          .arg(mSetup.effectTimeoutMs / 1000.0)
                          .arg(shown),
                      QStringLiteral("%1: %2").arg(notSeen, shown));
        return;
    }
    case EffectWatch::Outcome::Pending:
        return;
    }
}

void EventStep::effectMissing(const QString &pLine, const QString &pNotice)
{
    StepRecord missing = mRecord;
    missing.effectNote = "missing";
    writeRecord(missing, false,
                QStringLiteral("it still says that LFS confirmed the step, and a restart ends with status 11 all "
                               "the same"));
    say(pLine);
    // The person in the game can still mend it while the grid waits.
    emit adminsToTell(pNotice);
    end(EffectNotSeen);
}

void EventStep::effectUnknown(const QString &pLine)
{
    mWatch.stop();
    StepRecord unknown = mRecord;
    unknown.effectNote = "unknown";
    writeRecord(unknown, false,
                QStringLiteral("it still says that LFS confirmed the step, and a restart ends with status 11 all "
                               "the same"));
    say(pLine);
    end(EffectNotSeen);
}

void EventStep::waitEnded(bool pCutShort)
{
    if (mState != State::Confirming)
        return;
    // A stop shortens the wait.
    const double seconds = mConfirmTimer.interval() / 1000.0;
    const int lines = int(mCommands.content.messages.size());
    if (mWritten && pCutShort) {
        unconfirmed(QStringLiteral("The commands were sent, but LFS had not confirmed them when tarvel ended"));
    } else if (mWritten) {
        unconfirmed(QStringLiteral("The commands were sent, but LFS did not confirm them within %1 s").arg(seconds));
    } else if (mStoppedBy.isEmpty()) {
        unconfirmed(QStringLiteral("LFS stopped reading: %1 of the %2 command line(s) had left for it, and the rest "
                                   "waited %3 s to be sent")
                        .arg(commandLinesGone())
                        .arg(lines)
                        .arg(seconds));
    } else {
        unconfirmed(QStringLiteral("Stopped by %1 while the commands were leaving: %2 of the %3 command line(s) had "
                                   "left for LFS")
                        .arg(mStoppedBy)
                        .arg(commandLinesGone())
                        .arg(lines));
    }
}

void EventStep::endWaitNow()
{
    mConfirmTimer.stop();
    waitEnded(true);
}

void EventStep::unconfirmed(const QString &pLine)
{
    mCutShort = !mWritten;
    // The record says that the step started: no restart sends it again, and
    // only a person can tell what LFS did.
    say(pLine);
    say(QStringLiteral("The step started and LFS never confirmed it: check the host; the record keeps a restart "
                             "from sending the commands again"));
    end(StepUnconfirmed);
}

void EventStep::stopRequested(const QString &pWhat)
{
    if (mState == State::AwaitingEffect) {
        // Nothing is left to send or to confirm: no reason to wait.
        effectUnknown(QStringLiteral("Stopped by %1 at %2 while waiting for %3: whether it came is unknown")
                          .arg(pWhat, localTimeText(now()), SessionEffect::awaitedText(mWatch.awaited())));
        return;
    }
    if (mState != State::Confirming || !mStoppedBy.isEmpty())
        return;
    mStoppedBy = pWhat;
    // The commands went out, or are going; their answer is worth a moment
    // more, but no more than that.
    const int remaining = mConfirmTimer.isActive() ? mConfirmTimer.remainingTime() : mSetup.stopConfirmMs;
    const int wait = qBound(0, remaining, mSetup.stopConfirmMs);
    say(QStringLiteral("Stopped by %1 at %2 while %3: waiting %4 s for its answer")
                  .arg(pWhat, localTimeText(now()),
                       mWritten ? QStringLiteral("LFS confirms the event commands")
                                : QStringLiteral("the event commands leave for LFS"))
                  .arg(QString::number(wait / 1000.0, 'g', 2)));
    mConfirmTimer.start(wait);
}

void EventStep::connectionLost()
{
    if (mState == State::AwaitingEffect) {
        effectUnknown(QStringLiteral("The connection closed while waiting for %1: whether it came is unknown")
                          .arg(SessionEffect::awaitedText(mWatch.awaited())));
        return;
    }
    if (mState == State::Confirming) {
        if (mWritten) {
            unconfirmed(QStringLiteral("The commands were sent, but the connection closed before LFS confirmed them"));
        } else {
            unconfirmed(QStringLiteral("The connection closed while the commands were leaving: %1 of the %2 command "
                                       "line(s) had left for LFS")
                            .arg(commandLinesGone())
                            .arg(mCommands.content.messages.size()));
        }
    } else if (mState == State::Waiting) {
        disarm();
    }
}

void EventStep::end(ExitStatus pStatus)
{
    mState = State::Done;
    mTimer.stop();
    mInstantTimer.stop();
    mConfirmTimer.stop();
    mWatch.stop();
    emit finished(pStatus);
}

bool EventStep::writeRecord(const StepRecord &pEntry, bool pKeepOpen, const QString &pIfLost)
{
    QString error;
    QString warning;
    if (!mStore.write(mSetup.name, pEntry, pKeepOpen, &error, &warning)) {
        say(QStringLiteral("Warning: cannot write the event record %1 (%2): %3").arg(recordPath(), error, pIfLost));
        return false;
    }
    if (!warning.isEmpty())
        say(QStringLiteral("Warning: the event record %1 was written, but %2").arg(recordPath(), warning));
    mRecord = pEntry;
    return true;
}

void EventStep::takeBackPlan()
{
    // The step has not started after all; what admins did stays.
    if (!mRecord.planned.isValid() || mRecord.started.isValid())
        return;
    StepRecord taken = mRecord;
    taken.planned = QDateTime();
    taken.boot.clear();
    writeRecord(taken, false,
                QStringLiteral("it still says that the step was about to start; nothing was sent, and a restart in "
                               "this boot of the machine runs it"));
}

qint64 EventStep::remainingUs() const
{
    return mInstantUs - mSetup.clockUs();
}

QDateTime EventStep::now() const
{
    return QDateTime::fromMSecsSinceEpoch(mSetup.clockUs() / 1000, Qt::UTC);
}
