// Broken and hostile peers and files: tarvel must never crash or hang, must
// end as it always does, and must never send an event command twice.
#include "ProgramSession.h"

#include "insim/InSim.h"
#include "insim/IsMtcPacket.h"
#include "insim/IsIsiPacket.h"

#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Runs tarvel through ProgramSession against a scripted host and checks how it ends: exit status,
// console text, and the packets and messages that reached the host. A test sets the host's options
// or writes damaged files first, then starts the program, waits for finished(), and only then
// compares. Random input comes from fixed seeds. The last test leaves tarvel out and speaks to the
// host program directly over a socket, to check its log.
QByteArray randomBytes(quint32 pSeed, int pSize)
{
    // The same seed gives the same bytes on each run, so a failing row can be run again as it was.
    QRandomGenerator generator(pSeed);
    QByteArray bytes(pSize, '\0');
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

bool noDuplicates(const QByteArrayList &pList)
{
    // A set holds equal entries once, so a repeated command makes it smaller than the list. An
    // empty list passes.
    return QSet<QByteArray>(pList.begin(), pList.end()).size() == pList.size();
}

} // namespace

class TestHostile : public QObject
{
    Q_OBJECT

private slots:
    void randomBytesFromHost_data();
    void randomBytesFromHost();
    void keepAliveBurst();
    void packetsAcrossTheReadBuffer();
    void closeAtEveryStep_data();
    void closeAtEveryStep();
    void badConfigFiles_data();
    void badConfigFiles();
    void hugeConfigLine();
    void badCommandFiles_data();
    void badCommandFiles();
    void unreadableFiles();
    void hostLogKeepsThePasswordPrivate();
};

void TestHostile::randomBytesFromHost_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u, 4u})
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

void TestHostile::randomBytesFromHost()
{
    QFETCH(quint32, seed);
    InSimHost::Options options;
    options.injectAfterVer = randomBytes(seed, 65536);
    // An upper bound for the run: should the random bytes not end the connection by themselves,
    // the host closes it after five buttons.
    options.closeAfterButtons = 5;
    ProgramSession session(options);
    session.writeConfig(futureEvent, "[insim]\ninterval 50\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start({"2031-05-17 20:00:00"});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 2);
    // The event is still ahead when the connection ends, so no command may have gone out.
    QVERIFY(session.messages().isEmpty());
    const QByteArray console = session.console();
    // The seed decides which way it ends: the host closes the connection, or tarvel gives up on a
    // packet size. Both endings must finish by saying the commands were not sent.
    QVERIFY2(console == closedByHostLines + notSentLine
                 || (console.startsWith("Received a packet size of") && console.endsWith(notSentLine)),
             console.constData());
}

void TestHostile::keepAliveBurst()
{
    constexpr int burst = 100000;
    InSimHost::Options options;
    // Four bytes each, 400,000 in all, sent at once; tarvel has to answer each with the same four
    // bytes.
    options.injectAfterVer = QByteArray::fromHex("04030000").repeated(burst);
    // IS_ISI, TINY_RST, TINY_SST and the first button come first.
    options.closeAfterPackets = 4 + burst;
    ProgramSession session(options);
    session.writeConfig(futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start({"2031-05-17 20:00:00"});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 2);
    // The host closes only after 100,004 packets, the four opening ones and the answers, so this
    // count shows that no answer was lost or doubled.
    QCOMPARE(int(session.mPackets.count(QByteArray::fromHex("04030000"))), burst);
    QCOMPARE(session.console(), QByteArray(closedByHostLines + notSentLine));
}

void TestHostile::packetsAcrossTheReadBuffer()
{
    // 7-byte packets never fill 64 KiB evenly: a part of one is left behind
    // whenever the read buffer is full, and reading must go on from there.
    InSimHost::Options options;
    // 65,536 bytes hold 9,362 of these packets and 2 bytes of the next. The keep-alive at the very
    // end can only be recognised if the packet boundaries were kept through all 700,000 bytes
    // before it.
    options.injectAfterVer = QByteArray::fromHex("077f0000000000").repeated(100000) + QByteArray::fromHex("04030000");
    ProgramSession session(options);
    session.writeConfig(futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start(FakeClock::eventAfter(StartLeadSeconds));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    // One answer proves that the last packet was reached, and that nothing in the filler was taken
    // for a keep-alive.
    QCOMPARE(int(session.mPackets.count(QByteArray::fromHex("04030000"))), 1);
    QCOMPARE(session.messages(), QByteArrayList{"/end"});
}

void TestHostile::closeAtEveryStep_data()
{
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("console");

    // Closed before any answer, the connection says the password is refused,
    // which no restart mends.
    QTest::newRow("on connect") << 0 << 9 << checkPasswordLines + notSentLine;
    QTest::newRow("after IS_ISI") << 1 << 9 << checkPasswordLines + notSentLine;
    QTest::newRow("after TINY_RST") << 2 << 2 << closedByHostLines + notSentLine;
    // Four packets, as in the burst test: IS_ISI, TINY_RST, TINY_SST and the first button.
    QTest::newRow("after the first button") << 4 << 2 << closedByHostLines + notSentLine;
    QTest::newRow("after a refresh") << 5 << 2 << closedByHostLines + notSentLine;
    // -1 turns the closing off. This is the control row, the only one in which the commands go out
    // and are confirmed.
    QTest::newRow("never") << -1 << 0 << confirmedLines({"/msg one", "/msg two", "/msg three"});
}

void TestHostile::closeAtEveryStep()
{
    QFETCH(int, packets);
    QFETCH(int, status);
    QFETCH(QByteArray, console);
    InSimHost::Options options;
    options.closeAfterPackets = packets;
    ProgramSession session(options);
    session.writeConfig(futureEvent, "[insim]\ninterval 300\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg one\n/msg two\n/msg three\n");
    session.start(FakeClock::eventAfter(StartLeadSeconds));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, status);
    const QByteArrayList messages = session.messages();
    QVERIFY(noDuplicates(messages));
    QCOMPARE(session.console(), console);
    // Each closing row loses the connection before the event, so a single command sent would
    // already be wrong.
    if (packets >= 0)
        QVERIFY(messages.isEmpty());
    else
        QCOMPARE(messages, (QByteArrayList{"/msg one", "/msg two", "/msg three"}));
}

void TestHostile::badConfigFiles_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("console");

    // Whatever a file holds, the line that refuses it is one line of text.
    QTest::newRow("binary garbage") << randomBytes(7, 65536) << 255 << QByteArray("config.ini line 1: ");
    QByteArrayList manyLines;
    for (int i = 0; i < 100000; ++i)
        manyLines.append("[section" + QByteArray::number(i) + "]\nkey value");
    QTest::newRow("100,000 sections tarvel does not know")
        << manyLines.join('\n') << 255
        << QByteArray("config.ini line 1: [section0] is not a section tarvel knows, expected [connection], "
                      "[appearance], [timer], [insim], [log], [control] or [step NAME]\n");
    // The refused value is repeated in full, 1,048,576 digits, and still has to stay on one line.
    QTest::newRow("event time of a megabyte")
        << "[connection]\nserver h\nport 1\n[timer]\nevent_time " + QByteArray(1 << 20, '9') << 255
        << "'timer.event_time' is \"" + QByteArray(1 << 20, '9')
               + "\", expected a time of day as hh:mm, for example 20:30\n";
}

