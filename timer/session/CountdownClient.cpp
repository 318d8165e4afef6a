#include "session/CountdownClient.h"

#include "insim/IsBfnPacket.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsMtcPacket.h"
#include "insim/IsTinyPacket.h"
#include "platform/ClockSync.h"
#include "report/Console.h"
#include "step/EventOccurrence.h"
#include "text/DurationFormat.h"
#include "text/LfsText.h"
#include "text/TimeText.h"

namespace {

// How long the end waits for LFS to name the admins who must hear why the
// commands were not sent.
constexpr int NoticeWaitMs = 2000;

// Room for a space and the time left (M:SS or MM:SS) after the caption.
constexpr int MaxCaptionLength = IsBtnPacket::MaxTextLength - 6;

InSimLink::Setup linkSetup(const Settings &pSettings, const SessionSetup &pSetup)
{
    InSimLink::Setup setup;
    setup.server = pSettings.server;
    setup.port = quint16(pSettings.port);
    setup.pass = pSettings.pass;
    setup.prefix = pSettings.controlPrefix;
    setup.connectMs = pSetup.connectMs;
    setup.answerMs = pSetup.answerMs;
    setup.silenceMs = pSetup.silenceMs;
    setup.closeMs = pSetup.closeMs;
    return setup;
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

// The announcements' text, converted like the caption, with room for the
// longest time left after it.
QByteArray announcementText(const Settings &pSettings)
{
    return lfsTextFromConfig(pSettings.announceString, IsMtcPacket::MaxTextLength - 9);
}

EventStep::Setup stepSetup(const Settings &pSettings, const SessionSetup &pSetup)
{
    EventStep::Setup setup;
    setup.commandFolder = pSetup.commandFolder;
    setup.lateLimitMs = qint64(pSettings.lateLimit) * 1000;
    setup.confirmMs = pSetup.confirmMs;
    setup.stopConfirmMs = pSetup.stopConfirmMs;
    setup.expect = pSettings.expect;
    setup.effectTimeoutMs = pSetup.effectTimeoutMs > 0 ? pSetup.effectTimeoutMs : pSettings.effectTimeout * 1000;
    setup.clockUs = pSetup.clockUs;
    return setup;
}

} // namespace

CountdownClient::CountdownClient(const Settings &pSettings, const SessionSetup &pSetup)
    : mLink(linkSetup(pSettings, pSetup))
    , mSettings(pSettings)
    , mButton(buttonLook(pSettings, pSetup), mLink, mRoster, pSetup.clockUs,
              pSettings.eventDateTime.toMSecsSinceEpoch() * 1000)
    , mStore(pSetup.stateFolder)
    , mStep(stepSetup(pSettings, pSetup), mLink, mStore, pSettings.eventDateTime)
    , mNotices(mLink, mRoster)
    , mAnnouncements(announcementText(pSettings), pSettings.announce, mLink, pSetup.clockUs,
                     pSettings.eventDateTime.toMSecsSinceEpoch() * 1000)
    , mControlOn(pSettings.controlPrefix != 0)
    , mControl({pSettings.controlPrefix, pSettings.controlWord, pSetup.clockUs}, mLink, mRoster, mStep, *this)
    , mLock(pSetup.stateFolder, pSetup.commandFolder)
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
    mLink.setPacketHandler([this](const char *pPacket) { linkPacket(pPacket); });
    connect(&mLink, &InSimLink::ended, this, &CountdownClient::linkEnded);
    connect(&mLink, &InSimLink::closed, this, &CountdownClient::linkClosed);
    connect(&mButton, &CountdownButton::eventPassed, this, &CountdownClient::runEventStep);
    connect(&mButton, &CountdownButton::refreshed, this,
            [this](qint64 pRemaining) { mStatus.countingDown(mStep.instant(), pRemaining, mLink.hostText()); });
    connect(&mStep, &EventStep::due, this, &CountdownClient::runEventStep);
    connect(&mStep, &EventStep::started, this,
            [this] { mStatus.update(QStringLiteral("Commands sent, waiting for LFS to confirm")); });
    connect(&mStep, &EventStep::finished, this, &CountdownClient::finish);
    // LFS confirmed the commands: the countdown is over for the players, and
    // systemd shows what the step waits for.
    mEffectStatusTimer.setInterval(1000);
    connect(&mEffectStatusTimer, &QTimer::timeout, this, &CountdownClient::showEffectWait);
    connect(&mStep, &EventStep::awaitingEffect, this, [this] {
        mButton.remove();
        mButton.stop();
        showEffectWait();
        mEffectStatusTimer.start();
    });
    connect(&mStep, &EventStep::adminsToTell, &mNotices, &AdminNotices::tell);
    connect(&mRoster, &Roster::joined, &mButton, &CountdownButton::connectionJoined);
    connect(&mRoster, &Roster::left, &mButton, &CountdownButton::connectionLeft);
}

bool CountdownClient::moveStart(const QDateTime &pInstant, const QString &pWho, QString *pReason)
{
    if (mState != State::Counting) {
        *pReason = QStringLiteral("the countdown is not running");
        return false;
    }
    if (!mStep.moveTo(pInstant, pWho, pReason))
        return false;
    mButton.setEventUs(mStep.instantUs());
    mAnnouncements.setEventUs(mStep.instantUs());
    return true;
}

