#include "control/AdminControl.h"

#include "insim/InSim.h"
#include "insim/IsMsoPacket.h"
#include "insim/IsMtcPacket.h"
#include "insim/PacketLink.h"
#include "report/Console.h"
#include "host/Roster.h"
#include "night/Night.h"
#include "time/DurationFormat.h"
#include "text/LfsText.h"
#include "text/TextUtils.h"
#include "time/TimeText.h"
#include "time/ZoneClock.h"

#include <algorithm>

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

const AdminControl::Verb AdminControl::Verbs[] = {
    {"status", &AdminControl::status, false},
    {"delay", &AdminControl::delay, true},
    {"at", &AdminControl::at, true},
    {"now", &AdminControl::now, true},
    {"skip", &AdminControl::skip, true},
    {"hold", &AdminControl::hold, true},
    {"resume", &AdminControl::resume, true},
    // The rest of the night, whatever has a time.
    {"cancel", &AdminControl::cancel, false},
};

AdminControl::AdminControl(const Setup &pSetup, PacketLink &pLink, const Roster &pRoster, Night &pNight)
    : mSetup(pSetup)
    , mLink(pLink)
    , mRoster(pRoster)
    , mNight(pNight)
{
    mClock.start();
}

void AdminControl::handle(const HostEvent &pEvent)
{
    const auto *line = std::get_if<HostEvents::ChatLine>(&pEvent);
    if (!line)
        return;
    // Ordinary chat is never read as a command.
    const int userType = line->userType;
    if (userType != HostEvents::ChatLine::Prefix && userType != HostEvents::ChatLine::O)
        return;
    const QByteArray &message = line->message;
    const int start = line->textStart;
    if (start >= message.size())
        return;
    // What was typed, without LFS's colours and code-page switches: "^Lst^Eatus"
    // is status.
    const QByteArray typed = stripColours(fromLfsText(message.mid(start)).toUtf8());
    const QByteArray command = commandIn(typed, userType == HostEvents::ChatLine::Prefix, mSetup.prefix, mSetup.word);
    if (command.isNull())
        return;
    const quint8 ucid = line->ucid;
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
    Request request;
    request.ucid = pUcid;
    request.who = mRoster.describe(pUcid);
    request.shown = readableText(pCommand);
    const Roster::Connection *connection = mRoster.find(pUcid);
    if (!connection && !mRoster.isComplete()) {
        // Too early to tell an admin from a guest.
        printLine(QStringLiteral("%1 typed \"%2\" before LFS listed the connections: not answered yet")
                      .arg(request.who, request.shown));
        reply(pUcid, QStringLiteral("LFS has not listed the connections yet: try again in a moment"));
        return;
    }
    if (!connection || !connection->admin) {
        printLine(QStringLiteral("%1 may not steer the countdown, only admins may: \"%2\" refused")
                      .arg(request.who, request.shown));
        reply(pUcid, QStringLiteral("Only admins may steer the countdown"));
        return;
    }
    QByteArrayList words = pCommand.split(' ');
    const QByteArray verbWord = words.takeFirst().toLower();
    const Verb *verb = nullptr;
    for (const Verb &candidate : Verbs) {
        if (verbWord == candidate.name)
            verb = &candidate;
    }
    if (!verb) {
        printLine(QStringLiteral("%1 typed \"%2\", which is no countdown command").arg(request.who, request.shown));
        reply(pUcid, usage());
        return;
    }
    // A step may be named first; otherwise the next one that has not run is
    // meant, timed or not.
    request.step = mNight.nextToRun();
    if (!words.isEmpty()) {
        if (NightStep *named = mNight.stepNamed(QString::fromUtf8(words.first()))) {
            request.step = named;
            words.removeFirst();
        }
    }
    request.argument = words.join(' ').trimmed();
    if (verb->onWaitingStep && (!request.step || !request.step->isWaiting())) {
        // Nothing left to steer: the commands went out, or the night is done.
        printLine(QStringLiteral("%1 asked \"%2\" after the commands were sent: nothing changes")
                      .arg(request.who, request.shown));
        reply(pUcid, overText(request.step));
        return;
    }
    (this->*verb->handler)(request);
}

