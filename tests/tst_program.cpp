// Runs the real tarvel binary in a folder of its own against the substitute
// host; time-dependent cases set the program's clock with faketime, and cases
// that wait for a deadline run its clock faster.
#include "ProgramSession.h"

#include "insim/InSim.h"
#include "insim/IsVerPacket.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_METATYPE(InSimHost::Options)

namespace {

QByteArray isiWithPassword(const QByteArray &pPassword)
{
    const QByteArray admin = pPassword + QByteArray(16 - pPassword.size(), '\0');
    return QByteArray::fromHex("2c0101000000000000000000") + admin + "Tarvel" + QByteArray(10, '\0');
}

bool matches(const QByteArray &pText, const QString &pPattern)
{
    return QRegularExpression(QStringLiteral("^(") + pPattern + QStringLiteral(")$"))
        .match(QString::fromUtf8(pText))
        .hasMatch();
}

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

// The real instant of the event of futureEvent for a program whose clock runs
// pOffset seconds ahead of the real one.
qint64 eventInRealTime(qint64 pOffset)
{
    return QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC).toMSecsSinceEpoch() - pOffset * 1000;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void countdownToEvent();
    void eventAtItsInstant_data();
    void eventAtItsInstant();
    void eventAlreadyPast();
    void commandFiles_data();
    void commandFiles();
    void captionInUtf8();
    void longCaptionLeavesRoomForTheTime();
    void noCommandFileAtTick();
    void missingConfig();
    void argumentsIgnored();
    void awkwardDelivery_data();
    void awkwardDelivery();
    void commandsSentOnceWhileOutputIsQueued();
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
    void versionFloodDoesNotStall();
    void secondRunSendsNothing();
    void earlierRecords_data();
    void earlierRecords();
    void unwritableRecordIsAWarning();
};

void TestProgram::countdownToEvent()
{
    InSimHost::Options options;
    options.password = "pw";
    options.keepAliveMs = 700;
    ProgramSession session(options);
    session.writeConfig(futureEvent, "pass pw\n[insim]\nclickid 200\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg Good luck\n/restart\n");
    session.start({"2031-05-17 20:29:57"});
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.console(), confirmedLine);

    QCOMPARE(session.mPackets.value(0).toHex(), isiWithPassword("pw").toHex());
    QCOMPARE(session.mPackets.value(1).toHex(), QByteArray("04030113"));
    QCOMPARE(session.mPackets.value(2).toHex(), QByteArray("04030107"));
    QVERIFY2(matches(session.sequence(), QStringLiteral("ISP_ISI TINY_RST TINY_SST (ISP_BTN ){2,4}ISP_MST ISP_MST "
                                                        "ISP_BTN TINY_PING")),
             session.sequence().constData());
    QVERIFY(session.mPackets.contains(QByteArray::fromHex("04030000")));
    // The ping asks for a reply with its own request id.
    QCOMPARE(session.mPackets.last().toHex(), QByteArray("04030203"));

    // faketime keeps the fraction of the real second, so the first button
    // comes between two and three seconds before the event.
    const QByteArray first = session.packetsOfType(InSim::ISP_BTN).value(0);
    const QByteArray expected = QByteArray::fromHex("202d01ffc80000003c14500a") + "Race starts in 0:02" + '\0';
    const QByteArray alsoFine = QByteArray::fromHex("202d01ffc80000003c14500a") + "Race starts in 0:01" + '\0';
    QVERIFY2(first == expected || first == alsoFine, first.toHex().constData());
    const QByteArrayList texts = session.buttonTexts();
    QCOMPARE(texts.mid(texts.size() - 3),
             (QByteArrayList{"Race starts in 0:01", "Race starts in 0:00", "Race starts in 0:00"}));
    QCOMPARE(session.messages(), (QByteArrayList{"/msg Good luck", "/restart"}));

    QFile record(session.path() + QStringLiteral("/event_step.ini"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QByteArray content = record.readAll();
    QVERIFY2(content.contains("instant 2031-05-17T20:30:00.000Z\nstarted 2031-05-17T20:30:00.")
                 && content.contains("\nconfirmed 2031-05-17T20:30:00."),
             content.constData());
}

void TestProgram::eventAtItsInstant_data()
{
    QTest::addColumn<int>("interval");
    QTest::newRow("100 ms") << 100;
    QTest::newRow("1000 ms") << 1000;
    QTest::newRow("7000 ms") << 7000;
}

void TestProgram::eventAtItsInstant()
{
    // The step has a timer of its own: it does not wait for the next refresh,
    // which with 7 s between refreshes would be seconds late.
    QFETCH(int, interval);
    ProgramSession session;
    session.writeConfig(futureEvent, "[insim]\ninterval " + QByteArray::number(interval) + "\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/first\n/second\n");
    const qint64 offset = eventInRealTime(0) / 1000 - QDateTime::currentSecsSinceEpoch() - 3;
    session.start({QByteArray(), offset});
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.console(), confirmedLine);
    QVERIFY2(matches(session.sequence(), QStringLiteral("ISP_ISI TINY_RST TINY_SST (ISP_BTN )+ISP_MST ISP_MST ISP_BTN "
                                                        "TINY_PING")),
             session.sequence().constData());
    QCOMPARE(session.messages(), (QByteArrayList{"/first", "/second"}));
    QCOMPARE(session.buttonTexts().last(), QByteArray("Race starts in 0:00"));

    // Never before the instant, and not a refresh later.
    const qint64 late = session.mArrivals.at(session.mPackets.indexOf(session.packetsOfType(InSim::ISP_MST).first()))
        - eventInRealTime(offset);
    QVERIFY2(late >= 0 && late < 1000, qPrintable(QString::number(late)));
}

