#include "session/CountdownClient.h"

#include "insim/IsBtnPacket.h"
#include "insim/IsTinyPacket.h"
#include "platform/ClockSync.h"
#include "report/Console.h"
#include "text/DurationFormat.h"
#include "text/LfsText.h"

namespace {

// Room for a space and the time left (M:SS or MM:SS) after the caption.
constexpr int MaxCaptionLength = IsBtnPacket::MaxTextLength - 6;

InSimLink::Setup linkSetup(const Settings &pSettings, const SessionSetup &pSetup)
{
    return {pSettings.server,   quint16(pSettings.port), pSettings.pass, pSetup.connectMs,
            pSetup.answerMs,    pSetup.silenceMs,        pSetup.closeMs};
}

CountdownButton::Look buttonLook(const Settings &pSettings, const SessionSetup &pSetup)
{
    CountdownButton::Look look;
    // config.ini is written in UTF-8, LFS reads its own code pages.
    look.caption = lfsTextFromConfig(pSettings.timerString, MaxCaptionLength);
    look.place = {quint8(pSettings.posHor), quint8(pSettings.posVert), quint8(pSettings.width),
                  quint8(pSettings.height)};
    look.lobbyPlace = {quint8(pSettings.lobbyPosHor), quint8(pSettings.lobbyPosVert), quint8(pSettings.lobbyWidth),
                       quint8(pSettings.lobbyHeight)};
    look.clickId = quint8(pSettings.clickId);
    look.interval = pSettings.interval;
    look.blinkLastMs = qint64(pSettings.blinkLast) * 1000;
    look.blinkShownMs = pSettings.blinkShownTime;
    look.blinkHiddenMs = pSettings.blinkHiddenTime;
    look.stateWaitMs = pSetup.stateWaitMs;
    return look;
}

EventStep::Setup stepSetup(const Settings &pSettings, const SessionSetup &pSetup)
{
    return {pSetup.commandFolder, pSetup.stateFolder,   qint64(pSettings.lateLimit) * 1000,
            pSetup.confirmMs,     pSetup.stopConfirmMs, pSetup.clockUs};
}

} // namespace

CountdownClient::CountdownClient(const Settings &pSettings, const SessionSetup &pSetup)
    : mLink(linkSetup(pSettings, pSetup))
    , mButton(buttonLook(pSettings, pSetup), mLink, pSetup.clockUs, pSettings.eventDateTime.toMSecsSinceEpoch() * 1000)
    , mStep(stepSetup(pSettings, pSetup), mLink, pSettings.eventDateTime)
    , mLock(pSetup.stateFolder, pSetup.commandFolder)
    , mEvent(pSettings.eventDateTime.toUTC())
    , mClockUs(pSetup.clockUs)
    , mReconnect(pSettings.reconnect)
{
    mReconnectTimer.setSingleShot(true);
    mReconnectTimer.setInterval(mReconnect * 1000);
    connect(&mReconnectTimer, &QTimer::timeout, this, [this] {
        if (mState == State::WaitingToReconnect)
            connectToLfs();
    });
    connect(&mLink, &InSimLink::answered, this, &CountdownClient::linkAnswered);
    connect(&mLink, &InSimLink::packetReceived, this, &CountdownClient::linkPacket);
    connect(&mLink, &InSimLink::ended, this, &CountdownClient::linkEnded);
    connect(&mLink, &InSimLink::closed, this, &CountdownClient::linkClosed);
    connect(&mButton, &CountdownButton::eventPassed, this, &CountdownClient::runEventStep);
    connect(&mButton, &CountdownButton::refreshed, this,
            [this](qint64 pRemaining) { mStatus.countingDown(mEvent, pRemaining, mLink.hostText()); });
    connect(&mStep, &EventStep::due, this, &CountdownClient::runEventStep);
    connect(&mStep, &EventStep::started, this,
            [this] { mStatus.update(QStringLiteral("Commands sent, waiting for LFS to confirm")); });
    connect(&mStep, &EventStep::finished, this, &CountdownClient::finish);
}

CountdownClient::~CountdownClient() = default;

void CountdownClient::run()
{
    if (mState != State::Created)
        return;
    if (startupStops())
        return;
    announce();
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
    if (const std::optional<ExitStatus> earlier = mStep.checkRecord()) {
        finish(*earlier);
        return true;
    }
    if (mStep.tooLate()) {
        finish(TooLate);
        return true;
    }
    return false;
}

