/*
 * Walks through what a run would do with the given settings, prints each finding and returns the
 * exit status that such a run could already be told to end with. checkRun builds a real Night over
 * the record store, a link that it does not open and a fresh host model, then questions it in
 * order: log file, folder lock, record, times, command files. The first finding that would stop a
 * run is printed and ends the check through verdict; if none does, goesAhead closes it with the
 * first thing a run would do. The helpers in the unnamed namespace turn plans, records and
 * messages into text. Since the lines of a verdict refer back to the one printed before, the order
 * of output matters.
 */
#include "session/RunCheck.h"

#include "config/Settings.h"
#include "control/Verbs.h"
#include "countdown/Announcements.h"
#include "countdown/CountdownButton.h"
#include "insim/InSimLink.h"
#include "insim/IsMstPacket.h"
#include "report/ClockLines.h"
#include "report/PrivacyLines.h"
#include "report/Console.h"
#include "report/ServiceStatus.h"
#include "session/InstanceLock.h"
#include "record/RecordStore.h"
#include "config/CommandFile.h"
#include "night/EventOccurrence.h"
#include "host/HostModel.h"
#include "night/Night.h"
#include "time/DurationFormat.h"
#include "text/LfsText.h"
#include "time/TimeText.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString place(qint32 pLeft, qint32 pTop, qint32 pWidth, qint32 pHeight)
{
    return QStringLiteral("%1,%2 size %3x%4").arg(pLeft).arg(pTop).arg(pWidth).arg(pHeight);
}

// The end of the check: the status a run would end with, and why.
ExitStatus verdict(ExitStatus pStatus)
{
    // The caller has to print the reason just before, because this line points to it and names
    // none itself.
    printLine(QStringLiteral("A run would end with status %1, as the line above says").arg(int(pStatus)));
    return pStatus;
}

// The end of a check that finds nothing wrong: what a run would do first,
// pWhat.
ExitStatus goesAhead(const QString &pWhat)
{
    // pWhat continues the sentence after the comma, so it has to begin with a plain verb, as in
    // "count down and send the commands at the event".
    printLine(QStringLiteral("A run would go ahead: it would connect, %1").arg(pWhat));
    return StepConfirmed;
}

// pSent as it goes out and, where colours make a difference, as players read
// it.
QString sentAndRead(const QByteArray &pSent)
{
    // Both forms are compared as text, and the second is added only when it differs, so a message
    // without colours is not shown twice.
    const QString sent = sentText(pSent);
    const QString read = readableText(pSent);
    return read == sent ? QStringLiteral("\"%1\"").arg(sent)
                        : QStringLiteral("\"%1\" (players read \"%2\")").arg(sent, read);
}

QString startText(const NightStep *pStep)
{
    const StepPlan &plan = pStep->plan();
    // A step that has no time of its own yet is described by what it follows instead.
    if (pStep->hasInstant())
        return localTimeText(pStep->instant());
    return RunSheet::followText(plan);
}

QString recordText(const StepRecord &pRecord)
{
    // The order of these tests matters, as a record can hold several times at once. Skipped and
    // cancelled overrule the rest, and after them the furthest stage wins: effect, then confirmed,
    // then started. A step that took effect also has a start time, so testing started earlier
    // would report it as never confirmed. Held comes last and is told only for a step that has not
    // been sent.
    if (pRecord.skipped.isValid())
        return QStringLiteral("skipped at %1").arg(localTimeText(pRecord.skipped));
    if (pRecord.cancelled.isValid())
        return QStringLiteral("cancelled at %1").arg(localTimeText(pRecord.cancelled));
    if (pRecord.effect.isValid())
        return QStringLiteral("sent at %1, took effect at %2").arg(localTimeText(pRecord.started), preciseClockText(pRecord.effect));
    if (pRecord.confirmed.isValid())
        return QStringLiteral("sent at %1, confirmed").arg(localTimeText(pRecord.started));
    if (pRecord.started.isValid())
        return QStringLiteral("sent at %1, never confirmed").arg(localTimeText(pRecord.started));
    if (pRecord.held.isValid())
        return QStringLiteral("held by %1").arg(pRecord.heldBy);
    return QStringLiteral("not yet run");
}

