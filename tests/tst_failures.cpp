// Runs the real tarvel binary against hosts that fail, vanish, restart or
// refuse, and across restarts of the program itself: every end is a line and
// an exit status, never a hang, and the commands go out once at most.
#include "ProgramSession.h"

#include "insim/InSim.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

// Makes the host's options usable as a column, so each row can describe its own kind of faulty
// host.
Q_DECLARE_METATYPE(InSimHost::Options)

namespace {

// A port on which nothing listens.
quint16 closedPort()
{
    // Listening without a port number lets the system choose a free one. The server closes when
    // the function returns, after the number was read, so a connection to that port is then
    // refused at once.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// A listening socket whose queue of connections is full: a connection attempt
// to it gets no answer at all, as with a host behind a firewall that drops.
class BlackHole
{
public:
    // Builds the full queue in order: bind to port 0, listen with the smallest backlog, ask which
    // port was given, then open connections that nobody accepts. From then on the kernel leaves
    // further attempts unanswered, which is what makes tarvel run into its own time limit instead
    // of an error.
    BlackHole()
    {
        mListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(mListener, reinterpret_cast<sockaddr *>(&address), length);
        ::listen(mListener, 0);
        ::getsockname(mListener, reinterpret_cast<sockaddr *>(&address), &length);
        // The system picked the port at bind, so it is known only after getsockname has written it
        // into the address. The fillers below need that same address, which is why they come last.
        mPort = ntohs(address.sin_port);
        for (int &filler : mFillers) {
            // These sockets must not block: once the queue is full, a connect gets no answer, and
            // a blocking one would hold up the test itself. Several are opened because a backlog
            // of 0 still lets a connection in.
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), length);
        }
    }
    // The object owns its sockets and frees them here. The port stays silent only while it lives,
    // so a test has to keep it until the program has ended.
    ~BlackHole()
    {
        for (int filler : mFillers)
            ::close(filler);
        ::close(mListener);
    }
    quint16 port() const { return mPort; }

private:
    int mListener = -1;
    int mFillers[3] = {};
    quint16 mPort = 0;
};

// A file that cannot be opened gives a text of its own instead of nothing, so a failed comparison
// tells a missing file from an empty one.
QByteArray readFile(const QString &pPath)
{
    QFile file(pPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Who left the lock file a run finds.
enum class LockLeftBy {
    // Its content is the row's.
    Row,
    // tarvel's own process wrote its id there as it started.
    TarvelItself,
    // It names a live process that is no tarvel.
    LiveProcess,
};

} // namespace

// This stands outside the unnamed namespace because the macro defines a template specialisation,
// which belongs at global scope. The type can still be named from here.
Q_DECLARE_METATYPE(LockLeftBy)

class TestFailures : public QObject
{
    Q_OBJECT

private slots:
    void hostFailures_data();
    void hostFailures();
    void connectionFailures_data();
    void connectionFailures();
    void silencedHostNoticed();
    void linesSurviveLoggingRules();
    void reconnectAfterHostRestart_data();
    void reconnectAfterHostRestart();
    void hostDownAcrossTheEvent();
    void wrongPasswordWithReconnect();
    void secondRunSendsNothing();
    void earlierRecords_data();
    void earlierRecords();
    void stateFolderMustBeUsable();
    void killedInTheLastSecond_data();
    void killedInTheLastSecond();
    void secondInstanceRefused_data();
    void secondInstanceRefused();
    void leftoverLockFiles_data();
    void leftoverLockFiles();
    void lockHeldWhileTheRecordIsWritten();
    void lateLimit_data();
    void lateLimit();
    void lateLimitAfterReconnecting();
    void stopRequests_data();
    void stopRequests();
    void stopWhileConfirming();
    void commandsRefusedByLfs();
};

// Each row gives a host's fault, the configuration, the chat lines that must arrive, the console
// output as a regular expression, and the exit status. The statuses follow how far the run got: 2
// when the connection failed before the commands went out, 3 when they went out unconfirmed, and 9
// for a refused password.
void TestFailures::hostFailures_data()
{
    QTest::addColumn<InSimHost::Options>("options");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArrayList>("messages");
    QTest::addColumn<QString>("console");
    QTest::addColumn<int>("status");

    const QString notSent = QString::fromLatin1(notSentLine);
    InSimHost::Options options;
    options.password = "right";
    // No restart mends a refused password: its status is final.
    QTest::newRow("wrong password") << options << futureEvent + "[connection]\npass wrong\n" << QByteArrayList()
                                    << QString::fromLatin1(checkPasswordLines) + notSent << 9;
    // The same variable serves all rows and each row stores a copy. Resetting it keeps the fault
    // of one row out of the next.
    options = {};
    options.closeAfterButtons = 1;
    QTest::newRow("host closes during the countdown") << options << futureEvent << QByteArrayList()
                                                      << QString::fromLatin1(closedByHostLines) + notSent << 2;
    options = {};
    // The first byte is the packet's size, here 2, which is less than the header itself. No later
    // packet border can be trusted after it, so the wanted end is a closed connection and not a
    // skipped packet.
    options.injectAfterVer = QByteArray::fromHex("02030000");
    QTest::newRow("packet size below 4")
        << options << futureEvent << QByteArrayList()
        << QStringLiteral("Received a packet size of 2 bytes, below the 4-byte header: the InSim stream is broken, "
                          "closing the connection\n")
            + notSent << 2;
    options = {};
    options.ignoreInit = true;
    QTest::newRow("IS_ISI never answered") << options << futureEvent << QByteArrayList()
                                           << QStringLiteral("LFS did not answer the InSim initialisation within 10 s\n")
            + notSent << 2;
    options = {};
    // Two faults work together: the host keeps sending keep-alives and reads none of the answers,
    // so the unsent bytes pile up in tarvel. Their number at the moment of closing depends on the
    // system's buffers, so the pattern accepts any.
    options.stopReading = true;
    options.floodKeepAlives = true;
    QTest::newRow("keep-alive flood, never reading")
        << options << futureEvent << QByteArrayList()
        << QStringLiteral("LFS stopped reading: \\d+ bytes wait to be sent, closing the connection\n") + notSent << 2;
    options = {};
    options.ignorePings = true;
    // The step started: this run itself says that a person must check, and
    // no restart sends the commands again.
    QTest::newRow("commands never confirmed")
        << options << pastEvent << QByteArrayList{"/end"}
        << QStringLiteral("Sending the commands [\\d:]+ after the event time\n"
                          "The commands were sent, but LFS did not confirm them within 10 s\n")
            + QString::fromLatin1(uncheckedLine)
        << 3;
    options = {};
    // IS_ISI, TINY_RST, TINY_SST and the command.
    options.closeAfterPackets = 4;
    QTest::newRow("closed before the confirmation")
        << options << pastEvent << QByteArrayList{"/end"}
        << QStringLiteral("Sending the commands [\\d:]+ after the event time\n") + QString::fromLatin1(closedByHostLines)
            + QStringLiteral("The commands were sent, but the connection closed before LFS confirmed them\n")
            + QString::fromLatin1(uncheckedLine)
        << 3;
}

// Runs the program once against the row's host. The clock starts at 20:00, half an hour before the
// event, so in the rows with a future event the fault comes first. The console text is a pattern,
// since times and byte counts differ between runs.
void TestFailures::hostFailures()
{
    QFETCH(InSimHost::Options, options);
    QFETCH(QByteArray, config);
    QFETCH(QByteArrayList, messages);
    QFETCH(QString, console);
    QFETCH(int, status);
    ProgramSession session(options);
    session.writeConfig(config);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    // Deadlines of 10 s pass in one.
    session.start({"2031-05-17 20:00:00", 0, 10});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, status);
    QCOMPARE(session.messages(), messages);
    const QByteArray output = session.console();
    QVERIFY2(matches(output, console), output.constData());
    // Without a reconnect setting one lost connection ends the run. A second connection here would
    // mean that tarvel tried again on its own.
    QCOMPARE(session.mConnections, 1);
}

