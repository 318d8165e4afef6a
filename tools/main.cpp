// tarvel-host: a stand-in for an LFS host's InSim port, to rehearse tarvel
// without LFS and to test it.
#include "ConsoleLines.h"
#include "InSimHost.h"
#include "ScreenModel.h"
#include "ScreenPage.h"
#include "platform/StopRequests.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

// Ends the process with status 2. As it never returns, the checks in main() need no else branch:
// what follows a check can rely on the value having passed it.
[[noreturn]] void fail(const QString &pMessage)
{
    std::fprintf(stderr, "tarvel-host: %s\n", qPrintable(pMessage));
    std::exit(2);
}

// Reads an option given in seconds and returns whole milliseconds, or ends the program through
// fail(). pLeast is the smallest value taken, and 0 passes only with pZero, so by default "0" is
// refused while "2.5" gives 2500. The upper limit is a day: 86400 seconds make 86400000 ms, which
// still fits an int.
int milliseconds(const QCommandLineParser &pParser, const QString &pOption, double pLeast = 0, bool pZero = false)
{
    bool ok = false;
    const double seconds = pParser.value(pOption).toDouble(&ok);
    if (!ok || seconds < pLeast || (seconds == 0 && !pZero) || seconds > 86400) {
        // The hint after "seconds" follows the caller's limits: " from 1 on" for --lap-time, " (0
        // or more)" for --load, nothing for --keepalive. The outer arg() fills its three places in
        // one pass, so a %1 typed by the user is printed as it is and not replaced.
        fail(QStringLiteral("--%1 wants a number of seconds%2, not \"%3\"")
                 .arg(pOption,
                      pLeast > 0 ? QStringLiteral(" from %1 on").arg(pLeast)
                                 : pZero ? QStringLiteral(" (0 or more)") : QString(),
                      pParser.value(pOption)));
    }
    // The conversion cuts off fractions, so 0.0004 seconds would become 0 ms. Raising it to 1
    // keeps a small positive time apart from a zero that was asked for.
    return seconds == 0 ? 0 : qMax(1, int(seconds * 1000));
}

} // namespace

