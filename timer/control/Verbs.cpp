/*
 * Carries out the commands admins type about the countdown and supplies their help and usage
 * texts. The table in verbs() ties each name to a function here, and the lookup and the text
 * builders read the same table. A verb takes its argument and step from the VerbCall, then changes
 * the Night directly or lets move() give the step a new time. A mistyped argument is answered with
 * a hint before anything changes. The night's own methods can refuse, so success is told only
 * after they return true.
 */
#include "control/Verbs.h"

#include "control/VerbCall.h"
#include "night/Night.h"
#include "report/Console.h"
#include "time/DurationFormat.h"
#include "time/TimeText.h"
#include "time/ZoneClock.h"

#include <algorithm>

namespace {

// resume without a delay gives the step this long.
constexpr qint64 ResumeDelayMs = 2 * 60 * 1000;
// A time of day that passed less than this long ago is taken for a mistake,
// not for tomorrow's.
constexpr qint64 PassedMs = 12 * 60 * 60 * 1000;
// The longest delay that delayArgument() lets through.
constexpr qint64 DayMs = 24 * 60 * 60 * 1000;

// The event step of a night of one, as its status has always read.
QString startStatus(const VerbCall &pCall)
{
    const Night &night = pCall.night();
    // Needs a night with an event step: the pointer is used without a null test.
    const NightStep &step = *night.eventStep();
    const QDateTime started = step.startedAt();
    // Asked before the plain start time: a step waiting for its effect has been started too, and
    // the shorter answer below would hide the wait.
    if (step.isAwaitingEffect()) {
        return QStringLiteral("The commands were sent at %1 and confirmed; waiting for %2 (%3 s)")
            .arg(clockText(started), SessionEffect::awaitedText(step.awaitedEffect()))
            .arg(step.effectWaitedMs() / 1000);
    }
    if (started.isValid())
        return QStringLiteral("The commands were sent at %1").arg(clockText(started));
    if (step.isHeld())
        return QStringLiteral("The start is held by %1: resume or at gives it a time").arg(step.heldBy());
    const qint64 left = pCall.now().msecsTo(step.instant());
    QString text = QStringLiteral("Start at %1, in %2; %3 command line(s)")
                       .arg(localTimeText(step.instant()), QString::fromLatin1(formatDuration(left)))
                       .arg(night.commandLineCount(&step));
    if (!step.movedBy().isEmpty())
        text += QStringLiteral("; moved from %1 by %2").arg(clockText(step.configuredInstant()), step.movedBy());
    return text;
}

void status(VerbCall &pCall)
{
    printLine(QStringLiteral("%1 asked for the countdown's status").arg(pCall.typed().who));
    if (!pCall.night().hasSteps()) {
        pCall.reply(startStatus(pCall));
        return;
    }
    // One reply a step: a chat line holds no more.
    for (const QString &line : pCall.night().statusLines())
        pCall.reply(line);
}

void notADelay(const VerbCall &pCall, const QString &pWanted)
{
    // Both texts go in with one arg() call, so a %1 or %2 inside what the admin typed stays as it
    // is; chained calls would replace it.
    printLine(QStringLiteral("%1 typed \"%2\": not a delay").arg(pCall.typed().who, pCall.typed().shown));
    pCall.reply(pWanted);
}

void delay(VerbCall &pCall)
{
    const qint64 delay = delayArgument(pCall.typed().argument);
    // Zero needs no case of its own: it is under the 1 s minimum and comes back as -1.
    if (delay < 0) {
        notADelay(pCall, QStringLiteral("delay wants minutes (2), minutes and seconds (1:30) or h:mm:ss, from 1 s to 24 h"));
        return;
    }
    NightStep *step = pCall.step();
    // A held step is turned away even if it still has an instant, because a delay would count from
    // a time that no longer holds.
    if (!step->hasInstant() || step->isHeld()) {
        pCall.refused(QStringLiteral("delay %1").arg(step->name()),
                      QStringLiteral("%1 has no time to delay yet: give it one with at or resume").arg(step->name()));
        return;
    }
    // Counts from the step's own time, not from now: a step at 20:45:00 with 1:30 (90,000 ms) goes
    // to 20:46:30.
    pCall.move(step->instant().addMSecs(delay));
}

void at(VerbCall &pCall)
{
    // "HH:MM", "HH:MM:SS", either followed by "tomorrow".
    const QByteArrayList words = pCall.typed().argument.simplified().split(' ');
    // There is a first word even for an empty argument: split() then gives one empty entry.
    const QTime time = timeOfDay(words.first());
    const bool tomorrow = words.size() == 2 && words.last().toLower() == "tomorrow";
    // A second word must be "tomorrow", in any case of letters: "20:45 today" gets the hint rather
    // than being read as 20:45.
    if (!time.isValid() || words.size() > 2 || (words.size() == 2 && !tomorrow)) {
        printLine(QStringLiteral("%1 typed \"%2\": not a time of day").arg(pCall.typed().who, pCall.typed().shown));
        pCall.reply(QStringLiteral("at wants a time of day such as 20:45 or 20:45:30"));
        return;
    }
    const QDateTime now = pCall.now();
    const QTimeZone zone = displayZone();
    // The date is the display zone's, not UTC's: at 23:30 UTC, a zone two hours ahead already has
    // the next day, and "tomorrow" counts from there.
    const QDate today = now.toTimeZone(zone).date();
    if (tomorrow) {
        pCall.move(wallClockTimes(today.addDays(1), time, zone).first().toUTC());
        return;
    }
    // A time that has just passed today is a mistake far more often than a
    // step for tomorrow: that takes the word.
    const QList<QDateTime> todays = wallClockTimes(today, time, zone);
    // A wall clock time can come twice on the day clocks go back, so both tests look through the
    // whole list. One instant still ahead is enough to accept the time, even if the other has just
    // passed.
    const bool ahead = std::any_of(todays.begin(), todays.end(), [&now](const QDateTime &pAt) { return pAt > now; });
    const bool justPassed = std::any_of(todays.begin(), todays.end(), [&now](const QDateTime &pAt) {
        return pAt <= now && pAt.msecsTo(now) <= PassedMs;
    });
    // At 20:50, "at 20:45" is five minutes late and refused. At 23:00, "at 01:00" lies 22 hours
    // back, beyond PassedMs, so it goes on to nextTimeOfDay() and means the coming 01:00.
    if (justPassed && !ahead) {
        const QString written = QString::fromLatin1(words.first());
        pCall.refused(QStringLiteral("move %1 to %2").arg(pCall.label(pCall.step()), written),
                      QStringLiteral("%1 has passed; `at %1 tomorrow` means tomorrow").arg(written));
        return;
    }
    pCall.move(nextTimeOfDay(time, now, zone));
}

void resume(VerbCall &pCall)
{
    const QByteArray &argument = pCall.typed().argument;
    // Only an empty argument gets the default; a mistyped one gives -1 and the hint, not two
    // minutes.
    const qint64 delay = argument.isEmpty() ? ResumeDelayMs : delayArgument(argument);
    if (delay < 0) {
        notADelay(pCall, QStringLiteral("resume wants nothing (2 minutes) or a delay such as 5 or 1:30"));
        return;
    }
    // Counts from now, unlike delay, so the step needs no earlier time: "resume 5" at 20:00:00
    // gives 20:05:00.
    pCall.move(pCall.now().addMSecs(delay));
}

void now(VerbCall &pCall)
{
    Night &night = pCall.night();
    NightStep *step = pCall.step();
    // Put together before runNow(), while the step has not been started yet. A time already passed
    // counts as 0 left, and a held step or one without a time adds nothing to the console line.
    const QString before = step->hasInstant() && !step->isHeld()
        ? QStringLiteral(", %1 before its time %2")
              .arg(QString::fromLatin1(formatDuration(qMax<qint64>(0, pCall.now().msecsTo(step->instant())))),
                   localTimeText(step->instant()))
        : QString();
    // The night tells everyone once the record has the start: a full disk
    // keeps the commands back, and nobody hears of a start that never came.
    QString why;
    if (!night.runNow(step, &why)) {
        pCall.refused(QStringLiteral("start %1 now").arg(step->name()), why);
        return;
    }
    const QString &who = pCall.typed().who;
    printLine(night.hasSteps() ? QStringLiteral("%1 started %2 now%3").arg(who, step->name(), before)
                               : QStringLiteral("%1 started the event step now%2").arg(who, before));
}

void skip(VerbCall &pCall)
{
    NightStep *step = pCall.step();
    QString why;
    // The night decides and fills why when it refuses; the lines below must stay after this test,
    // or players would hear of a skip that did not happen.
    if (!pCall.night().skip(step, pCall.typed().who, &why)) {
        pCall.refused(QStringLiteral("skip %1").arg(step->name()), why);
        return;
    }
    printLine(QStringLiteral("%1 skipped %2: its commands are not sent").arg(pCall.typed().who, step->name()));
    // Players get the name playersName() gives, while the console and the admin get the step's own
    // name().
    pCall.announce(QStringLiteral("%1 is skipped").arg(pCall.night().playersName(step)));
    pCall.reply(QStringLiteral("Done: %1 is skipped").arg(step->name()));
}

void hold(VerbCall &pCall)
{
    NightStep *step = pCall.step();
    QString why;
    if (!pCall.night().hold(step, pCall.typed().who, &why)) {
        pCall.refused(QStringLiteral("hold %1").arg(step->name()), why);
        return;
    }
    printLine(QStringLiteral("%1 held %2: it waits for resume or at").arg(pCall.typed().who, step->name()));
    pCall.announce(QStringLiteral("%1 is held").arg(pCall.night().hasSteps() ? step->title() : QStringLiteral("The start")));
    pCall.reply(QStringLiteral("Held: resume (in 2 minutes), resume 5 or at 20:45 gives it a time"));
}

void cancel(VerbCall &pCall)
{
    Night &night = pCall.night();
    const QString &who = pCall.typed().who;
    // Read before cancel() so that both the failure and the success line name the time the event
    // had when the admin asked.
    const QDateTime instant = night.eventStep()->instant();
    QString why;
    // Failure here is put down to the record, so it has its own wording instead of going through
    // refused().
    if (!night.cancel(who, &why)) {
        printLine(QStringLiteral("%1 asked to cancel the event of %2, but the record cannot keep it (%3): nothing "
                                 "changed")
                      .arg(who, localTimeText(instant), why));
        pCall.reply(QStringLiteral("Nothing changed: the cancel cannot be recorded (%1)").arg(why));
        return;
    }
    if (night.hasSteps()) {
        printLine(QStringLiteral("%1 cancelled the rest of the night: its commands are not sent").arg(who));
        pCall.announce(QStringLiteral("The rest of the night is cancelled"));
        return;
    }
    printLine(QStringLiteral("%1 cancelled the event of %2: the commands are not sent").arg(who, localTimeText(instant)));
    pCall.announce(QStringLiteral("The start is cancelled"));
}

} // namespace