// %1 stands for a port that refuses and %2 for one that never answers. Both are known only when
// the test runs, so the rows carry the marks in the configuration and in the expected text, and
// connectionFailures fills them in.
void TestFailures::connectionFailures_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QString>("console");

    QTest::newRow("refused") << QByteArray("127.0.0.1\nport %1")
                             << QStringLiteral("ERROR:  QAbstractSocket::ConnectionRefusedError\n"
                                               "Could not connect to LFS. Is LFS started\\? Is port opened\\?\n"
                                               "Port is: %1\nHost is: 127.0.0.1\n"
                                               "LFS refused the connection at 127.0.0.1 port %1: is the host running "
                                               "with /insim=%1\\?\n");
    // A name with an empty label is refused before any resolver is asked,
    // so neither a slow nor a missing DNS server changes the case.
    QTest::newRow("host not found") << QByteArray("no-such-host..invalid\nport 29999")
                                    << QStringLiteral("ERROR:  QAbstractSocket::HostNotFoundError\n"
                                                      "Could not connect to LFS. Is LFS started\\? Is port opened\\?\n"
                                                      "Port is: 29999\nHost is: no-such-host\\.\\.invalid\n"
                                                      "There is no host no-such-host\\.\\.invalid: check "
                                                      "'connection\\.server' in config\\.ini\n");
    QTest::newRow("no answer to connecting")
        << QByteArray("127.0.0.1\nport %2")
        << QStringLiteral("Could not connect to LFS within 10 s. Host is: 127.0.0.1, port is: %2\n"
                          "Nothing answered at 127.0.0.1 port %2 within 10 s: is that machine on, and does its "
                          "firewall let TCP port %2 through\\?\n");
}

void TestFailures::connectionFailures()
{
    QFETCH(QByteArray, server);
    QFETCH(QString, console);
    // Must be declared before the session and live through the whole run, since its open sockets
    // are what keeps the port silent.
    const BlackHole blackHole;
    const QByteArray refused = QByteArray::number(closedPort());
    const QByteArray dropped = QByteArray::number(blackHole.port());
    ProgramSession session;
    session.writeFile(QStringLiteral("config.ini"),
                      "[connection]\nserver " + server.replace("%1", refused).replace("%2", dropped) + "\n" + futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start({"2031-05-17 20:00:00", 0, 10});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 2);
    const QByteArray output = session.errorOutput();
    // replace() changes the fetched copy in place and returns it, so both marks are filled in one
    // after the other. The numbers hold only digits and need no escaping in the pattern.
    const QString expected = console.replace(QStringLiteral("%1"), QString::fromLatin1(refused))
                                 .replace(QStringLiteral("%2"), QString::fromLatin1(dropped))
        + QString::fromLatin1(notSentLine);
    QVERIFY2(matches(output, QStringLiteral("Event at .*\n") + expected), output.constData());
}

