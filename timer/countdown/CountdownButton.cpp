#include "countdown/CountdownButton.h"

#include "time/CountdownTiming.h"
#include "insim/InSim.h"
#include "insim/IsBfnPacket.h"
#include "insim/IsBtnPacket.h"
#include "insim/PacketLink.h"
#include "host/Roster.h"
#include "time/DurationFormat.h"
#include "text/LfsText.h"
#include "time/ProgramClock.h"

namespace {

// LFS takes no button whose request id is 0.
constexpr quint8 ButtonReqI = 1;

// Whole milliseconds, rounded down also before the epoch of the event.
qint64 floorMs(qint64 pMicroseconds)
{
    return pMicroseconds >= 0 ? pMicroseconds / 1000 : -((-pMicroseconds + 999) / 1000);
}

} // namespace

CountdownButton::CountdownButton(const Look &pLook, PacketLink &pLink, const Roster &pRoster,
                                 std::function<qint64()> pClockUs, qint64 pEventUs)
    : mLook(pLook)
    , mLink(pLink)
    , mRoster(pRoster)
    , mClockUs(std::move(pClockUs))
    , mEventUs(pEventUs)
    , mPlace(pLook.place)
{
    // A coarse timer may fire up to 5% early or late, enough to make the shown
    // seconds skip or repeat on a one-second refresh.
    mTimer.setTimerType(Qt::PreciseTimer);
    mBlinkTimer.setTimerType(Qt::PreciseTimer);
    for (QTimer *timer : {&mTimer, &mBlinkTimer, &mStateWaitTimer, &mDueTimer})
        timer->setSingleShot(true);
    mStateWaitTimer.setInterval(ProgramClock::timerMs(mLook.stateWaitMs));
    connect(&mDueTimer, &QTimer::timeout, this, [this] {
        if (mCounting && !mShown && !mStateWaitTimer.isActive())
            showCountdown();
    });
    connect(&mTimer, SIGNAL(timeout()), this, SLOT(updateTimerButton()));
    connect(&mBlinkTimer, &QTimer::timeout, this, &CountdownButton::blinkTimerFired);
    connect(&mStateWaitTimer, &QTimer::timeout, this, [this] {
        if (mCounting && !mShown)
            showCountdown();
    });
}

void CountdownButton::start()
{
    mCounting = true;
    mBlinking = false;
    // Shown at the race's place and moved a moment later, it would flash on
    // the setup screen: LFS says where the game is at once when asked.
    if (mLook.lobbyPlace != mLook.place && !mRaceStateKnown)
        mStateWaitTimer.start();
    else
        showCountdown();
}

bool CountdownButton::isDue() const
{
    return mLook.showBeforeMs < 0 || (mRaceStateKnown && mInLobby) || remainingMs() <= mLook.showBeforeMs;
}

void CountdownButton::waitUntilDue()
{
    // Hidden while the race before runs; one wake-up when it is due.
    remove();
    mTimer.stop();
    mBlinkTimer.stop();
    mBlinking = false;
    mDueTimer.start(ProgramClock::timerMs(qBound<qint64>(0, remainingMs() - mLook.showBeforeMs, MaxEventWait)));
}

void CountdownButton::showCountdown()
{
    if (!isDue()) {
        waitUntilDue();
        return;
    }
    mDueTimer.stop();
    const qint64 remaining = qMax<qint64>(remainingMs(), 0);
    send(text(remaining));
    mShown = true;
    emit refreshed(remaining);
    // A held start has no time to refresh.
    if (mHeld)
        return;
    // The first refresh comes in step with the shown seconds, and so does
    // every later one (updateTimerButton).
    mTimer.start(ProgramClock::timerMs(alignedRefreshDelay(remaining, mLook.interval)));
    armBlinkTimer();
}