const std::vector<Verb> &verbs()
{
    using Subject = Verb::Subject;
    // Built once, at the first call, and never changed, so the pointers verbNamed() hands out stay
    // valid. The order of the rows is the order of the lists shown to admins.
    static const std::vector<Verb> table{
        {"status", "", "status", "when each step is and how it stands, a line a step", Subject::None, status},
        {"delay", "[STEP] D", "delay 2", "the step later by D: minutes (2), M:SS or H:MM:SS", Subject::Step, delay},
        {"at", "[STEP] HH:MM[:SS] [tomorrow]", "at 20:45",
         "the step at that time of day; a time just passed only with tomorrow", Subject::Step, at},
        {"now", "[STEP]", "now", "the step's commands at once, once every step before it has run", Subject::Step, now},
        {"skip", "[STEP]", "skip", "the step left out; the steps after it are held", Subject::Step, skip},
        {"hold", "[STEP]", "hold", "the step waits, with no time, for resume or at", Subject::Step, hold},
        {"resume", "[STEP] [D]", "resume", "the step a time again: in D, or in 2 minutes", Subject::Step, resume},
        {"cancel", "", "cancel", "the rest of the night is not sent (status 5)", Subject::Night, cancel},
    };
    return table;
}

const Verb *verbNamed(const QByteArray &pWord)
{
    // Only the typed word is lowered, so names in the table must be lower case to be found. The
    // whole word has to match: "stat" is no verb.
    const QByteArray word = pWord.toLower();
    for (const Verb &verb : verbs()) {
        if (word == verb.name)
            return &verb;
    }
    return nullptr;
}