// The host runs as a process of its own here, because it has to be frozen as a whole without
// freezing the test. Its keep-alives come every 0.3 s, which is 15 s at fifty times the speed, so
// only the stop can bring 70 s of silence.
void TestFailures::silencedHostNoticed()
{
    // A stopped LFS process sends nothing more: no keep-alive, no close.
    HostProcess host({QStringLiteral("--keepalive"), QStringLiteral("0.3")});
    QVERIFY(host.port() != 0);
    ProgramSession session;
    session.writeFile(QStringLiteral("config.ini"),
                      "[connection]\nserver 127.0.0.1\nport " + QByteArray::number(host.port()) + "\n" + futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    // 70 s of silence pass in 1.4 s, while the host's keep-alives keep coming
    // every 15 s of the program's time.
    session.start({"2031-05-17 20:00:00", 0, 50});
    // The stop has to wait for a button: only then is the connection set up and the countdown
    // running. Stopping earlier would test the time limit of the initialisation instead.
    QVERIFY(host.waitForOutput("button for connection 255"));
    // A stopped process keeps its sockets open, so tarvel sees neither a close nor an error and
    // has to notice the silence itself.
    QCOMPARE(::kill(pid_t(host.processId()), SIGSTOP), 0);
    QVERIFY(session.finished());
    ::kill(pid_t(host.processId()), SIGCONT);
    COMPARE_STATUS(session, 2);
    QCOMPARE(session.console(), QByteArray("Nothing received from LFS for 70 s: the connection is lost\n" + notSentLine));
}

// The lines on the console are what a user or a service log goes by, so Qt's logging settings must
// not hide or reshape them. The refused connection is used because it gives lines from the start
// of the failure to the end of the run.
void TestFailures::linesSurviveLoggingRules()
{
    ProgramSession session;
    session.writeFile(QStringLiteral("config.ini"),
                      "[connection]\nserver 127.0.0.1\nport " + QByteArray::number(closedPort()) + "\n" + futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    QProcessEnvironment environment;
    // Turns off Qt's debug, warning and critical messages of every category. A line that went
    // through Qt's logging with its usual filter would be missing from the output.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false;*.warning=false;*.critical=false"));
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("reshaped"));
    session.start({}, {}, environment);
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 2);
    const QByteArray console = session.console();
    QVERIFY2(console.startsWith("ERROR:  QAbstractSocket::ConnectionRefusedError\nCould not connect to LFS.")
                 && console.endsWith(notSentLine),
             console.constData());
}

void TestFailures::reconnectAfterHostRestart_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("reconnecting") << true;
    QTest::newRow("one attempt only") << false;
}

// The host closes at the first button and is back after 700 ms. With reconnecting the run must
// survive that and still send the commands at the event; without it the same break ends the run
// with nothing sent.
void TestFailures::reconnectAfterHostRestart()
{
    QFETCH(bool, reconnect);
    InSimHost::Options options;
    options.restartAfterButtons = 1;
    options.downMs = 700;
    ProgramSession session(options);
    session.writeConfig(futureEvent, reconnect ? "reconnect 1\n" : "");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    // Attempts every 0.1 s find the host back after 0.7 s; the event comes
    // two seconds after that.
    session.start(FakeClock::eventAfter(StartLeadSeconds + 1, 10));
    QVERIFY(session.finished());
    const QByteArray console = session.console();
    QVERIFY2(console.startsWith(closedByHostLines), console.constData());
    // Checks the row without reconnecting and leaves. The checks below need a second connection
    // and a confirmed step, which this row never has.
    if (!reconnect) {
        COMPARE_STATUS(session, 2);
        QCOMPARE(console, QByteArray(closedByHostLines + notSentLine));
        QVERIFY(session.messages().isEmpty());
        return;
    }
    COMPARE_STATUS(session, 0);
    // Attempts made while the host was down are refused by the system and never reach it, so they
    // do not count here although the console shows them.
    QCOMPARE(session.mConnections, 2);
    QVERIFY2(console.contains(closedByHostLines + "Reconnecting in 1 s\n")
                 && console.contains("ERROR:  QAbstractSocket::ConnectionRefusedError\n")
                 && matches(console, QStringLiteral("(.*\n)*Reconnecting in 1 s\n") + reconnectedLine
                                         + confirmedPattern({"/end"}, setupScreen)),
             console.constData());
    QCOMPARE(session.messages(), QByteArrayList{"/end"});
    // The second connection went through the whole handshake, and its
    // countdown went on from where the time was.
    QCOMPARE(session.sequence().count("ISP_ISI TINY_RST TINY_SST ISP_BTN"), 2);
    // The last button comes from the second connection, so the countdown reached its end after the
    // break and was not left at the time it showed before.
    QCOMPARE(session.buttonTexts().last(), QByteArray("Race starts in 0:00"));
}

