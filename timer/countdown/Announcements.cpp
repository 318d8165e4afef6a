/*
 * Sends the time left to all connections at set lead times before an event, using one single-shot
 * timer. arm() sets it for the first lead time not in mDone; fired() sends what is due, marks it
 * and arms again. A new instant empties mDone, and moments already passed are marked before
 * arming.
 */
#include "countdown/Announcements.h"

#include "time/CountdownTiming.h"
#include "insim/InSim.h"
#include "insim/IsMtcPacket.h"
#include "insim/PacketLink.h"
#include "time/DurationFormat.h"
#include "text/LfsText.h"
#include "time/ProgramClock.h"

#include <algorithm>

namespace {

// A timer fires a little late; later than this after its moment, the
// announcement was missed (a machine that slept).
constexpr qint64 ToleranceUs = 1000 * 1000;

} // namespace

Announcements::Announcements(const QByteArray &pText, const std::vector<int> &pLeadSeconds, PacketLink &pLink,
                             std::function<qint64()> pClockUs, qint64 pEventUs)
    : mLink(pLink)
    , mClockUs(std::move(pClockUs))
{
    mTimer.setSingleShot(true);
    mTimer.setTimerType(Qt::PreciseTimer);
    // Gives mEventUs its first value; mCounting is still false, so nothing is armed yet.
    setStep(pText, pLeadSeconds, pEventUs, false);
    connect(&mTimer, &QTimer::timeout, this, &Announcements::fired);
}

void Announcements::start()
{
    mCounting = true;
    // mDone is kept over a stop, so a new connection repeats nothing; what passed meanwhile is
    // marked before arm() can pick it.
    skipPassed();
    arm();
}

void Announcements::stop()
{
    mCounting = false;
    mTimer.stop();
}

void Announcements::setStep(const QByteArray &pText, const std::vector<int> &pLeadSeconds, qint64 pEventUs,
                            bool pHeld)
{
    mText = pText;
    mLeads = pLeadSeconds;
    // arm() and fired() rely on longest first, and unique() drops only neighbours: 60 300 60
    // becomes 300 60.
    std::sort(mLeads.begin(), mLeads.end(), std::greater<int>());
    mLeads.erase(std::unique(mLeads.begin(), mLeads.end()), mLeads.end());
    // Set before setEventUs(), which may arm the timer and must see it.
    mHeld = pHeld;
    setEventUs(pEventUs);
}

void Announcements::setEventUs(qint64 pEventUs)
{
    mEventUs = pEventUs;
    mDone.clear();
    if (!mCounting)
        return;
    skipPassed();
    arm();
}

QByteArray Announcements::text(int pLeadSeconds) const
{
    return textFor(mText, pLeadSeconds);
}

QByteArray Announcements::textFor(const QByteArray &pText, int pLeadSeconds)
{
    const QByteArray time = formatDuration(qint64(pLeadSeconds) * 1000);
    const QByteArray text = pText.isEmpty() ? time : pText + ' ' + time;
    return cutLfsText(text, IsMtcPacket::MaxTextLength);
}

QByteArray Announcements::textFrom(const QByteArray &pConfigText)
{
    // Keeps nine bytes free for the blank and the time, which textFor() would otherwise cut off
    // the end.
    return lfsTextFromConfig(pConfigText, IsMtcPacket::MaxTextLength - 9);
}

void Announcements::skipPassed()
{
    // Not sent late: a moment that passed unseen is over.
    const qint64 now = mClockUs();
    for (const int lead : mLeads) {
        if (now > mEventUs - qint64(lead) * 1000000)
            mDone.insert(lead);
    }
}

void Announcements::arm()
{
    mTimer.stop();
    if (mHeld)
        return;
    for (const int lead : mLeads) {
        if (mDone.count(lead))
            continue;
        const qint64 untilUs = mEventUs - qint64(lead) * 1000000 - mClockUs();
        // Rounded up so as not to wake early: 1,500 us gives 2 ms. A wait cut to MaxEventWait ends
        // in fired() finding nothing due and arming again.
        mTimer.start(ProgramClock::timerMs(qBound<qint64>(0, (untilUs + 999) / 1000, MaxEventWait)));
        return;
    }
}

void Announcements::fired()
{
    if (!mCounting)
        return;
    const qint64 now = mClockUs();
    for (const int lead : mLeads) {
        if (mDone.count(lead))
            continue;
        const qint64 moment = mEventUs - qint64(lead) * 1000000;
        if (now < moment)
            break;
        // Marked even when too late to send: at 1.5 s past its moment it is dropped, not tried
        // again.
        mDone.insert(lead);
        if (now <= moment + ToleranceUs) {
            const IsMtcPacket message(text(lead), InSim::UCID_ALL, 0, IsMtcPacket::SND_SYSMESSAGE);
            mLink.send(message.data(), message.size());
        }
    }
    arm();
}