void TestHostile::badConfigFiles()
{
    QFETCH(QByteArray, config);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, console);
    ProgramSession session;
    session.writeFile(QStringLiteral("config.ini"), config);
    session.start();
    QVERIFY(session.finished());
    COMPARE_STATUS(session, exitCode);
    const QByteArray output = session.errorOutput();
    // The output can be over a megabyte long, so a failure shows only its first 200 bytes.
    QVERIFY2(output.startsWith(console), output.left(200).constData());
    QCOMPARE(output.count('\n'), 1);
    // Printable ASCII only, 0x20 to 0x7e, besides the newline: raw bytes from a file could
    // otherwise steer the terminal they are shown on.
    QVERIFY(std::all_of(output.begin(), output.end(), [](char pByte) { return pByte == '\n' || (pByte >= ' ' && pByte < 0x7f); }));
    // The configuration is refused before tarvel connects to the host.
    QCOMPARE(session.mConnections, 0);
}

void TestHostile::hugeConfigLine()
{
    ProgramSession session;
    // Two loads in one file: a caption of a megabyte, and a valid section repeated 100,000 times,
    // which is accepted and not reported as a duplicate.
    session.writeConfig("[timer]\ntimer_string " + QByteArray(1 << 20, 'x') + "\nevent_date 2020-01-01\n"
                        + "event_time 20:30\n" + QByteArray("[appearance]\nwidth 80\n").repeated(100000));
    session.start();
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    // The caption is cut so that the time still fits on the button.
    QCOMPARE(session.buttonTexts(), QByteArrayList{QByteArray(221, 'x') + " 0:00"});
}

void TestHostile::badCommandFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("messages");

    // -1 leaves the number of messages open, as it depends on where line breaks fall in the random
    // bytes.
    QTest::newRow("binary garbage") << randomBytes(11, 65536) << -1;
    // A line too long for one message is cut to fit, not spread over several: one line, one
    // message.
    QTest::newRow("a line of a megabyte") << QByteArray(1 << 20, 'm') << 1;
}