void TestFailures::hostDownAcrossTheEvent()
{
    InSimHost::Options options;
    options.restartAfterButtons = 1;
    // Counted in real time from the first button. The half second beyond StartLeadSeconds makes
    // sure that the event passes while the host is away, so the step has to run late, on the
    // second connection.
    options.downMs = StartLeadSeconds * 1000 + 500;
    ProgramSession session(options);
    session.writeConfig(futureEvent, "reconnect 1\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    // The host goes down at the first button, before the event, and comes back
    // after it, however long tarvel took to start.
    session.start(FakeClock::eventAfter(StartLeadSeconds, 10));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.mConnections, 2);
    QCOMPARE(session.messages(), QByteArrayList{"/end"});
    const QByteArray console = session.console();
    // The delay may be written in two ways, as minutes and seconds or as seconds with a fraction
    // and an s, and the pattern takes both. How late the step runs depends on when the next
    // attempt finds the host.
    QVERIFY2(matches(console, QStringLiteral("(.*\n)*Reconnecting in 1 s\n") + reconnectedLine
                                  + QStringLiteral("Sending the commands [\\d.:]+( s)? after the event time\n")
                                  + confirmedPattern({"/end"}, setupScreen)),
             console.constData());
}

// A refused password looks like a connection that closes before any answer, which may also happen
// while a host starts up. So tarvel tries again, but only up to three times in a row, and then
// ends with the final status for a password.
void TestFailures::wrongPasswordWithReconnect()
{
    InSimHost::Options options;
    options.password = "right";
    ProgramSession session(options);
    session.writeConfig(futureEvent, "pass wrong\nreconnect 1\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start({"2031-05-17 20:00:00", 0, 10});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 9);
    QCOMPARE(session.mConnections, 3);
    // The third refusal is followed by the giving-up line and not by another "Reconnecting", so
    // the pair of lines stands there twice and the password lines three times.
    QCOMPARE(session.console(), QByteArray(QByteArray(checkPasswordLines + "Reconnecting in 1 s\n").repeated(2)
                                           + checkPasswordLines
                                           + "LFS closed the connection before answering 3 times in a row: giving up\n"
                                           + notSentLine));
}

void TestFailures::secondRunSendsNothing()
{
    ProgramSession session;
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    session.start();
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);

    // A reboot or a service restart the next day.
    session.start();
    // The second start uses the same folder, so it finds the record that the first one left. It
    // ends with status 0 as well: a step already done is a success, and a service manager has no
    // reason to start the program again.
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    // Still the one connection of the first run: the record is read before tarvel connects.
    QCOMPARE(session.mConnections, 1);
    QCOMPARE(session.messages(), QByteArrayList{"/restart"});
    const QByteArray console = session.errorOutput();
    QVERIFY2(matches(console, QStringLiteral("The event step for 2020-01-01 20:30:00 UTC already ran at "
                                             "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC and LFS confirmed it; the "
                                             "commands are not sent again \\(remove .*/event_step.ini to run it "
                                             "again\\)\n")),
             console.constData());
}

// Each row puts a record in place before the start and tells what it must lead to. A confirmed
// step ends the run with 0, a started one with 3, and an unreadable one with 8, all without a
// connection. A plan alone, or a record of another event, lets the step run.
void TestFailures::earlierRecords_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("clock");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("connections");
    QTest::addColumn<QString>("console");

    // Rows that count down to the event start two seconds ahead of it; an
    // empty clock is the real one, for which futureEvent is 2020-01-01.
    const QByteArray beforeEvent = FakeClock::eventAfter(StartLeadSeconds).at;
    const QByteArray afterEvent = "2031-05-17 20:35:00";
    // The records grow line by line as the step goes on: the instant with its start, then the
    // confirmation. The fractions of a second lie after the instant, while the messages show whole
    // seconds, so both read 20:30:00.
    const QByteArray startedRecord = "[event]\ninstant 2031-05-17T20:30:00.000Z\nstarted 2031-05-17T20:30:00.002Z\n";
    const QByteArray confirmedRecord = startedRecord + "confirmed 2031-05-17T20:30:00.009Z\n";
    const QByteArray plannedRecord = "[event]\ninstant 2031-05-17T20:30:00.000Z\nplanned 2031-05-17T20:30:00.001Z\n";
    const QString confirmed = confirmedPattern({"/restart"}, raceStarted);
    const QString alreadyRan = QStringLiteral("The event step for 2031-05-17 20:30:00 UTC already ran at 2031-05-17 "
                                              "20:30:00 UTC and LFS confirmed it; the commands are not sent again "
                                              "\\(remove .*/event_step.ini to run it again\\)\n");

    QTest::newRow("started, never confirmed")
        << futureEvent << afterEvent << startedRecord << 3 << 0
        << QStringLiteral("The event step for 2031-05-17 20:30:00 UTC started at 2031-05-17 20:30:00 UTC, but LFS "
                          "never confirmed it: some or all commands may have run. Check the host, then remove "
                          ".*/event_step.ini to run it again\n");
    QTest::newRow("confirmed, and the clock set back since") << futureEvent << beforeEvent << confirmedRecord << 0 << 0
                                                             << alreadyRan;
    // Replacing the date changes it in every line of the record, so it is a complete, confirmed
    // record that merely belongs to an event a week earlier.
    QTest::newRow("of another event")
        << futureEvent << beforeEvent << QByteArray(confirmedRecord).replace("05-17", "05-10") << 0 << 1
        << QStringLiteral("Event at .*\nConnected to LFS at .*\n") + confirmed;
    // tarvel ended in the second before the instant, when only the plan was
    // written: nothing went out, and a later start runs the step.
    QTest::newRow("planned, and the instant passed since")
        << futureEvent << afterEvent << plannedRecord << 0 << 1
        << QStringLiteral("The event step for 2031-05-17 20:30:00 UTC was about to start when tarvel last ended, "
                          "but never started: it runs now\nEvent at .*\nConnected to LFS at .*\nSending the commands 5:00 after the event "
                          "time\n")
            + confirmed;
    // The clock is before the instant, so there is nothing to explain: the run counts down as
    // usual, without the line about an earlier end.
    QTest::newRow("planned, the instant still ahead") << futureEvent << beforeEvent << plannedRecord << 0 << 1
                                                      << QStringLiteral("Event at .*\nConnected to LFS at .*\n") + confirmed;
    // A rehearsal's record never blocks the real night, but counts for
    // another rehearsal.
    QTest::newRow("a rehearsal's, on the real night")
        << pastEvent << QByteArray() << QByteArray(confirmedRecord + "clock shifted\n").replace("2031-05-17", "2020-01-01")
        << 0 << 1
        << QStringLiteral("Ignoring .*/event_step.ini: a rehearsal under a shifted clock wrote it\nEvent at .*\n"
                          "Connected to LFS at .*\n"
                          "Sending the commands .* after the event time\n")
            + confirmed;
    QTest::newRow("a rehearsal's, in another rehearsal")
        << futureEvent << beforeEvent << confirmedRecord + "clock shifted\n" << 0 << 0 << alreadyRan;
    // A record that says something unreadable may say that the commands
    // went out: a person must look.
    QTest::newRow("not a record")
        << futureEvent << beforeEvent << QByteArray("garbage\n") << 8 << 0
        << QStringLiteral("Cannot read the event record .*/event_step.ini \\(it is not a record of an event step: it "
                          "holds no event instant and start\\): a person must look at it. Remove it if the commands "
                          "of the event should still go out\n");
    // The row's record stays empty because earlierRecords makes a folder of that name instead.
    // Opening it fails, and that counts like unreadable content: nothing is sent.
    QTest::newRow("a folder") << futureEvent << beforeEvent << QByteArray() << 8 << 0
                              << QStringLiteral("Cannot read the event record .*/event_step.ini \\(file to open is a "
                                                "directory\\): a person must look at it. .*\n");
}

