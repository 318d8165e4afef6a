/*
 * Carries one typed command to the verb that handles it: who typed it, the step it is about, and
 * the means to answer, announce and move. move asks the night first and speaks only afterwards, so
 * a refusal goes to the typist alone and an accepted move is printed, announced to everyone and
 * confirmed. Only a step that already had a time gets an offset in its announcement.
 */
#include "control/VerbCall.h"

#include "insim/InSim.h"
#include "insim/IsMtcPacket.h"
#include "insim/PacketLink.h"
#include "night/Night.h"
#include "report/Console.h"
#include "text/LfsText.h"
#include "time/DurationFormat.h"
#include "time/TimeText.h"

namespace {


// No move takes a step further than this from its configured time.
constexpr qint64 MaxMoveMs = 24 * 60 * 60 * 1000;

// How far a move took the step, in the seconds the clock texts show: a
// notice that says 20:29:33 after 20:30:00 reads 0:27, whatever fraction of a
// second either instant carries.
QString offsetText(const QDateTime &pFrom, const QDateTime &pTo)
{
    // Each instant is cut to whole seconds before subtracting: from 20:30:00.900 to 20:29:33.100
    // gives -27, shown as 0:27 earlier, though 27.8 s lie between them.
    const qint64 seconds = pTo.toSecsSinceEpoch() - pFrom.toSecsSinceEpoch();
    return QString::fromLatin1(formatDuration(qAbs(seconds) * 1000))
        + (seconds >= 0 ? QStringLiteral(" later") : QStringLiteral(" earlier"));
}

} // namespace

VerbCall::VerbCall(const Typed &pTyped, Night &pNight, PacketLink &pLink, std::function<qint64()> pClockUs)
    : mTyped(pTyped)
    , mNight(pNight)
    , mLink(pLink)
    , mClockUs(std::move(pClockUs))
{
}

QDateTime VerbCall::now() const
{
    // The clock gives microseconds; the division drops what is below a millisecond.
    return QDateTime::fromMSecsSinceEpoch(mClockUs() / 1000, Qt::UTC);
}

void VerbCall::reply(const QString &pText) const
{
    const IsMtcPacket message(toLfsText(pText, IsMtcPacket::MaxTextLength), mTyped.ucid, 0, IsMtcPacket::SND_SILENT);
    mLink.send(message.data(), message.size());
}

void VerbCall::announce(const QString &pText) const
{
    const IsMtcPacket message(toLfsText(pText, IsMtcPacket::MaxTextLength), InSim::UCID_ALL, 0,
                              IsMtcPacket::SND_SYSMESSAGE);
    mLink.send(message.data(), message.size());
}

void VerbCall::refused(const QString &pWhat, const QString &pWhy) const
{
    printLine(QStringLiteral("%1 asked to %2, but %3: nothing changed").arg(mTyped.who, pWhat, pWhy));
    reply(QStringLiteral("Nothing changed: %1").arg(pWhy));
}

QString VerbCall::label(const NightStep *pStep) const
{
    return mNight.hasSteps() ? pStep->name() : QStringLiteral("the start");
}

void VerbCall::move(const QDateTime &pInstant) const
{
    NightStep *step = mTyped.step;
    // Read before moveTo changes it, for the offset and the "from" in the texts. The step must not
    // be null here.
    const QDateTime old = step->hasInstant() ? step->instant() : QDateTime();
    const QDateTime configured = step->configuredInstant();
    // Stays empty while nothing speaks against the move. The limit counts from the configured
    // time, not the current one: with 20:00 configured, 20:00 the next day is allowed and 20:01 is
    // not. A step without a configured time has no such limit.
    QString why;
    // However many moves stack up, a step stays within a day of its plan.
    if (configured.isValid() && qAbs(configured.msecsTo(pInstant)) > MaxMoveMs)
        why = QStringLiteral("%1 may move at most 24 h from its configured time %2")
                  .arg(label(step), localTimeText(configured));
    // With a reason already set, moveTo is not called and the night stays untouched; otherwise
    // moveTo may fill in its own reason.
    if (!why.isEmpty() || !mNight.moveTo(step, pInstant, mTyped.who, &why)) {
        refused(QStringLiteral("move %1 to %2").arg(label(step), localTimeText(pInstant)), why);
        return;
    }
    // The step had no time until now, so there is no earlier one to name or measure from.
    if (!old.isValid()) {
        printLine(QStringLiteral("%1 gave %2 the time %3").arg(mTyped.who, label(step), localTimeText(pInstant)));
        announce(QStringLiteral("%1 starts at %2").arg(mNight.playersName(step), clockText(pInstant)));
        reply(QStringLiteral("Done: %1 is at %2 now").arg(label(step), localTimeText(pInstant)));
        return;
    }
    printLine(QStringLiteral("%1 moved %2 from %3 to %4")
                  .arg(mTyped.who, label(step), localTimeText(old), localTimeText(pInstant)));
    announce(QStringLiteral("%1 moved to %2 (%3)")
                 .arg(mNight.hasSteps() ? step->title() : QStringLiteral("Start"), clockText(pInstant),
                      offsetText(old, pInstant)));
    reply(QStringLiteral("Done: %1 is at %2 now").arg(label(step), localTimeText(pInstant)));
}