QString AdminControl::overText(const NightStep *pStep) const
{
    // The step named, or else the one whose commands are out, or the last
    // that ran.
    const NightStep *step = pStep;
    if (!step)
        step = mNight.active();
    if (!step) {
        for (const auto &candidate : mNight.steps()) {
            if (candidate->startedAt().isValid() && (!step || candidate->startedAt() > step->startedAt()))
                step = candidate.get();
        }
    }
    if (!step)
        return QStringLiteral("No step waits");
    const QDateTime started = step->startedAt();
    if (!mNight.hasSteps())
        return started.isValid() ? QStringLiteral("The commands were sent at %1").arg(clockText(started))
                                 : QStringLiteral("No step waits");
    if (started.isValid())
        return QStringLiteral("%1's commands were sent at %2").arg(step->name(), clockText(started));
    const StepRecord record = step->record();
    if (record.skipped.isValid())
        return QStringLiteral("%1 was skipped; its commands were not sent").arg(step->name());
    if (record.cancelled.isValid())
        return QStringLiteral("%1 was cancelled; its commands were not sent").arg(step->name());
    return QStringLiteral("%1 is over; its commands were not sent").arg(step->name());
}

QString AdminControl::label(const NightStep *pStep) const
{
    return mNight.hasSteps() ? pStep->name() : QStringLiteral("the start");
}

void AdminControl::refused(const Request &pRequest, const QString &pWhat, const QString &pWhy)
{
    printLine(QStringLiteral("%1 asked to %2, but %3: nothing changed").arg(pRequest.who, pWhat, pWhy));
    reply(pRequest.ucid, QStringLiteral("Nothing changed: %1").arg(pWhy));
}

void AdminControl::status(const Request &pRequest)
{
    printLine(QStringLiteral("%1 asked for the countdown's status").arg(pRequest.who));
    if (!mNight.hasSteps()) {
        reply(pRequest.ucid, statusText());
        return;
    }
    // One reply a step: a chat line holds no more.
    for (const QString &line : mNight.statusLines())
        reply(pRequest.ucid, line);
}

void AdminControl::delay(const Request &pRequest)
{
    const qint64 delay = parseDelay(pRequest.argument);
    if (delay < 0) {
        printLine(QStringLiteral("%1 typed \"%2\": not a delay").arg(pRequest.who, pRequest.shown));
        reply(pRequest.ucid,
              QStringLiteral("delay wants minutes (2), minutes and seconds (1:30) or h:mm:ss, from 1 s to 24 h"));
        return;
    }
    if (!pRequest.step->hasInstant() || pRequest.step->isHeld()) {
        refused(pRequest, QStringLiteral("delay %1").arg(pRequest.step->name()),
                QStringLiteral("%1 has no time to delay yet: give it one with at or resume").arg(pRequest.step->name()));
        return;
    }
    move(pRequest, pRequest.step->instant().addMSecs(delay));
}

void AdminControl::at(const Request &pRequest)
{
    const QDateTime instant = nextClockTime(pRequest.argument, clockNow(), displayZone());
    if (!instant.isValid()) {
        printLine(QStringLiteral("%1 typed \"%2\": not a time of day").arg(pRequest.who, pRequest.shown));
        reply(pRequest.ucid, QStringLiteral("at wants a time of day such as 20:45 or 20:45:30"));
        return;
    }
    move(pRequest, instant);
}

void AdminControl::resume(const Request &pRequest)
{
    const qint64 delay = pRequest.argument.isEmpty() ? ResumeDelayMs : parseDelay(pRequest.argument);
    if (delay < 0) {
        printLine(QStringLiteral("%1 typed \"%2\": not a delay").arg(pRequest.who, pRequest.shown));
        reply(pRequest.ucid, QStringLiteral("resume wants nothing (2 minutes) or a delay such as 5 or 1:30"));
        return;
    }
    move(pRequest, clockNow().addMSecs(delay));
}

