// Runs the real tarvel binary in a folder of its own against the substitute
// host in this process; time-dependent cases set the program's clock with
// faketime.
#include "ProgramSession.h"

#include <QTcpServer>

namespace {

QByteArray isiWithPassword(const QByteArray &pPassword)
{
    const QByteArray admin = pPassword + QByteArray(16 - pPassword.size(), '\0');
    return QByteArray::fromHex("2c0101000000000000000000") + admin + "Tarvel" + QByteArray(10, '\0');
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void countdownToEvent();
    void eventAlreadyPast();
    void commandFiles_data();
    void commandFiles();
    void captionInUtf8();
    void noCommandFileAtTick();
    void wrongPassword();
    void hostClosesAfterVersion();
    void nothingListening();
    void missingConfig();
    void argumentsIgnored();
    void awkwardDelivery_data();
    void awkwardDelivery();
    void brokenSizeClosesConnection();
    void commandsSentOnceWhileOutputIsQueued();
};

void TestProgram::countdownToEvent()
{
    InSimHost::Options options;
    options.password = "pw";
    options.keepAliveMs = 700;
    Session session(options);
    session.writeConfig(futureEvent, "pass pw\n[insim]\nclickid 200\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg Good luck\n/restart\n");
    session.start("2031-05-17 20:29:57");
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.errorOutput(), QByteArray());

    QCOMPARE(session.mPackets.value(0).toHex(), isiWithPassword("pw").toHex());
    QCOMPARE(session.mPackets.value(1).toHex(), QByteArray("04030113"));
    QCOMPARE(session.mPackets.value(2).toHex(), QByteArray("04030107"));
    QVERIFY2(QRegularExpression(QStringLiteral("^ISP_ISI TINY_RST TINY_SST (ISP_BTN ){2,4}ISP_MST ISP_MST ISP_BTN$"))
                 .match(QString::fromLatin1(session.sequence()))
                 .hasMatch(),
             session.sequence().constData());
    QVERIFY(session.mPackets.contains(QByteArray::fromHex("04030000")));

    // faketime keeps the fraction of the real second, so the first button
    // comes between two and three seconds before the event.
    const QByteArray first = session.packetsOfType(45).value(0);
    const QByteArray expected = QByteArray::fromHex("202d01ffc80000003c14500a") + "Race starts in 0:02" + '\0';
    const QByteArray alsoFine = QByteArray::fromHex("202d01ffc80000003c14500a") + "Race starts in 0:01" + '\0';
    QVERIFY2(first == expected || first == alsoFine, first.toHex().constData());
    const QByteArrayList texts = session.buttonTexts();
    QCOMPARE(texts.mid(texts.size() - 3),
             (QByteArrayList{"Race starts in 0:01", "Race starts in 0:00", "Race starts in 0:00"}));
    QCOMPARE(session.messages(), (QByteArrayList{"/msg Good luck", "/restart"}));
}

void TestProgram::eventAlreadyPast()
{
    Session session;
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.sequence(), QByteArray("ISP_ISI TINY_RST TINY_SST ISP_MST ISP_BTN"));
    QCOMPARE(session.buttonTexts(), QByteArrayList{"Race starts in 0:00"});
    QCOMPARE(session.errorOutput(), QByteArray());
}

void TestProgram::commandFiles_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArrayList>("messages");
    QTest::addColumn<QByteArray>("console");

    const QByteArray hundred = "/msg " + QByteArray(95, 'x');
    QTest::newRow("missing") << false << QByteArray() << QByteArrayList()
                             << QByteArray("File timeout_commands.txt not present, not running any commands\n");
    QTest::newRow("empty") << true << QByteArray() << QByteArrayList() << QByteArray();
    QTest::newRow("LF, empty line skipped") << true << QByteArray("a\n\nb\n") << QByteArrayList{"a", "b"}
                                            << QByteArray();
    QTest::newRow("CR LF") << true << QByteArray("a\r\n\r\nb\r\n") << QByteArrayList{"a", "b"} << QByteArray();
    QTest::newRow("last line without line end") << true << QByteArray("a\nb") << QByteArrayList{"a", "b"}
                                                << QByteArray();
    QTest::newRow("spaces kept") << true << QByteArray("   \n") << QByteArrayList{"   "} << QByteArray();
    QTest::newRow("long line cut") << true << hundred << QByteArrayList{hundred.left(63)} << QByteArray();
    QTest::newRow("UTF-8 in LFS code pages")
        << true << QByteArray("/msg D\xc3\xa9part\n/msg \xd0\xa1\xd1\x82\xd0\xb0\xd1\x80\xd1\x82\n")
        << QByteArrayList{"/msg D\xe9part", "/msg ^C\xd1\xf2\xe0\xf0\xf2"} << QByteArray();
    QTest::newRow("UTF-16 with byte-order mark")
        << true << QByteArray("\xff\xfe/\0e\0n\0d\0\n\0", 12) << QByteArrayList{"/end"} << QByteArray();
}

void TestProgram::commandFiles()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(QByteArrayList, messages);
    QFETCH(QByteArray, console);
    Session session;
    session.writeConfig(pastEvent);
    if (present)
        session.writeFile(QStringLiteral("timeout_commands.txt"), content);
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.messages(), messages);
    QCOMPARE(session.errorOutput(), console);
    // The two requests were still queued, so the last button went out.
    QCOMPARE(session.buttonTexts(), QByteArrayList{"Race starts in 0:00"});
}