void TestFailures::earlierRecords()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, clock);
    QFETCH(QByteArray, record);
    QFETCH(int, exitCode);
    QFETCH(int, connections);
    QFETCH(QString, console);
    ProgramSession session;
    session.writeConfig(config);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    // The row is picked out by its name, so renaming it in the data function also needs a change
    // here. Otherwise an empty file would be written and the case of the folder would no longer be
    // tested.
    if (QByteArray(QTest::currentDataTag()) == "a folder")
        QVERIFY(QDir(session.path()).mkdir(QStringLiteral("event_step.ini")));
    else
        session.writeFile(QStringLiteral("event_step.ini"), record);
    session.start({clock});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, exitCode);
    QCOMPARE(session.mConnections, connections);
    // The command file holds one line, so a run that connects sends exactly one message. The same
    // number therefore serves for connections and for messages.
    QCOMPARE(session.messages().size(), connections);
    const QByteArray output = session.errorOutput();
    QVERIFY2(matches(output, console), output.constData());
}

// The event has passed, so a run that got further would send the command at once. No connection
// and status 8 show that the folder is checked before anything else can happen.
void TestFailures::stateFolderMustBeUsable()
{
    // Without the record, exactly once cannot be promised: found at start-up.
    ProgramSession session;
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    QProcessEnvironment environment;
    // Names the folder for the record separately from the configuration folder, which is valid
    // here. It does not exist, and tarvel must not create it or fall back to another place.
    environment.insert(QStringLiteral("STATE_DIRECTORY"), session.path() + QStringLiteral("/missing"));
    session.start({}, {}, environment);
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 8);
    QCOMPARE(session.mConnections, 0);
    const QByteArray console = session.errorOutput();
    QVERIFY2(matches(console, QStringLiteral("Cannot keep the record of the event step in .*/missing \\(there is no "
                                             "such folder\\): tarvel stops, since without it the commands could go "
                                             "out twice\n")),
             console.constData());
}

void TestFailures::killedInTheLastSecond_data()
{
    // The id of the boot at the second start decides between the rows. The same id means that the
    // machine ran on, so a missing start note proves that nothing was sent. With another id that
    // note may have been lost, so nothing is sent and the status is 3.
    QTest::addColumn<QByteArray>("bootAfter");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("console");
    // A kill leaves a note of the start in the page cache: a plan alone means
    // nothing went out, and a start after the instant sends the commands.
    QTest::newRow("started again in the same boot")
        << QByteArray("boot-one") << 0
        << QStringLiteral("The event step for .* was about to start when tarvel last ended, but never started: it "
                          "runs now\nEvent at .*\nConnected to LFS at .*\nSending the commands 10\\.\\d s after the event time\n")
            + confirmedPattern({"/restart"}, raceStarted);
    // A power cut may have taken the unsynced note with it: a person checks.
    QTest::newRow("started again after a power cut")
        << QByteArray("boot-two") << 3
        << QStringLiteral("The event step for .* was about to start when the machine last ran, and it has started "
                          "again since: a power cut may have lost the note that the commands went out. Check the host, "
                          "then remove .*/event_step.ini to run it again\n");
}