void CountdownButton::updateTimerButton()
{
    if (!mCounting || mHeld)
        return;
    // The wall clock is read anew: a clock set past the event makes the step
    // due at this tick, whatever the event timer's own idea of the time.
    if (remainingUs() < 0) {
        emit eventPassed();
        return;
    }
    if (!isDue()) {
        waitUntilDue();
        return;
    }
    const qint64 remaining = remainingMs();
    // No refresh while the button blinks off.
    if (mShown)
        send(text(remaining));
    mTimer.start(ProgramClock::timerMs(nextRefreshDelay(remaining, mLook.interval)));
    emit refreshed(remaining);
}

void CountdownButton::handle(const HostEvent &pEvent)
{
    if (const auto *cleared = std::get_if<HostEvents::ButtonsCleared>(&pEvent)) {
        // LFS has cleared that player's screen itself.
        if (cleared->ucid != InSim::UCID_ALL)
            mHiddenBy.insert(cleared->ucid);
    } else if (const auto *requested = std::get_if<HostEvents::ButtonsRequested>(&pEvent)) {
        if (mHiddenBy.erase(requested->ucid) > 0 && mCounting && mShown) {
            // Back at once, with the time now.
            mLink.send(packet(text(qMax<qint64>(remainingMs(), 0)), requested->ucid));
        }
    }
}

void CountdownButton::connectionJoined(quint8 pUcid)
{
    if (!mHiddenBy.empty() && !mHiddenBy.count(pUcid) && mCounting && mShown)
        mLink.send(packet(text(qMax<qint64>(remainingMs(), 0)), pUcid));
}

void CountdownButton::connectionLeft(quint8 pUcid)
{
    mHiddenBy.erase(pUcid);
}

void CountdownButton::raceStateChanged(bool pInLobby)
{
    mRaceStateKnown = true;
    mInLobby = pInLobby;
    const Place place = pInLobby ? mLook.lobbyPlace : mLook.place;
    const bool moved = place != mPlace;
    mPlace = place;
    // The setup screen came, or a session started: the button follows
    // show_before.
    if (mCounting && !mStateWaitTimer.isActive() && !isDue() && (mShown || mTimer.isActive())) {
        waitUntilDue();
        return;
    }
    if (mCounting && !mStateWaitTimer.isActive() && isDue() && mDueTimer.isActive()) {
        showCountdown();
        return;
    }
    if (mStateWaitTimer.isActive()) {
        // The first button waited for this.
        mStateWaitTimer.stop();
        showCountdown();
    } else if (moved && mShown && mCounting) {
        // A button cannot move: it goes, and comes back at once at its new place.
        remove();
        send(text(qMax<qint64>(remainingMs(), 0)));
        mShown = true;
    }
}

void CountdownButton::armBlinkTimer()
{
    if (mLook.blinkLastMs <= 0)
        return;
    const qint64 untilBlinking = remainingMs() - mLook.blinkLastMs;
    if (untilBlinking > 0) {
        mBlinkTimer.start(ProgramClock::timerMs(qMin(untilBlinking, MaxEventWait)));
        return;
    }
    // The button is shown: the first phase is a shown one.
    mBlinking = true;
    mBlinkTimer.start(ProgramClock::timerMs(mLook.blinkShownMs));
}

void CountdownButton::blinkTimerFired()
{
    if (!mCounting)
        return;
    if (!mBlinking) {
        armBlinkTimer();
        return;
    }
    if (mShown) {
        remove();
        mBlinkTimer.start(ProgramClock::timerMs(mLook.blinkHiddenMs));
    } else {
        send(text(qMax<qint64>(remainingMs(), 0)));
        mShown = true;
        mBlinkTimer.start(ProgramClock::timerMs(mLook.blinkShownMs));
    }
}

void CountdownButton::setStep(const QByteArray &pCaption, qint64 pEventUs, qint64 pBlinkLastMs,
                              qint64 pShowBeforeMs, bool pHeld)
{
    mLook.caption = pCaption;
    mLook.blinkLastMs = pBlinkLastMs;
    mLook.showBeforeMs = pShowBeforeMs;
    mHeld = pHeld;
    setEventUs(pEventUs);
}

