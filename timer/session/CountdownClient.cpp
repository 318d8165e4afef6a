#include "session/CountdownClient.h"

#include "report/Console.h"
#include "countdown/CountdownTiming.h"
#include "text/DurationFormat.h"
#include "text/LfsText.h"
#include "platform/ClockSync.h"
#include "insim/IsBfnPacket.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsStaPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/PacketReader.h"

#include <QDebug>
#include <QDir>

namespace {

// Request ids of the session's own requests; LFS answers a request with the
// same id.
constexpr quint8 SessionReqI = 1;
constexpr quint8 ConfirmReqI = 2;

// Room for a space and the time left (M:SS or MM:SS) after the caption.
constexpr int MaxCaptionLength = IsBtnPacket::MaxTextLength - 6;

// Qt reads at most this much ahead of the framing.
constexpr qint64 ReadBufferSize = 64 * 1024;

// A step later than this says so.
constexpr qint64 LateStepMs = 1000;

QString durationText(qint64 pMilliseconds)
{
    if (pMilliseconds < 60 * 1000)
        return QString::number(double(pMilliseconds) / 1000.0, 'f', 1) + QStringLiteral(" s");
    return QString::fromLatin1(formatDuration(pMilliseconds));
}

} // namespace

CountdownClient::CountdownClient(const Settings &pSettings, const SessionSetup &pSetup)
    : mServer(pSettings.server)
    , mPort(pSettings.port)
    , mPass(pSettings.pass)
    , mPosHor(pSettings.posHor)
    , mPosVert(pSettings.posVert)
    , mWidth(pSettings.width)
    , mHeight(pSettings.height)
    , mLobbyPosHor(pSettings.lobbyPosHor)
    , mLobbyPosVert(pSettings.lobbyPosVert)
    , mLobbyWidth(pSettings.lobbyWidth)
    , mLobbyHeight(pSettings.lobbyHeight)
    // config.ini is written in UTF-8, LFS reads its own code pages.
    , mTimerString(lfsTextFromConfig(pSettings.timerString, MaxCaptionLength))
    // Kept in UTC: the same instant, but reading it on every tick then needs no
    // time-zone lookup.
    , mEventDateTime(pSettings.eventDateTime.toUTC())
    , mBlinkShownTime(pSettings.blinkShownTime)
    , mBlinkHiddenTime(pSettings.blinkHiddenTime)
    , mClickId(pSettings.clickId)
    , mInterval(pSettings.interval)
    , mReconnect(pSettings.reconnect)
    , mBlinkLastMs(qint64(pSettings.blinkLast) * 1000)
    , mLateLimitMs(qint64(pSettings.lateLimit) * 1000)
    , mCommandFolder(pSetup.commandFolder)
    , mClock(pSetup.clock)
    , mStopConfirmMs(pSetup.stopConfirmMs)
    , mLock(pSetup.stateFolder, pSetup.commandFolder)
    , mRecord(pSetup.stateFolder)
{
    // A coarse timer may fire up to 5% early or late, enough to make the shown
    // seconds skip or repeat on a one-second refresh, or the commands late.
    mTimer.setTimerType(Qt::PreciseTimer);
    mEventTimer.setTimerType(Qt::PreciseTimer);
    mBlinkTimer.setTimerType(Qt::PreciseTimer);
    mSocket.setReadBufferSize(ReadBufferSize);

    const std::pair<QTimer *, int> singleShots[] = {
        {&mTimer, 0},
        {&mEventTimer, 0},
        {&mBlinkTimer, 0},
        {&mConnectTimer, pSetup.connectMs},
        {&mAnswerTimer, pSetup.answerMs},
        {&mSilenceTimer, pSetup.silenceMs},
        {&mConfirmTimer, pSetup.confirmMs},
        {&mCloseTimer, pSetup.closeMs},
        {&mReconnectTimer, mReconnect * 1000},
        {&mStateWaitTimer, pSetup.stateWaitMs},
    };
    for (const auto &[timer, interval] : singleShots) {
        timer->setSingleShot(true);
        timer->setInterval(interval);
    }
    connect(&mTimer, SIGNAL(timeout()), this, SLOT(updateTimerButton()));
    connect(&mEventTimer, &QTimer::timeout, this, &CountdownClient::eventTimerFired);
    connect(&mBlinkTimer, &QTimer::timeout, this, &CountdownClient::blinkTimerFired);
    connect(&mStateWaitTimer, &QTimer::timeout, this, [this] {
        if (mState == State::Counting && !mButtonShown)
            showCountdown();
    });
    connect(&mConnectTimer, &QTimer::timeout, this, [this, seconds = pSetup.connectMs / 1000.0] {
        if (mState != State::Connecting)
            return;
        printLine(QStringLiteral("Could not connect to LFS within %1 s. Host is: %2, port is: %3")
                      .arg(seconds)
                      .arg(QString::fromUtf8(mServer))
                      .arg(mPort));
        mLastProblem = QStringLiteral("no answer to connecting within %1 s").arg(seconds);
        mSocket.abort();
    });
    connect(&mAnswerTimer, &QTimer::timeout, this, [this, seconds = pSetup.answerMs / 1000.0] {
        if (mState == State::Identifying)
            dropConnection(QStringLiteral("LFS did not answer the InSim initialisation within %1 s").arg(seconds));
    });
    connect(&mSilenceTimer, &QTimer::timeout, this, [this, seconds = pSetup.silenceMs / 1000.0] {
        if (mState == State::Identifying || mState == State::Counting || mState == State::Confirming)
            dropConnection(QStringLiteral("Nothing received from LFS for %1 s: the connection is lost").arg(seconds));
    });
    connect(&mConfirmTimer, &QTimer::timeout, this, [this] {
        if (mState != State::Confirming)
            return;
        // A stop shortens the wait.
        const double seconds = mConfirmTimer.interval() / 1000.0;
        if (mStepWritten) {
            printLine(QStringLiteral("The commands were sent, but LFS did not confirm them within %1 s").arg(seconds));
        } else {
            printLine(QStringLiteral("LFS stopped reading: %1 bytes of the commands waited %2 s to be sent")
                          .arg(mSocket.bytesToWrite())
                          .arg(seconds));
        }
        finish(StepFailed);
    });
    connect(&mCloseTimer, &QTimer::timeout, this, [this] {
        if (mState != State::Closing)
            return;
        mSocket.abort();
        // abort() reports the disconnection; this is only in case it did not.
        if (mState == State::Closing) {
            mState = State::Done;
            emit finished();
        }
    });
    connect(&mReconnectTimer, &QTimer::timeout, this, [this] {
        if (mState == State::WaitingToReconnect)
            connectToLfs();
    });
    connect(&mSocket, &QTcpSocket::bytesWritten, this, &CountdownClient::commandsWritten);
}

