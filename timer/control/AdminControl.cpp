#include "control/AdminControl.h"

#include "config/Settings.h"
#include "control/CountdownSteering.h"
#include "insim/InSim.h"
#include "insim/IsMsoPacket.h"
#include "insim/IsMtcPacket.h"
#include "insim/PacketLink.h"
#include "report/Console.h"
#include "roster/Roster.h"
#include "step/EventStep.h"
#include "text/DurationFormat.h"
#include "text/LfsText.h"
#include "text/TimeText.h"

namespace {

// A reply makes no sound; a notice to everyone the one of a system message.
constexpr quint8 SND_SILENT = 0;
constexpr quint8 SND_SYSMESSAGE = 2;

constexpr qint64 Day = 24 * 60 * 60 * 1000;

QString offsetText(qint64 pMilliseconds)
{
    return QString::fromLatin1(formatDuration(qAbs(pMilliseconds)))
        + (pMilliseconds >= 0 ? QStringLiteral(" later") : QStringLiteral(" earlier"));
}

} // namespace

AdminControl::AdminControl(const Setup &pSetup, PacketLink &pLink, const Roster &pRoster, EventStep &pStep,
                           CountdownSteering &pSteering)
    : mSetup(pSetup)
    , mLink(pLink)
    , mRoster(pRoster)
    , mStep(pStep)
    , mSteering(pSteering)
{
    mClock.start();
}

void AdminControl::handlePacket(const char *pPacket)
{
    if (quint8(pPacket[InSim::TypeOffset]) != InSim::ISP_MSO
        || quint8(pPacket[InSim::SizeOffset]) <= IsMsoPacket::MsgOffset)
        return;
    // Ordinary chat is never read as a command.
    const quint8 userType = quint8(pPacket[IsMsoPacket::UserTypeOffset]);
    if (userType != IsMsoPacket::MSO_PREFIX && userType != IsMsoPacket::MSO_O)
        return;
    const QByteArray message = InSim::textAt(pPacket, IsMsoPacket::MsgOffset);
    const int start = quint8(pPacket[IsMsoPacket::TextStartOffset]);
    if (start >= message.size())
        return;
    const QByteArray command =
        commandIn(message.mid(start), userType == IsMsoPacket::MSO_PREFIX, mSetup.prefix, mSetup.word);
    if (command.isNull())
        return;
    const quint8 ucid = quint8(pPacket[IsMsoPacket::UcidOffset]);
    if (!withinRate(ucid))
        return;
    this->command(ucid, command);
}

QByteArray AdminControl::commandIn(const QByteArray &pLine, bool pPrefixed, char pPrefix, const QByteArray &pWord)
{
    QByteArray line = pLine.trimmed();
    if (pPrefixed) {
        if (!line.startsWith(pPrefix))
            return QByteArray();
        line = line.mid(1);
    }
    // Another program may take other words with the same prefix.
    if (!line.toLower().startsWith(pWord.toLower()))
        return QByteArray();
    const QByteArray rest = line.mid(pWord.size());
    if (!rest.isEmpty() && rest.at(0) != ' ')
        return QByteArray();
    return rest.trimmed().isNull() ? QByteArray("") : rest.trimmed();
}

void AdminControl::command(quint8 pUcid, const QByteArray &pCommand)
{
    const QString who = mRoster.describe(pUcid);
    const Roster::Connection *connection = mRoster.find(pUcid);
    const QString shown = readableText(pCommand);
    if (!connection || !connection->admin) {
        printLine(QStringLiteral("%1 may not steer the countdown, only admins may: \"%2\" refused").arg(who, shown));
        reply(pUcid, QStringLiteral("Only admins may steer the countdown"));
        return;
    }
    const int space = pCommand.indexOf(' ');
    const QByteArray verb = (space < 0 ? pCommand : pCommand.left(space)).toLower();
    const QByteArray argument = space < 0 ? QByteArray() : pCommand.mid(space + 1).trimmed();
    if (verb == "status") {
        printLine(QStringLiteral("%1 asked for the countdown's status").arg(who));
        reply(pUcid, statusText());
        return;
    }
    const bool known = verb == "delay" || verb == "at" || verb == "now" || verb == "cancel";
    if (!known) {
        printLine(QStringLiteral("%1 typed \"%2\", which is no countdown command").arg(who, shown));
        reply(pUcid, usage());
        return;
    }
    const QDateTime started = mStep.startedAt();
    if (started.isValid()) {
        printLine(QStringLiteral("%1 asked \"%2\" after the commands were sent: nothing changes").arg(who, shown));
        reply(pUcid, QStringLiteral("The commands were sent at %1").arg(clockText(started)));
        return;
    }
    if (verb == "delay") {
        const qint64 delay = parseDelay(argument);
        if (delay < 0) {
            printLine(QStringLiteral("%1 typed \"%2\": not a delay").arg(who, shown));
            reply(pUcid, QStringLiteral("delay wants minutes (2) or minutes and seconds (1:30), from 1 s to 24 h"));
            return;
        }
        move(pUcid, who, mStep.instant().addMSecs(delay));
    } else if (verb == "at") {
        const QDateTime instant = nextClockTime(argument, now(), displayZone());
        if (!instant.isValid()) {
            printLine(QStringLiteral("%1 typed \"%2\": not a time of day").arg(who, shown));
            reply(pUcid, QStringLiteral("at wants a time of day such as 20:45 or 20:45:30"));
            return;
        }
        move(pUcid, who, instant);
    } else if (verb == "now") {
        printLine(QStringLiteral("%1 started the event step now, %2 before its time %3")
                      .arg(who, QString::fromLatin1(formatDuration(now().msecsTo(mStep.instant()))),
                           localTimeText(mStep.instant())));
        announce(QStringLiteral("Starting now"));
        mSteering.startNow(who);
    } else {
        QString reason;
        const QDateTime instant = mStep.instant();
        if (!mSteering.cancelEvent(who, &reason)) {
            printLine(QStringLiteral("%1 asked to cancel the event of %2, but the record cannot keep it (%3): nothing "
                                     "changed")
                          .arg(who, localTimeText(instant), reason));
            reply(pUcid, QStringLiteral("Nothing changed: the cancel cannot be recorded (%1)").arg(reason));
            return;
        }
        printLine(QStringLiteral("%1 cancelled the event of %2: the commands are not sent")
                      .arg(who, localTimeText(instant)));
        announce(QStringLiteral("The start is cancelled"));
    }
}