void CountdownClient::startNow(const QString &)
{
    runEventStep();
}

bool CountdownClient::cancelEvent(const QString &pWho, QString *pReason)
{
    if (mState != State::Counting) {
        *pReason = QStringLiteral("the countdown is not running");
        return false;
    }
    if (!mStep.cancel(pWho, pReason))
        return false;
    // From the event loop: everyone is told first.
    QMetaObject::invokeMethod(this, [this] { finish(CancelledByAdmin); }, Qt::QueuedConnection);
    return true;
}

CountdownClient::~CountdownClient() = default;

void CountdownClient::run()
{
    if (mState != State::Created)
        return;
    if (startupStops())
        return;
    // An admin may have moved the start before a restart.
    mButton.setEventUs(mStep.instantUs());
    mAnnouncements.setEventUs(mStep.instantUs());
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
    QDateTime event;
    std::optional<ExitStatus> earlier =
        beginNight(mStore, mSettings, QDateTime::fromMSecsSinceEpoch(mClockUs() / 1000, Qt::UTC), &event);
    if (!earlier) {
        mStep.setEvent(event);
        earlier = mStep.checkRecord();
    }
    if (earlier) {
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
    printLine(QStringLiteral("Event at %1, %2; connecting to LFS at %3").arg(localTimeText(mStep.instant()), when,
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
    mRoster.clear();
    mNotices.clear();
    mStatus.update(ServiceStatus::countdownLine(mStep.instant(), remainingUs() / 1000,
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
    // Who may steer the countdown: LFS lists the connections and their rights.
    if (mControlOn)
        mRoster.request(mLink);
    mState = State::Counting;
    if (remainingUs() < 0) {
        runEventStep();
        return;
    }
    mStep.arm();
    mButton.start();
    mAnnouncements.start();
}

void CountdownClient::linkPacket(const char *pPacket)
{
    mClosesBeforeAnswer = 0;
    // The first player who hides the button: from now on it goes to each
    // connection but those, so LFS must say which there are.
    if (quint8(pPacket[InSim::TypeOffset]) == InSim::ISP_BFN
        && quint8(pPacket[InSim::SubTOffset]) == IsBfnPacket::BFN_USER_CLEAR)
        mRoster.request(mLink);
    mRoster.handlePacket(pPacket);
    mButton.handlePacket(pPacket);
    mStep.handlePacket(pPacket);
    if (mControlOn && (mState == State::Counting || mState == State::Confirming))
        mControl.handlePacket(pPacket);
}

void CountdownClient::runEventStep()
{
    if (mState != State::Counting)
        return;
    mState = State::Confirming;
    mAnnouncements.stop();
    // The last button goes out with the commands, whatever the blinking's
    // phase.
    mStep.run([this] { return mButton.finalButton(); });
}

void CountdownClient::linkEnded(InSimLink::End pEnd)
{
    if (mState != State::Connecting && mState != State::Counting && mState != State::Confirming)
        return;
    mButton.stop();
    mAnnouncements.stop();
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
        if (!mStep.isStopping()) {
            mStep.stopRequested(pWhat);
            return;
        }
        // Asked again: no more waiting for LFS.
        printLine(QStringLiteral("Stopped by %1 again: ending at once").arg(pWhat));
        mEndAtOnce = true;
        mStep.endWaitNow();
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

void CountdownClient::showEffectWait()
{
    mStatus.update(QStringLiteral("Commands confirmed; waiting for %1 (%2 s)")
                       .arg(SessionEffect::awaitedText(mStep.awaitedEffect()))
                       .arg(mStep.effectWaitedMs() / 1000));
}

void CountdownClient::finish(ExitStatus pStatus)
{
    // The first end decided is the one: a failure found while ending (a write
    // that fails on the way out) changes nothing.
    if (mState == State::Closing || mState == State::Done)
        return;
    mExitStatus = pStatus;
    mReconnectTimer.stop();
    mEffectStatusTimer.stop();
    // The line that says how it ended stays in `systemctl status`.
    mStatus.update(QString::fromUtf8(lastPrintedLine()));
    // Players' screens are left clean, whatever LFS does with the buttons of
    // a program that has gone.
    mButton.remove();
    mButton.stop();
    mAnnouncements.stop();
    mState = State::Closing;
    if (mEndAtOnce) {
        mLink.abort();
        linkClosed();
    } else if (mNotices.isWaiting() && mLink.isConnected()) {
        // Admins hear why the commands were not sent before the connection
        // goes: LFS is naming them.
        auto closeNow = [this] {
            if (mState == State::Closing && !mLinkClosing) {
                mLinkClosing = true;
                mLink.close();
            }
        };
        connect(&mNotices, &AdminNotices::delivered, this, closeNow);
        QTimer::singleShot(NoticeWaitMs, this, closeNow);
    } else {
        mLinkClosing = true;
        mLink.close();
    }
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
    return mStep.instantUs() - mClockUs();
}