void TestFailures::killedInTheLastSecond()
{
    QFETCH(QByteArray, bootAfter);
    QFETCH(int, status);
    QFETCH(QString, console);
    // Killed once the record is written, a second ahead of the instant: the
    // commands never went out.
    ProgramSession session;
    session.writeConfig(futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    QProcessEnvironment boot;
    // Sets the id that tarvel takes for the machine's current boot, so a restart of the machine
    // can be played without one.
    boot.insert(QStringLiteral("TARVEL_BOOT_ID"), QStringLiteral("boot-one"));
    session.start(FakeClock::eventAfter(StartLeadSeconds + 1), {}, boot);
    const QString record = session.path() + QStringLiteral("/event_step.ini");
    // The record appears about a second ahead of the instant, so its existence marks the start of
    // the short time in which the kill must fall.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), ProgramTimeout);
    // A kill cannot be caught, so the plan stays in the record. A SIGTERM at this point would let
    // tarvel take the plan back, as stopRequests shows.
    session.kill();
    QVERIFY(session.messages().isEmpty());

    boot.insert(QStringLiteral("TARVEL_BOOT_ID"), QString::fromLatin1(bootAfter));
    // Ten seconds after the instant, which is where the "10.x s after the event time" in the first
    // row comes from.
    session.start({"2031-05-17 20:30:10"}, {}, boot);
    QVERIFY(session.finished());
    COMPARE_STATUS(session, status);
    QCOMPARE(session.messages(), status == 0 ? QByteArrayList{"/restart"} : QByteArrayList());
    const QByteArray output = session.errorOutput();
    QVERIFY2(matches(output, console), output.constData());
}

void TestFailures::secondInstanceRefused_data()
{
    QTest::addColumn<bool>("ownStateFolder");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("console");
    // %1 is the first tarvel's process.
    const QString sameFolder = QStringLiteral("Another tarvel \\(process %1\\) is running with the state folder .*: "
                                              "this one stops, so that the commands cannot go out twice\n");
    const QString sameConfig = QStringLiteral("Another tarvel \\(process %1\\) is running in .*: this one stops, so "
                                              "that the commands cannot go out twice\n");
    // The text put in for %1 holds a %1 of its own, which arg() leaves as it is. The finished
    // pattern thus still has a place for the process id, filled in by secondInstanceRefused once
    // the first program runs.
    const QString checked = QStringLiteral("(.*\n)*%1A run would end with status 7, as the line above says\n");
    QTest::newRow("the same folder") << false << QStringList() << sameFolder;
    // A service keeps its record elsewhere, beside a tarvel started by hand
    // in its configuration folder.
    QTest::newRow("the same configuration folder") << true << QStringList() << sameConfig;
    QTest::newRow("the same folder, --check") << false << QStringList{QStringLiteral("--check")}
                                              << checked.arg(sameFolder);
    QTest::newRow("the same configuration folder, --check") << true << QStringList{QStringLiteral("--check")}
                                                            << checked.arg(sameConfig);
}

// Starts one tarvel half an hour before its event, so that it stays, and a second one beside it.
// The second must end with 7 whether it shares both folders or only the configuration folder, and
// --check must foretell the same status.
void TestFailures::secondInstanceRefused()
{
    QFETCH(bool, ownStateFolder);
    QFETCH(QStringList, arguments);
    QFETCH(QString, console);
    ProgramSession session;
    session.writeConfig(futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    session.start({"2031-05-17 20:00:00"});
    // A button on the host shows that the first program is past its locks and connected. Starting
    // the second one earlier would leave open which of the two gets the lock.
    QTRY_VERIFY_WITH_TIMEOUT(!session.buttonTexts().isEmpty(), ProgramTimeout);

    QTemporaryDir state;
    QProcessEnvironment environment;
    if (ownStateFolder)
        environment.insert(QStringLiteral("STATE_DIRECTORY"), state.path());
    const ProgramSession::Run second = session.runBeside(environment, arguments);
    QCOMPARE(second.status, 7);
    QVERIFY2(matches(second.console, console.arg(session.processId())), second.console.constData());
    QCOMPARE(session.mConnections, 1);
    // Ends the first program, which would otherwise count down for another half hour.
    session.signal(SIGTERM);
    QVERIFY(session.finished());
}

// The rows differ in what an old lock file says, and none of them may stop the run. A process id
// in the file proves nothing: after a reboot or in a container the same number may belong to
// another process, or to tarvel itself.
void TestFailures::leftoverLockFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<LockLeftBy>("leftBy");
    // As QLockFile wrote it, found after a reboot, when PID 1 always lives.
    QTest::newRow("QLockFile's, naming PID 1 of this machine")
        << "1\n\n" + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + "\n\n"
        << LockLeftBy::Row;
    QTest::newRow("empty, from a power cut") << QByteArray() << LockLeftBy::Row;
    // The length is given because the text begins with a zero byte, which would otherwise make it
    // empty and the same as the row above.
    QTest::newRow("garbage") << QByteArray("\0\x93\xff\x01 not a process id\n", 21) << LockLeftBy::Row;
    // PID 1 in a container after an unclean stop.
    QTest::newRow("naming tarvel's own process") << QByteArray() << LockLeftBy::TarvelItself;
    QTest::newRow("naming a live process that is no tarvel") << QByteArray() << LockLeftBy::LiveProcess;
}

void TestFailures::leftoverLockFiles()
{
    // Whatever a lock file left behind says, the run goes ahead, and --check
    // says so first.
    QFETCH(QByteArray, content);
    QFETCH(LockLeftBy, leftBy);
    ProgramSession session;
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    const QString lock = session.path() + QStringLiteral("/tarvel.lock");
    // Declared here and not inside the condition, since a QProcess ends its child when it is
    // destroyed, and the process named in the lock file has to live through both runs.
    QProcess live;
    if (leftBy == LockLeftBy::LiveProcess) {
        // Alive through the check and the run.
        live.start(QStringLiteral("sleep"), {QString::number(2 * ProgramTimeout / 1000)});
        QVERIFY(live.waitForStarted());
        content = QByteArray::number(live.processId()) + '\n';
    }
    // The id of the program is not known before it starts, so this row cannot give it as fixed
    // content. The session has the new process write its own id into the file instead.
    if (leftBy == LockLeftBy::TarvelItself)
        session.writeOwnIdTo(QStringLiteral("tarvel.lock"));
    else
        session.writeFile(QStringLiteral("tarvel.lock"), content);

    session.start({}, {QStringLiteral("--check")});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    const QByteArray checked = session.errorOutput();
    QVERIFY2(matches(checked, QStringLiteral("(.*\n)*No other tarvel runs for these folders\n(.*\n)*A run would go ahead: "
                                             "it would connect, send the commands as soon as LFS answers\n")),
             checked.constData());
    // The id is known only now, after the check has run. The comparison that follows wants the
    // file just as it was found, so --check may look at the lock but must not write to it.
    if (leftBy == LockLeftBy::TarvelItself)
        content = QByteArray::number(session.processId()) + '\n';
    QCOMPARE(readFile(lock), content);

    session.start();
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.messages(), QByteArrayList{"/restart"});
    const QByteArray console = withoutLateLine(session.console());
    QVERIFY2(matches(console, confirmedPattern({"/restart"}, raceStarted)), console.constData());
    // The file stays behind when the run ends, holding the id of the process that last had the
    // lock. That it exists therefore does not mean that a tarvel runs.
    QCOMPARE(readFile(lock), QByteArray::number(session.processId()) + '\n');
    live.kill();
    live.waitForFinished();
}