void TestProgram::captionInUtf8()
{
    Session session;
    session.writeConfig("[timer]\ntimer_string D\xc3\xa9part dans\nevent_date 2020-01-01\nevent_time 20:30\n");
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.buttonTexts(), QByteArrayList{"D\xe9part dans 0:00"});
    QVERIFY2(session.mShown.contains(QStringLiteral("Départ dans 0:00")), qPrintable(session.mShown));
}

void TestProgram::noCommandFileAtTick()
{
    Session session;
    session.writeConfig(futureEvent);
    session.start("2031-05-17 20:29:57");
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.errorOutput(),
             QByteArray("File timeout_commands.txt not present, not running any commands\n"));
    // Refreshes come just after each shown second changes, so one of them
    // shows 0:00 before the event. The event tick's own 0:00 button never
    // left: nothing was queued, so the connection closed at once.
    const QByteArrayList texts = session.buttonTexts();
    QCOMPARE(texts.count("Race starts in 0:00"), 1);
    QCOMPARE(texts.last(), QByteArray("Race starts in 0:00"));
    QVERIFY(session.messages().isEmpty());
}

void TestProgram::wrongPassword()
{
    InSimHost::Options options;
    options.password = "right";
    Session session(options);
    session.writeConfig(futureEvent, "pass wrong\n");
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.errorOutput(),
             QByteArray("ERROR:  QAbstractSocket::RemoteHostClosedError\nCheck host admin password\n"));
    QCOMPARE(session.sequence(), QByteArray("ISP_ISI"));
}

void TestProgram::hostClosesAfterVersion()
{
    InSimHost::Options options;
    options.closeAfterButtons = 1;
    Session session(options);
    session.writeConfig(futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start("2031-05-17 20:00:00");
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.errorOutput(),
             QByteArray("ERROR:  QAbstractSocket::RemoteHostClosedError\nServer closed connection\n"));
    QCOMPARE(session.sequence(), QByteArray("ISP_ISI TINY_RST TINY_SST ISP_BTN"));
    // faketime keeps the fraction of the real second, and start-up takes time.
    QCOMPARE(session.buttonTexts().size(), 1);
    QVERIFY(session.buttonTexts().first().startsWith("Race starts in 29:5"));
}

void TestProgram::nothingListening()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[connection]\nserver 127.0.0.1\nport " + QByteArray::number(port) + "\n" + futureEvent);
    config.close();
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(TARVEL), QStringList());
    const QByteArray expected = "ERROR:  QAbstractSocket::ConnectionRefusedError\n"
                                "Could not connect to LFS. Is LFS started? Is port opened?\n"
                                "Port is: " + QByteArray::number(port) + "\nHost is: 127.0.0.1\n";
    QByteArray console;
    QTRY_COMPARE_WITH_TIMEOUT((console += process.readAllStandardError()), expected, ProgramTimeout);
    // There is no retry and no end: the program waits to be stopped.
    QCOMPARE(process.state(), QProcess::Running);
    process.kill();
    process.waitForFinished();
}

void TestProgram::missingConfig()
{
    Session session;
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 1);
    QCOMPARE(session.errorOutput(), QByteArray("MKeyFile: failed to load config.ini (No such file or directory)\n"));
    QCOMPARE(session.mConnections, 0);
}

void TestProgram::argumentsIgnored()
{
    Session session;
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start(QByteArray(), {QStringLiteral("--help"), QStringLiteral("-v"), QStringLiteral("config.ini")});
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.errorOutput(), QByteArray());
    QVERIFY2(session.sequence() == "ISP_ISI TINY_RST TINY_SST ISP_MST ISP_BTN", qPrintable(session.mShown));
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
    Session session(options);
    session.writeConfig(futureEvent, "[insim]\ninterval 400\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start("2031-05-17 20:29:58");
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.errorOutput(), QByteArray());
    QVERIFY2(QRegularExpression(QStringLiteral("^ISP_ISI TINY_RST TINY_SST (ISP_BTN )+ISP_MST ISP_BTN$"))
                 .match(QString::fromLatin1(session.sequence()))
                 .hasMatch(),
             qPrintable(session.mShown));
    const int keepAlives = (coalesce ? 1 : 0) + inject.count(QByteArray::fromHex("0403")) - inject.count(QByteArray::fromHex("04030009"));
    QCOMPARE(int(session.mPackets.count(QByteArray::fromHex("04030000"))), keepAlives);
}

void TestProgram::brokenSizeClosesConnection()
{
    InSimHost::Options options;
    options.injectAfterVer = QByteArray::fromHex("02030000");
    Session session(options);
    session.writeConfig(futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start("2031-05-17 20:00:00");
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(session.errorOutput(), QByteArray("Received a packet size of 2 bytes, below the 4-byte header: the "
                                               "InSim stream is broken, closing the connection\n"));
    QVERIFY(session.messages().isEmpty());
}

void TestProgram::commandsSentOnceWhileOutputIsQueued()
{
    // The host stops reading while the program refreshes every millisecond, so
    // the command packets stay queued for many ticks.
    InSimHost::Options options;
    options.stallMs = 1500;
    Session session(options);
    session.writeConfig(pastEvent, "[insim]\ninterval 1\n");
    QByteArrayList commands;
    constexpr int lines = 100000;
    for (int i = 0; i < lines; ++i)
        commands.append("/msg line " + QByteArray::number(i));
    session.writeFile(QStringLiteral("timeout_commands.txt"), commands.join('\n'));
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.exitCode(), 0);
    const QByteArrayList messages = session.messages();
    QCOMPARE(messages.size(), lines);
    QCOMPARE(messages.last(), QByteArray("/msg line 99999"));
    QCOMPARE(session.buttonTexts(), QByteArrayList{"Race starts in 0:00"});
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