void AdminControl::move(const Request &pRequest, const QDateTime &pInstant)
{
    NightStep *step = pRequest.step;
    const QDateTime old = step->hasInstant() ? step->instant() : QDateTime();
    const QDateTime configured = step->configuredInstant();
    QString why;
    // However many moves stack up, a step stays within a day of its plan.
    if (configured.isValid() && qAbs(configured.msecsTo(pInstant)) > MaxMoveMs)
        why = QStringLiteral("%1 may move at most 24 h from its configured time %2")
                  .arg(label(step), localTimeText(configured));
    if (!why.isEmpty() || !mNight.moveTo(step, pInstant, pRequest.who, &why)) {
        refused(pRequest, QStringLiteral("move %1 to %2").arg(label(step), localTimeText(pInstant)), why);
        return;
    }
    if (!old.isValid()) {
        printLine(QStringLiteral("%1 gave %2 the time %3").arg(pRequest.who, label(step), localTimeText(pInstant)));
        announce(QStringLiteral("%1 starts at %2").arg(step->name(), clockText(pInstant)));
        reply(pRequest.ucid, QStringLiteral("Done: %1 is at %2 now").arg(label(step), localTimeText(pInstant)));
        return;
    }
    printLine(QStringLiteral("%1 moved %2 from %3 to %4")
                  .arg(pRequest.who, label(step), localTimeText(old), localTimeText(pInstant)));
    announce(QStringLiteral("%1 moved to %2 (%3)")
                 .arg(mNight.hasSteps() ? step->name() : QStringLiteral("Start"), clockText(pInstant),
                      offsetText(old.msecsTo(pInstant))));
    reply(pRequest.ucid, QStringLiteral("Done: %1 is at %2 now").arg(label(step), localTimeText(pInstant)));
}

void AdminControl::now(const Request &pRequest)
{
    NightStep *step = pRequest.step;
    if (NightStep *running = mNight.active()) {
        refused(pRequest, QStringLiteral("start %1 now").arg(step->name()),
                QStringLiteral("%1 is running").arg(running->name()));
        return;
    }
    const QString before = step->hasInstant() && !step->isHeld()
        ? QStringLiteral(", %1 before its time %2")
              .arg(QString::fromLatin1(formatDuration(qMax<qint64>(0, clockNow().msecsTo(step->instant())))),
                   localTimeText(step->instant()))
        : QString();
    // Nothing is announced before the night has taken it: the run itself
    // comes from the event loop, and says so when its commands cannot go.
    QString why;
    if (!mNight.runNow(step, &why)) {
        refused(pRequest, QStringLiteral("start %1 now").arg(step->name()), why);
        return;
    }
    printLine(mNight.hasSteps() ? QStringLiteral("%1 started %2 now%3").arg(pRequest.who, step->name(), before)
                                : QStringLiteral("%1 started the event step now%2").arg(pRequest.who, before));
    announce(mNight.hasSteps() ? QStringLiteral("%1 starts now").arg(step->name()) : QStringLiteral("Starting now"));
}

void AdminControl::skip(const Request &pRequest)
{
    NightStep *step = pRequest.step;
    QString why;
    if (!mNight.skip(step, pRequest.who, &why)) {
        refused(pRequest, QStringLiteral("skip %1").arg(step->name()), why);
        return;
    }
    printLine(QStringLiteral("%1 skipped %2: its commands are not sent").arg(pRequest.who, step->name()));
    announce(QStringLiteral("%1 is skipped").arg(step->name()));
    reply(pRequest.ucid, QStringLiteral("Done: %1 is skipped").arg(step->name()));
}

void AdminControl::hold(const Request &pRequest)
{
    NightStep *step = pRequest.step;
    QString why;
    if (!mNight.hold(step, pRequest.who, &why)) {
        refused(pRequest, QStringLiteral("hold %1").arg(step->name()), why);
        return;
    }
    printLine(QStringLiteral("%1 held %2: it waits for resume or at").arg(pRequest.who, step->name()));
    announce(QStringLiteral("%1 is held").arg(mNight.hasSteps() ? step->name() : QStringLiteral("The start")));
    reply(pRequest.ucid, QStringLiteral("Held: resume (in 2 minutes), resume 5 or at 20:45 gives it a time"));
}

