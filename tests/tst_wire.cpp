// Every packet tarvel sends and reads, in the bytes of InSim 0, 9 and 10: the
// Size byte counts bytes at 0 and 4 bytes from 9 on, both ways, and nothing
// else changes; the link declares and speaks the version it is set to; and a
// host that grants another version ends the night as the setting asks.
#include "InSimHost.h"
#include "connection/HostConnection.h"
#include "host/HostModel.h"
#include "insim/InSim.h"
#include "insim/InSimLink.h"
#include "insim/IsAcrPacket.h"
#include "insim/IsBfnPacket.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"
#include "insim/IsMsoPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/IsMtcPacket.h"
#include "insim/IsNcnPacket.h"
#include "insim/IsResPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsSmallPacket.h"
#include "insim/IsStaPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/IsVerPacket.h"
#include "insim/PacketDecoder.h"
#include "insim/PacketReader.h"
#include "insim/PacketWriter.h"
#include "report/ExitStatus.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// Makes ExitStatus a type QVariant can hold. The ExitStatus column of anotherVersionGranted and
// the value<ExitStatus>() read from its spy both need this, and the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(ExitStatus)

namespace {

// Gives a copy of the packet's own bytes in the form the program builds them, with the Size byte
// counting bytes. The copy outlives the packet, so callers can pass a temporary.
template <typename Packet>
QByteArray bytesOf(const Packet &pPacket)
{
    return QByteArray(pPacket.data(), int(pPacket.size()));
}

// The IS_ISI the link is expected to send, still with its Size in bytes. Password, prefix and ReqI
// must match the Setup in linkSpeaksItsVersion, which compares the whole packet; change one and
// the other has to follow.
QByteArray isi(quint8 pVersion)
{
    IsIsiPacket packet(InSimLink::InSimName, "pw");
    packet.setReqI(1).setPrefix('!').setInSimVer(pVersion);
    return QByteArray(packet.data(), IsIsiPacket::Size);
}

// pPacket as InSim 9 and 10 carry it, written out by hand: its Size byte a
// count of 4 bytes.
QByteArray inFours(QByteArray pPacket)
{
    // A keep-alive of 4 bytes gets a Size byte of 1, an IS_ISI of 44 bytes gets 11. The length
    // must be a multiple of 4, or the division drops the rest and the next packet is framed in the
    // wrong place. The parameter is a copy, so the caller's packet keeps its Size in bytes.
    pPacket[InSim::SizeOffset] = char(pPacket.size() / 4);
    return pPacket;
}

// What the program makes of pWire framed at pVersion: each packet with its
// Size in bytes.
QByteArrayList framed(const QByteArray &pWire, int pVersion, int *pBadSize = nullptr)
{
    // An in-memory device takes the place of the socket, so the framing is tested without a
    // connection.
    QBuffer device;
    device.setData(pWire);
    device.open(QIODevice::ReadOnly);
    QByteArrayList packets;
    // The length is read back from the Size byte of the packet handed on, which therefore has to
    // count bytes again by then, whatever the unit on the wire was.
    const InSim::ReadResult result = InSim::readPackets(device, [&packets](const char *pPacket) {
        packets.append(QByteArray(pPacket, InSim::packetSize(pPacket)));
    }, InSim::sizeUnit(pVersion));
    // Written on each call that passes a pointer, also when nothing was wrong;
    // longAndBrokenPackets expects -1 in that case, and otherwise the Size byte that could not be
    // used.
    if (pBadSize)
        *pBadSize = result.badSize;
    return packets;
}

// Turns a decoded event into one line of text, so that a table row can state what it expects as a
// string and a failed comparison shows both sides readably.
QString described(const HostEvent &pEvent)
{
    return std::visit(
        [](const auto &pWhat) -> QString {
            using What = std::decay_t<decltype(pWhat)>;
            // With if constexpr just the branch for the event's own type is compiled, so each
            // branch can name fields the other types lack. An event type without a branch still
            // compiles and reads "other".
            if constexpr (std::is_same_v<What, HostEvents::Version>)
                return QStringLiteral("version %1 %2 InSim %3").arg(QString::fromLatin1(pWhat.version),
                                                                    QString::fromLatin1(pWhat.product))
                    .arg(pWhat.inSimVer);
            else if constexpr (std::is_same_v<What, HostEvents::SessionStarted>)
                return QStringLiteral("started %1 laps %2").arg(pWhat.raceLaps).arg(QString::fromLatin1(pWhat.track));
            else if constexpr (std::is_same_v<What, HostEvents::GameState>)
                return QStringLiteral("state %1 finished %2").arg(pWhat.raceInProg).arg(pWhat.finished);
            else if constexpr (std::is_same_v<What, HostEvents::DriverResult>)
                return QStringLiteral("result %1 %2 ms %3 laps").arg(QString::fromLatin1(pWhat.userName))
                    .arg(pWhat.totalMs)
                    .arg(pWhat.lapsDone);
            else if constexpr (std::is_same_v<What, HostEvents::PingReply>)
                return QStringLiteral("reply %1").arg(pWhat.reqI);
            else if constexpr (std::is_same_v<What, HostEvents::CommandReport>)
                return QStringLiteral("report %1 %2").arg(pWhat.result).arg(QString::fromLatin1(pWhat.text));
            else if constexpr (std::is_same_v<What, HostEvents::ChatLine>)
                return QStringLiteral("chat %1").arg(QString::fromLatin1(pWhat.message));
            else if constexpr (std::is_same_v<What, HostEvents::ConnectionJoined>)
                return QStringLiteral("joined %1").arg(QString::fromLatin1(pWhat.userName));
            else if constexpr (std::is_same_v<What, HostEvents::ConnectionLeft>)
                return QStringLiteral("left %1").arg(pWhat.ucid);
            else if constexpr (std::is_same_v<What, HostEvents::ConnectionRenamed>)
                return QStringLiteral("renamed %1").arg(pWhat.ucid);
            else if constexpr (std::is_same_v<What, HostEvents::SetupScreen>)
                return QStringLiteral("setup screen");
            else if constexpr (std::is_same_v<What, std::monostate>)
                return QStringLiteral("nothing");
            else
                return QStringLiteral("other");
        },
        pEvent);
}

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase first, and calls a test once
// for each row of the slot that has its name with _data added. Renaming a test means renaming its
// _data slot too.
class TestWire : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sent_data();
    void sent();
    void read_data();
    void read();
    void longAndBrokenPackets();
    void linkSpeaksItsVersion_data();
    void linkSpeaksItsVersion();
    void hostSpeaksTheClientsVersion_data();
    void hostSpeaksTheClientsVersion();
    void anotherVersionGranted_data();
    void anotherVersionGranted();
};