void TestHostile::badCommandFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(int, messages);
    ProgramSession session;
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), content);
    session.start();
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    const QList<QByteArray> sent = session.packetsOfType(InSim::ISP_MST);
    if (messages >= 0)
        QCOMPARE(sent.size(), messages);
    QVERIFY(!sent.isEmpty());
    for (const QByteArray &packet : sent) {
        // The packet has a fixed 68 bytes, and the last one must be zero: however long the line
        // was, its text ends inside the packet.
        QCOMPARE(packet.size(), 68);
        QCOMPARE(packet.at(67), '\0');
    }
    QCOMPARE(session.buttonTexts(), QByteArrayList{"Race starts in 0:00"});
}

void TestHostile::unreadableFiles()
{
    // Folders in place of the files: unreadable even for root, who may read
    // any file whatever its permissions.
    ProgramSession noConfig;
    QVERIFY(QDir(noConfig.path()).mkdir(QStringLiteral("config.ini")));
    noConfig.start();
    QVERIFY(noConfig.finished());
    // A file that cannot be read gives status 1, apart from the 255 of a file that was read and
    // refused.
    COMPARE_STATUS(noConfig, 1);
    QCOMPARE(noConfig.errorOutput(), "MKeyFile: failed to load config.ini (file to open is a directory) in "
                                         + QDir::toNativeSeparators(noConfig.path()).toUtf8()
                                         + ", the folder tarvel was started in\n");

    // A command file that is there but cannot be read is no step without
    // commands: nothing counts as done, and a run after the mend sends them.
    ProgramSession noCommands;
    // The event is already past, so the commands are due in this very run and their absence
    // matters at once.
    noCommands.writeConfig(pastEvent);
    QVERIFY(QDir(noCommands.path()).mkdir(QStringLiteral("timeout_commands.txt")));
    noCommands.start();
    QVERIFY(noCommands.finished());
    COMPARE_STATUS(noCommands, 2);
    QCOMPARE(withoutLateLine(noCommands.console()),
             QByteArray("Warning: timeout_commands.txt cannot be read (file to open is a directory): unless that is "
                        "mended before the event time, the commands are not sent\n"
                        "Cannot read timeout_commands.txt (file to open is a directory): the event commands were not "
                        "sent\n"));
    QVERIFY(noCommands.messages().isEmpty());
    // No record of the step is left behind. With one, the second run below could take the commands
    // for sent and skip them.
    QVERIFY(!QFile::exists(noCommands.path() + QStringLiteral("/event_step.ini")));
    // The admins in LFS hear it at once: the host's own screen, then each
    // admin LFS names.
    QCOMPARE(noCommands.sequence(), QByteArray("ISP_ISI TINY_RST TINY_SST ISP_MTC TINY_NCN"));
    const QByteArray notice = noCommands.packetsOfType(InSim::ISP_MTC).value(0);
    QCOMPARE(quint8(notice.at(IsMtcPacket::UcidOffset)), InSim::UCID_HOST);
    QVERIFY2(notice.contains("tarvel did NOT send the commands: timeout_commands.txt cannot be read"),
             notice.constData());

    // The folder is empty, so rmdir can remove it. The second run uses the same ProgramSession,
    // and with it whatever the first one left in its folder.
    QVERIFY(QDir(noCommands.path()).rmdir(QStringLiteral("timeout_commands.txt")));
    noCommands.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    noCommands.start();
    QVERIFY(noCommands.finished());
    COMPARE_STATUS(noCommands, 0);
    QCOMPARE(noCommands.messages(), QByteArrayList{"/restart"});
}

void TestHostile::hostLogKeepsThePasswordPrivate()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("packets.log"));
    const QString portFile = dir.filePath(QStringLiteral("port"));
    HostProcess host({QStringLiteral("--log"), log, QStringLiteral("--port-file"), portFile});
    // Port 0 means the host did not come up, and nothing below could work.
    QVERIFY(host.port() != 0);
    QFile port(portFile);
    QVERIFY(port.open(QIODevice::ReadOnly));
    QCOMPARE(port.readAll(), QByteArray::number(host.port()) + '\n');

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, host.port());
    QVERIFY(client.waitForConnected());
    const IsIsiPacket init("Tarvel", "s3cret");
    client.write(init.data(), IsIsiPacket::Size);
    // The host has no password: it closes the connection, after the log line.
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray logged = file.readAll();
    // 12 bytes come before the password field, and all 16 bytes of the field are logged as
    // asterisks. The password here has six characters, so the log does not give away its length
    // either.
    QVERIFY2(logged.contains(" ISP_ISI 2c0100000000000000000000" + QByteArray(16, '*').toHex()), logged.constData());
    // Packets are logged as hex digits, so the password is searched for in that form.
    QVERIFY(!logged.contains(QByteArray("s3cret").toHex()));
    // The mask picks out the rights of the group and of others; none of them may be set on the
    // log.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    QCOMPARE(file.permissions() & others, QFile::Permissions());
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
