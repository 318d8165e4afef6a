/*
 * Turns the command line into one outcome and returns its exit status: a usage error, the help or
 * version text, a check of the settings, or a real run. Arguments are judged before any setting is
 * read, so a mistyped option ends here without touching the host. A run then goes in a fixed
 * order: the rehearsal clock, the settings, the display zone, the log file, and last the client,
 * which works inside the event loop and supplies the final status. Each stage can end the program
 * with its own status before the next begins.
 */
#include "MKeyFile/MKeyFile.h"
#include "config/SettingMap.h"
#include "config/Settings.h"
#include "control/Verbs.h"
#include "platform/StopRequests.h"
#include "platform/WallClock.h"
#include "report/Console.h"
#include "session/ConnectCheck.h"
#include "session/CountdownClient.h"
#include "session/Rehearsal.h"
#include "session/RunCheck.h"
#include "time/ProgramClock.h"
#include "time/TimeText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

// The %VERBS% mark is replaced when the help is printed, so it must stay spelled the same here and
// in main(). It has no line break of its own because the replacement ends with one.
const char *const help =
    "Usage: tarvel [--check [--connect] | --help | --version]\n"
    "\n"
    "Shows a countdown button on every screen of a Live for Speed host through its InSim port and, at the event\n"
    "time, sends the lines of timeout_commands.txt to LFS as typed chat or /commands, once, waits for LFS to\n"
    "confirm them, and ends with a status that says what happened.\n"
    "\n"
    "Without an option it runs, with the files of the folder it is started in:\n"
    "  config.ini            the settings: the host, the event's date and time, the button (read at start-up)\n"
    "  timeout_commands.txt  one chat line or /command per line (checked at start-up, read before the event)\n"
    "  event_step.ini        the record of the event step, in $STATE_DIRECTORY, else /var/lib/tarvel/NAME\n"
    "                        for /etc/tarvel/NAME (the service's), else this folder\n"
    "  tarvel.lock           held there while it runs, so that no second tarvel sends the commands again\n"
    "\n"
    "Options:\n"
    "  --check    read config.ini and timeout_commands.txt as a run would, contact nobody, write nothing, and\n"
    "             print the plan; the status is the one a run would end with (0: it would go ahead)\n"
    "  --check --connect\n"
    "             the same, then connect to LFS once and say what it answers (its version, whether the admin\n"
    "             password is accepted, where the game is, how many connect and how many are admins); it sends\n"
    "             nothing else and writes nothing, so it is safe beside a running tarvel. The status is 2 when\n"
    "             no connection can be made, 9 when LFS refuses the password, else the check's\n"
    "  --help     show this text\n"
    "  --version  show the version of tarvel and of the Qt it runs on\n"
    "\n"
    "Steering from inside LFS, with control.prefix set (for example !): an admin types\n"
    "!countdown VERB [STEP] [ARGUMENT]; without a step's name a verb is about the next step that has not run:\n"
    "%VERBS%"
    "\n"
    "Exit status:\n"
    "  0    LFS confirmed the event commands (or did so in an earlier run)\n"
    "  1    config.ini cannot be read\n"
    "  2    the commands were not sent: worth another try\n"
    "  3    the step started and LFS never confirmed it (in this run or an earlier one): check the host\n"
    "  4    LFS confirmed the step but rejected or did not know a command\n"
    "  5    an admin cancelled the event from inside LFS\n"
    "  6    stopped before the event step\n"
    "  7    another tarvel runs for the same folder\n"
    "  8    the record of the event step cannot be read or kept (nothing was sent): look at it\n"
    "  9    LFS refused the admin password\n"
    "  10   the event passed longer ago than timer.late_limit\n"
    "  11   LFS confirmed the commands but did not show what they should do (a race that starts), or it is\n"
    "       unknown whether it did: check the host\n"
    "  12   a step of the night was never sent (its command file unreadable, the connection lost for good,\n"
    "       or held an hour with no word from an admin)\n"
    "  255  a setting in config.ini is missing or wrong\n"
    "In a night of several steps, the status is that of the first step that did not end well.\n"
    "\n"
    "More: man tarvel, and the README.\n";

