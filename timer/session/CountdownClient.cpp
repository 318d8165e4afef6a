#include "session/CountdownClient.h"

#include "insim/IsBfnPacket.h"
#include "insim/IsMtcPacket.h"
#include "report/ClockLines.h"
#include "report/PrivacyLines.h"
#include "platform/ServiceNotify.h"
#include "report/Console.h"
#include "night/EventOccurrence.h"
#include "time/DurationFormat.h"
#include "text/LfsText.h"
#include "time/TimeText.h"
#include "time/ProgramClock.h"

namespace {

// How long the end waits for LFS to name the admins who must hear why the
// commands were not sent.
constexpr int NoticeWaitMs = 2000;
// After a stop the connection's polite close waits no longer than this: a
// closing Windows console leaves the process about five seconds in all.
constexpr int StoppedCloseMs = 500;
// While no button is shown, systemd's status line is kept to the minute.
constexpr int StatusMinuteMs = 60 * 1000;

HostConnection::Setup connectionSetup(const Settings &pSettings, const SessionSetup &pSetup)
{
    HostConnection::Setup setup;
    setup.link.server = pSetup.server.isEmpty() ? pSettings.server : pSetup.server;
    setup.link.port = pSetup.server.isEmpty() ? quint16(pSettings.port) : pSetup.port;
    setup.link.pass = pSettings.pass;
    setup.link.prefix = pSettings.controlPrefix;
    setup.link.version = pSettings.inSimVersion;
    setup.link.connectMs = pSetup.connectMs;
    setup.link.answerMs = pSetup.answerMs;
    setup.link.silenceMs = pSetup.silenceMs;
    setup.link.closeMs = pSetup.closeMs;
    setup.reconnect = pSettings.reconnect;
    setup.askConnections = pSettings.controlPrefix != 0;
    return setup;
}

CountdownButton::Look buttonLook(const Settings &pSettings, const SessionSetup &pSetup)
{
    CountdownButton::Look look;
    // config.ini is written in UTF-8, LFS reads its own code pages.
    look.caption = CountdownButton::captionFrom(pSettings.timerString);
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

} // namespace

CountdownClient::CountdownClient(const Settings &pSettings, const SessionSetup &pSetup)
    : mSettings(pSettings)
    , mHost(pSetup.clockUs)
    , mConnection(connectionSetup(pSettings, pSetup), mHost)
    , mButton(buttonLook(pSettings, pSetup), mConnection.link(), mHost.roster(), pSetup.clockUs,
              pSettings.eventDateTime.toMSecsSinceEpoch() * 1000)
    , mStore(pSetup.stateFolder)
    , mNight(nightSetupFor(pSettings, pSetup), mConnection.link(), mStore, mHost)
    , mNotices(mConnection.link(), mHost.roster())
    , mResults(pSetup.stateFolder, mConnection.link(), mHost, mNight, pSetup.clockUs)
    , mAnnouncements(Announcements::textFrom(pSettings.announceString), pSettings.announce, mConnection.link(),
                     pSetup.clockUs, pSettings.eventDateTime.toMSecsSinceEpoch() * 1000)
    , mControlOn(pSettings.controlPrefix != 0)
    , mControl({pSettings.controlPrefix, pSettings.controlWord, pSetup.clockUs}, mConnection.link(),
               mHost.roster(), mNight)
    , mLock(pSetup.stateFolder, pSetup.commandFolder)
    , mClockUs(pSetup.clockUs)
{
    mConnection.link().setEventHandler([this](const HostEvent &pEvent) { handle(pEvent); });
    connect(&mHost, &HostModel::placeReported, &mButton, &CountdownButton::raceStateChanged);
    connect(&mConnection, &HostConnection::ready, this, &CountdownClient::connected);
    connect(&mConnection, &HostConnection::lost, this, &CountdownClient::lost);
    connect(&mConnection, &HostConnection::reconnecting, this, [this](qint32 pSeconds, const QString &pProblem) {
        mStatus.update(QStringLiteral("Reconnecting in %1 s: %2").arg(pSeconds).arg(pProblem));
    });
    connect(&mConnection, &HostConnection::gaveUp, this, [this](ExitStatus pStatus) {
        if (mState != State::Running)
            return;
        // A night whose last step has just ended was sent; it only has not
        // said so yet.
        if (mNight.hasPending()) {
            printLine(mNight.hasSteps() && mNight.status() != StepConfirmed
                          ? QByteArray("The rest of the night was not sent")
                          : QByteArray("The event commands were not sent"));
        }
        finish(mNight.giveUp(pStatus));
    });
    connect(&mConnection, &HostConnection::closed, this, &CountdownClient::closed);

    mNight.setLastButton([this] { return mButton.finalButton(); });
    mNight.setResultWords([this](const NightStep *pStep) { return mResults.resultWords(pStep); });
    connect(&mNight, &Night::nextChanged, this, [this] {
        followNextStep();
        // A step that has just got its time (the session it follows finished)
        // counts down from now on, as show_before says. Once the night has
        // scheduled: a step that is already due runs first, and owns the button.
        QMetaObject::invokeMethod(this, [this] { startCountdown(); }, Qt::QueuedConnection);
    });
    // A step that runs while the one players see is held: its own last button.
    connect(&mNight, &Night::aboutToRun, this, [this](NightStep *pStep) {
        if (pStep != mFollowed)
            follow(pStep);
    });
    connect(&mNight, &Night::stepStarted, this, [this](NightStep *pStep) {
        mAnnouncements.stop();
        mStatus.update(mNight.hasSteps() ? QStringLiteral("%1: commands sent, waiting for LFS to confirm%2")
                                               .arg(pStep->name(), nextText())
                                         : QStringLiteral("Commands sent, waiting for LFS to confirm"));
    });
    // LFS confirmed the commands: the countdown is over for the players, and
    // systemd shows what the step waits for.
    mEffectStatusTimer.setInterval(ProgramClock::timerMs(1000));
    connect(&mEffectStatusTimer, &QTimer::timeout, this, &CountdownClient::showEffectWait);
    connect(&mNight, &Night::awaitingEffect, this, [this] {
        mButton.remove();
        mButton.pause();
        showEffectWait();
        mEffectStatusTimer.start();
    });
    connect(&mNight, &Night::stepEnded, this, [this](NightStep *pStep, ExitStatus pStatus) {
        mEffectStatusTimer.stop();
        if (!mNight.hasSteps() || mState != State::Running)
            return;
        // A step that ended reported itself; the rest of the night goes on.
        mStatus.update(QStringLiteral("%1: %2%3")
                           .arg(pStep->name(),
                                pStatus == StepConfirmed ? QStringLiteral("done") : QStringLiteral("status %1").arg(int(pStatus)),
                                nextText()));
        followNextStep();
        startCountdown();
    });
    connect(&mNight, &Night::adminsToTell, &mNotices, &AdminNotices::tell);
    connect(&mResults, &ResultKeeper::adminsToTell, &mNotices, &AdminNotices::tell);
    connect(&mNight, &Night::everyoneToTell, this, [this](const QString &pText) {
        const IsMtcPacket message(toLfsText(pText, IsMtcPacket::MaxTextLength), InSim::UCID_ALL, 0,
                                  IsMtcPacket::SND_SYSMESSAGE);
        mConnection.link().send(message.data(), message.size());
    });
    connect(&mNight, &Night::finished, this, &CountdownClient::finish);

    connect(&mButton, &CountdownButton::eventPassed, &mNight, &Night::runDue);
    connect(&mButton, &CountdownButton::refreshed, this, [this](qint64 pRemaining) {
        if (NightStep *next = mNight.next())
            mStatus.countingDown(next->instant(), pRemaining, mConnection.hostText());
    });
    connect(&mHost.roster(), &Roster::joined, &mButton, &CountdownButton::connectionJoined);
    connect(&mHost.roster(), &Roster::left, &mButton, &CountdownButton::connectionLeft);
    mStatusTimer.setInterval(ProgramClock::timerMs(StatusMinuteMs));
    connect(&mStatusTimer, &QTimer::timeout, this, &CountdownClient::showStatus);
}

CountdownClient::~CountdownClient() = default;

void CountdownClient::run()
{
    if (mState != State::Created)
        return;
    if (startupStops())
        return;
    mState = State::Running;
    // An admin may have moved the start before a restart.
    followNextStep();
    announce();
    mStatus.update(ServiceStatus::countdownLine(mNight.eventStep()->instant(), remainingUs() / 1000,
                                                QStringLiteral("connecting to ") + mConnection.hostText()));
    mConnection.open();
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
    if (!earlier)
        earlier = mNight.begin(event);
    if (earlier) {
        finish(*earlier);
        return true;
    }
    return false;
}

void CountdownClient::announce()
{
    const qint64 remaining = remainingUs() / 1000;
    const QString when = remaining >= 0 ? QStringLiteral("in ") + QString::fromLatin1(formatDuration(remaining))
                                        : QString::fromLatin1(formatDuration(-remaining)) + QStringLiteral(" ago");
    printLine(QStringLiteral("Event at %1, %2; connecting to LFS at %3")
                  .arg(localTimeText(mNight.eventStep()->instant()), when, mConnection.hostText()));
    const QString passwordLine = passwordWarning(mSettings.passwordFile);
    if (!passwordLine.isEmpty())
        printLine(passwordLine);
    mNight.checkCommandFiles();
    const QString clockLine = clockWarning(readClock());
    if (!clockLine.isEmpty())
        printLine(clockLine);
}

void CountdownClient::connected()
{
    if (mState != State::Running)
        return;
    mNotices.clear();
    // systemd's line says so at once, not at the next refresh of a button
    // that may not show yet.
    showStatus();
    mNight.connected();
    mResults.connected();
    // After the night has looked at what is due: a step due at once runs
    // first, and owns the button.
    QMetaObject::invokeMethod(
        this,
        [this] {
            followNextStep();
            startCountdown();
        },
        Qt::QueuedConnection);
}

void CountdownClient::lost()
{
    if (mState != State::Running)
        return;
    mButton.stop();
    mAnnouncements.stop();
    mNight.disconnected();
}

void CountdownClient::handle(const HostEvent &pEvent)
{
    // The first player who hides the button: from now on it goes to each
    // connection but those, so LFS must say which there are.
    if (std::holds_alternative<HostEvents::ButtonsCleared>(pEvent))
        mHost.roster().request(mConnection.link());
    // The model first: everyone else reads the host from it.
    mHost.handle(pEvent);
    mButton.handle(pEvent);
    mNight.handle(pEvent);
    mResults.handle(pEvent);
    if (mControlOn && mState == State::Running)
        mControl.handle(pEvent);
}

void CountdownClient::followNextStep()
{
    // A step that runs owns the button until it ends.
    if (mState != State::Running || mNight.active())
        return;
    follow(mNight.next());
}

void CountdownClient::follow(NightStep *pStep)
{
    mFollowed = pStep;
    NightStep *next = pStep;
    if (!next) {
        // Between steps: nothing ticks but systemd's line, once a minute, and
        // that only where systemd listens.
        mButton.remove();
        mButton.pause();
        mAnnouncements.stop();
        showStatus();
        if (!mStatusTimer.isActive() && serviceListens())
            mStatusTimer.start();
        return;
    }
    mStatusTimer.stop();
    const StepPlan &plan = mNight.plan(next);
    const qint64 showBefore = plan.showBefore >= 0 ? qint64(plan.showBefore) * 1000 : -1;
    mButton.setStep(CountdownButton::captionFrom(plan.timerString), next->instantUs(),
                    qint64(plan.blinkLast) * 1000, showBefore, next->isHeld());
    mAnnouncements.setStep(Announcements::textFrom(plan.announceString), plan.announce, next->instantUs(), next->isHeld());
}

void CountdownClient::startCountdown()
{
    if (mState != State::Running || !mConnection.isReady() || mNight.active() || !mNight.next()
        || mButton.isCounting())
        return;
    mButton.start();
    mAnnouncements.start();
}

void CountdownClient::showStatus()
{
    NightStep *next = mNight.next();
    const QString where = mConnection.isReady() ? QStringLiteral("connected to ") + mConnection.hostText()
                                                : QStringLiteral("connecting to ") + mConnection.hostText();
    if (!next) {
        mStatus.update(QStringLiteral("Waiting for the steps of the night to get their times; %1").arg(where));
        return;
    }
    mStatus.update(QStringLiteral("Next: %1 at %2, %3; %4")
                       .arg(next->name(), localTimeText(next->instant()),
                            ServiceStatus::timeLeft(next->instantUs() / 1000 - mClockUs() / 1000), where));
}

QString CountdownClient::nextText() const
{
    // The step after the one that runs: what systemd shows beside it.
    for (const auto &step : mNight.steps()) {
        if (step.get() == mNight.active() || !step->isWaiting())
            continue;
        NightStep *next = mNight.next();
        if (next && next != mNight.active())
            return QStringLiteral("; next: %1 at %2").arg(next->name(), clockText(next->instant()));
        return QStringLiteral("; next: %1").arg(step->name());
    }
    return QString();
}

void CountdownClient::showEffectWait()
{
    NightStep *step = mNight.active();
    if (!step)
        return;
    mStatus.update(QStringLiteral("%1Commands confirmed; waiting for %2 (%3 s)%4")
                       .arg(mNight.hasSteps() ? step->name() + QStringLiteral(": ") : QString(),
                            SessionEffect::awaitedText(step->awaitedEffect()))
                       .arg(step->effectWaitedMs() / 1000)
                       .arg(mNight.hasSteps() ? nextText() : QString()));
}

void CountdownClient::stop(const QString &pWhat)
{
    switch (mState) {
    case State::Created:
        finish(StoppedBeforeStep);
        return;
    case State::Running:
        if (mAwaitingResults) {
            printLine(QStringLiteral("Stopped by %1 while waiting for the result of %2: what LFS sent is kept")
                          .arg(pWhat, mResults.awaitedStep()));
            mStoppedWaiting = true;
            finish(mExitStatus);
            return;
        }
        if (mNight.active() && mNight.isStopping()) {
            // Asked again: no more waiting for LFS.
            printLine(QStringLiteral("Stopped by %1 again: ending at once").arg(pWhat));
            mEndAtOnce = true;
            mNight.stopNow();
            return;
        }
        mNight.stop(pWhat);
        return;
    case State::Closing:
    case State::Done:
        // Asked again: no more waiting.
        printLine(QStringLiteral("Stopped by %1 again: ending at once").arg(pWhat));
        mState = State::Closing;
        mConnection.abort();
        if (mState == State::Closing) {
            mState = State::Done;
            emit finished();
        }
        return;
    }
}

void CountdownClient::finish(ExitStatus pStatus)
{
    // The first end decided is the one: a failure found while ending (a write
    // that fails on the way out) changes nothing.
    if (mState == State::Closing || mState == State::Done)
        return;
    if (mAwaitingResults) {
        pStatus = mExitStatus;
    } else if (mSettings.resultsWait > 0 && mState == State::Running && !mNight.isStopping()
               && mConnection.isConnected() && mResults.isAwaiting()) {
        // The night's last session is still on: its result goes into the
        // league's standings, so the run stays until LFS has sent it all.
        mAwaitingResults = true;
        mExitStatus = pStatus;
        mButton.remove();
        mButton.stop();
        mAnnouncements.stop();
        printLine(QStringLiteral("tarvel stays connected until LFS has sent the result of %1 (at most %2 minutes, "
                                 "timer.results_wait); the night's status stays %3")
                      .arg(mResults.awaitedStep())
                      .arg(mSettings.resultsWait)
                      .arg(int(pStatus)));
        mStatus.update(QStringLiteral("Waiting for the result of %1").arg(mResults.awaitedStep()));
        connect(&mResults, &ResultKeeper::allComplete, this, [this] { finish(mExitStatus); }, Qt::QueuedConnection);
        mResultsTimer.setSingleShot(true);
        connect(&mResultsTimer, &QTimer::timeout, this, [this] {
            printLine(QStringLiteral("No complete result of %1 after %2 minutes: tarvel ends with what LFS sent")
                          .arg(mResults.awaitedStep())
                          .arg(mSettings.resultsWait));
            finish(mExitStatus);
        });
        mResultsTimer.start(ProgramClock::timerMs(qint64(mSettings.resultsWait) * 60 * 1000));
        return;
    }
    mResultsTimer.stop();
    // What LFS sent of a result goes to the disk before the run ends.
    mResults.writeNow();
    mExitStatus = pStatus;
    mStatusTimer.stop();
    mEffectStatusTimer.stop();
    // The line that says how it ended stays in `systemctl status`.
    mStatus.update(QString::fromUtf8(lastPrintedLine()));
    // Players' screens are left clean, whatever LFS does with the buttons of
    // a program that has gone.
    mButton.remove();
    mButton.stop();
    mAnnouncements.stop();
    mState = State::Closing;
    // What is left of commands given up on must not go out after the line
    // that said how many had.
    if (mNight.commandsCutShort())
        mEndAtOnce = true;
    if (mEndAtOnce) {
        mConnection.abort();
        closed();
    } else if (mNotices.isWaiting() && mConnection.isConnected()) {
        // Admins hear why the commands were not sent before the connection
        // goes: LFS is naming them.
        connect(&mNotices, &AdminNotices::delivered, this, &CountdownClient::closeConnection);
        QTimer::singleShot(ProgramClock::timerMs(NoticeWaitMs), this, &CountdownClient::closeConnection);
    } else {
        closeConnection();
    }
}

void CountdownClient::closeConnection()
{
    if (mState != State::Closing || mLinkClosing)
        return;
    mLinkClosing = true;
    mConnection.close(mNight.isStopping() || mStoppedWaiting ? StoppedCloseMs : -1);
}

void CountdownClient::closed()
{
    if (mState != State::Closing)
        return;
    mState = State::Done;
    emit finished();
}

qint64 CountdownClient::remainingUs() const
{
    return mNight.eventStep()->instantUs() - mClockUs();
}