void CountdownButton::setEventUs(qint64 pEventUs)
{
    mEventUs = pEventUs;
    if (!mCounting || mStateWaitTimer.isActive())
        return;
    // Shown again at once, whatever the blinking's phase; the blinking starts
    // anew for the new instant.
    mBlinking = false;
    mBlinkTimer.stop();
    mTimer.stop();
    mDueTimer.stop();
    showCountdown();
}

QByteArray CountdownButton::finalButton()
{
    mCounting = false;
    mHeld = false;
    for (QTimer *timer : {&mTimer, &mBlinkTimer, &mStateWaitTimer, &mDueTimer})
        timer->stop();
    mShown = true;
    return packets(text(0));
}

void CountdownButton::remove()
{
    if (!mShown)
        return;
    if (mHiddenBy.empty()) {
        const IsBfnPacket remove(IsBfnPacket::BFN_DEL_BTN, InSim::UCID_ALL, mLook.clickId);
        mLink.send(remove.data(), remove.size());
    } else {
        for (const auto &connection : mRoster.connections()) {
            if (mHiddenBy.count(connection.first))
                continue;
            const IsBfnPacket remove(IsBfnPacket::BFN_DEL_BTN, connection.first, mLook.clickId);
            mLink.send(remove.data(), remove.size());
        }
    }
    mShown = false;
}

void CountdownButton::pause()
{
    mCounting = false;
    mShown = false;
    mBlinking = false;
    for (QTimer *timer : {&mTimer, &mBlinkTimer, &mStateWaitTimer, &mDueTimer})
        timer->stop();
}

void CountdownButton::stop()
{
    pause();
    mRaceStateKnown = false;
    // A new InSim connection: LFS tells anew who hides the buttons.
    mHiddenBy.clear();
    // LFS tells each connection anew where the game is; until then, the main
    // place.
    mPlace = mLook.place;
    mInLobby = false;
}

QByteArray CountdownButton::text(qint64 pRemaining) const
{
    return textFor(mLook.caption, pRemaining, mHeld);
}

QByteArray CountdownButton::textFor(const QByteArray &pCaption, qint64 pRemaining, bool pHeld)
{
    const QByteArray time = pHeld ? QByteArray("(held)") : formatDuration(pRemaining);
    if (pCaption.isEmpty())
        return time;
    // From an hour on the time is longer; the caption gives way to it.
    const int room = IsBtnPacket::MaxTextLength - 1 - time.size();
    return (pCaption.size() <= room ? pCaption : cutLfsText(pCaption, room)) + ' ' + time;
}

QByteArray CountdownButton::captionFrom(const QByteArray &pConfigText)
{
    return lfsTextFromConfig(pConfigText, IsBtnPacket::MaxTextLength - 6);
}

qint64 CountdownButton::remainingUs() const
{
    return mEventUs - mClockUs();
}

qint64 CountdownButton::remainingMs() const
{
    return floorMs(remainingUs());
}

QByteArray CountdownButton::packets(const QByteArray &pText) const
{
    if (mHiddenBy.empty())
        return packet(pText, InSim::UCID_ALL);
    QByteArray packets;
    for (const auto &connection : mRoster.connections()) {
        if (!mHiddenBy.count(connection.first))
            packets += packet(pText, connection.first);
    }
    return packets;
}

QByteArray CountdownButton::packet(const QByteArray &pText, quint8 pUcid) const
{
    const IsBtnPacket button(pText, ButtonReqI, mPlace[0], mPlace[1], mPlace[2], mPlace[3], pUcid, mLook.clickId);
    return QByteArray(button.data(), int(button.size()));
}

void CountdownButton::send(const QByteArray &pText)
{
    mLink.send(packets(pText));
    // Out now, in step with the second, and without a second pass of the
    // event loop to write it.
    mLink.flush();
}