void TestWire::initTestCase()
{
    // Registers the type at run time as well, so that QSignalSpy can keep the ExitStatus that
    // gaveUp carries.
    qRegisterMetaType<ExitStatus>();
}

void TestWire::sent_data()
{
    // The packet as the program builds it, and its first bytes on the wire at
    // version 0 and at 9 and 10 (the rest is the same bytes).
    QTest::addColumn<QByteArray>("packet");
    // Four bytes in hex: Size, type, ReqI and the packet's fourth byte. Between the two columns
    // the first byte alone differs, and head9's is a quarter of head0's.
    QTest::addColumn<QByteArray>("head0");
    QTest::addColumn<QByteArray>("head9");

    // 0x2c is 44 bytes, and 44 / 4 = 11 is 0x0b. The version inside the packet plays no part in
    // the conversion: the same packet is sent at 0, 9 and 10.
    QTest::newRow("IS_ISI") << isi(9) << QByteArray::fromHex("2c010100") << QByteArray::fromHex("0b010100");
    QTest::newRow("keep-alive") << bytesOf(IsTinyPacket(InSim::TINY_NONE, 0)) << QByteArray::fromHex("04030000")
                                << QByteArray::fromHex("01030000");
    QTest::newRow("ping") << bytesOf(IsTinyPacket(InSim::TINY_PING, 7)) << QByteArray::fromHex("04030703")
                          << QByteArray::fromHex("01030703");
    QTest::newRow("state asked") << bytesOf(IsTinyPacket(InSim::TINY_SST, 1)) << QByteArray::fromHex("04030107")
                                 << QByteArray::fromHex("01030107");
    QTest::newRow("race asked") << bytesOf(IsTinyPacket(InSim::TINY_RST, 1)) << QByteArray::fromHex("04030113")
                                << QByteArray::fromHex("01030113");
    QTest::newRow("connections asked") << bytesOf(IsTinyPacket(InSim::TINY_NCN, 2)) << QByteArray::fromHex("0403020d")
                                       << QByteArray::fromHex("0103020d");
    QTest::newRow("close") << bytesOf(IsTinyPacket(InSim::TINY_CLOSE, 0)) << QByteArray::fromHex("04030002")
                           << QByteArray::fromHex("01030002");
    // 0x44 is 68 bytes, and 68 / 4 = 17 is 0x11. The short command does not shorten the packet.
    QTest::newRow("IS_MST") << bytesOf(IsMstPacket("/restart")) << QByteArray::fromHex("440d0000")
                            << QByteArray::fromHex("110d0000");
    // The length follows the text: 21 characters and a closing zero are padded to 24, and with 8
    // bytes before the text that makes 32, 0x20, or 8 units of 4. The fourth byte is the last
    // argument, 2.
    QTest::newRow("IS_MTC") << bytesOf(IsMtcPacket("Race 1 starts in 1:00", InSim::UCID_ALL, 0, 2))
                            << QByteArray::fromHex("200e0002") << QByteArray::fromHex("080e0002");
    // Here 12 bytes come before the text, and 19 characters with their closing zero fill 20, so
    // the packet is 32 bytes again. The fourth byte, ff, is the connection it goes to, here
    // UCID_ALL.
    QTest::newRow("IS_BTN") << bytesOf(IsBtnPacket("Race starts in 1:05", 1, 60, 20, 80, 10, InSim::UCID_ALL, 239))
                            << QByteArray::fromHex("202d01ff") << QByteArray::fromHex("082d01ff");
    QTest::newRow("IS_BFN") << bytesOf(IsBfnPacket(0, InSim::UCID_ALL, 239)) << QByteArray::fromHex("082a0000")
                            << QByteArray::fromHex("022a0000");
}

