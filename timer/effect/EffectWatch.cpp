#include "effect/EffectWatch.h"

#include "insim/InSim.h"
#include "insim/IsTinyPacket.h"
#include "insim/PacketLink.h"
#include "time/ProgramClock.h"

using SessionEffect::Kind;

EffectWatch::EffectWatch(PacketLink &pLink, std::function<qint64()> pClockUs)
    : mLink(pLink)
    , mClockUs(std::move(pClockUs))
{
    mTimeout.setSingleShot(true);
    connect(&mTimeout, &QTimer::timeout, this, [this] {
        if (!mWaiting || mOutcome != Outcome::Pending)
            return;
        if (!mOther) {
            decide(Outcome::Missing, mClockUs());
            return;
        }
        mReport = *mOther;
        decide(Outcome::Contradicted, mOtherUs);
    });
}

void EffectWatch::handle(const HostEvent &pEvent)
{
    const std::optional<SessionReport> report = SessionReport::fromEvent(pEvent);
    if (!mWatching || mOutcome != Outcome::Pending || !report)
        return;
    // Only a new session says that a race or qualifying started: a state that
    // shows one running may be the one from before the commands. A session of
    // another kind may still be followed by the awaited one (the commands
    // run one after the other).
    if (report->kind == mAwaited) {
        mReport = *report;
        decide(Outcome::Seen, mClockUs());
    } else if (report->kind != Kind::Setup && !mOther) {
        mOther = report;
        mOtherUs = mClockUs();
    }
}

void EffectWatch::begin(Kind pAwaited, int pTimeoutMs)
{
    mAwaited = pAwaited;
    mOutcome = Outcome::Pending;
    mOther.reset();
    mWatching = pAwaited != Kind::None;
    mWaiting = false;
    mTimeout.setInterval(ProgramClock::timerMs(pTimeoutMs));
}

void EffectWatch::confirmed()
{
    if (!mWatching)
        return;
    mWaiting = true;
    mWaitStartUs = mClockUs();
    if (mOutcome != Outcome::Pending)
        return;
    mTimeout.start();
    // The setup screen may have been there before the /end: only the state
    // shows it then.
    if (mAwaited == Kind::Setup) {
        const IsTinyPacket state(InSim::TINY_SST, StateReqI);
        mLink.send(state.data(), IsTinyPacket::Size);
    }
}

void EffectWatch::stop()
{
    mWatching = false;
    mWaiting = false;
    mTimeout.stop();
}

qint64 EffectWatch::waitedMs() const
{
    return mWaiting ? (mClockUs() - mWaitStartUs) / 1000 : 0;
}

void EffectWatch::decide(Outcome pOutcome, qint64 pAtUs)
{
    mOutcome = pOutcome;
    mDecidedUs = pAtUs;
    mTimeout.stop();
    emit decided();
}
