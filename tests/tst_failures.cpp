// Runs the real tarvel binary against hosts that fail, vanish, restart or
// refuse, and across restarts of the program itself: every end is a line and
// an exit status, never a hang, and the commands go out once at most.
#include "ProgramSession.h"

#include "insim/InSim.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_METATYPE(InSimHost::Options)

namespace {

// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// A listening socket whose queue of connections is full: a connection attempt
// to it gets no answer at all, as with a host behind a firewall that drops.
class BlackHole
{
public:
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
        mPort = ntohs(address.sin_port);
        for (int &filler : mFillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), length);
        }
    }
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

} // namespace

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
    void unwritableRecordIsAWarning();
};

void TestFailures::hostFailures_data()
{
    QTest::addColumn<InSimHost::Options>("options");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArrayList>("messages");
    QTest::addColumn<QString>("console");

    const QString notSent = QString::fromLatin1(notSentLine);
    InSimHost::Options options;
    options.password = "right";
    QTest::newRow("wrong password") << options << futureEvent + "[connection]\npass wrong\n" << QByteArrayList()
                                    << QString::fromLatin1(checkPasswordLines) + notSent;
    options = {};
    options.closeAfterButtons = 1;
    QTest::newRow("host closes during the countdown") << options << futureEvent << QByteArrayList()
                                                      << QString::fromLatin1(closedByHostLines) + notSent;
    options = {};
    options.injectAfterVer = QByteArray::fromHex("02030000");
    QTest::newRow("packet size below 4")
        << options << futureEvent << QByteArrayList()
        << QStringLiteral("Received a packet size of 2 bytes, below the 4-byte header: the InSim stream is broken, "
                          "closing the connection\n")
            + notSent;
    options = {};
    options.ignoreInit = true;
    QTest::newRow("IS_ISI never answered") << options << futureEvent << QByteArrayList()
                                           << QStringLiteral("LFS did not answer the InSim initialisation within 10 s\n")
            + notSent;
    options = {};
    options.stopReading = true;
    options.floodKeepAlives = true;
    QTest::newRow("keep-alive flood, never reading")
        << options << futureEvent << QByteArrayList()
        << QStringLiteral("LFS stopped reading: \\d+ bytes wait to be sent, closing the connection\n") + notSent;
    options = {};
    options.ignorePings = true;
    QTest::newRow("commands never confirmed")
        << options << pastEvent << QByteArrayList{"/end"}
        << QStringLiteral("Sending the commands [\\d:]+ after the event time\n"
                          "The commands were sent, but LFS did not confirm them within 10 s\n");
    options = {};
    // IS_ISI, TINY_RST, TINY_SST and the command.
    options.closeAfterPackets = 4;
    QTest::newRow("closed before the confirmation")
        << options << pastEvent << QByteArrayList{"/end"}
        << QStringLiteral("Sending the commands [\\d:]+ after the event time\n") + QString::fromLatin1(closedByHostLines)
            + QStringLiteral("The commands were sent, but the connection closed before LFS confirmed them\n");
}

void TestFailures::hostFailures()
{
    QFETCH(InSimHost::Options, options);
    QFETCH(QByteArray, config);
    QFETCH(QByteArrayList, messages);
    QFETCH(QString, console);
    ProgramSession session(options);
    session.writeConfig(config);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    // Deadlines of 10 s pass in one.
    session.start({"2031-05-17 20:00:00", 0, 10});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 2);
    QCOMPARE(session.messages(), messages);
    const QByteArray output = session.console();
    QVERIFY2(matches(output, console), output.constData());
    QCOMPARE(session.mConnections, 1);
}

void TestFailures::connectionFailures_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QString>("console");

    QTest::newRow("refused") << QByteArray("127.0.0.1\nport %1")
                             << QStringLiteral("ERROR:  QAbstractSocket::ConnectionRefusedError\n"
                                               "Could not connect to LFS. Is LFS started\\? Is port opened\\?\n"
                                               "Port is: %1\nHost is: 127.0.0.1\n");
    // A name with an empty label is refused before any resolver is asked,
    // so neither a slow nor a missing DNS server changes the case.
    QTest::newRow("host not found") << QByteArray("no-such-host..invalid\nport 29999")
                                    << QStringLiteral("ERROR:  QAbstractSocket::HostNotFoundError\n"
                                                      "Could not connect to LFS. Is LFS started\\? Is port opened\\?\n"
                                                      "Port is: 29999\nHost is: no-such-host\\.\\.invalid\n");
    QTest::newRow("no answer to connecting")
        << QByteArray("127.0.0.1\nport %2")
        << QStringLiteral("Could not connect to LFS within 10 s. Host is: 127.0.0.1, port is: %2\n");
}

void TestFailures::connectionFailures()
{
    QFETCH(QByteArray, server);
    QFETCH(QString, console);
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
    const QString expected = console.replace(QStringLiteral("%1"), QString::fromLatin1(refused))
                                 .replace(QStringLiteral("%2"), QString::fromLatin1(dropped))
        + QString::fromLatin1(notSentLine);
    QVERIFY2(matches(output, QStringLiteral("Event at .*\n") + expected), output.constData());
}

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
    QVERIFY(host.waitForOutput("button for connection 255"));
    QCOMPARE(::kill(pid_t(host.processId()), SIGSTOP), 0);
    QVERIFY(session.finished());
    ::kill(pid_t(host.processId()), SIGCONT);
    COMPARE_STATUS(session, 2);
    QCOMPARE(session.console(), QByteArray("Nothing received from LFS for 70 s: the connection is lost\n" + notSentLine));
}