void TestWire::sent()
{
    QFETCH(QByteArray, packet);
    QFETCH(QByteArray, head0);
    QFETCH(QByteArray, head9);

    // A length that is not a multiple of 4 could not be written in the Size byte from version 9
    // on.
    QCOMPARE(packet.size() % 4, 0);
    const QByteArray wire0 = InSim::wirePackets(packet.constData(), packet.size(), 0);
    // At version 0 the wire carries the program's form unchanged, in full length and not just in
    // its first four bytes.
    QCOMPARE(wire0, packet);
    QCOMPARE(wire0.left(4).toHex(), head0.toHex());
    for (const int version : {9, 10}) {
        const QByteArray wire = InSim::wirePackets(packet.constData(), packet.size(), version);
        QCOMPARE(wire.left(4).toHex(), head9.toHex());
        QCOMPARE(wire.mid(4), packet.mid(4));
        // Two in one write, as the commands and their ping go.
        const QByteArray twice = packet + packet;
        // The second packet's Size byte has to be converted too, so wirePackets must go through
        // the buffer packet by packet; changing the first byte alone would fail here.
        QCOMPARE(InSim::wirePackets(twice.constData(), twice.size(), version), wire + wire);
    }
}

void TestWire::read_data()
{
    QTest::addColumn<QByteArray>("packet");
    // The text described() gives for the decoded packet. Qt Test stores a plain string literal
    // streamed into a row as a QString, which is why the rows need no conversion.
    QTest::addColumn<QString>("event");

    QTest::newRow("IS_VER") << bytesOf(IsVerPacket(1, "0.7F", "S3", 9)) << "version 0.7F S3 InSim 9";
    QTest::newRow("ping reply") << bytesOf(IsTinyPacket(InSim::TINY_REPLY, 5)) << "reply 5";
    QTest::newRow("setup screen") << bytesOf(IsTinyPacket(InSim::TINY_REN, 0)) << "setup screen";
    QTest::newRow("IS_RST") << bytesOf(IsRstPacket(0, 10, 0, "BL1")) << "started 10 laps BL1";
    QTest::newRow("IS_STA") << bytesOf(IsStaPacket(0, 1).setNumFinished(2)) << "state 1 finished 2";
    // The time is in milliseconds: 602415 is 10 minutes, 2 seconds and 415 thousandths.
    QTest::newRow("IS_RES") << bytesOf(IsResPacket(0, 3).setUName("anna").setTTime(602415).setLapsDone(10))
                            << "result anna 602415 ms 10 laps";
    QTest::newRow("IS_ACR") << bytesOf(IsAcrPacket(0, true, IsAcrPacket::Processed, "/restart"))
                            << "report 1 /restart";
    QTest::newRow("IS_MSO") << bytesOf(IsMsoPacket(2, IsMsoPacket::MSO_PREFIX, "!countdown status"))
                            << "chat !countdown status";
    QTest::newRow("IS_NCN") << bytesOf(IsNcnPacket(0, 2, "anna", "Anna", true, 2)) << "joined anna";
    QTest::newRow("IS_CNL") << bytesOf(IsCnlPacket(2, 1)) << "left 2";
    QTest::newRow("IS_CPR") << bytesOf(IsCprPacket(2, "Anna")) << "renamed 2";
}