// Runs in stages: parse the switches, check them into hostOptions, open the log, start the screen
// page, make the host and listen, announce the port, then enter the event loop. Switch values with
// a check of their own are refused before a file is written or a port opened. Locals are destroyed
// in reverse order, so whatever the host is given (log, display, screen) has to be declared above
// it.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvel-host"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stands in for the InSim port of a Live for Speed host: checks the admin password, answers IS_ISI with "
        "IS_VER and pings with replies, sends keep-alives, plays the setup screen, races and qualifying that typed "
        "commands start and end, and shows every button and typed line it receives."));
    parser.addHelpOption();
    // The fourth string of an entry is its default, which value() returns when the switch is
    // absent; such options can be read without asking isSet() first. Options that have a value
    // name but no default are read only when set, or yield an empty list. Entries without a value
    // name are plain switches.
    const QList<QCommandLineOption> options{
        {QStringLiteral("port"), QStringLiteral("TCP port to listen on (default 29999; 0 picks a free one)."),
         QStringLiteral("port"), QStringLiteral("29999")},
        {QStringLiteral("port-file"),
         QStringLiteral("Once listening, write the port number to this file (useful with --port 0)."),
         QStringLiteral("file")},
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
         QStringLiteral("address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("password-file"),
         QStringLiteral("File whose first line is the admin password (default: no password)."),
         QStringLiteral("file")},
        {QStringLiteral("keepalive"), QStringLiteral("Seconds between keep-alives (default 30)."),
         QStringLiteral("seconds"), QStringLiteral("30")},
        {QStringLiteral("idle-timeout"),
         QStringLiteral("Seconds of silence after which a client is dropped (default 70)."),
         QStringLiteral("seconds"), QStringLiteral("70")},
        {QStringLiteral("log"), QStringLiteral("Write one line per packet received to this file, readable by you "
                                               "only: time in ms, type name, bytes in hex (the admin password of "
                                               "IS_ISI as *)."),
         QStringLiteral("file")},
        {QStringLiteral("log-sessions"),
         QStringLiteral("With --log, also log each change of the session (time in ms, SESSION, the session as the "
                        "host shows it) and each client that connects or disconnects (CONNECT or DISCONNECT, the "
                        "client's number).")},
        {QStringLiteral("exit-on-disconnect"), QStringLiteral("End when a client disconnects.")},
        {QStringLiteral("race-after"),
         QStringLiteral("Start a race at once this many seconds after the first client connects (the host starts "
                        "on the setup screen, without a race)."),
         QStringLiteral("seconds")},
        {QStringLiteral("race-for"), QStringLiteral("End a race after this many seconds, back to the setup screen."),
         QStringLiteral("seconds")},
        {QStringLiteral("drivers"),
         QStringLiteral("Drivers on the grid of each race or qualifying (default: one per connection, the host's "
                        "own included); with 0, /restart and /qualify do nothing."),
         QStringLiteral("n")},
        {QStringLiteral("load"),
         QStringLiteral("Seconds the track loads after /restart or /qualify before the race or qualifying starts "
                        "(default 2)."),
         QStringLiteral("seconds"), QStringLiteral("2")},
        {QStringLiteral("lap-time"),
         QStringLiteral("Seconds a lap takes the fastest driver, each other driver 0.5 s more (default 60)."),
         QStringLiteral("seconds"), QStringLiteral("60")},
        {QStringLiteral("speed"),
         QStringLiteral("Run the load, the laps and qualifying this many times faster than the wall clock "
                        "(default 1)."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("ignore"),
         QStringLiteral("Report this /command as processed and do nothing else (repeatable): LFS taking a command "
                        "and not doing it."),
         QStringLiteral("command")},
        {QStringList{QStringLiteral("console"), QStringLiteral("race-keys")},
         QStringLiteral("Read lines from standard input: r starts a race at once, l ends it (back to the setup "
                        "screen); /COMMAND is typed by the host (/restart, /qualify, /end, /laps 10 ...); join NAME "
                        "and join admin NAME add a connection, leave NAME ends it; NAME: TEXT types a line as NAME "
                        "(host, or a guest), with a client's prefix for that client, /o TEXT as the host; hide NAME "
                        "and show NAME press Shift+I.")},
        {QStringLiteral("guest"), QStringLiteral("A connection of a guest by this name (repeatable)."),
         QStringLiteral("name")},
        {QStringLiteral("admin"), QStringLiteral("A connection of an admin by this name (repeatable)."),
         QStringLiteral("name")},
        {QStringLiteral("reject"),
         QStringLiteral("Answer this /command with IS_ACR as rejected (repeatable); other commands LFS knows are "
                        "reported processed, the rest unknown."),
         QStringLiteral("command")},
        {QStringLiteral("screen"),
         QStringLiteral("Keep a picture of what players see in this HTML file, with FILE.state.js beside it: open "
                        "it in a browser, it follows the host."),
         QStringLiteral("file")},
        {QStringLiteral("help-tests"), QStringLiteral("List the switches that make the host misbehave, for tests.")},
    };
    // Switches that make the host misbehave: for tests, out of the ordinary help.
    QList<QCommandLineOption> testOptions{
        {QStringLiteral("close-before-ver"), QStringLiteral("Close the connection instead of sending IS_VER.")},
        {QStringLiteral("split-bytes"), QStringLiteral("Send every packet one byte at a time.")},
        {QStringLiteral("coalesce"), QStringLiteral("Send IS_VER and a keep-alive in one write.")},
        {QStringLiteral("inject"), QStringLiteral("Send these bytes (hex) right after IS_VER; 02 is a packet size "
                                                  "below 4."),
         QStringLiteral("hex")},
        {QStringLiteral("close-after-buttons"), QStringLiteral("Close the connection after N buttons."),
         QStringLiteral("n")},
        {QStringLiteral("close-after-packets"),
         QStringLiteral("Close the connection after N packets from the client (0: at once)."), QStringLiteral("n")},
        {QStringLiteral("stall"), QStringLiteral("Stop reading for this many seconds after IS_VER."),
         QStringLiteral("seconds")},
        {QStringLiteral("close-after"),
         QStringLiteral("Close the first connection this many seconds after it is made, then restart (see --down)."),
         QStringLiteral("seconds")},
        {QStringLiteral("down"),
         QStringLiteral("After --close-after, stop listening for this many seconds, then listen again on the same "
                        "port (default 0)."),
         QStringLiteral("seconds"), QStringLiteral("0")},
        {QStringLiteral("no-ver"), QStringLiteral("Never answer IS_ISI.")},
        {QStringLiteral("grant-version"),
         QStringLiteral("Grant this InSim version in IS_VER whatever the client asks for (from the connection "
                        "--grant-version-from counts)."),
         QStringLiteral("n")},
        {QStringLiteral("grant-version-from"),
         QStringLiteral("The first connection, counted from 1 since the host started, that --grant-version applies "
                        "to (default 1)."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("no-reply"), QStringLiteral("Never answer TINY_PING.")},
        {QStringLiteral("answer-pings"), QStringLiteral("Answer only the first N pings, then none."),
         QStringLiteral("n")},
        {QStringLiteral("late-replies"),
         QStringLiteral("Answer each ping only when the client's next one arrives; the last is never answered.")},
        {QStringLiteral("race-inject"),
         QStringLiteral("Send these bytes (hex) to every client in each race, --race-inject-at seconds after "
                        "it started; 04230000 is an IS_RES cut short."),
         QStringLiteral("hex")},
        {QStringLiteral("race-inject-at"),
         QStringLiteral("Seconds on the session's clock after a race's start when --race-inject sends its bytes "
                        "(default 0)."),
         QStringLiteral("seconds"), QStringLiteral("0")},
        {QStringLiteral("stop-reading"), QStringLiteral("Stop reading for good after IS_VER.")},
        {QStringLiteral("flood-keepalives"), QStringLiteral("Send keep-alives without pause after IS_VER.")},
    };
    // The flag has to be set before addOptions(), since the parser keeps copies and a later change
    // to this list would not reach them. The options still parse as usual; they are only left out
    // of --help.
    for (QCommandLineOption &option : testOptions)
        option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions(testOptions);
    parser.addOptions(options);
    // Needs every option added by now: process() itself prints the help or reports an unknown
    // option, and ends the program in both cases.
    parser.process(application);
    // Answered before the other switches are checked, so it prints the list and ends with status 0
    // even beside a bad --port.
    if (parser.isSet(QStringLiteral("help-tests"))) {
        QTextStream out(stdout);
        out << "Switches that make tarvel-host misbehave, for tests:\n";
        for (const QCommandLineOption &option : testOptions) {
            // Gives "--stall <seconds>" for an option with a value and "--coalesce" for one
            // without. The longest of these is 26 characters, so padding to 28 keeps the
            // descriptions in one column; a name beyond 28 would not be cut, but would push its
            // description to the right.
            const QString name = QStringLiteral("--") + option.names().first()
                + (option.valueName().isEmpty() ? QString() : QStringLiteral(" <") + option.valueName() + QLatin1Char('>'));
            out << "  " << name.leftJustified(28) << option.description() << '\n';
        }
        return 0;
    }

    // Fields that no switch sets keep the defaults of InSimHost::Options, which is why several of
    // the reads below stand behind isSet().
    InSimHost::Options hostOptions;
    bool ok = false;
    // toUShort() does the range check: 70000 fails, while 0 passes and asks for a free port. The
    // same ok serves later conversions too, so each one must be tested before the next overwrites
    // it.
    hostOptions.port = parser.value(QStringLiteral("port")).toUShort(&ok);
    if (!ok)
        fail(QStringLiteral("--port wants a port number, not \"%1\"").arg(parser.value(QStringLiteral("port"))));
    if (!hostOptions.address.setAddress(parser.value(QStringLiteral("listen"))))
        fail(QStringLiteral("--listen wants an IP address, not \"%1\"").arg(parser.value(QStringLiteral("listen"))));
    if (parser.isSet(QStringLiteral("password-file"))) {
        // Read from a file so that the password shows in no process list.
        QFile file(parser.value(QStringLiteral("password-file")));
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        // trimmed() removes the line ending, and with it any blanks at either end of the line, so
        // a password cannot begin or end with a space here. The rest is kept as the file's raw
        // bytes, without a change of encoding.
        hostOptions.password = file.readLine().trimmed();
    }
    // Neither of these two times may be 0, as pZero is left false. The defaults of 30 and 70 go
    // through the same check as typed values and give 30000 and 70000 ms.
    hostOptions.keepAliveMs = milliseconds(parser, QStringLiteral("keepalive"));
    hostOptions.idleTimeoutMs = milliseconds(parser, QStringLiteral("idle-timeout"));
    hostOptions.closeBeforeVer = parser.isSet(QStringLiteral("close-before-ver"));
    hostOptions.splitBytes = parser.isSet(QStringLiteral("split-bytes"));
    hostOptions.coalesce = parser.isSet(QStringLiteral("coalesce"));
    // fromHex() skips characters that are not hex digits, so "04 23 00 00" and "04230000" give the
    // same four bytes.
    hostOptions.injectAfterVer = QByteArray::fromHex(parser.value(QStringLiteral("inject")).toLatin1());
    if (parser.isSet(QStringLiteral("close-after-buttons")))
        hostOptions.closeAfterButtons = parser.value(QStringLiteral("close-after-buttons")).toInt();
    // Read only when given, because 0 is a meaningful count here (close at once) and could not
    // also stand for a switch that was left out.
    if (parser.isSet(QStringLiteral("close-after-packets")))
        hostOptions.closeAfterPackets = parser.value(QStringLiteral("close-after-packets")).toInt();
    if (parser.isSet(QStringLiteral("stall")))
        hostOptions.stallMs = milliseconds(parser, QStringLiteral("stall"));
    if (parser.isSet(QStringLiteral("close-after")))
        hostOptions.closeAfterMs = milliseconds(parser, QStringLiteral("close-after"));
    // The default "0" is compared as text and skipped, since milliseconds() refuses zero in this
    // call and would end every run that leaves --down out. "3" goes through and gives 3000.
    if (parser.value(QStringLiteral("down")) != QLatin1String("0"))
        hostOptions.downMs = milliseconds(parser, QStringLiteral("down"));
    hostOptions.ignoreInit = parser.isSet(QStringLiteral("no-ver"));
    if (parser.isSet(QStringLiteral("grant-version"))) {
        hostOptions.grantedVersion = parser.value(QStringLiteral("grant-version")).toInt(&ok);
        // The test of ok is needed beside the range: toInt() returns 0 on text such as "abc", and
        // 0 is within the range allowed here.
        if (!ok || hostOptions.grantedVersion < 0 || hostOptions.grantedVersion > 255)
            fail(QStringLiteral("--grant-version wants a version from 0 to 255, not \"%1\"")
                     .arg(parser.value(QStringLiteral("grant-version"))));
        // Read only together with --grant-version; given alone, --grant-version-from is not looked
        // at and changes nothing. Its default of 1 makes the granted version apply from the first
        // connection on.
        hostOptions.grantedFromClient = parser.value(QStringLiteral("grant-version-from")).toInt(&ok);
        if (!ok || hostOptions.grantedFromClient < 1)
            fail(QStringLiteral("--grant-version-from wants a connection's number from 1, not \"%1\"")
                     .arg(parser.value(QStringLiteral("grant-version-from"))));
    }
    hostOptions.ignorePings = parser.isSet(QStringLiteral("no-reply"));
    if (parser.isSet(QStringLiteral("answer-pings"))) {
        hostOptions.answeredPings = parser.value(QStringLiteral("answer-pings")).toInt(&ok);
        // As with the version, 0 is a valid answer here, so ok alone tells "0" from text that is
        // no number.
        if (!ok || hostOptions.answeredPings < 0)
            fail(QStringLiteral("--answer-pings wants a number of pings, 0 or more, not \"%1\"")
                     .arg(parser.value(QStringLiteral("answer-pings"))));
    }
    hostOptions.lateReplies = parser.isSet(QStringLiteral("late-replies"));
    hostOptions.session.raceInjection = QByteArray::fromHex(parser.value(QStringLiteral("race-inject")).toLatin1());
    // Zero is allowed because it is the default and means the moment the race starts. The value is
    // read even without --race-inject, so a bad one ends the program all the same.
    hostOptions.session.raceInjectionAtMs = milliseconds(parser, QStringLiteral("race-inject-at"), 0, true);
    hostOptions.stopReading = parser.isSet(QStringLiteral("stop-reading"));
    hostOptions.floodKeepAlives = parser.isSet(QStringLiteral("flood-keepalives"));
    hostOptions.logSessions = parser.isSet(QStringLiteral("log-sessions"));
    // Refused here, before the log is opened, so that the switch is not silently without effect.
    if (hostOptions.logSessions && !parser.isSet(QStringLiteral("log")))
        fail(QStringLiteral("--log-sessions writes into the log: it needs --log FILE"));
    if (parser.isSet(QStringLiteral("race-after")))
        hostOptions.raceAfterMs = milliseconds(parser, QStringLiteral("race-after"));
    if (parser.isSet(QStringLiteral("race-for")))
        hostOptions.raceForMs = milliseconds(parser, QStringLiteral("race-for"));
    // Guests come before admins in the list whatever their order on the command line: --admin Ann
    // --guest Bob appends Bob, then Ann. Within each kind the typed order stays. The second member
    // of each entry marks an admin.
    for (const QString &name : parser.values(QStringLiteral("guest")))
        hostOptions.guests.append({name.toUtf8(), false});
    for (const QString &name : parser.values(QStringLiteral("admin")))
        hostOptions.guests.append({name.toUtf8(), true});
    for (const QString &command : parser.values(QStringLiteral("reject")))
        hostOptions.rejectedCommands.append(command.toUtf8());
    for (const QString &command : parser.values(QStringLiteral("ignore")))
        hostOptions.ignoredCommands.append(command.toUtf8());
    // Set only when given, since 0 is a choice of its own (an empty grid) and differs from the
    // default of one driver per connection.
    if (parser.isSet(QStringLiteral("drivers"))) {
        const int drivers = parser.value(QStringLiteral("drivers")).toInt(&ok);
        if (!ok || drivers < 0 || drivers > 255)
            fail(QStringLiteral("--drivers wants a number of drivers from 0 to 255, not \"%1\"")
                     .arg(parser.value(QStringLiteral("drivers"))));
        hostOptions.session.drivers = drivers;
    }
    // Zero is allowed: the race or qualifying then starts without a loading time.
    hostOptions.session.loadMs = milliseconds(parser, QStringLiteral("load"), 0, true);
    // No lap of LFS's is shorter; a shorter one would flood the clients with results.
    hostOptions.session.lapMs = milliseconds(parser, QStringLiteral("lap-time"), 1);
    hostOptions.session.speed = parser.value(QStringLiteral("speed")).toDouble(&ok);
    // Written as !(speed > 0) so that "nan" is refused too: every comparison with it is false, and
    // speed <= 0 would let it pass. SessionTimeline divides due times by its speed, so zero must
    // not get there. At speed 10, something planned at 60000 ms is due after 6000 ms of wall time.
    if (!ok || !(hostOptions.session.speed > 0) || hostOptions.session.speed > 1e6)
        fail(QStringLiteral("--speed wants a number above 0, up to 1000000, not \"%1\"")
                 .arg(parser.value(QStringLiteral("speed"))));

    QString error;
    // Declared outside the block below so that it stays open as long as the host, which gets a
    // pointer to it, or null without --log.
    QFile log;
    if (parser.isSet(QStringLiteral("log"))) {
        log.setFileName(parser.value(QStringLiteral("log")));
        // Truncate drops the log of an earlier run. Unbuffered hands each write to the system at
        // once, so another program can follow the file while the host runs.
        if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            fail(QStringLiteral("cannot write %1: %2").arg(log.fileName(), log.errorString()));
        // Before anything is written: it records what the clients send.
        if (!log.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            fail(QStringLiteral("cannot make %1 private: %2").arg(log.fileName(), log.errorString()));
    }

    QTextStream display(stdout);
    // Set before the first output, so that names and typed text come out as UTF-8 whatever the
    // locale.
    display.setCodec("UTF-8");
    // Made before the host, so that it goes after it and its last state tells the page that the host ended.
    ScreenModel screen;
    // Stays null without --screen, and the later tests of it rely on that. A pointer at this level
    // lets the page be made inside the block and still live until after the host is gone.
    std::unique_ptr<ScreenPage> screenPage;
    if (parser.isSet(QStringLiteral("screen"))) {
        screenPage = std::make_unique<ScreenPage>(screen, parser.value(QStringLiteral("screen")));
        // Started before the host listens: a page that cannot be written ends the program before
        // any client could connect.
        if (!screenPage->start(&error))
            fail(error);
        // A failed write during the run is only printed and the host goes on. ScreenPage emits
        // this once per spell of failures, so a full disk does not print a line every heartbeat.
        QObject::connect(screenPage.get(), &ScreenPage::writeFailed, [](const QString &pReason) {
            std::fprintf(stderr, "tarvel-host: %s\n", qPrintable(pReason));
        });
        // Stopped through the event loop, the page's last state says that the host ended.
        QString stopProblem;
        // Installed only with --screen. If the watch cannot be set up, the host runs anyway and
        // the warning says what is lost.
        if (!watchStopRequests(&application, [](const QString &) { QCoreApplication::quit(); }, &stopProblem))
            std::fprintf(stderr, "tarvel-host: %s: a stop leaves the screen page as it was\n", qPrintable(stopProblem));
    }
    InSimHost host(hostOptions, display, log.isOpen() ? &log : nullptr);
    // Attached before listen(), so that the model is in place when the first client connects.
    if (screenPage)
        host.setScreen(&screen);
    if (!host.listen(&error))
        fail(QStringLiteral("cannot listen on %1 port %2: %3")
                 .arg(hostOptions.address.toString())
                 .arg(hostOptions.port)
                 .arg(error));
    // Prints the port the host really has, not the option's value, which may be 0.
    display << "tarvel-host listening on " << hostOptions.address.toString() << " port " << host.serverPort()
            << '\n';
    if (screenPage)
        display << "what players see: " << QFileInfo(screenPage->pagePath()).absoluteFilePath() << '\n';
    // Without this the lines could sit in the stream's buffer while the event loop runs, and a
    // script reading the output through a pipe would wait for them.
    display.flush();
    if (parser.isSet(QStringLiteral("port-file"))) {
        // Written in one piece, also into a named pipe that a script waits on.
        QFile portFile(parser.value(QStringLiteral("port-file")));
        // Comes after listen(), so whoever reads the number can connect at once. The newline shows
        // that the number is complete, and the file closes at the end of this block, which gives
        // the reader of a pipe its end of file.
        if (!portFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
            || portFile.write(QByteArray::number(host.serverPort()) + '\n') < 0)
            fail(QStringLiteral("cannot write %1: %2").arg(portFile.fileName(), portFile.errorString()));
    }
    if (parser.isSet(QStringLiteral("console"))) {
        // The lambda borrows the host by reference; that holds because the host is a local of
        // main() and outlives the event loop.
        forwardConsoleLines(&host, [&host](const QString &pLine) { host.consoleLine(pLine); });
    }
    if (parser.isSet(QStringLiteral("exit-on-disconnect"))) {
        // With --close-after the host drops its client on purpose and comes back later; isDown()
        // tells that pause from a client that left, which quits the loop.
        QObject::connect(&host, &InSimHost::clientDisconnected, &application, [&host] {
            // A planned restart is not the end.
            if (!host.isDown())
                QCoreApplication::quit();
        });
    }
    // Blocks until something calls quit(). Only after it returns are the locals destroyed, the
    // host first and then the page, whose destructor writes the state with pRunning false.
    return application.exec();
}