void TestFailures::linesSurviveLoggingRules()
{
    ProgramSession session;
    session.writeFile(QStringLiteral("config.ini"),
                      "[connection]\nserver 127.0.0.1\nport " + QByteArray::number(closedPort()) + "\n" + futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    QProcessEnvironment environment;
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
    if (!reconnect) {
        COMPARE_STATUS(session, 2);
        QCOMPARE(console, QByteArray(closedByHostLines + notSentLine));
        QVERIFY(session.messages().isEmpty());
        return;
    }
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.mConnections, 2);
    QVERIFY2(console.contains(closedByHostLines + "Reconnecting in 1 s\n")
                 && console.contains("ERROR:  QAbstractSocket::ConnectionRefusedError\n")
                 && console.endsWith("Reconnecting in 1 s\n" + confirmedLine),
             console.constData());
    QCOMPARE(session.messages(), QByteArrayList{"/end"});
    // The second connection went through the whole handshake, and its
    // countdown went on from where the time was.
    QCOMPARE(session.sequence().count("ISP_ISI TINY_RST TINY_SST ISP_BTN"), 2);
    QCOMPARE(session.buttonTexts().last(), QByteArray("Race starts in 0:00"));
}

void TestFailures::hostDownAcrossTheEvent()
{
    InSimHost::Options options;
    options.restartAfterButtons = 1;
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
    QVERIFY2(matches(console, QStringLiteral("(.*\n)*Reconnecting in 1 s\nSending the commands [\\d.:]+( s)? after "
                                             "the event time\n")
                                  + QString::fromLatin1(confirmedLine)),
             console.constData());
}

void TestFailures::wrongPasswordWithReconnect()
{
    InSimHost::Options options;
    options.password = "right";
    ProgramSession session(options);
    session.writeConfig(futureEvent, "pass wrong\nreconnect 1\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start({"2031-05-17 20:00:00", 0, 10});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 2);
    QCOMPARE(session.mConnections, 3);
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
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.mConnections, 1);
    QCOMPARE(session.messages(), QByteArrayList{"/restart"});
    const QByteArray console = session.errorOutput();
    QVERIFY2(matches(console, QStringLiteral("The event step for 2020-01-01 20:30:00 UTC already ran at "
                                             "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC and LFS confirmed it; the "
                                             "commands are not sent again \\(remove .*/event_step.ini to run it "
                                             "again\\)\n")),
             console.constData());
}

void TestFailures::earlierRecords_data()
{
    QTest::addColumn<QByteArray>("clock");
    // Rows that count down to the event start two seconds ahead of it.
    const QByteArray beforeEvent = FakeClock::eventAfter(StartLeadSeconds).at;
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("connections");
    QTest::addColumn<QString>("console");

    QTest::newRow("started, never confirmed")
        << QByteArray("2031-05-17 20:35:00") << QByteArray("[event]\ninstant 2031-05-17T20:30:00.000Z\nstarted 2031-05-17T20:30:00.002Z\n") << 3 << 0
        << QStringLiteral("The event step for 2031-05-17 20:30:00 UTC started at 2031-05-17 20:30:00 UTC, but LFS "
                          "never confirmed it: some or all commands may have run. Check the host, then remove "
                          ".*/event_step.ini to run it again\n");
    QTest::newRow("left by a rehearsal with a clock ahead")
        << beforeEvent << QByteArray("[event]\ninstant 2031-05-17T20:30:00.000Z\nstarted 2031-05-17T20:30:00.002Z\n"
                      "confirmed 2031-05-17T20:30:00.009Z\n")
        << 0 << 1
        << QStringLiteral("Ignoring .*/event_step.ini: its event step started at 2031-05-17 20:30:00 UTC, later than "
                          "this clock's time\nEvent at .*\n")
            + QString::fromLatin1(confirmedLine);
    QTest::newRow("of another event")
        << beforeEvent << QByteArray("[event]\ninstant 2031-05-10T20:30:00.000Z\nstarted 2031-05-10T20:30:00.002Z\n"
                      "confirmed 2031-05-10T20:30:00.009Z\n")
        << 0 << 1 << QStringLiteral("Event at .*\n") + QString::fromLatin1(confirmedLine);
    QTest::newRow("not a record") << beforeEvent << QByteArray("garbage\n") << 0 << 1
                                  << QStringLiteral("Warning: ignoring .*/event_step.ini: it holds no event instant "
                                                    "and start\nEvent at .*\n")
            + QString::fromLatin1(confirmedLine);
}

void TestFailures::earlierRecords()
{
    QFETCH(QByteArray, clock);
    QFETCH(QByteArray, record);
    QFETCH(int, exitCode);
    QFETCH(int, connections);
    QFETCH(QString, console);
    ProgramSession session;
    session.writeConfig(futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    session.writeFile(QStringLiteral("event_step.ini"), record);
    session.start({clock});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, exitCode);
    QCOMPARE(session.mConnections, connections);
    QCOMPARE(session.messages().size(), connections);
    const QByteArray output = session.errorOutput();
    QVERIFY2(matches(output, console), output.constData());
}

void TestFailures::unwritableRecordIsAWarning()
{
    ProgramSession session;
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("STATE_DIRECTORY"), session.path() + QStringLiteral("/missing"));
    session.start({}, {}, environment);
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.messages(), QByteArrayList{"/end"});
    const QByteArray console = withoutLateLine(session.console());
    QVERIFY2(matches(console, QStringLiteral("Warning: cannot write the event record .*/missing/event_step.ini \\(.*\\): "
                                             "a restart could send the commands again\n")
                                  + QString::fromLatin1(confirmedLine)),
             console.constData());
}

QTEST_GUILESS_MAIN(TestFailures)
#include "tst_failures.moc"