// The night's steps, one line each: when, what, checked against what, and
// what the record says.
void printRunSheet(Night &pNight)
{
    printLine(QStringLiteral("The night's run sheet, %1 steps:").arg(pNight.steps().size()));
    for (const auto &owned : pNight.steps()) {
        const NightStep *step = owned.get();
        const StepPlan &plan = step->plan();
        // The night works out the effect for this step, and None means that LFS's confirmation
        // alone finishes it.
        const SessionEffect::Kind effect = pNight.expectedEffect(step);
        const QString commands = plan.noCommands
            ? QStringLiteral("no commands")
            : QStringLiteral("%1 (%2 line(s))").arg(plan.commandFile).arg(pNight.commandLineCount(step));
        const QString check = effect == SessionEffect::Kind::None
            ? QStringLiteral("done once LFS confirms")
            : QStringLiteral("checked against %1 within %2 s").arg(SessionEffect::awaitedText(effect)).arg(plan.effectTimeout);
        // A negative showBefore means no limit. Otherwise it is in seconds while formatDuration
        // takes milliseconds, so 90 becomes 90,000; the qint64 cast keeps the product from
        // overflowing an int.
        const QString shown = plan.showBefore < 0
            ? QStringLiteral("button shown from the start")
            : QStringLiteral("button shown %1 before").arg(QString::fromLatin1(formatDuration(qint64(plan.showBefore) * 1000)));
        printLine(QStringLiteral("  %1: %2; %3; %4; %5; %6")
                      .arg(step->name(), startText(step), commands, check, shown, recordText(step->record())));
    }
}

// A step's command file as LFS will receive it, with the warnings a run
// gives; false when a run could not read it. pStep is empty for the event
// step of a night of one.
bool printCommands(const QString &pFolder, const QString &pFile, const QString &pStep)
{
    const QString at = pStep.isEmpty() ? QStringLiteral("the event") : pStep + QStringLiteral("'s time");
    const CommandFile::Loaded commands = CommandFile::load(pFolder, pFile, IsMstPacket::MaxTextLength);
    // A missing file is only a warning and returns true, as a run would carry on and send nothing.
    // A file that is there but cannot be read returns false, and checkRun ends with a failure
    // status.
    if (commands.state == CommandFile::Loaded::Missing) {
        printLine(QStringLiteral("Warning: %1 is not present: at %2 no commands would be sent").arg(pFile, at));
        return true;
    }
    if (commands.state == CommandFile::Loaded::Unreadable) {
        printLine(QStringLiteral("Cannot read %1 (%2): %3 would not be sent")
                      .arg(pFile, commands.error,
                           pStep.isEmpty() ? QStringLiteral("the event commands") : pStep + QStringLiteral("'s commands")));
        return false;
    }
    printLine(QStringLiteral("%1 line(s) of %2, as LFS will receive them%3:")
                  .arg(commands.content.messages.size())
                  .arg(pFile, pStep.isEmpty() ? QString() : QStringLiteral(" at ") + at));
    int number = 0;
    for (const QByteArray &message : commands.content.messages) {
        const QString read = readableText(message);
        const QString sent = sentText(message);
        // The number is filled in first and the two texts together in one call. QString::arg with
        // several strings replaces them in a single pass, so a message that itself contains
        // something like %3 is printed as it stands.
        printLine(QStringLiteral("  %1: %2%3")
                      .arg(++number)
                      .arg(sent, read == sent ? QString() : QStringLiteral("   (players read: %1)").arg(read)));
    }
    for (const QString &warning : commands.content.warnings)
        printLine(warning);
    return true;
}

} // namespace