void CountdownClient::announce()
{
    const qint64 remaining = remainingUs() / 1000;
    const QString when = remaining >= 0 ? QStringLiteral("in ") + QString::fromLatin1(formatDuration(remaining))
                                        : QString::fromLatin1(formatDuration(-remaining)) + QStringLiteral(" ago");
    printLine(QStringLiteral("Event at %1, %2; connecting to LFS at %3").arg(localTimeText(mEvent), when,
                                                                              mLink.hostText()));
    mStep.checkCommandFile();
    if (clockUnsynchronised(readClock())) {
        printLine(QStringLiteral("Warning: this machine's clock is not synchronised (timedatectl says \"System clock "
                                 "synchronized: no\"): the countdown and the commands follow it, however wrong it "
                                 "is. Check it with timedatectl"));
    }
}

void CountdownClient::connectToLfs()
{
    mState = State::Connecting;
    mStatus.update(ServiceStatus::countdownLine(mEvent, remainingUs() / 1000,
                                                QStringLiteral("connecting to ") + mLink.hostText()));
    mLink.open();
}

void CountdownClient::linkAnswered()
{
    if (mState != State::Connecting)
        return;
    mClosesBeforeAnswer = 0;
    // Where the game is (IS_STA) and whether a race runs (IS_RST), for the
    // button's place.
    const IsTinyPacket rst(InSim::TINY_RST, InSimLink::SessionReqI);
    mLink.send(rst.data(), IsTinyPacket::Size);
    const IsTinyPacket sst(InSim::TINY_SST, InSimLink::SessionReqI);
    mLink.send(sst.data(), IsTinyPacket::Size);
    mState = State::Counting;
    if (remainingUs() < 0) {
        runEventStep();
        return;
    }
    mStep.arm();
    mButton.start();
}

void CountdownClient::linkPacket(const char *pPacket)
{
    mClosesBeforeAnswer = 0;
    mButton.handlePacket(pPacket);
    mStep.handlePacket(pPacket);
}

void CountdownClient::runEventStep()
{
    if (mState != State::Counting)
        return;
    mState = State::Confirming;
    // The last button goes out with the commands, whatever the blinking's
    // phase.
    mStep.run([this] { return mButton.finalButton(); });
}

void CountdownClient::linkEnded(InSimLink::End pEnd)
{
    if (mState != State::Connecting && mState != State::Counting && mState != State::Confirming)
        return;
    mButton.stop();
    if (mState == State::Confirming) {
        mStep.connectionLost();
        return;
    }
    mStep.connectionLost();
    if (pEnd == InSimLink::End::ClosedBeforeAnswer)
        ++mClosesBeforeAnswer;
    // A wrong password never gets better by itself: the service must not try
    // again every few seconds for ever.
    const bool passwordRefused = mClosesBeforeAnswer >= (mReconnect > 0 ? MaxClosesBeforeAnswer : 1);
    if (passwordRefused && mReconnect > 0) {
        printLine(QStringLiteral("LFS closed the connection before answering %1 times in a row: giving up")
                      .arg(mClosesBeforeAnswer));
    } else if (!passwordRefused && mReconnect > 0) {
        // The step has not started, so nothing can run twice.
        printLine(QStringLiteral("Reconnecting in %1 s").arg(mReconnect));
        mStatus.update(QStringLiteral("Reconnecting in %1 s: %2").arg(mReconnect).arg(mLink.lastProblem()));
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
        mStep.stopRequested(pWhat);
        return;
    case State::Closing:
    case State::Done:
        // Asked again: no more waiting.
        printLine(QStringLiteral("Stopped by %1 again: ending at once").arg(pWhat));
        mState = State::Closing;
        mLink.abort();
        if (mState == State::Closing) {
            mState = State::Done;
            emit finished();
        }
        return;
    default:
        printLine(QStringLiteral("Stopped by %1 at %2, before the event step: the event commands were not sent")
                      .arg(pWhat, localTimeText(QDateTime::fromMSecsSinceEpoch(mClockUs() / 1000, Qt::UTC))));
        mStep.disarm();
        finish(StoppedBeforeStep);
        return;
    }
}

void CountdownClient::finish(ExitStatus pStatus)
{
    // The first end decided is the one: a failure found while ending (a write
    // that fails on the way out) changes nothing.
    if (mState == State::Closing || mState == State::Done)
        return;
    mExitStatus = pStatus;
    mReconnectTimer.stop();
    // The line that says how it ended stays in `systemctl status`.
    mStatus.update(QString::fromUtf8(lastPrintedLine()));
    // Players' screens are left clean, whatever LFS does with the buttons of
    // a program that has gone.
    mButton.remove();
    mButton.stop();
    mState = State::Closing;
    mLink.close();
}

void CountdownClient::linkClosed()
{
    if (mState != State::Closing)
        return;
    mState = State::Done;
    emit finished();
}

qint64 CountdownClient::remainingUs() const
{
    return mEvent.toMSecsSinceEpoch() * 1000 - mClockUs();
}