void TestProgram::eventAlreadyPast()
{
    ProgramSession session;
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.sequence(), QByteArray("ISP_ISI TINY_RST TINY_SST ISP_MST ISP_BTN TINY_PING"));
    QCOMPARE(session.buttonTexts(), QByteArrayList{"Race starts in 0:00"});
    const QByteArray console = session.console();
    QVERIFY2(matches(console, QStringLiteral("Sending the commands \\d+:\\d\\d:\\d\\d after the event time\\n")
                                  + QString::fromLatin1(confirmedLine)),
             console.constData());
}

void TestProgram::commandFiles_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArrayList>("messages");
    QTest::addColumn<QByteArray>("console");

    const QByteArray hundred = "/msg " + QByteArray(95, 'x');
    QTest::newRow("missing") << false << QByteArray() << QByteArrayList()
                             << "Warning: timeout_commands.txt is not present; it is read at the event time\n"
                                "File timeout_commands.txt not present, not running any commands\n"
                                + confirmedLine;
    QTest::newRow("empty") << true << QByteArray() << QByteArrayList() << confirmedLine;
    QTest::newRow("LF, empty line skipped") << true << QByteArray("a\n\nb\n") << QByteArrayList{"a", "b"}
                                            << confirmedLine;
    QTest::newRow("CR LF") << true << QByteArray("a\r\n\r\nb\r\n") << QByteArrayList{"a", "b"} << confirmedLine;
    QTest::newRow("last line without line end") << true << QByteArray("a\nb") << QByteArrayList{"a", "b"}
                                                << confirmedLine;
    QTest::newRow("spaces kept") << true << QByteArray("   \n") << QByteArrayList{"   "} << confirmedLine;
    QTest::newRow("long line cut") << true << hundred << QByteArrayList{hundred.left(63)} << confirmedLine;
    QTest::newRow("UTF-8 in LFS code pages")
        << true << QByteArray("/msg D\xc3\xa9part\n/msg \xd0\xa1\xd1\x82\xd0\xb0\xd1\x80\xd1\x82\n")
        << QByteArrayList{"/msg D\xe9part", "/msg ^C\xd1\xf2\xe0\xf0\xf2"} << confirmedLine;
    QTest::newRow("UTF-16 with byte-order mark")
        << true << QByteArray("\xff\xfe/\0e\0n\0d\0\n\0", 12) << QByteArrayList{"/end"} << confirmedLine;
    QTest::newRow("saved in a Windows code page") << true << QByteArray("/msg D\xe9part\n")
                                                  << QByteArrayList{"/msg D\xe9part"} << confirmedLine;
}

void TestProgram::commandFiles()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(QByteArrayList, messages);
    QFETCH(QByteArray, console);
    ProgramSession session;
    session.writeConfig(pastEvent);
    if (present)
        session.writeFile(QStringLiteral("timeout_commands.txt"), content);
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.messages(), messages);
    QCOMPARE(withoutLateLine(session.console()), console);
    QCOMPARE(session.buttonTexts(), QByteArrayList{"Race starts in 0:00"});
}

void TestProgram::captionInUtf8()
{
    ProgramSession session;
    session.writeConfig("[timer]\ntimer_string D\xc3\xa9part dans\nevent_date 2020-01-01\nevent_time 20:30\n");
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.buttonTexts(), QByteArrayList{"D\xe9part dans 0:00"});
    QVERIFY2(session.mShown.contains(QStringLiteral("Départ dans 0:00")), qPrintable(session.mShown));
}

