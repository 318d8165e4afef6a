#include "session/RunCheck.h"

#include "config/Settings.h"
#include "insim/InSimLink.h"
#include "insim/IsMstPacket.h"
#include "platform/ClockSync.h"
#include "platform/FilePrivacy.h"
#include "report/Console.h"
#include "report/ServiceStatus.h"
#include "session/InstanceLock.h"
#include "record/RecordStore.h"
#include "step/CommandFile.h"
#include "step/EventOccurrence.h"
#include "step/EventStep.h"
#include "text/DurationFormat.h"
#include "text/LfsText.h"
#include "text/TimeText.h"

#include <QDir>

namespace {

QString place(qint32 pLeft, qint32 pTop, qint32 pWidth, qint32 pHeight)
{
    return QStringLiteral("%1,%2 size %3x%4").arg(pLeft).arg(pTop).arg(pWidth).arg(pHeight);
}

// The end of the check: the status a run would end with, and why.
ExitStatus verdict(ExitStatus pStatus, bool pGoesAhead = false)
{
    if (pGoesAhead)
        printLine(QByteArray("A run would go ahead: it would connect, count down and send the commands at the event"));
    else
        printLine(QStringLiteral("A run would end with status %1, as the line above says").arg(int(pStatus)));
    return pStatus;
}

} // namespace

ExitStatus checkRun(const Settings &pSettings, const SessionSetup &pSetup)
{
    printLine(QStringLiteral("Checking the configuration in %1: nothing is contacted or written")
                  .arg(QDir::toNativeSeparators(QDir(pSetup.commandFolder).absolutePath())));
    const QString passwordLine = passwordWarning(pSettings.passwordFile);
    if (!passwordLine.isEmpty())
        printLine(passwordLine);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(pSetup.clockUs() / 1000, Qt::UTC);
    InSimLink unopened{InSimLink::Setup()};
    RecordStore store(pSetup.stateFolder);
    EventStep::Setup stepSetup;
    stepSetup.commandFolder = pSetup.commandFolder;
    stepSetup.lateLimitMs = qint64(pSettings.lateLimit) * 1000;
    stepSetup.expect = pSettings.expect;
    stepSetup.clockUs = pSetup.clockUs;
    EventStep step(stepSetup, unopened, store, pSettings.eventDateTime);
    // A run would stop at once on a log it cannot append to.
    if (!pSettings.logFile.isEmpty()) {
        const QString problem = logFileProblem(QString::fromUtf8(pSettings.logFile));
        if (!problem.isEmpty()) {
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
        return verdict(locked == InstanceLock::HeldByAnother ? AnotherInstance : RecordUnusable);
    }
    printLine(QByteArray("No other tarvel runs for these folders"));
    QDateTime event;
    std::optional<ExitStatus> earlier = beginNight(store, pSettings, now, &event);
    if (!earlier) {
        step.setEvent(event);
        earlier = step.checkRecord();
    }
    if (earlier)
        return verdict(*earlier);

    const qint64 remaining = now.msecsTo(step.instant());
    const QString zone = pSettings.timeZoneSet ? QString::fromUtf8(pSettings.timeZone.id())
                                               : QStringLiteral("this machine's zone");
    printLine(QStringLiteral("Event: %1 (%2), %3; this machine's clock says %4")
                  .arg(localTimeText(step.instant()), zone,
                       remaining >= 0 ? QStringLiteral("in ") + QString::fromLatin1(formatDuration(remaining))
                                      : QString::fromLatin1(formatDuration(-remaining)) + QStringLiteral(" ago"),
                       localTimeText(now)));
    if (step.tooLate())
        return verdict(TooLate);
    if (remaining < 0)
        printLine(QByteArray("The event time has passed: a run would send the commands as soon as LFS answers"));
    if (clockUnsynchronised(readClock())) {
        printLine(QByteArray("Warning: this machine's clock is not synchronised (timedatectl says \"System clock "
                             "synchronized: no\"): the countdown and the commands follow it, however wrong it is. Check "
                             "it with timedatectl"));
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
    const QString lobby = place(pSettings.lobbyPosHor, pSettings.lobbyPosVert, pSettings.lobbyWidth,
                                pSettings.lobbyHeight);
    printLine(QStringLiteral("Button %1: at %2%3, refreshed every %4 ms%5")
                  .arg(pSettings.clickId)
                  .arg(main, lobby == main ? QString() : QStringLiteral(" during a race, at %1 on the setup screen").arg(lobby))
                  .arg(pSettings.interval)
                  .arg(pSettings.blinkLast > 0 ? QStringLiteral(", blinking from %1 s before the event").arg(pSettings.blinkLast)
                                               : QString()));
    if (!pSettings.announce.empty()) {
        QStringList leads;
        for (const int lead : pSettings.announce)
            leads.append(QString::fromLatin1(formatDuration(qint64(lead) * 1000)));
        printLine(QStringLiteral("Announcements to everyone: %1 before the start").arg(leads.join(QStringLiteral(", "))));
    }
    if (pSettings.controlPrefix != 0) {
        printLine(QStringLiteral("Admins steer it from inside LFS with %1%2 status | delay | at | now | cancel")
                      .arg(QLatin1Char(pSettings.controlPrefix))
                      .arg(QString::fromUtf8(pSettings.controlWord)));
    }

    // The commands as LFS will receive them, with the warnings a run gives.
    const CommandFile::Loaded commands = CommandFile::load(pSetup.commandFolder, QString::fromLatin1(CommandFile::Name), IsMstPacket::MaxTextLength);
    if (commands.state == CommandFile::Loaded::Missing) {
        printLine(QStringLiteral("Warning: %1 is not present: at the event no commands would be sent")
                      .arg(QString::fromLatin1(CommandFile::Name)));
    } else if (commands.state == CommandFile::Loaded::Unreadable) {
        printLine(QStringLiteral("Cannot read %1 (%2): the event commands would not be sent")
                      .arg(QString::fromLatin1(CommandFile::Name), commands.error));
        return verdict(StepFailed);
    } else {
        printLine(QStringLiteral("%1 line(s) of %2, as LFS will receive them:")
                      .arg(commands.content.messages.size())
                      .arg(QString::fromLatin1(CommandFile::Name)));
        int number = 0;
        for (const QByteArray &message : commands.content.messages)
            printLine(QStringLiteral("  %1: %2").arg(++number).arg(readableText(message)));
        for (const QString &warning : commands.content.warnings)
            printLine(warning);
    }
    // What the step is checked against, beyond LFS's receipt.
    const SessionEffect::Kind effect = step.expectedEffect();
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
    return verdict(StepConfirmed, true);
}