QString verbNames()
{
    QStringList names;
    for (const Verb &verb : verbs())
        names.append(QString::fromLatin1(verb.name));
    return names.join(QStringLiteral(" | "));
}

QString verbUsage(char pPrefix, const QByteArray &pWord)
{
    QStringList examples;
    for (const Verb &verb : verbs())
        examples.append(QString::fromLatin1(verb.example));
    // The prefix goes in alone first; the word and the examples follow in one call, so a place
    // marker in the word is not filled with the examples.
    return QStringLiteral("Use: %1%2 %3; a step's name may follow the verb")
        .arg(QLatin1Char(pPrefix))
        .arg(QString::fromUtf8(pWord), examples.join(QStringLiteral(" | ")));
}

qint64 delayArgument(const QByteArray &pArgument)
{
    return parseDuration(pArgument, 1000, DayMs);
}

QStringList verbHelpLines()
{
    QStringList lines;
    for (const Verb &verb : verbs()) {
        // Tests the first character: a verb without arguments has "" there, not a null pointer,
        // and gets no trailing blank.
        const QString form = QString::fromLatin1(verb.name)
            + (*verb.arguments ? QStringLiteral(" ") + QString::fromLatin1(verb.arguments) : QString());
        // The negative width pads on the right, which lines up the meanings. The longest form,
        // at's, has 31 characters; one over 32 would not be cut but would push its meaning out of
        // line.
        lines.append(QStringLiteral("  %1 %2").arg(form, -32).arg(QString::fromLatin1(verb.meaning)));
    }
    return lines;
}
