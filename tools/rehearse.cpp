// tarvel-rehearse: rehearses an admin's night against the substitute host,
// from a chosen moment and at a chosen speed, without reaching the real host
// or touching the real night's record.
#include "ConsoleLines.h"
#include "RehearsalRun.h"

#include "MKeyFile/MKeyFile.h"
#include "config/Settings.h"
#include "record/RecordStore.h"
#include "report/ExitStatus.h"
#include "session/Rehearsal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <QTimeZone>

#include <cstdio>
#include <optional>

namespace {

[[noreturn]] void fail(const QString &pMessage, int pStatus = ConfigInvalid)
{
    std::fprintf(stderr, "tarvel-rehearse: %s\n", qPrintable(pMessage));
    std::exit(pStatus);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvel-rehearse"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Rehearses the night of FOLDER (its config.ini and command files) against the substitute host on a free "
        "port of this machine, whatever config.ini's server and port say, with the same admin password. tarvel's "
        "clock and the host's sessions run from --from at --speed; the record is kept in a state folder of the "
        "rehearsal's own, which the real night never reads. Lines typed here go to the host's console."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The folder tarvel runs the night in."));
    const QCommandLineOption fromOption(
        QStringLiteral("from"),
        QStringLiteral("Start tarvel's clock at this moment of the night's time zone (timer.time_zone), "
                       "\"YYYY-MM-DD HH:MM\" (default: now)."),
        QStringLiteral("moment"));
    const QCommandLineOption speedOption(
        QStringLiteral("speed"), QStringLiteral("Run the night this many times faster than the wall clock (default 1)."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption stateOption(
        QStringLiteral("state"),
        QStringLiteral("Keep the rehearsal's record in this folder (default: the folder rehearsal in the real "
                       "night's state folder)."),
        QStringLiteral("folder"));
    parser.addOptions({fromOption, speedOption, stateOption});
    parser.process(application);
    if (parser.positionalArguments().size() != 1)
        fail(QStringLiteral("one FOLDER to rehearse, the one config.ini is in; see tarvel-rehearse --help"));

    RehearsalRun::Plan plan;
    plan.folder = QDir(parser.positionalArguments().first()).absolutePath();
    // config.ini, its pass_file and the real state folder are found as tarvel finds them there.
    if (!QDir::setCurrent(plan.folder))
        fail(QStringLiteral("cannot enter %1").arg(QDir::toNativeSeparators(plan.folder)), ConfigUnreadable);
    std::optional<const Settings> settings;
    try {
        settings.emplace();
    } catch (const MKeyFile::file_not_found &error) {
        fail(QStringLiteral("%1 in %2").arg(QString::fromUtf8(error.what()), QDir::toNativeSeparators(plan.folder)),
             ConfigUnreadable);
    } catch (const SettingError &error) {
        fail(QString::fromUtf8(error.what()));
    }
    plan.password = settings->pass;

    bool ok = false;
    plan.speed = parser.value(speedOption).toDouble(&ok);
    if (!ok || !Rehearsal::isSpeed(plan.speed))
        fail(QStringLiteral("--speed wants a number from 1 to 1000, not \"%1\"").arg(parser.value(speedOption)));
    if (parser.isSet(fromOption)) {
        const QString text = parser.value(fromOption).simplified();
        QDateTime from = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
        if (!from.isValid())
            from = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!from.isValid())
            fail(QStringLiteral("--from wants \"YYYY-MM-DD HH:MM\", not \"%1\"").arg(parser.value(fromOption)));
        plan.from = QDateTime(from.date(), from.time(), settings->timeZone);
    }

    const QString realState = RecordStore::defaultFolder();
    plan.stateFolder = parser.isSet(stateOption) ? QDir(parser.value(stateOption)).absolutePath()
                                                 : QDir(realState).filePath(QStringLiteral("rehearsal"));
    // Refused before the screen page is written there.
    if (Rehearsal::isSameFolder(plan.stateFolder, realState))
        fail(QStringLiteral("--state is %1, the real night's state folder: a rehearsal keeps its record apart")
                 .arg(QDir::toNativeSeparators(plan.stateFolder)));
    plan.tarvel = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tarvel" TARVEL_EXECUTABLE_SUFFIX));

    QTextStream display(stdout);
    display.setCodec("UTF-8");
    RehearsalRun run(plan, display);
    QObject::connect(&run, &RehearsalRun::finished, &application, &QCoreApplication::quit);
    QString error;
    if (!run.start(&error))
        fail(error, StepFailed);
    display << "tarvel-rehearse: rehearsing " << QDir::toNativeSeparators(plan.folder)
            << (plan.from.isValid() ? QStringLiteral(" from ") + plan.from.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"))
                                    : QString())
            << " at " << plan.speed << " times the wall clock's speed; the record goes to "
            << QDir::toNativeSeparators(plan.stateFolder) << '\n'
            << "tarvel-rehearse: what players see: " << QDir::toNativeSeparators(run.screenPagePath())
            << " (open it in a browser); lines typed here are the host's chat (/restart, /end, or !countdown status "
               "with control.prefix !)\n";
    display.flush();
    forwardConsoleLines(&run, [&run](const QString &pLine) { run.consoleLine(pLine); });
    application.exec();
    return run.exitStatus();
}