void TestProgram::longCaptionLeavesRoomForTheTime()
{
    // The last minutes are in tst_hostile (hugeConfigLine): 221 bytes of
    // caption, a space and 0:00.
    InSimHost::Options options;
    options.closeAfterButtons = 1;
    ProgramSession session(options);
    session.writeConfig("[timer]\ntimer_string " + QByteArray(300, 'x') + "\nevent_date 2031-05-17\nevent_time 20:30\n");
    session.start({"2031-05-17 19:29:58"});
    QVERIFY(session.finished());
    const QByteArrayList texts = session.buttonTexts();
    QCOMPARE(texts.size(), 1);
    // Hours take two more bytes than minutes; the caption gives way to them.
    QVERIFY2(texts.first().startsWith(QByteArray(219, 'x') + " 1:00:0"), texts.first().constData());
    QCOMPARE(texts.first().size(), 227);
}

void TestProgram::noCommandFileAtTick()
{
    ProgramSession session;
    session.writeConfig(futureEvent);
    session.start({"2031-05-17 20:29:57"});
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.console(), QByteArray("Warning: timeout_commands.txt is not present; it is read at the event "
                                           "time\nFile timeout_commands.txt not present, not running any commands\n"
                                           + confirmedLine));
    // Refreshes come just after each shown second changes, so one of them
    // shows 0:00 before the event; the step's own 0:00 button follows.
    const QByteArrayList texts = session.buttonTexts();
    QCOMPARE(texts.count("Race starts in 0:00"), 2);
    QCOMPARE(texts.last(), QByteArray("Race starts in 0:00"));
    QVERIFY(session.messages().isEmpty());
}

void TestProgram::missingConfig()
{
    ProgramSession session;
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 1);
    QCOMPARE(session.errorOutput(), QByteArray("MKeyFile: failed to load config.ini (No such file or directory)\n"));
    QCOMPARE(session.mConnections, 0);
}

void TestProgram::argumentsIgnored()
{
    ProgramSession session;
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start({}, {QStringLiteral("--help"), QStringLiteral("-v"), QStringLiteral("config.ini")});
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(withoutLateLine(session.console()), confirmedLine);
    QVERIFY2(session.sequence() == "ISP_ISI TINY_RST TINY_SST ISP_MST ISP_BTN TINY_PING", qPrintable(session.mShown));
}

void TestProgram::awkwardDelivery_data()
{
    QTest::addColumn<bool>("splitBytes");
    QTest::addColumn<bool>("coalesce");
    QTest::addColumn<QByteArray>("inject");

    QTest::newRow("one byte at a time") << true << false << QByteArray();
    QTest::newRow("version and keep-alive in one write") << false << true << QByteArray();
    QTest::newRow("keep-alive with request id, other packets")
        << false << false << QByteArray::fromHex("04030700" "04030009" "08040000ffffffff");
    QTest::newRow("a reply to another request is no confirmation")
        << false << false << QByteArray::fromHex("04030104" "04030004");
    QTest::newRow("all of it, byte by byte") << true << true << QByteArray::fromHex("04030700" "04030009");
}

void TestProgram::awkwardDelivery()
{
    QFETCH(bool, splitBytes);
    QFETCH(bool, coalesce);
    QFETCH(QByteArray, inject);
    InSimHost::Options options;
    options.splitBytes = splitBytes;
    options.coalesce = coalesce;
    options.injectAfterVer = inject;
    ProgramSession session(options);
    session.writeConfig(futureEvent, "[insim]\ninterval 400\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start({"2031-05-17 20:29:58"});
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.console(), confirmedLine);
    QVERIFY2(matches(session.sequence(), QStringLiteral("ISP_ISI TINY_RST TINY_SST (ISP_BTN )+ISP_MST ISP_BTN TINY_PING")),
             qPrintable(session.mShown));
    const int keepAlives = (coalesce ? 1 : 0) + inject.count(QByteArray::fromHex("0403"))
        - inject.count(QByteArray::fromHex("04030009")) - inject.count(QByteArray::fromHex("04030104"))
        - inject.count(QByteArray::fromHex("04030004"));
    QCOMPARE(int(session.mPackets.count(QByteArray::fromHex("04030000"))), keepAlives);
}