void TestWire::read()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, event);

    // The decoder is first tried on the packet as built, without framing, so a failure here lies
    // in the decoding and one further down in the framing.
    QCOMPARE(described(decodePacket(packet.constData())), event);
    const QByteArray keepAlive = bytesOf(IsTinyPacket(InSim::TINY_NONE, 0));
    // Behind a keep-alive, as LFS's packets come, framed by version.
    QCOMPARE(framed(keepAlive + packet, 0), (QByteArrayList{keepAlive, packet}));
    for (const int version : {9, 10}) {
        // The framing has to give back the Size in bytes, so the packets equal those built at the
        // start and decodePacket needs no version.
        const QByteArrayList packets = framed(inFours(keepAlive) + inFours(packet), version);
        QCOMPARE(packets, (QByteArrayList{keepAlive, packet}));
        QCOMPARE(described(decodePacket(packets.at(1).constData())), event);
    }
}

void TestWire::longAndBrokenPackets()
{
    // From InSim 9 on a packet can be longer than 255 bytes (a Size byte of
    // 100 is 400): none the program reads is, so it is handed on as 255 bytes
    // of it, and the next packet is framed where it starts.
    QByteArray big(400, '\0');
    big[InSim::SizeOffset] = char(100);
    big[InSim::TypeOffset] = char(50);
    const QByteArray reply = bytesOf(IsTinyPacket(InSim::TINY_REPLY, 5));
    // framed() overwrites this, so the -1 checked below is what readPackets reported and not this
    // starting value.
    int badSize = -1;
    const QByteArrayList packets = framed(big + inFours(reply), 9, &badSize);
    QCOMPARE(badSize, -1);
    QCOMPARE(packets.size(), 2);
    QCOMPARE(packets.at(0).size(), InSim::MaxPacketSize);
    // The reply comes out whole although 145 of the 400 bytes were not handed on: the reader has
    // to skip those as well, or it would take the rest of the long packet for the next one.
    QCOMPARE(packets.at(1), reply);
    // A Size byte of 0 frames nothing.
    QCOMPARE(framed(QByteArray::fromHex("00030000") + inFours(reply), 9, &badSize), QByteArrayList());
    // The sound reply behind the bad packet is not handed on either: a Size of 0 does not tell
    // where the next packet starts, so reading ends there.
    QCOMPARE(badSize, 0);
    // At version 0 a Size byte of 1 is too short; at 9 it is a keep-alive.
    QCOMPARE(framed(QByteArray::fromHex("01030000"), 0, &badSize), QByteArrayList());
    QCOMPARE(badSize, 1);
    // One unit of 4 bytes is a whole packet, and it is handed on with its Size byte turned from 01
    // to 04.
    QCOMPARE(framed(QByteArray::fromHex("01030000"), 9, &badSize), QByteArrayList{QByteArray::fromHex("04030000")});
}

