// The framing of what LFS sends, on a buffer instead of a socket: the very
// function the program runs on its connection.
#include "insim/IsBtnPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/IsVerPacket.h"
#include "insim/PacketReader.h"

#include <QBuffer>
#include <QtTest>

namespace {

struct Framed
{
    QByteArrayList packets;
    // Stays -1 when no bad Size was met; 0 is itself a bad Size, so it cannot stand for that.
    int badSize = -1;
    qint64 waiting = 0;
};

// Delivers pStream in pieces that end at pCuts, framing after each delivery
// as the program does on readyRead.
Framed frame(const QByteArray &pStream, const QList<int> &pCuts)
{
    Framed framed;
    QBuffer device;
    device.open(QIODevice::ReadOnly);
    int delivered = 0;
    // The stream's end is added as the last cut, so the rest is delivered too; with no cuts the
    // whole stream comes in one piece.
    for (int cut : pCuts + QList<int>{pStream.size()}) {
        // The piece goes into the buffer behind the read position, so bytes left over from an
        // earlier piece are read first.
        device.buffer().append(pStream.mid(delivered, cut - delivered));
        delivered = cut;
        const InSim::ReadResult result = InSim::readPackets(device, [&](const char *pPacket) {
            // The length is taken from the packet's own Size byte. Without quint8 a Size of 255
            // would become -1 where char is signed.
            framed.packets.append(QByteArray(pPacket, quint8(pPacket[InSim::SizeOffset])));
        });
        // After a bad Size the start of the next packet is unknown, so the later pieces are not
        // delivered and waiting does not count them.
        if (result.badSize >= 0) {
            framed.badSize = result.badSize;
            break;
        }
    }
    framed.waiting = device.bytesAvailable();
    return framed;
}

QByteArray bytesOf(const char *pData, int pSize)
{
    // The size is passed because packets hold zero bytes, where a C string would end.
    return QByteArray(pData, pSize);
}

const QByteArray keepAlive = bytesOf(IsTinyPacket(InSim::TINY_NONE, 0).data(), IsTinyPacket::Size);
const QByteArray version = bytesOf(IsVerPacket(1).data(), IsVerPacket::Size);

QByteArray button()
{
    const IsBtnPacket packet("Race starts in 1:05", 1, 60, 20, 80, 10, InSim::UCID_ALL, 239);
    return bytesOf(packet.data(), int(packet.size()));
}

// The largest packet a one-byte Size can announce.
QByteArray largest(char pFill)
{
    QByteArray packet(InSim::MaxPacketSize, pFill);
    // Only the Size byte is set; the other bytes, the type included, keep the fill letter, which
    // tells the packets apart.
    packet[InSim::SizeOffset] = char(InSim::MaxPacketSize);
    return packet;
}

} // namespace

class TestFraming : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
};

void TestFraming::framing_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("byteByByte");
    QTest::addColumn<QByteArrayList>("packets");
    QTest::addColumn<int>("badSize");
    QTest::addColumn<qint64>("waiting");

    const QByteArray mixed = keepAlive + version + button() + keepAlive;
    const QByteArrayList mixedPackets{keepAlive, version, button(), keepAlive};
    QTest::newRow("one keep-alive") << keepAlive << false << QByteArrayList{keepAlive} << -1 << qint64(0);
    QTest::newRow("packets merged in one delivery") << mixed << false << mixedPackets << -1 << qint64(0);
    QTest::newRow("one byte at a time") << mixed << true << mixedPackets << -1 << qint64(0);
    const QByteArray big = largest('a') + largest('b') + largest('c') + largest('d');
    QTest::newRow("largest packets, 1020 bytes back to back")
        << big << false << QByteArrayList{largest('a'), largest('b'), largest('c'), largest('d')} << -1 << qint64(0);
    QTest::newRow("largest packets one byte at a time")
        << big << true << QByteArrayList{largest('a'), largest('b'), largest('c'), largest('d')} << -1 << qint64(0);
    // The reader looks at 16 KiB at a time: one packet straddles the end of
    // the first look, and the last one has not fully arrived.
    QByteArray longStream;
    QByteArrayList longPackets;
    // 70 packets of 255 bytes are 17850 bytes. 64 of them end at 16320, so the 65th runs across
    // 16384.
    for (int i = 0; i < 70; ++i) {
        longPackets.append(largest(char('A' + i % 26)));
        longStream += longPackets.last();
    }
    QTest::newRow("more than one look, a packet across its end")
        << longStream + largest('z').left(100) << false << longPackets << -1 << qint64(100);
    QTest::newRow("incomplete packet waits") << keepAlive + version.left(7) << false << QByteArrayList{keepAlive}
                                             << -1 << qint64(7);
    // The bad Size byte itself is consumed: of the four bytes three are left.
    QTest::newRow("Size 0") << QByteArray::fromHex("00030000") << false << QByteArrayList() << 0 << qint64(3);
    // Two bytes of the bad packet and the four of the second keep-alive are left unread, though
    // that keep-alive is whole.
    QTest::newRow("Size 3 after a packet") << keepAlive + QByteArray::fromHex("030300") + keepAlive << false
                                           << QByteArrayList{keepAlive} << 3 << qint64(6);
    // One byte is enough to refuse a Size; the reader does not wait for the rest of the packet.
    QTest::newRow("Size 2, byte by byte") << version + QByteArray::fromHex("02") << true << QByteArrayList{version}
                                          << 2 << qint64(0);
}

void TestFraming::framing()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, byteByByte);
    QFETCH(QByteArrayList, packets);
    QFETCH(int, badSize);
    QFETCH(qint64, waiting);

    QList<int> cuts;
    if (byteByByte) {
        for (int cut = 1; cut < stream.size(); ++cut)
            cuts.append(cut);
    }
    const Framed framed = frame(stream, cuts);
    QCOMPARE(framed.packets, packets);
    QCOMPARE(framed.badSize, badSize);
    QCOMPARE(framed.waiting, waiting);

    // Cut in two at every place, the same packets come out.
    if (badSize < 0) {
        // The longest row has 17950 bytes, so it is framed 17949 times here; another row of that
        // length costs as much again.
        for (int cut = 1; cut < stream.size(); ++cut)
            QCOMPARE(frame(stream, {cut}).packets, packets);
    }
}

QTEST_GUILESS_MAIN(TestFraming)
#include "tst_framing.moc"