// The first program is caught between sending and confirmation, when its record has just been
// written. This matters because a lock on a file can be lost when the process holding it opens and
// closes files carelessly, and a second start now would send the commands twice.
void TestFailures::lockHeldWhileTheRecordIsWritten()
{
    // The record is read, written and synced beside the lock file while the
    // commands go out: the lock still keeps a second tarvel, and a check,
    // away. LFS never confirms, so the first one stays for a while.
    InSimHost::Options options;
    options.ignorePings = true;
    ProgramSession session(options);
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    session.start();
    QTRY_COMPARE_WITH_TIMEOUT(session.messages(), QByteArrayList{"/restart"}, ProgramTimeout);
    const QString record = session.path() + QStringLiteral("/event_step.ini");
    // The chat line can arrive at the host before this note is seen in the record, so the test
    // waits for both. Only with the note written is the case reached that the test is about.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(record).contains("\nstarted "), ProgramTimeout);

    const QString held = QStringLiteral("Another tarvel \\(process %1\\) is running with the state folder .*: this one "
                                        "stops, so that the commands cannot go out twice\n")
                             .arg(session.processId());
    const ProgramSession::Run second = session.runBeside();
    QCOMPARE(second.status, 7);
    QVERIFY2(matches(second.console, held), second.console.constData());
    const ProgramSession::Run check = session.runBeside({}, {QStringLiteral("--check")});
    QCOMPARE(check.status, 7);
    QVERIFY2(matches(check.console, QStringLiteral("(.*\n)*") + held
                                        + QStringLiteral("A run would end with status 7, as the line above says\n")),
             check.console.constData());
    // Neither the second start nor the check sent anything: the command is still there once.
    QCOMPARE(session.messages(), QByteArrayList{"/restart"});
    session.kill();
}

// The event is at 20:30 and the limit is 600 s. A start at 20:39 is 540 s late and still runs the
// step. One at 20:41 is 660 s late, so it ends with status 10 without even connecting, and its
// output has no line about a connection.
void TestFailures::lateLimit_data()
{
    QTest::addColumn<QByteArray>("clock");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("console");
    QTest::newRow("within it") << QByteArray("2031-05-17 20:39:00") << 0
                               << QStringLiteral("Event at .*\nConnected to LFS at .*\nSending the commands 9:00 after the event time\n")
            + confirmedPattern({"/restart"}, raceStarted);
    // Without event_date the event is every day: a start the next day must
    // not run yesterday's step.
    QTest::newRow("beyond it") << QByteArray("2031-05-17 20:41:00") << 10
                               << QStringLiteral("The event time 2031-05-17 20:30:00 UTC passed 11:00 ago, more than "
                                                 "'timer.late_limit' \\(600 s\\) allows: the commands are not sent\n");
}