void TestWire::linkSpeaksItsVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("0, today's bytes") << 0;
    QTest::newRow("9") << 9;
    QTest::newRow("10") << 10;
}

void TestWire::linkSpeaksItsVersion()
{
    // A raw server stands in for LFS: what leaves the link is looked at byte
    // for byte, and what LFS sends is written out by hand.
    QFETCH(int, version);
    QTcpServer server;
    // No port is named, so the system picks a free one and serverPort() tells the link where to
    // connect.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    InSimLink::Setup setup;
    setup.server = "127.0.0.1";
    setup.port = server.serverPort();
    setup.pass = "pw";
    setup.prefix = '!';
    setup.version = version;
    InSimLink link(setup);
    // The spy and the event handler are in place before open(), so nothing the link reports can
    // come too early for them.
    QSignalSpy answered(&link, &InSimLink::answered);
    std::vector<HostEvent> events;
    link.setEventHandler([&events](const HostEvent &pEvent) { events.push_back(pEvent); });
    link.open();
    QVERIFY(server.waitForNewConnection(10000) || QSignalSpy(&server, &QTcpServer::newConnection).wait());
    QTcpSocket *lfs = server.nextPendingConnection();
    QVERIFY(lfs);
    // QTRY_VERIFY keeps the event loop turning, which the link needs to connect and write in this
    // same thread. Waiting for the full size keeps the read below from taking half a packet.
    QTRY_VERIFY(lfs->bytesAvailable() >= IsIsiPacket::Size);
    const QByteArray init = lfs->read(IsIsiPacket::Size);
    const QByteArray expected = version == 0 ? isi(0) : inFours(isi(quint8(version)));
    QCOMPARE(init.toHex(), expected.toHex());

    const auto wire = [version](const QByteArray &pPacket) { return version == 0 ? pPacket : inFours(pPacket); };
    // Three packets in one write, so the link has to part them itself. A link set to version 0 is
    // answered with InSim 9 and must accept that as its answer.
    lfs->write(wire(bytesOf(IsVerPacket(1, "0.8B", "S3", quint8(version == 0 ? 9 : version))))
               + wire(bytesOf(IsTinyPacket(InSim::TINY_NONE, 0))) + wire(bytesOf(IsTinyPacket(InSim::TINY_REPLY, 4))));
    QVERIFY(answered.wait());
    QCOMPARE(link.version().inSimVer, version == 0 ? 9 : version);
    // Of the three packets just the reply reaches the handler; IS_VER shows up through answered()
    // and version(), and the keep-alive is dealt with inside the link.
    QTRY_COMPARE(events.size(), size_t(1));
    QCOMPARE(described(events.front()), QStringLiteral("reply 4"));
    // The keep-alive is answered in the same bytes.
    QTRY_VERIFY(lfs->bytesAvailable() >= 4);
    QCOMPARE(lfs->readAll().toHex(), wire(bytesOf(IsTinyPacket(InSim::TINY_NONE, 0))).toHex());
    link.abort();
}

void TestWire::hostSpeaksTheClientsVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("0") << 0;
    QTest::newRow("9") << 9;
    QTest::newRow("10") << 10;
}