void AdminControl::move(quint8 pUcid, const QString &pWho, const QDateTime &pInstant)
{
    const QDateTime old = mStep.instant();
    QString reason;
    if (!mSteering.moveStart(pInstant, pWho, &reason)) {
        printLine(QStringLiteral("%1 asked to move the start from %2 to %3, but the record cannot keep it (%4): "
                                 "nothing changed")
                      .arg(pWho, localTimeText(old), localTimeText(pInstant), reason));
        reply(pUcid, QStringLiteral("Nothing changed: the move cannot be recorded (%1)").arg(reason));
        return;
    }
    printLine(QStringLiteral("%1 moved the start from %2 to %3").arg(pWho, localTimeText(old), localTimeText(pInstant)));
    announce(QStringLiteral("Start moved to %1 (%2)").arg(clockText(pInstant), offsetText(old.msecsTo(pInstant))));
    reply(pUcid, QStringLiteral("Done: the start is at %1 now").arg(localTimeText(pInstant)));
}

bool AdminControl::withinRate(quint8 pUcid)
{
    const qint64 now = mClock.elapsed();
    std::deque<qint64> &recent = mRecent[pUcid];
    while (!recent.empty() && now - recent.front() >= RateWindowMs)
        recent.pop_front();
    if (recent.empty())
        mFloodReported[pUcid] = false;
    if (int(recent.size()) >= MaxCommandsPerWindow) {
        if (!mFloodReported[pUcid]) {
            mFloodReported[pUcid] = true;
            printLine(QStringLiteral("%1 sends countdown commands faster than %2 in %3 s: the rest are ignored for a "
                                     "while")
                          .arg(mRoster.describe(pUcid))
                          .arg(MaxCommandsPerWindow)
                          .arg(RateWindowMs / 1000));
        }
        return false;
    }
    recent.push_back(now);
    return true;
}

QString AdminControl::usage() const
{
    return QStringLiteral("Use: %1%2 status | delay 2 | delay 1:30 | at 20:45 | now | cancel")
        .arg(QLatin1Char(mSetup.prefix))
        .arg(QString::fromUtf8(mSetup.word));
}

QString AdminControl::statusText()
{
    const QDateTime started = mStep.startedAt();
    if (mStep.isAwaitingEffect()) {
        return QStringLiteral("The commands were sent at %1 and confirmed; waiting for %2 (%3 s)")
            .arg(clockText(started), SessionEffect::awaitedText(mStep.awaitedEffect()))
            .arg(mStep.effectWaitedMs() / 1000);
    }
    if (started.isValid())
        return QStringLiteral("The commands were sent at %1").arg(clockText(started));
    const qint64 left = now().msecsTo(mStep.instant());
    QString text = QStringLiteral("Start at %1, in %2; %3 command line(s)")
                       .arg(localTimeText(mStep.instant()), QString::fromLatin1(formatDuration(left)))
                       .arg(mStep.commandLineCount());
    if (!mStep.movedBy().isEmpty()) {
        text += QStringLiteral("; moved from %1 by %2")
                    .arg(clockText(mStep.configuredInstant()), mStep.movedBy());
    }
    return text;
}

void AdminControl::reply(quint8 pUcid, const QString &pText)
{
    const IsMtcPacket message(toLfsText(pText, IsMtcPacket::MaxTextLength), pUcid, 0, SND_SILENT);
    mLink.send(message.data(), message.size());
}

void AdminControl::announce(const QString &pText)
{
    const IsMtcPacket message(toLfsText(pText, IsMtcPacket::MaxTextLength), InSim::UCID_ALL, 0, SND_SYSMESSAGE);
    mLink.send(message.data(), message.size());
}

QDateTime AdminControl::now() const
{
    return QDateTime::fromMSecsSinceEpoch(mSetup.clockUs() / 1000, Qt::UTC);
}

qint64 AdminControl::parseDelay(const QByteArray &pArgument)
{
    return parseDuration(pArgument, 1000, Day);
}

QDateTime AdminControl::nextClockTime(const QByteArray &pArgument, const QDateTime &pNow, const QTimeZone &pZone)
{
    const QTime time = timeOfDay(pArgument);
    if (!time.isValid())
        return QDateTime();
    const QDate today = pNow.toTimeZone(pZone).date();
    for (const QDate &day : {today, today.addDays(1)}) {
        const QDateTime candidate = wallClockTime(day, time, pZone);
        if (candidate > pNow && pNow.msecsTo(candidate) <= Day)
            return candidate.toUTC();
    }
    return QDateTime();
}