void TestFailures::lateLimit()
{
    QFETCH(QByteArray, clock);
    QFETCH(int, status);
    QFETCH(QString, console);
    ProgramSession session;
    // The setting is added right after the event's own lines, so it falls into the same section
    // and is read as timer.late_limit.
    session.writeConfig(futureEvent + "late_limit 600\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    session.start({clock});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, status);
    QCOMPARE(session.messages().size(), status == 0 ? 1 : 0);
    const QByteArray output = session.errorOutput();
    QVERIFY2(matches(output, console), output.constData());
}

void TestFailures::lateLimitAfterReconnecting()
{
    // The host is back only after the limit has passed: the step is not run.
    InSimHost::Options options;
    options.restartAfterButtons = 1;
    // The clock runs ten times as fast, so the 1.5 s beyond the lead are 15 s of the program's
    // time, well over the limit of 5 s. The limit thus has to be checked again after reconnecting:
    // at the start of the run it was not yet passed.
    options.downMs = StartLeadSeconds * 1000 + 1500;
    ProgramSession session(options);
    session.writeConfig(futureEvent + "late_limit 5\n", "reconnect 1\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start(FakeClock::eventAfter(StartLeadSeconds, 10));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 10);
    QVERIFY(session.messages().isEmpty());
    const QByteArray console = session.console();
    QVERIFY2(matches(console, QStringLiteral("(.*\n)*Reconnecting in 1 s\n") + reconnectedLine
                                  + QStringLiteral("The event time .* passed .* ago, more than 'timer.late_limit' "
                                                   "\\(5 s\\) allows: the commands are not sent\n")),
             console.constData());
}

// Two moments matter: during the countdown nothing has been recorded yet, while in the last second
// the plan is already in the file and has to be taken back.
void TestFailures::stopRequests_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("lastSecond");
    QTest::newRow("SIGTERM while counting down") << int(SIGTERM) << false;
    QTest::newRow("SIGINT while counting down") << int(SIGINT) << false;
    // After the record of the step was written ahead of the instant.
    QTest::newRow("SIGTERM in the last second") << int(SIGTERM) << true;
}

void TestFailures::stopRequests()
{
    QFETCH(int, signal);
    QFETCH(bool, lastSecond);
    ProgramSession session;
    session.writeConfig(futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    // The last-second row starts a little ahead of the event so that the record soon appears. The
    // others start half an hour ahead, where no record is written yet.
    session.start(lastSecond ? FakeClock::eventAfter(StartLeadSeconds + 1) : FakeClock{"2031-05-17 20:00:00"});
    const QString record = session.path() + QStringLiteral("/event_step.ini");
    if (lastSecond)
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), ProgramTimeout);
    else
        QTRY_VERIFY_WITH_TIMEOUT(!session.buttonTexts().isEmpty(), ProgramTimeout);
    session.signal(signal);
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 6);
    const QByteArray console = session.console();
    const QString name = signal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
    QVERIFY2(matches(console, QStringLiteral("Stopped by %1 at 2031-05-17 \\d\\d:\\d\\d:\\d\\d UTC, before the "
                                             "event step: the event commands were not sent\n")
                                  .arg(name)),
             console.constData());
    // The screens are left clean, the plan taken back.
    QVERIFY2(session.sequence().endsWith("ISP_BTN ISP_BFN"), session.sequence().constData());
    QVERIFY(session.messages().isEmpty());
    // In the last second the record's file remains, but its plan must be gone, or the next start
    // would report a step that was about to run. While counting down there was no file, and the
    // stop must not make one.
    if (lastSecond) {
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("\nplanned "));
    } else {
        QVERIFY(!QFile::exists(record));
    }
}

void TestFailures::stopWhileConfirming()
{
    // The commands went out: a stop waits a moment for their confirmation,
    // which here never comes.
    InSimHost::Options options;
    options.ignorePings = true;
    ProgramSession session(options);
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start();
    // The ping goes out after the commands and asks LFS for the answer that confirms them. Seeing
    // it last means that tarvel is now waiting, and a stop from here on must not claim that
    // nothing was sent.
    QTRY_VERIFY_WITH_TIMEOUT(session.sequence().endsWith("TINY_PING"), ProgramTimeout);
    session.signal(SIGTERM);
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 3);
    const QByteArray console = withoutLateLine(session.console());
    QVERIFY2(matches(console, QStringLiteral("Stopped by SIGTERM at .* while LFS confirms the event commands: waiting 3 "
                                             "s for its answer\nThe commands were sent, but LFS did not confirm them "
                                             "within 3 s\n")
                                  + QString::fromLatin1(uncheckedLine)),
             console.constData());
    // The buttons are still cleared at the end, although the confirmation never came. There is one
    // ISP_MST, so the stop did not send the command again.
    QCOMPARE(session.sequence(), QByteArray("ISP_ISI TINY_RST TINY_SST ISP_MST ISP_BTN TINY_PING ISP_BFN"));
}

void TestFailures::commandsRefusedByLfs()
{
    // LFS confirms the step, but reports that it refused a command: a status
    // of its own, final, which a restart keeps.
    InSimHost::Options options;
    // The host refuses /laps whatever its value. /lapz needs no entry, since it is no command at
    // all, and the two come out as different lines on the console.
    options.rejectedCommands = {"/laps"};
    ProgramSession session(options);
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg hi\n/laps 99\n/lapz 5\n");
    session.start();
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 4);
    // The refusals are listed first and what was processed after them. Two of the three lines were
    // refused, which gives the count in the last line and the status of 4.
    QCOMPARE(withoutLateLine(session.console()), QByteArray("LFS rejected /laps 99\nLFS does not know /lapz 5\n"
                                                            "LFS reported as processed: /msg hi\n"
                                                            "LFS confirmed the event commands, but refused 2 of them\n"));
    // The second run takes its status from the record, which keeps the number of refused commands.
    // It does not connect, so the count of connections stays at 1.
    session.start();
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 4);
    QCOMPARE(session.mConnections, 1);
    const QByteArray console = session.errorOutput();
    QVERIFY2(matches(console, QStringLiteral("The event step for .* already ran at .* and LFS confirmed it, but refused 2 "
                                             "of its commands; they are not sent again \\(remove .* to run the step "
                                             "again\\)\n")),
             console.constData());
}

QTEST_GUILESS_MAIN(TestFailures)
#include "tst_failures.moc"
