/*
 * Turns a chat line into a call of a countdown verb, through a row of filters that each end the
 * matter when they fail. handle picks the lines that can be commands, commandIn cuts out what
 * follows the word, and withinRate limits each connection; command then checks the rights, finds
 * the verb and its step, and runs the verb with a VerbCall. The rate is counted before the rights
 * are checked, so guests use it up as admins do, while ordinary chat does not count. Refusals go
 * to the one who typed, through reply, and most are printed on the console as well.
 */
#include "control/AdminControl.h"

#include "control/VerbCall.h"
#include "control/Verbs.h"
#include "insim/InSim.h"
#include "insim/IsMsoPacket.h"
#include "insim/PacketLink.h"
#include "report/Console.h"
#include "host/Roster.h"
#include "night/Night.h"
#include "text/LfsText.h"
#include "text/TextUtils.h"
#include "time/TimeText.h"

#include <algorithm>

namespace {

// A word as a step's name starts.
bool isName(const QByteArray &pWord)
{
    // The '\0' stands for an empty word, which at(0) could not read, and fails both ranges. Only
    // the unaccented letters A to Z count.
    const char first = pWord.isEmpty() ? '\0' : pWord.at(0);
    return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
}

} // namespace

AdminControl::AdminControl(const Setup &pSetup, PacketLink &pLink, const Roster &pRoster, Night &pNight)
    : mSetup(pSetup)
    , mLink(pLink)
    , mRoster(pRoster)
    , mNight(pNight)
{
    // withinRate reads this clock, which has no meaningful elapsed time until it is started. It
    // measures time passed, apart from the wall clock in mSetup.clockUs.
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
    // Null, not merely empty: the bare word, as in "!countdown", gives an empty command that must
    // go on and be answered.
    if (command.isNull())
        return;
    const quint8 ucid = line->ucid;
    if (!withinRate(ucid))
        return;
    this->command(ucid, command);
}

// "!countdown delay 2" loses its prefix, matches the word in any mix of capitals, and leaves "
// delay 2", returned as "delay 2". A line not marked as prefixed is matched from the word on.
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
    // A space or the end must follow the word, so "countdowns" is not taken for "countdown" with
    // something behind it.
    const QByteArray rest = line.mid(pWord.size());
    if (!rest.isEmpty() && rest.at(0) != ' ')
        return QByteArray();
    // Trimming nothing may give a null array, which the caller would take for no command; the ""
    // literal is empty but not null.
    return rest.trimmed().isNull() ? QByteArray("") : rest.trimmed();
}

void AdminControl::command(quint8 pUcid, const QByteArray &pCommand)
{
    VerbCall::Typed request;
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
    // A connection missing from a complete list is refused like a guest; while the list is
    // incomplete, the branch above has already asked for patience.
    if (!connection || !connection->admin) {
        printLine(QStringLiteral("%1 may not steer the countdown, only admins may: \"%2\" refused")
                      .arg(request.who, request.shown));
        reply(pUcid, QStringLiteral("Only admins may steer the countdown"));
        return;
    }
    // split gives at least one element even for an empty command, so takeFirst has something to
    // take.
    QByteArrayList words = pCommand.split(' ');
    const QByteArray verbWord = words.takeFirst();
    const Verb *verb = verbNamed(verbWord);
    if (!verb) {
        printLine(QStringLiteral("%1 typed \"%2\", which is no countdown command").arg(request.who, request.shown));
        reply(pUcid, verbUsage(mSetup.prefix, mSetup.word));
        return;
    }
    // A step may be named first; otherwise the next one that has not run is
    // meant, timed or not.
    request.step = mNight.nextToRun();
    // "delay Race 2" with a step Race acts on that step and leaves "2" as the argument. In a night
    // without named steps, a word that matches nothing stays in the argument for the verb to
    // judge.
    if (!words.isEmpty()) {
        if (NightStep *named = mNight.stepNamed(QString::fromUtf8(words.first()))) {
            request.step = named;
            words.removeFirst();
        } else if (mNight.hasSteps() && isName(words.first())) {
            // No argument of a verb starts with a letter: a step's name
            // mistyped is said so, never read as a wrong argument.
            printLine(QStringLiteral("%1 typed \"%2\", which names no step of the night")
                          .arg(request.who, request.shown));
            reply(pUcid, QStringLiteral("There is no step %1: the steps are %2")
                             .arg(readableText(words.first()), stepNames()));
            return;
        }
    }
    // Two spaces in a row leave an empty word in the list: "delay  2" joins to " 2", and the trim
    // makes it "2".
    request.argument = words.join(' ').trimmed();
    if (verb->subject == Verb::Subject::Step && (!request.step || !request.step->isWaiting())) {
        // Nothing left to steer: the commands went out, or the night is done.
        printLine(QStringLiteral("%1 asked \"%2\" after the commands were sent: nothing changes")
                      .arg(request.who, request.shown));
        reply(pUcid, overText(request.step));
        return;
    }
    // A verb about the whole night needs at least one waiting step; with no steps at all none_of
    // is true, and the answer is the same.
    if (verb->subject == Verb::Subject::Night
        && std::none_of(mNight.steps().begin(), mNight.steps().end(), [](const auto &pStep) { return pStep->isWaiting(); })) {
        printLine(QStringLiteral("%1 asked \"%2\" after the commands were sent: nothing changes")
                      .arg(request.who, request.shown));
        reply(pUcid, overText(nullptr));
        return;
    }
    // The call lives on this stack frame and ends with it, so a verb must not keep a reference to
    // it after run returns.
    VerbCall call(request, mNight, mLink, mSetup.clockUs);
    verb->run(call);
}

QString AdminControl::stepNames() const
{
    QStringList names;
    for (const auto &step : mNight.steps())
        names.append(step->name());
    return names.join(QStringLiteral(", "));
}

QString AdminControl::overText(const NightStep *pStep) const
{
    // The step named, or else the one whose commands are out, or the last
    // that ran.
    const NightStep *step = pStep;
    // The active step comes first; failing that, the loop picks the latest start. Steps that never
    // started are passed over, so a night where nothing ran ends at "No step waits".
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
    // Reached only by a named step that never started, so each of these answers can say that its
    // commands were not sent.
    const StepRecord record = step->record();
    if (record.skipped.isValid())
        return QStringLiteral("%1 was skipped; its commands were not sent").arg(step->name());
    if (record.cancelled.isValid())
        return QStringLiteral("%1 was cancelled; its commands were not sent").arg(step->name());
    return QStringLiteral("%1 is over; its commands were not sent").arg(step->name());
}

// A sliding window: ten commands in the first second use it up, an eleventh at 1000 ms is refused,
// and one at 10000 ms passes if the first came at 0. Refused commands are not stored, so going on
// typing does not lengthen the wait.
bool AdminControl::withinRate(quint8 pUcid)
{
    const qint64 now = mClock.elapsed();
    std::deque<qint64> &recent = mRecent[pUcid];
    while (!recent.empty() && now - recent.front() >= RateWindowMs)
        recent.pop_front();
    // The report is allowed again only once the window has emptied. A connection that keeps it
    // partly filled is reported a single time, though some of its commands get through.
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

// Only ucid is filled in, since VerbCall::reply reads nothing else of what was typed.
void AdminControl::reply(quint8 pUcid, const QString &pText)
{
    VerbCall::Typed to;
    to.ucid = pUcid;
    VerbCall(to, mNight, mLink, mSetup.clockUs).reply(pText);
}