void AdminControl::cancel(const Request &pRequest)
{
    const QDateTime instant = mNight.eventStep()->instant();
    const bool waiting = std::any_of(mNight.steps().begin(), mNight.steps().end(),
                                     [](const auto &pStep) { return pStep->isWaiting(); });
    if (!waiting) {
        // Nothing left to cancel: the commands went out, or the night is done.
        printLine(QStringLiteral("%1 asked \"%2\" after the commands were sent: nothing changes")
                      .arg(pRequest.who, pRequest.shown));
        reply(pRequest.ucid, overText(nullptr));
        return;
    }
    QString why;
    if (!mNight.cancel(pRequest.who, &why)) {
        printLine(QStringLiteral("%1 asked to cancel the event of %2, but the record cannot keep it (%3): nothing "
                                 "changed")
                      .arg(pRequest.who, localTimeText(instant), why));
        reply(pRequest.ucid, QStringLiteral("Nothing changed: the cancel cannot be recorded (%1)").arg(why));
        return;
    }
    if (mNight.hasSteps()) {
        printLine(QStringLiteral("%1 cancelled the rest of the night: its commands are not sent").arg(pRequest.who));
        announce(QStringLiteral("The rest of the night is cancelled"));
        return;
    }
    printLine(QStringLiteral("%1 cancelled the event of %2: the commands are not sent")
                  .arg(pRequest.who, localTimeText(instant)));
    announce(QStringLiteral("The start is cancelled"));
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

QString AdminControl::verbNames()
{
    QStringList names;
    for (const Verb &verb : Verbs)
        names.append(QString::fromLatin1(verb.name));
    return names.join(QStringLiteral(" | "));
}

QString AdminControl::usage() const
{
    return QStringLiteral("Use: %1%2 status | delay 2 | at 20:45 | now | skip | hold | resume | cancel; a step's "
                          "name may follow the verb")
        .arg(QLatin1Char(mSetup.prefix))
        .arg(QString::fromUtf8(mSetup.word));
}

QString AdminControl::statusText() const
{
    const NightStep &step = *mNight.eventStep();
    const QDateTime started = step.startedAt();
    if (step.isAwaitingEffect()) {
        return QStringLiteral("The commands were sent at %1 and confirmed; waiting for %2 (%3 s)")
            .arg(clockText(started), SessionEffect::awaitedText(step.awaitedEffect()))
            .arg(step.effectWaitedMs() / 1000);
    }
    if (started.isValid())
        return QStringLiteral("The commands were sent at %1").arg(clockText(started));
    if (step.isHeld())
        return QStringLiteral("The start is held by %1: resume or at gives it a time").arg(step.record().heldBy);
    const qint64 left = clockNow().msecsTo(step.instant());
    QString text = QStringLiteral("Start at %1, in %2; %3 command line(s)")
                       .arg(localTimeText(step.instant()), QString::fromLatin1(formatDuration(left)))
                       .arg(mNight.commandLineCount(&step));
    if (!step.movedBy().isEmpty()) {
        text += QStringLiteral("; moved from %1 by %2")
                    .arg(clockText(step.configuredInstant()), step.movedBy());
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

QDateTime AdminControl::clockNow() const
{
    return QDateTime::fromMSecsSinceEpoch(mSetup.clockUs() / 1000, Qt::UTC);
}

qint64 AdminControl::parseDelay(const QByteArray &pArgument)
{
    return parseDuration(pArgument, 1000, Day);
}

QDateTime AdminControl::nextClockTime(const QByteArray &pArgument, const QDateTime &pNow, const QTimeZone &pZone)
{
    return nextTimeOfDay(timeOfDay(pArgument), pNow, pZone);
}