CountdownClient::~CountdownClient()
{
    // The socket goes last and reports its closing as it goes: nothing of it
    // may reach a session whose other members are gone.
    mSocket.disconnect(this);
}

void CountdownClient::run()
{
    if (mState != State::Created)
        return;
    if (startupStops())
        return;
    announce();
    // Wired before connecting: a loopback connection can succeed or be refused
    // within connectToHost itself.
    connect(&mSocket, SIGNAL(readyRead()), this, SLOT(dataReceived()));
    connect(&mSocket, SIGNAL(stateChanged(QAbstractSocket::SocketState)), this,
            SLOT(stateChanged(QAbstractSocket::SocketState)));
    connect(&mSocket, SIGNAL(error(QAbstractSocket::SocketError)), this,
            SLOT(errorOccured(QAbstractSocket::SocketError)));
    connect(&mSocket, SIGNAL(disconnected()), this, SLOT(disconnected()));
    connectToLfs();
}

bool CountdownClient::startupStops()
{
    QString line;
    switch (mLock.acquire(&line)) {
    case InstanceLock::Locked:
        break;
    case InstanceLock::HeldByAnother:
        printLine(line);
        finish(AnotherInstance);
        return true;
    case InstanceLock::StateFolderUnusable:
        printLine(line);
        finish(RecordUnusable);
        return true;
    }
    return earlierStepFound() || tooLate(-remainingTime());
}