void TestProgram::commandsSentOnceWhileOutputIsQueued()
{
    // The host stops reading while the program refreshes every millisecond, so
    // the command packets stay queued for many ticks.
    InSimHost::Options options;
    options.stallMs = 1500;
    ProgramSession session(options);
    session.writeConfig(pastEvent, "[insim]\ninterval 1\n");
    QByteArrayList commands;
    constexpr int lines = 100000;
    for (int i = 0; i < lines; ++i)
        commands.append("/msg line " + QByteArray::number(i));
    session.writeFile(QStringLiteral("timeout_commands.txt"), commands.join('\n'));
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(withoutLateLine(session.console()), confirmedLine);
    const QByteArrayList messages = session.messages();
    QCOMPARE(messages.size(), lines);
    QCOMPARE(messages.last(), QByteArray("/msg line 99999"));
    QCOMPARE(session.buttonTexts(), QByteArrayList{"Race starts in 0:00"});
}

void TestProgram::hostFailures_data()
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

void TestProgram::hostFailures()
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
    QCOMPARE(session.exitCode(), 2);
    QCOMPARE(session.messages(), messages);
    const QByteArray output = session.console();
    QVERIFY2(matches(output, console), output.constData());
    QCOMPARE(session.mConnections, 1);
}

void TestProgram::connectionFailures_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QString>("console");

    QTest::newRow("refused") << QByteArray("127.0.0.1\nport %1")
                             << QStringLiteral("ERROR:  QAbstractSocket::ConnectionRefusedError\n"
                                               "Could not connect to LFS. Is LFS started\\? Is port opened\\?\n"
                                               "Port is: %1\nHost is: 127.0.0.1\n");
    QTest::newRow("host not found") << QByteArray("no-such-host.invalid\nport 29999")
                                    << QStringLiteral("ERROR:  QAbstractSocket::HostNotFoundError\n"
                                                      "Could not connect to LFS. Is LFS started\\? Is port opened\\?\n"
                                                      "Port is: 29999\nHost is: no-such-host.invalid\n");
    QTest::newRow("no answer to connecting")
        << QByteArray("127.0.0.1\nport %2")
        << QStringLiteral("Could not connect to LFS within 10 s. Host is: 127.0.0.1, port is: %2\n");
}

void TestProgram::connectionFailures()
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
    QCOMPARE(session.exitCode(), 2);
    const QByteArray output = session.errorOutput();
    const QString expected = console.replace(QStringLiteral("%1"), QString::fromLatin1(refused))
                                 .replace(QStringLiteral("%2"), QString::fromLatin1(dropped))
        + QString::fromLatin1(notSentLine);
    QVERIFY2(matches(output, QStringLiteral("Event at .*\n") + expected), output.constData());
}

void TestProgram::silencedHostNoticed()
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
    QCOMPARE(session.exitCode(), 2);
    QCOMPARE(session.console(), QByteArray("Nothing received from LFS for 70 s: the connection is lost\n" + notSentLine));
}

void TestProgram::linesSurviveLoggingRules()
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
    QCOMPARE(session.exitCode(), 2);
    const QByteArray console = session.console();
    QVERIFY2(console.startsWith("ERROR:  QAbstractSocket::ConnectionRefusedError\nCould not connect to LFS.")
                 && console.endsWith(notSentLine),
             console.constData());
}

void TestProgram::reconnectAfterHostRestart_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("reconnecting") << true;
    QTest::newRow("one attempt only") << false;
}