// Writes by length instead of through a format string, so the percent signs in the help text come
// out as they are. The flush puts the text out before main() goes on to return.
void printToStandardOutput(const QByteArray &pText)
{
    std::fwrite(pText.constData(), 1, size_t(pText.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    // Must exist before the arguments are read and before any timer or event loop is used.
    QCoreApplication application(argc, argv);

    // The first thing a person types must never act on the host.
    // An empty argument or "--" is no run either: a wrapper's unset variable
    // must not send the commands.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // The pair is accepted in either order. Only these two together count: with a third argument
    // the size test fails and the general check below refuses the line.
    const QString connectOption = QStringLiteral("--connect");
    // The one pair of options: the check, then one connection to LFS.
    const bool withConnect = arguments.size() == 2 && arguments.contains(QStringLiteral("--check"))
                         && arguments.contains(connectOption);
    // With --connect taken out the list holds --check alone, so the tests below see one ordinary
    // option and withConnect keeps the difference.
    if (withConnect)
        arguments.removeAll(connectOption);
    if (arguments == QStringList{connectOption}) {
        printLine(QStringLiteral("tarvel: --connect goes with --check (tarvel --check --connect); see tarvel --help"));
        return ConfigInvalid;
    }
    // value(0) is empty both when there is no argument and when the first argument is an empty
    // string. The size test below tells them apart: one empty argument is not in the known list
    // and is refused, while no argument at all means a run.
    const QString option = arguments.value(0);
    const QStringList known{QStringLiteral("--check"), QStringLiteral("--help"), QStringLiteral("-h"),
                            QStringLiteral("--version"), connectOption};
    if (arguments.size() > 1 || (arguments.size() == 1 && !known.contains(option))) {
        // Looks for the first argument that is not known, so "--check foo" names foo. If all are
        // known, as in "--check --help", the last one stays here and the message becomes "one
        // option at a time".
        QString unknown = arguments.last();
        for (const QString &argument : arguments) {
            if (!known.contains(argument)) {
                unknown = argument;
                break;
            }
        }
        printLine(arguments.size() > 1 && known.contains(option) && known.contains(unknown)
                      ? QStringLiteral("tarvel: one option at a time; see tarvel --help")
                      : QStringLiteral("tarvel: unknown argument \"%1\"; see tarvel --help").arg(unknown));
        return ConfigInvalid;
    }
    // Answered before the settings are read, so help works in a folder without config.ini.
    // StepConfirmed doubles as the success status here.
    if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
        // The verbs come from the table admins' control reads.
        printToStandardOutput(QByteArray(help).replace("%VERBS%", verbHelpLines().join(QLatin1Char('\n')).toUtf8() + '\n'));
        return StepConfirmed;
    }
    if (option == QLatin1String("--version")) {
        printToStandardOutput("tarvel " TARVEL_VERSION " (Qt " + QByteArray(qVersion()) + ")\n");
        return StepConfirmed;
    }

    // A rehearsal's clock is set before config.ini is read: the event's day
    // without event_date is the rehearsal's day.
    SessionSetup setup;
    // Filled from the environment for a plain run only; with --check it keeps its defaults and the
    // program clock is not shifted.
    Rehearsal rehearsal;
    if (option.isEmpty()) {
        rehearsal = Rehearsal::fromEnvironment(QProcessEnvironment::systemEnvironment(), setup.stateFolder, wallClockUs());
        if (!rehearsal.problem.isEmpty()) {
            printLine(rehearsal.problem);
            return ConfigInvalid;
        }
        if (rehearsal.clockStartUs >= 0)
            ProgramClock::startRehearsal(rehearsal.clockStartUs, rehearsal.speed);
    }

    // An optional lets the constructor run inside the try block while the settings outlive it, and
    // they stay const once made.
    std::optional<const Settings> settings;
    try {
        settings.emplace();
    } catch (const MKeyFile::file_not_found &error) {
        // Under a service or Task Scheduler the folder is not always the one
        // the admin thinks of.
        printLine(QByteArray(error.what()) + " in " + QDir::toNativeSeparators(QDir::currentPath()).toUtf8()
                  + ", the folder tarvel was started in");
        return ConfigUnreadable;
    } catch (const SettingError &error) {
        // A wrong setting ends with another status than a missing file, so a service can tell the
        // two apart.
        printLine(QByteArray(error.what()));
        return ConfigInvalid;
    }
    // Set before the checks and the client print any time, so that their times are shown in the
    // configured zone.
    if (settings->timeZoneSet)
        setDisplayZone(settings->timeZone);
    // checkRun() runs first, as an argument, and its status is handed to the connection check.
    // Both checks return before the log file is opened.
    if (option == QLatin1String("--check") && withConnect)
        return checkConnection(*settings, checkRun(*settings), SessionSetup());
    if (option == QLatin1String("--check"))
        return checkRun(*settings);
    for (const QString &warning : settings->warnings)
        printLine(warning);

    // A rehearsal's lines go beside its record, not into the real night's log.
    const QString logFile = settings->logFile.isEmpty() || !rehearsal.on
        ? QString::fromUtf8(settings->logFile)
        : QDir(rehearsal.stateFolder).filePath(QFileInfo(QString::fromUtf8(settings->logFile)).fileName());
    QString logError;
    // An empty name means no log file was asked for. In a rehearsal the folder of the setting is
    // dropped: logs/night.log becomes night.log in the rehearsal's state folder. A file that
    // cannot be opened ends the program before a client exists.
    if (!logFile.isEmpty() && !openLogFile(logFile, &logError)) {
        const QByteArray shown = rehearsal.on ? QDir::toNativeSeparators(logFile).toUtf8() : settings->logFile;
        printLine("'log.file' is \"" + shown + "\", expected a file tarvel can append to (" + logError.toUtf8() + ')');
        return ConfigInvalid;
    }
    // Outside a rehearsal the setup keeps its default server, port and state folder.
    if (rehearsal.on) {
        setup.server = rehearsal.server;
        setup.port = rehearsal.port;
        setup.stateFolder = rehearsal.stateFolder;
        printLine(rehearsal.line(settings->server, settings->port));
        if (!logFile.isEmpty())
            printLine(QStringLiteral("This rehearsal's lines also go to %1, not to 'log.file'")
                          .arg(QDir::toNativeSeparators(logFile)));
    }
    // Declared after the application and the settings, so it is destroyed before them.
    CountdownClient client(*settings, setup);
    QObject::connect(&client, SIGNAL(finished()), &application, SLOT(quit()));
    // Failing to watch for stop requests is only a warning: the run goes ahead.
    QString stopProblem;
    if (!watchStopRequests(&client, [&client](const QString &pWhat) { client.stop(pWhat); }, &stopProblem))
        printLine(QStringLiteral("Warning: a stop from outside may end tarvel without a clean stop: %1").arg(stopProblem));
    // Starts from inside exec(). A quit() that came before the loop was running would have no
    // effect, and the program would then wait on.
    QTimer::singleShot(0, &client, SLOT(run()));
    application.exec();
    return client.exitStatus();
}