// The checks run in the order in which they can end a run, and each one that does returns at once,
// so later lines appear only when the earlier ones passed. Most of the output is information and
// does not change the status; the returned value is what a calling script can act on.
ExitStatus checkRun(const Settings &pSettings, const SessionSetup &pSetup)
{
    printLine(QStringLiteral("Checking the configuration in %1: nothing is contacted or written")
                  .arg(QDir::toNativeSeparators(QDir(pSetup.commandFolder).absolutePath())));
    for (const QString &warning : pSettings.warnings)
        printLine(warning);
    const QString passwordLine = passwordWarning(pSettings.passwordFile);
    if (!passwordLine.isEmpty())
        printLine(passwordLine);
    // The clock gives microseconds and Qt takes milliseconds, hence the division. The time is read
    // once, so every comparison below uses the same moment and the printed lines agree with each
    // other.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(pSetup.clockUs() / 1000, Qt::UTC);
    // Night needs a link to be built. This one has a default setup and is not opened here, so the
    // night can be questioned without a connection to LFS.
    InSimLink unopened{InSimLink::Setup()};
    RecordStore store(pSetup.stateFolder);
    HostModel host(pSetup.clockUs);
    Night night(nightSetupFor(pSettings, pSetup), unopened, store, host);
    // The reference belongs to night and is used down to the end of the function, so night has to
    // outlive it.
    const NightStep &step = *night.eventStep();
    // A run would stop at once on a log it cannot append to.
    if (!pSettings.logFile.isEmpty()) {
        const QString problem = logFileProblem(QString::fromUtf8(pSettings.logFile));
        if (!problem.isEmpty()) {
            // The setting is joined as bytes, just as it was configured, and only the reason is
            // converted to UTF-8.
            printLine("'log.file' is \"" + pSettings.logFile + "\", expected a file tarvel can append to ("
                      + problem.toUtf8() + ')');
            return verdict(ConfigInvalid);
        }
    }

    // Where the record is, and whether this tarvel would have the folders.
    InstanceLock lock(pSetup.stateFolder, pSetup.commandFolder);
    QString lockLine;
    const InstanceLock::Result locked = lock.probe(&lockLine);
    printLine(QStringLiteral("State folder: %1 (the record of the event step, %2)")
                  .arg(QDir::toNativeSeparators(QDir(pSetup.stateFolder).absolutePath()),
                       QString::fromLatin1(RecordStore::FileName)));
    if (locked != InstanceLock::Locked) {
        printLine(lockLine);
        // Two causes give two statuses: another instance holds the folders, or the lock could not
        // be had for some other reason, which counts as an unusable record.
        return verdict(locked == InstanceLock::HeldByAnother ? AnotherInstance : RecordUnusable);
    }
    printLine(QByteArray("No other tarvel runs for these folders"));
    QDateTime event;
    // beginNight may already know how the night ended. If not, it has filled in event, which
    // night.begin needs, and that call may return a status as well. The steps' instants are read
    // only after both, from here on.
    std::optional<ExitStatus> earlier = beginNight(store, pSettings, now, &event);
    if (!earlier)
        earlier = night.begin(event);
    if (earlier)
        return verdict(*earlier);

    // Positive before the event and negative after it. The sign chooses between "in" and "ago"
    // below, and the branches further down rely on it too.
    const qint64 remaining = now.msecsTo(step.instant());
    const QString zone = pSettings.timeZoneSet ? QString::fromUtf8(pSettings.timeZone.id())
                                               : QStringLiteral("this machine's zone");
    printLine(QStringLiteral("Event: %1 (%2), %3; this machine's clock says %4")
                  .arg(localTimeText(step.instant()), zone,
                       remaining >= 0 ? QStringLiteral("in ") + QString::fromLatin1(formatDuration(remaining))
                                      : QString::fromLatin1(formatDuration(-remaining)) + QStringLiteral(" ago"),
                       localTimeText(now)));
    // An event days ago is more likely a date written wrong than a night
    // to run now.
    constexpr qint64 dayMs = 24 * 60 * 60 * 1000;
    // Only a date that was written in the settings can be a slip, and a finished step needs no
    // warning. 50 hours late is -180,000,000 ms; divided by 86,400,000 this prints 2 days, as the
    // division drops the rest.
    if (pSettings.eventDateSet && remaining < -dayMs && !step.isDone()) {
        printLine(QStringLiteral("Warning: the event was %1 day(s) ago: is 'timer.event_date' right?")
                      .arg(-remaining / dayMs));
    }
    // Being too late ends a run only when the event is all there is. In a night with steps a late
    // step is skipped and the others go on, which is handled below.
    if (!night.hasSteps() && night.tooLate(&step, true))
        return verdict(TooLate);
    // The step a run would send next, and whether it is due at once; what a
    // run would do first, for the last line.
    const NightStep *coming = night.next();
    // The usual case is set first, and the branches below replace it when something is due
    // already. The text is used in the last line, if the check gets that far.
    QString firstDeed = night.hasSteps() ? QStringLiteral("count down and send each step's commands at its time")
                                         : QStringLiteral("count down and send the commands at the event");
    if (!night.hasSteps() && remaining < 0) {
        printLine(QByteArray("The event time has passed: a run would send the commands as soon as LFS answers"));
        firstDeed = QStringLiteral("send the commands as soon as LFS answers");
    } else if (coming && !coming->isHeld() && coming->instant() <= now) {
        if (night.tooLate(coming, true)) {
            printLine(QStringLiteral("A run would skip %1 as missed").arg(coming->name()));
            firstDeed = QStringLiteral("skip %1 as missed, then go on with the night").arg(coming->name());
        } else {
            printLine(QStringLiteral("%1's time has passed: a run would send its commands as soon as LFS answers")
                          .arg(coming->name()));
            firstDeed = QStringLiteral("send %1's commands as soon as LFS answers, then go on with the night")
                            .arg(coming->name());
        }
    }
    const QString clockLine = clockWarning(readClock());
    if (!clockLine.isEmpty()) {
        printLine(clockLine);
    } else if (readClock().known) {
        printLine(QByteArray("This machine's clock is synchronised"));
    }

    // The password itself is never shown.
    printLine(QStringLiteral("LFS: %1 port %2, admin password %3%4")
                  .arg(QString::fromUtf8(pSettings.server))
                  .arg(pSettings.port)
                  .arg(pSettings.pass.isEmpty() ? QStringLiteral("none") : QStringLiteral("set (not shown)"))
                  .arg(pSettings.reconnect > 0 ? QStringLiteral(", reconnecting every %1 s").arg(pSettings.reconnect)
                                               : QStringLiteral(", one connection attempt")));
    const QString main = place(pSettings.posHor, pSettings.posVert, pSettings.width, pSettings.height);
    // Compared as finished text, which covers position and size together. The setup screen's place
    // is mentioned only if one of the four numbers differs.
    const QString lobby = place(pSettings.lobbyPosHor, pSettings.lobbyPosVert, pSettings.lobbyWidth,
                                pSettings.lobbyHeight);
    printLine(QStringLiteral("Button %1: at %2%3, refreshed every %4 ms%5")
                  .arg(pSettings.clickId)
                  .arg(main, lobby == main ? QString() : QStringLiteral(" during a race, at %1 on the setup screen").arg(lobby))
                  .arg(pSettings.interval)
                  .arg(pSettings.blinkLast > 0 ? QStringLiteral(", blinking from %1 s before the event").arg(pSettings.blinkLast)
                                               : QString()));
    // The time passed in is a fixed sample, so the line looks the same whenever the check is run.
    printLine(QStringLiteral("The button says %1, with the time left").arg(sentAndRead(CountdownButton::textFor(CountdownButton::captionFrom(pSettings.timerString), 60 * 1000, false))));
    if (!pSettings.announce.empty()) {
        QStringList leads;
        for (const int lead : pSettings.announce)
            leads.append(QString::fromLatin1(formatDuration(qint64(lead) * 1000)));
        // The list is not empty here, so front is valid. Its text stands as the sample for all
        // announcements.
        const int first = pSettings.announce.front();
        printLine(QStringLiteral("Announcements to everyone: %1 before the start, the first as %2")
                      .arg(leads.join(QStringLiteral(", ")),
                           sentAndRead(Announcements::textFor(Announcements::textFrom(pSettings.announceString), first))));
    }
    if (!pSettings.logFile.isEmpty()) {
        printLine(QStringLiteral("Every line also goes to %1")
                      .arg(QDir::toNativeSeparators(QFileInfo(QString::fromUtf8(pSettings.logFile)).absoluteFilePath())));
    }
    QStringList kept;
    // Inside this loop step is a plan from the settings and hides the event step of the same name
    // declared above.
    for (const StepPlan &step : pSettings.steps) {
        if (step.results.value_or(false))
            kept << (step.resultsChat > 0 ? QStringLiteral("%1 (its first %2 in chat)").arg(step.name).arg(step.resultsChat)
                                          : step.name);
    }
    if (!kept.isEmpty()) {
        printLine(QStringLiteral("Results of %1 go to %2%3")
                      .arg(kept.join(QStringLiteral(", ")),
                           QDir::toNativeSeparators(QDir(QDir(pSetup.stateFolder).absolutePath()).filePath(QStringLiteral("results"))),
                           pSettings.resultsWait > 0
                               ? QStringLiteral("; after the night tarvel waits up to %1 minutes for the last one")
                                     .arg(pSettings.resultsWait)
                               : QString()));
    }
    // A prefix of 0 means that no control from chat is set up, so the line is left out.
    if (pSettings.controlPrefix != 0) {
        printLine(QStringLiteral("Admins steer it from inside LFS with %1%2 %3%4")
                      .arg(QLatin1Char(pSettings.controlPrefix))
                      .arg(QString::fromUtf8(pSettings.controlWord), verbNames(),
                           night.hasSteps() ? QStringLiteral(", a step's name after the verb") : QString()));
    }

    // The commands as LFS will receive them, with the warnings a run gives;
    // in a night, a step that cannot be sent is skipped for good.
    const ExitStatus unsent = night.hasSteps() ? StepNotSent : StepFailed;
    // A finished event step will not be sent again, so its file is neither read nor able to fail
    // the check. The empty name makes printCommands speak of "the event".
    if (!step.isDone() && !printCommands(pSetup.commandFolder, QString::fromLatin1(CommandFile::Name), QString()))
        return verdict(unsent);
    // What the step is checked against, beyond LFS's receipt.
    const SessionEffect::Kind effect = night.expectedEffect(&step);
    // Says where the expectation comes from: the setting if there is one, otherwise what the
    // commands themselves ask for.
    const QString source = pSettings.expect ? QStringLiteral("timer.expect") : QStringLiteral("its commands");
    if (effect == SessionEffect::Kind::None) {
        printLine(QStringLiteral("The step is done once LFS confirms the commands (%1 ask for no session to start or "
                                 "end)")
                      .arg(source));
    } else {
        printLine(QStringLiteral("The step is checked against LFS showing %1 within %2 s of confirming the commands "
                                 "(%3 ask for it); without it the run ends with status 11")
                      .arg(SessionEffect::awaitedText(effect))
                      .arg(pSettings.effectTimeout)
                      .arg(source));
    }
    if (night.hasSteps()) {
        printRunSheet(night);
        for (const auto &owned : night.steps()) {
            const StepPlan &plan = owned->plan();
            // The event step's file was printed above, and steps that are done or have no commands
            // have nothing left to send. The remaining files are read in the order of the night,
            // and the first that cannot be read ends the check.
            if (owned.get() != &step && !owned->isDone() && !plan.noCommands
                && !printCommands(pSetup.commandFolder, plan.commandFile, owned->name()))
                return verdict(unsent);
        }
    }
    // What has ended decides the night's status already.
    const ExitStatus sofar = night.status();
    if (sofar != StepConfirmed) {
        printLine(QStringLiteral("A run would go on with the rest of the night, which ends with status %1 since a "
                                 "step that already ran did not end well")
                      .arg(int(sofar)));
        // Returned without verdict, because the line just printed already names the status.
        return sofar;
    }
    return goesAhead(firstDeed);
}