void TestProgram::reconnectAfterHostRestart()
{
    QFETCH(bool, reconnect);
    InSimHost::Options options;
    options.closeAfterMs = 500;
    options.downMs = 1500;
    ProgramSession session(options);
    session.writeConfig(futureEvent, reconnect ? "reconnect 1\n" : "");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    // The event comes 4 s after the start, 2 s after the host is back.
    session.start({"2031-05-17 20:29:20", 0, 10});
    QVERIFY(session.finished());
    const QByteArray console = session.console();
    QVERIFY2(console.startsWith(closedByHostLines), console.constData());
    if (!reconnect) {
        QCOMPARE(session.exitCode(), 2);
        QCOMPARE(console, QByteArray(closedByHostLines + notSentLine));
        QVERIFY(session.messages().isEmpty());
        return;
    }
    QCOMPARE(session.exitCode(), 0);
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

void TestProgram::hostDownAcrossTheEvent()
{
    InSimHost::Options options;
    options.closeAfterMs = 300;
    options.downMs = 2500;
    ProgramSession session(options);
    session.writeConfig(futureEvent, "reconnect 1\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    // The event comes 1 s after the start, while the host is down.
    session.start({"2031-05-17 20:29:50", 0, 10});
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.mConnections, 2);
    QCOMPARE(session.messages(), QByteArrayList{"/end"});
    const QByteArray console = session.console();
    QVERIFY2(matches(console, QStringLiteral("(.*\n)*Reconnecting in 1 s\nSending the commands \\d+\\.\\d s after the "
                                             "event time\n")
                                  + QString::fromLatin1(confirmedLine)),
             console.constData());
}

void TestProgram::wrongPasswordWithReconnect()
{
    InSimHost::Options options;
    options.password = "right";
    ProgramSession session(options);
    session.writeConfig(futureEvent, "pass wrong\nreconnect 1\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start({"2031-05-17 20:00:00", 0, 10});
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 2);
    QCOMPARE(session.mConnections, 3);
    QCOMPARE(session.console(), QByteArray(QByteArray(checkPasswordLines + "Reconnecting in 1 s\n").repeated(2)
                                           + checkPasswordLines
                                           + "LFS closed the connection before answering 3 times in a row: giving up\n"
                                           + notSentLine));
}

void TestProgram::versionFloodDoesNotStall()
{
    // Each IS_VER used to set the countdown up again.
    InSimHost::Options options;
    const IsVerPacket version(0);
    options.injectAfterVer = QByteArray(version.data(), IsVerPacket::Size).repeated(40000);
    ProgramSession session(options);
    session.writeConfig(futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start({"2031-05-17 20:29:57"});
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.messages(), QByteArrayList{"/end"});
    QCOMPARE(session.sequence().count("TINY_RST"), 1);
    QVERIFY2(session.buttonTexts().size() <= 6, session.sequence().constData());
}

void TestProgram::secondRunSendsNothing()
{
    ProgramSession session;
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);

    // A reboot or a service restart the next day.
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.mConnections, 1);
    QCOMPARE(session.messages(), QByteArrayList{"/restart"});
    const QByteArray console = session.errorOutput();
    QVERIFY2(matches(console, QStringLiteral("The event step for 2020-01-01 20:30:00 UTC already ran at "
                                             "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC and LFS confirmed it; the "
                                             "commands are not sent again \\(remove .*/event_step.ini to run it "
                                             "again\\)\n")),
             console.constData());
}

void TestProgram::earlierRecords_data()
{
    QTest::addColumn<QByteArray>("clock");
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
        << QByteArray("2031-05-17 20:29:59") << QByteArray("[event]\ninstant 2031-05-17T20:30:00.000Z\nstarted 2031-05-17T20:30:00.002Z\n"
                      "confirmed 2031-05-17T20:30:00.009Z\n")
        << 0 << 1
        << QStringLiteral("Ignoring .*/event_step.ini: its event step started at 2031-05-17 20:30:00 UTC, later than "
                          "this clock's time\nEvent at .*\n")
            + QString::fromLatin1(confirmedLine);
    QTest::newRow("of another event")
        << QByteArray("2031-05-17 20:29:59") << QByteArray("[event]\ninstant 2031-05-10T20:30:00.000Z\nstarted 2031-05-10T20:30:00.002Z\n"
                      "confirmed 2031-05-10T20:30:00.009Z\n")
        << 0 << 1 << QStringLiteral("Event at .*\n") + QString::fromLatin1(confirmedLine);
    QTest::newRow("not a record") << QByteArray("2031-05-17 20:29:59") << QByteArray("garbage\n") << 0 << 1
                                  << QStringLiteral("Warning: ignoring .*/event_step.ini: it holds no event instant "
                                                    "and start\nEvent at .*\n")
            + QString::fromLatin1(confirmedLine);
}

void TestProgram::earlierRecords()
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
    QCOMPARE(session.exitCode(), exitCode);
    QCOMPARE(session.mConnections, connections);
    QCOMPARE(session.messages().size(), connections);
    const QByteArray output = session.errorOutput();
    QVERIFY2(matches(output, console), output.constData());
}

void TestProgram::unwritableRecordIsAWarning()
{
    ProgramSession session;
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("STATE_DIRECTORY"), session.path() + QStringLiteral("/missing"));
    session.start({}, {}, environment);
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.messages(), QByteArrayList{"/end"});
    const QByteArray console = withoutLateLine(session.console());
    QVERIFY2(matches(console, QStringLiteral("Warning: cannot write the event record .*/missing/event_step.ini \\(.*\\): "
                                             "a restart could send the commands again\n")
                                  + QString::fromLatin1(confirmedLine)),
             console.constData());
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