bool CountdownClient::earlierStepFound()
{
    const QString path = QDir::toNativeSeparators(mRecord.path());
    std::optional<EventRecord::Entry> earlier;
    QString problem;
    if (!mRecord.read(&earlier, &problem)) {
        // It may say that the commands went out: guessing could send them twice.
        printLine(QStringLiteral("Cannot read the event record %1 (%2): a person must look at it. Remove it if the "
                                 "commands of the event should still go out")
                      .arg(path, problem));
        finish(RecordUnusable);
        return true;
    }
    if (!earlier || earlier->event != mEventDateTime)
        return false;
    if (earlier->shiftedClock && !EventRecord::clockIsShifted()) {
        printLine(QStringLiteral("Ignoring %1: a rehearsal under a shifted clock wrote it").arg(path));
        return false;
    }
    if (!earlier->started.isValid()) {
        // Written ahead of an instant that the last run did not live to see.
        if (remainingTime() < 0) {
            printLine(QStringLiteral("The event step for %1 was about to start when tarvel last ended, but never "
                                     "started: it runs now")
                          .arg(localTimeText(mEventDateTime)));
        }
        return false;
    }
    if (earlier->confirmed.isValid()) {
        printLine(QStringLiteral("The event step for %1 already ran at %2 and LFS confirmed it; the commands are "
                                 "not sent again (remove %3 to run it again)")
                      .arg(localTimeText(mEventDateTime), localTimeText(earlier->started), path));
        finish(StepConfirmed);
    } else {
        printLine(QStringLiteral("The event step for %1 started at %2, but LFS never confirmed it: some or all "
                                 "commands may have run. Check the host, then remove %3 to run it again")
                      .arg(localTimeText(mEventDateTime), localTimeText(earlier->started), path));
        finish(EarlierStepUnconfirmed);
    }
    return true;
}

bool CountdownClient::tooLate(qint64 pLate)
{
    if (mLateLimitMs <= 0 || pLate <= mLateLimitMs)
        return false;
    printLine(QStringLiteral("The event time %1 passed %2 ago, more than 'timer.late_limit' (%3 s) allows: the "
                             "commands are not sent")
                  .arg(localTimeText(mEventDateTime), durationText(pLate))
                  .arg(mLateLimitMs / 1000));
    finish(TooLate);
    return true;
}

void CountdownClient::announce()
{
    const qint64 remaining = remainingTime();
    const QString when = remaining >= 0 ? QStringLiteral("in ") + QString::fromLatin1(formatDuration(remaining))
                                        : QString::fromLatin1(formatDuration(-remaining)) + QStringLiteral(" ago");
    printLine(QStringLiteral("Event at %1, %2; connecting to LFS at %3 port %4")
                  .arg(localTimeText(mEventDateTime), when, QString::fromUtf8(mServer))
                  .arg(mPort));
    // Read now for what it holds; it is read again before the step.
    const CommandFile::Loaded commands = CommandFile::load(mCommandFolder, IsMstPacket::MaxTextLength);
    const QString name = QString::fromLatin1(CommandFile::Name);
    if (commands.state == CommandFile::Loaded::Missing) {
        printLine(QStringLiteral("Warning: %1 is not present; it is read at the event time").arg(name));
    } else if (commands.state == CommandFile::Loaded::Unreadable) {
        printLine(QStringLiteral("Warning: %1 cannot be read (%2): unless that is mended before the event time, the "
                                 "commands are not sent")
                      .arg(name, commands.error));
    }
    for (const QString &warning : commands.content.warnings)
        printLine(warning);
    if (clockUnsynchronised(readClock())) {
        printLine(QStringLiteral("Warning: this machine's clock is not synchronised (timedatectl says \"System clock "
                                 "synchronized: no\"): the countdown and the commands follow it, however wrong it "
                                 "is. Check it with timedatectl"));
    }
}