void TestWire::hostSpeaksTheClientsVersion()
{
    // The substitute host frames a client by its IS_ISI and answers in kind:
    // IS_VER grants the version asked for from 9 on, and 9 to a client of
    // version 0.
    QFETCH(int, version);
    QString shown;
    QTextStream display(&shown);
    InSimHost::Options options;
    // Port 0 lets the system choose a free port, read back through serverPort().
    options.port = 0;
    InSimHost host(options, display);
    QVERIFY(host.listen(nullptr));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, host.serverPort());
    QVERIFY(client.waitForConnected(10000));
    // Built here and not with isi(), because this client sends neither a password nor a prefix.
    IsIsiPacket init(InSimLink::InSimName, QByteArray());
    init.setReqI(1).setInSimVer(quint8(version));
    const QByteArray bytes(init.data(), IsIsiPacket::Size);
    client.write(version == 0 ? bytes : inFours(bytes));
    // The ping follows without waiting for IS_VER, so the host must already frame it by the
    // version it has just read from the IS_ISI.
    client.write(version == 0 ? bytesOf(IsTinyPacket(InSim::TINY_PING, 6))
                              : inFours(bytesOf(IsTinyPacket(InSim::TINY_PING, 6))));
    // IS_VER comes first, then the reply with the ping's ReqI of 6. The product version changes
    // with the InSim version: "0.7F" for clients of 0 and 9, "0.8B" for 10.
    const QByteArray answer = (version == 0 ? bytesOf(IsVerPacket(1, "0.7F", "S3", 9))
                                            : inFours(bytesOf(IsVerPacket(1, version >= 10 ? "0.8B" : "0.7F", "S3", quint8(version)))))
        + (version == 0 ? bytesOf(IsTinyPacket(InSim::TINY_REPLY, 6)) : inFours(bytesOf(IsTinyPacket(InSim::TINY_REPLY, 6))));
    QTRY_VERIFY(client.bytesAvailable() >= answer.size());
    QCOMPARE(client.read(answer.size()).toHex(), answer.toHex());
    // QTextStream may still hold text back, so it is flushed before the string is looked at.
    display.flush();
    // The line break in the expected text matters: for a client of version 0 it shows that no
    // version is added after the name.
    QVERIFY2(shown.contains(version == 0 ? QStringLiteral("IS_ISI from \"Tarvel\"\n")
                                         : QStringLiteral("IS_ISI from \"Tarvel\", InSim %1\n").arg(version)),
             qPrintable(shown));
}

void TestWire::anotherVersionGranted_data()
{
    // The version asked for, the one the host grants and from which of its
    // connections, and how the night ends: a setting to mend at the first
    // answer, a host lost at a later one.
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("granted");
    // Counted from 1. With 2, the first connection still becomes ready and the one after the
    // host's restart meets the other version.
    QTest::addColumn<int>("fromConnection");
    QTest::addColumn<ExitStatus>("status");

    QTest::newRow("10 asked, 9 granted") << 10 << 9 << 1 << ConfigInvalid;
    QTest::newRow("9 asked, 10 granted") << 9 << 10 << 1 << ConfigInvalid;
    QTest::newRow("another at the reconnect") << 10 << 9 << 2 << StepFailed;
}

void TestWire::anotherVersionGranted()
{
    QFETCH(int, asked);
    QFETCH(int, granted);
    QFETCH(int, fromConnection);
    QFETCH(ExitStatus, status);

    QString shown;
    QTextStream display(&shown);
    InSimHost::Options options;
    options.port = 0;
    options.grantedVersion = granted;
    options.grantedFromClient = fromConnection;
    InSimHost host(options, display);
    QVERIFY(host.listen(nullptr));
    // The model asks this function for the time; a clock that stands at 0 will do, as the test
    // compares no times.
    HostModel model([] { return qint64(0); });
    HostConnection::Setup setup;
    setup.link.server = "127.0.0.1";
    setup.link.port = host.serverPort();
    setup.link.version = asked;
    setup.reconnect = 1;
    HostConnection connection(setup, model);
    QSignalSpy ready(&connection, &HostConnection::ready);
    QSignalSpy gaveUp(&connection, &HostConnection::gaveUp);
    connection.open();
    // The first connection must be ready before the host drops it; otherwise the drop would not be
    // a reconnect after a good start, which is what the third row is about.
    if (fromConnection > 1) {
        QVERIFY(ready.wait());
        host.closeClients(QStringLiteral("restarting"));
    }
    // The five seconds have to cover the third row's reconnect as well, since the refusal comes
    // with the second connection.
    QVERIFY(gaveUp.wait(5000));
    QCOMPARE(gaveUp.first().at(0).value<ExitStatus>(), status);
    // A connection granted the wrong version must not count as ready: 0 signals when the first
    // answer is wrong, 1 when the second is.
    QCOMPARE(ready.size(), fromConnection - 1);
    QVERIFY(!connection.isConnected());
}

// Runs the tests under a QCoreApplication: the sockets get their event loop and no display is
// needed. The moc file is included below because a class with Q_OBJECT is defined in this source
// file.
QTEST_GUILESS_MAIN(TestWire)
#include "tst_wire.moc"