void CountdownClient::connectToLfs()
{
    mState = State::Connecting;
    mStatus.update(ServiceStatus::countdownLine(mEventDateTime, remainingTime(), QStringLiteral("connecting to ")
                                                    + hostText()));
    mPacketReceived = false;
    // LFS tells each connection anew where the game is; until then, the main
    // place.
    mPlace = {quint8(mPosHor), quint8(mPosVert), quint8(mWidth), quint8(mHeight)};
    mRaceStateKnown = false;
    mButtonShown = false;
    mWriteLimit = MaxUnsentBytes;
    mConnectTimer.start();
    mSocket.connectToHost(QString::fromUtf8(mServer), quint16(mPort), QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
}

void CountdownClient::stateChanged(QAbstractSocket::SocketState pState)
{
    if (mState != State::Connecting)
        return;
    if (pState == QAbstractSocket::ConnectedState) {
        mConnectTimer.stop();
        mState = State::Identifying;
        mAnswerTimer.start();
        mSilenceTimer.start();
        IsIsiPacket init(InSimName, mPass);
        init.setReqI(SessionReqI);
        send(init.data(), IsIsiPacket::Size);
    } else if (pState == QAbstractSocket::UnconnectedState) {
        // The attempt failed (an established connection ends in disconnected()).
        // Qt reports the error after this state change on some paths and
        // before it on others: conclude once both have been told.
        mConnectTimer.stop();
        QMetaObject::invokeMethod(this, &CountdownClient::connectionEnded, Qt::QueuedConnection);
    }
}

void CountdownClient::dataReceived()
{
    if (mState != State::Identifying && mState != State::Counting && mState != State::Confirming) {
        mSocket.readAll();
        return;
    }
    char buffer[InSim::MaxPacketSize];
    bool framed = false;
    const InSim::ReadResult result = InSim::readPackets(mSocket, buffer, [this, &framed](const char *pPacket) {
        // Handling a packet may end the session; what follows is not read.
        if (mState != State::Identifying && mState != State::Counting && mState != State::Confirming)
            return;
        framed = true;
        if (pPacket[InSim::TypeOffset] == InSim::ISP_TINY && pPacket[InSim::SubTOffset] == InSim::TINY_NONE) {
            const IsTinyPacket keepAlive(InSim::TINY_NONE, 0);
            send(keepAlive.data(), IsTinyPacket::Size);
        } else {
            handlePacket(pPacket);
        }
    });
    if (mState != State::Identifying && mState != State::Counting && mState != State::Confirming)
        return;
    if (result.badSize >= 0) {
        dropConnection(QStringLiteral("Received a packet size of %1 bytes, below the 4-byte header: the InSim "
                                      "stream is broken, closing the connection")
                           .arg(result.badSize));
        return;
    }
    // Once a pass rather than once a packet: restarting a timer is not cheap.
    if (framed && mSilenceTimer.isActive())
        mSilenceTimer.start();
    checkWriteBacklog();
}

void CountdownClient::handlePacket(const char *pPacket)
{
    mPacketReceived = true;
    mClosesBeforeAnswer = 0;
    const quint8 type = quint8(pPacket[InSim::TypeOffset]);
    if (mState == State::Identifying && type == InSim::ISP_VER) {
        // Only the first IS_VER of a connection counts.
        mAnswerTimer.stop();
        const IsTinyPacket rst(InSim::TINY_RST, SessionReqI);
        send(rst.data(), IsTinyPacket::Size);
        const IsTinyPacket sst(InSim::TINY_SST, SessionReqI);
        send(sst.data(), IsTinyPacket::Size);
        startCountdown();
    } else if (mState == State::Confirming && type == InSim::ISP_TINY
               && quint8(pPacket[InSim::SubTOffset]) == InSim::TINY_REPLY
               && quint8(pPacket[InSim::ReqIOffset]) == ConfirmReqI) {
        stepConfirmed();
    } else if (type == InSim::ISP_STA) {
        // A packet shorter than IS_STA has no state to read.
        const int race = IsStaPacket::raceInProg(pPacket);
        if (race >= 0)
            raceStateChanged(race == IsStaPacket::NoRace);
    } else if (type == InSim::ISP_RST && IsRstPacket::isComplete(pPacket)) {
        raceStateChanged(false);
    } else if (type == InSim::ISP_TINY && quint8(pPacket[InSim::SubTOffset]) == InSim::TINY_REN) {
        raceStateChanged(true);
    }
}

void CountdownClient::raceStateChanged(bool pInLobby)
{
    if (mState != State::Counting && mState != State::Identifying)
        return;
    mRaceStateKnown = true;
    const std::array<quint8, 4> place = pInLobby
        ? std::array<quint8, 4>{quint8(mLobbyPosHor), quint8(mLobbyPosVert), quint8(mLobbyWidth), quint8(mLobbyHeight)}
        : std::array<quint8, 4>{quint8(mPosHor), quint8(mPosVert), quint8(mWidth), quint8(mHeight)};
    const bool moved = place != mPlace;
    mPlace = place;
    if (mState != State::Counting)
        return;
    if (mStateWaitTimer.isActive()) {
        // The first button waited for this.
        mStateWaitTimer.stop();
        showCountdown();
    } else if (moved && mButtonShown) {
        // A button cannot move: it goes, and comes back at once at its new place.
        deleteButton();
        sendButton(composeTimerText(qMax<qint64>(remainingTime(), 0)));
    }
}

void CountdownClient::startCountdown()
{
    mState = State::Counting;
    mBlinking = false;
    const qint64 remaining = remainingTime();
    if (remaining < 0) {
        runEventStep();
        return;
    }
    armEventTimer();
    if (mState != State::Counting)
        return;
    const bool lobbyPlaceDiffers = std::array<qint32, 4>{mLobbyPosHor, mLobbyPosVert, mLobbyWidth, mLobbyHeight}
        != std::array<qint32, 4>{mPosHor, mPosVert, mWidth, mHeight};
    // Shown at the race's place and moved a moment later, it would flash on
    // the setup screen: LFS says where the game is at once when asked.
    if (lobbyPlaceDiffers && !mRaceStateKnown)
        mStateWaitTimer.start();
    else
        showCountdown();
}

void CountdownClient::showCountdown()
{
    const qint64 remaining = qMax<qint64>(remainingTime(), 0);
    sendButton(composeTimerText(remaining));
    mStatus.countingDown(mEventDateTime, remaining, hostText());
    // The first refresh comes in step with the shown seconds, and so does
    // every later one (updateTimerButton).
    mTimer.start(int(alignedRefreshDelay(remaining, mInterval)));
    armBlinkTimer();
}

void CountdownClient::armBlinkTimer()
{
    if (mBlinkLastMs <= 0)
        return;
    const qint64 untilBlinking = remainingTime() - mBlinkLastMs;
    if (untilBlinking > 0) {
        mBlinkTimer.start(int(qMin(untilBlinking, MaxEventWait)));
        return;
    }
    // The button is shown: the first phase is a shown one.
    mBlinking = true;
    mBlinkTimer.start(mBlinkShownTime);
}

void CountdownClient::blinkTimerFired()
{
    if (mState != State::Counting)
        return;
    if (!mBlinking) {
        armBlinkTimer();
        return;
    }
    if (mButtonShown) {
        deleteButton();
        mBlinkTimer.start(mBlinkHiddenTime);
    } else {
        sendButton(composeTimerText(qMax<qint64>(remainingTime(), 0)));
        mBlinkTimer.start(mBlinkShownTime);
    }
}

void CountdownClient::armEventTimer()
{
    if (remainingTime() <= PrepareLead && !mRecordPrepared && !mRecordFailed)
        prepareEventStep();
    mEventTimer.start(int(eventStepDelay(remainingTime())));
}

void CountdownClient::prepareEventStep()
{
    // The step itself must wait for no disk: the command file is read and
    // its packets built now, and the record says the step is about to start,
    // so that a restart after the instant runs a step that never began.
    mCommands = CommandFile::load(mCommandFolder, IsMstPacket::MaxTextLength);
    mCommandPackets = commandPackets(mCommands);
    mCommandsRead = true;
    writeRecord({mEventDateTime, mEventDateTime.addMSecs(1), QDateTime(), QDateTime(), EventRecord::clockIsShifted()},
                "a restart could send the commands again");
    mRecordPrepared = !mRecordFailed;
}

void CountdownClient::updateTimerButton()
{
    if (mState != State::Counting)
        return;
    // The wall clock is read anew: a clock set past the event runs the step
    // at this tick, whatever the event timer's own idea of the time.
    const qint64 remaining = remainingTime();
    if (remaining < 0) {
        runEventStep();
        return;
    }
    // No refresh while the button blinks off.
    if (mButtonShown)
        sendButton(composeTimerText(remaining));
    mStatus.countingDown(mEventDateTime, remaining, hostText());
    mTimer.start(int(nextRefreshDelay(remaining, mInterval)));
    checkWriteBacklog();
}

void CountdownClient::eventTimerFired()
{
    if (mState != State::Counting)
        return;
    // Timers count on a monotonic clock; the event is on the wall clock, which
    // may have been stepped since.
    if (remainingTime() < 0)
        runEventStep();
    else
        armEventTimer();
}

void CountdownClient::runEventStep()
{
    mStateWaitTimer.stop();
    mTimer.stop();
    mEventTimer.stop();
    // The last button goes out whatever the blinking's phase.
    mBlinkTimer.stop();
    mStepStarted = now();
    const qint64 late = mEventDateTime.msecsTo(mStepStarted);
    if (tooLate(late)) {
        takeBackPlannedRecord();
        return;
    }
    if (!mCommandsRead || !CommandFile::unchanged(mCommandFolder, mCommands)) {
        mCommands = CommandFile::load(mCommandFolder, IsMstPacket::MaxTextLength);
        mCommandPackets = commandPackets(mCommands);
        mCommandsRead = true;
    }
    const QString name = QString::fromLatin1(CommandFile::Name);
    if (mCommands.state == CommandFile::Loaded::Unreadable) {
        // Nothing went out: a run after the file is mended sends them.
        printLine(QStringLiteral("Cannot read %1 (%2): the event commands were not sent").arg(name, mCommands.error));
        takeBackPlannedRecord();
        finish(StepFailed);
        return;
    }
    mState = State::Confirming;
    mStatus.update(QStringLiteral("Commands sent, waiting for LFS to confirm"));
    if (late >= LateStepMs)
        printLine(QStringLiteral("Sending the commands %1 after the event time").arg(durationText(late)));
    if (mCommands.state == CommandFile::Loaded::Missing)
        printLine(QStringLiteral("File %1 not present, not running any commands").arg(name));
    // From here on a restart must not send the commands again: the record
    // says so before the first of them leaves.
    const EventRecord::Entry started{mEventDateTime, QDateTime(), mStepStarted, QDateTime(),
                                     EventRecord::clockIsShifted()};
    QString error;
    if (mRecordPrepared && !mRecord.markStarted(mStepStarted, &error)) {
        mRecordPrepared = false;
        printLine(QStringLiteral("Warning: cannot note the start in the event record %1 (%2)")
                      .arg(QDir::toNativeSeparators(mRecord.path()), error));
    }
    if (!mRecordPrepared)
        writeRecord(started, "a restart could send the commands again");
    mStepWritten = false;
    send(mCommandPackets.constData(), mCommandPackets.size());
    sendButton(composeTimerText(0));
    // LFS answers the ping once it has handled everything sent before it.
    const IsTinyPacket ping(InSim::TINY_PING, ConfirmReqI);
    send(ping.data(), IsTinyPacket::Size);
    // Into the system's hands now, rather than when the event loop next runs:
    // what follows may wait for the disk.
    mSocket.flush();
    // The flush may have found the connection gone and ended the session.
    if (mState != State::Confirming)
        return;
    if (mRecordPrepared)
        writeRecord(started, "a restart could send the commands again");
    // The commands may be many; only what is queued after them counts against
    // the host.
    mWriteLimit = mSocket.bytesToWrite() + MaxUnsentBytes;
    mConfirmTimer.start();
    commandsWritten(0);
}

void CountdownClient::commandsWritten(qint64 pBytes)
{
    if (mState != State::Confirming || mStepWritten)
        return;
    if (mSocket.bytesToWrite() == 0) {
        // The deadline for LFS's answer runs from the last byte, however long
        // a big command file took to leave.
        mStepWritten = true;
        mConfirmTimer.start();
    } else if (pBytes > 0) {
        // Still leaving: the host reads, only slowly.
        mConfirmTimer.start();
    }
}

void CountdownClient::stepConfirmed()
{
    mConfirmTimer.stop();
    writeRecord({mEventDateTime, QDateTime(), mStepStarted, now(), EventRecord::clockIsShifted()},
                "a restart will take the step for unconfirmed");
    printLine(QStringLiteral("LFS confirmed the event commands"));
    finish(StepConfirmed);
}

void CountdownClient::writeRecord(const EventRecord::Entry &pEntry, const char *pIfLost)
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

void CountdownClient::takeBackPlannedRecord()
{
    // The step has not started after all.
    if (!mRecordPrepared)
        return;
    mRecord.remove();
    mRecordPrepared = false;
}

QString CountdownClient::hostText() const
{
    return QStringLiteral("%1 port %2").arg(QString::fromUtf8(mServer)).arg(mPort);
}

QDateTime CountdownClient::now() const
{
    return QDateTime::fromMSecsSinceEpoch(mClock(), Qt::UTC);
}

qint64 CountdownClient::remainingTime() const
{
    return mEventDateTime.toMSecsSinceEpoch() - mClock();
}

QByteArray CountdownClient::composeTimerText(qint64 pRemaining) const
{
    const QByteArray time = formatDuration(pRemaining);
    if (mTimerString.isEmpty())
        return time;
    // From an hour on the time is longer; the caption gives way to it.
    const int room = IsBtnPacket::MaxTextLength - 1 - time.size();
    return (mTimerString.size() <= room ? mTimerString : cutLfsText(mTimerString, room)) + ' ' + time;
}

QByteArray CountdownClient::buttonPacket(const QByteArray &pText) const
{
    const IsBtnPacket button(pText, SessionReqI, mPlace[0], mPlace[1], mPlace[2], mPlace[3], InSim::UCID_ALL,
                             quint8(mClickId));
    return QByteArray(button.data(), int(button.size()));
}

void CountdownClient::sendButton(const QByteArray &pText)
{
    const QByteArray button = buttonPacket(pText);
    send(button.constData(), button.size());
    mButtonShown = true;
}

void CountdownClient::deleteButton()
{
    const IsBfnPacket remove(IsBfnPacket::BFN_DEL_BTN, InSim::UCID_ALL, quint8(mClickId));
    send(remove.data(), remove.size());
    mButtonShown = false;
}

QByteArray CountdownClient::commandPackets(const CommandFile::Loaded &pCommands) const
{
    QByteArray packets;
    packets.reserve(pCommands.content.messages.size() * IsMstPacket::Size);
    for (const QByteArray &message : pCommands.content.messages) {
        const IsMstPacket command(message);
        packets.append(command.data(), int(command.size()));
    }
    return packets;
}

void CountdownClient::send(const char *pData, qint64 pSize)
{
    // Once the connection is closing there is nobody to tell: a write would
    // only add a warning to the console.
    if (mSocket.state() == QAbstractSocket::ConnectedState)
        mSocket.write(pData, pSize);
}

void CountdownClient::checkWriteBacklog()
{
    if (mSocket.bytesToWrite() <= mWriteLimit)
        return;
    // Qt hands the queue to the system from its event loop; give it the chance
    // now before blaming the host.
    mSocket.flush();
    if (mSocket.bytesToWrite() <= mWriteLimit || mSocket.state() != QAbstractSocket::ConnectedState)
        return;
    dropConnection(QStringLiteral("LFS stopped reading: %1 bytes wait to be sent, closing the connection")
                       .arg(mSocket.bytesToWrite()));
}

void CountdownClient::dropConnection(const QString &pReason)
{
    printLine(pReason);
    mLastProblem = pReason;
    // Reports the disconnection, which decides what comes next.
    mSocket.abort();
}

void CountdownClient::errorOccured(QAbstractSocket::SocketError pError)
{
    if (mState == State::Created || mState == State::WaitingToReconnect || mState == State::Closing
        || mState == State::Done)
        return;
    QString line;
    QDebug(&line) << "ERROR: " << pError;
    printLine(line.trimmed());
    mLastProblem = mSocket.errorString();
    if (pError == QAbstractSocket::RemoteHostClosedError) {
        if (mPacketReceived) {
            printLine(QByteArray("Server closed connection"));
        } else {
            ++mClosesBeforeAnswer;
            printLine(QByteArray("Check host admin password"));
        }
        return;
    }
    printLine(QByteArray("Could not connect to LFS. Is LFS started? Is port opened?"));
    printLine("Port is: " + QByteArray::number(mPort));
    printLine("Host is: " + mServer);
}

void CountdownClient::disconnected()
{
    switch (mState) {
    case State::Identifying:
    case State::Counting:
    case State::Confirming:
        connectionEnded();
        break;
    case State::Closing:
        mCloseTimer.stop();
        mState = State::Done;
        emit finished();
        break;
    default:
        break;
    }
}

void CountdownClient::connectionEnded()
{
    if (mState == State::Closing || mState == State::Done || mState == State::WaitingToReconnect)
        return;
    stopSessionTimers();
    mButtonShown = false;
    if (mState == State::Confirming) {
        printLine(QByteArray("The commands were sent, but the connection closed before LFS confirmed them"));
        finish(StepFailed);
        return;
    }
    takeBackPlannedRecord();
    // A wrong password never gets better by itself: the service must not try
    // again every few seconds for ever.
    const bool passwordRefused = mClosesBeforeAnswer >= (mReconnect > 0 ? MaxClosesBeforeAnswer : 1);
    if (passwordRefused && mReconnect > 0) {
        printLine(QStringLiteral("LFS closed the connection before answering %1 times in a row: giving up")
                      .arg(mClosesBeforeAnswer));
    } else if (!passwordRefused && mReconnect > 0) {
        // The step has not started, so nothing can run twice.
        printLine(QStringLiteral("Reconnecting in %1 s").arg(mReconnect));
        mStatus.update(QStringLiteral("Reconnecting in %1 s: %2").arg(mReconnect).arg(mLastProblem));
        mState = State::WaitingToReconnect;
        mReconnectTimer.start();
        return;
    }
    printLine(QByteArray("The event commands were not sent"));
    finish(passwordRefused ? PasswordRefused : StepFailed);
}

void CountdownClient::stop(const QString &pWhat)
{
    switch (mState) {
    case State::Created:
        finish(StoppedBeforeStep);
        return;
    case State::Confirming:
        // The commands went out; their answer is worth a moment more.
        if (mConfirmTimer.remainingTime() < 0 || mConfirmTimer.remainingTime() > mStopConfirmMs) {
            printLine(QStringLiteral("Stopped by %1 at %2 while LFS confirms the event commands: waiting %3 s for "
                                     "its answer")
                          .arg(pWhat, localTimeText(now()))
                          .arg(mStopConfirmMs / 1000.0));
            mStepWritten = true;
            mConfirmTimer.start(mStopConfirmMs);
        }
        return;
    case State::Closing:
    case State::Done:
        // Asked again: no more waiting.
        printLine(QStringLiteral("Stopped by %1 again: ending at once").arg(pWhat));
        mState = State::Closing;
        mCloseTimer.stop();
        mSocket.abort();
        if (mState == State::Closing) {
            mState = State::Done;
            emit finished();
        }
        return;
    default:
        printLine(QStringLiteral("Stopped by %1 at %2, before the event step: the event commands were not sent")
                      .arg(pWhat, localTimeText(now())));
        takeBackPlannedRecord();
        finish(StoppedBeforeStep);
        return;
    }
}

void CountdownClient::stopSessionTimers()
{
    for (QTimer *timer :
         {&mTimer, &mEventTimer, &mBlinkTimer, &mConnectTimer, &mAnswerTimer, &mSilenceTimer, &mConfirmTimer,
          &mReconnectTimer, &mStateWaitTimer})
        timer->stop();
}

void CountdownClient::finish(ExitStatus pStatus)
{
    // The first end decided is the one: a failure found while ending (a write
    // that fails on the way out) changes nothing.
    if (mState == State::Closing || mState == State::Done)
        return;
    mExitStatus = pStatus;
    stopSessionTimers();
    // The line that says how it ended stays in `systemctl status`.
    mStatus.update(QString::fromUtf8(lastPrintedLine()));
    if (mSocket.state() != QAbstractSocket::ConnectedState) {
        mState = State::Done;
        mSocket.abort();
        emit finished();
        return;
    }
    // Players' screens are left clean, whatever LFS does with the buttons of
    // a program that has gone.
    if (mButtonShown)
        deleteButton();
    // What is still queued (the last button, the ping) leaves before the
    // connection closes, unless the host takes too long to read it.
    mState = State::Closing;
    mCloseTimer.start();
    mSocket.disconnectFromHost();
}
