#include "insim/IsBfnPacket.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/IsMtcPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsStaPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/IsVerPacket.h"
#include "insim/PacketCatalogue.h"

#include <QBuffer>
#include <QtTest>

namespace {

// A header in hex, then the text, then zero bytes up to pSize.
QByteArray packet(const char *pHeaderHex, const QByteArray &pText, int pSize)
{
    QByteArray bytes = QByteArray::fromHex(pHeaderHex) + pText;
    return bytes + QByteArray(pSize - bytes.size(), '\0');
}

template <typename Packet>
QByteArray bytesOf(const Packet &pPacket)
{
    return QByteArray(pPacket.data(), int(pPacket.size()));
}

QByteArray isiBytes(const IsIsiPacket &pPacket)
{
    return QByteArray(pPacket.data(), IsIsiPacket::Size);
}

} // namespace

class TestPackets : public QObject
{
    Q_OBJECT

private slots:
    void tiny();
    void ver();
    void sta();
    void rst();
    void isi_data();
    void isi();
    void mst_data();
    void mst();
    void btn_data();
    void btn();
    void btnSetTextGrowsAndShrinks();
    void mtc_data();
    void mtc();
    void bfn();
    void previousButton();
    void catalogue_data();
    void catalogue();
};

void TestPackets::tiny()
{
    const IsTinyPacket keepAlive(InSim::TINY_NONE, 0);
    QCOMPARE(QByteArray(keepAlive.data(), IsTinyPacket::Size), QByteArray::fromHex("04030000"));
    const IsTinyPacket rst(InSim::TINY_RST, 1);
    QCOMPARE(QByteArray(rst.data(), IsTinyPacket::Size), QByteArray::fromHex("04030113"));
    const IsTinyPacket ping(InSim::TINY_PING, 2);
    QCOMPARE(QByteArray(ping.data(), IsTinyPacket::Size), QByteArray::fromHex("04030203"));
    const IsTinyPacket reply(InSim::TINY_REPLY, 2);
    QCOMPARE(QByteArray(reply.data(), IsTinyPacket::Size), QByteArray::fromHex("04030204"));
}

void TestPackets::sta()
{
    QCOMPARE(bytesOf(IsStaPacket(1, IsStaPacket::Race).setFlags(0x0201).setNumConns(3).setTrack("BL1")).toHex(),
             QByteArray("1c050100" "0000803f" "0102" "0000" "00030001" "00000000" "424c31000000" "0000"));
    // A short IS_STA has no RaceInProg: none is read past its end.
    const IsStaPacket lobby(0, IsStaPacket::NoRace);
    QCOMPARE(IsStaPacket::raceInProg(lobby.data()), int(IsStaPacket::NoRace));
    QByteArray cut = bytesOf(IsStaPacket(0, IsStaPacket::Qualifying));
    QCOMPARE(IsStaPacket::raceInProg(cut.constData()), int(IsStaPacket::Qualifying));
    cut[InSim::SizeOffset] = char(IsStaPacket::RaceInProgOffset);
    QCOMPARE(IsStaPacket::raceInProg(cut.constData()), -1);
}

void TestPackets::rst()
{
    QCOMPARE(bytesOf(IsRstPacket(0, 5, 0, "BL1")).toHex(),
             QByteArray("1c110000" "05000000" "424c31000000" "0000" "000000000000000000000000"));
    QCOMPARE(bytesOf(IsRstPacket(2, 0, 20, "SO4R-long")).toHex(),
             QByteArray("1c110200" "00140000" "534f34522d00" "0000" "000000000000000000000000"));
    QByteArray cut = bytesOf(IsRstPacket(0, 5, 0, "BL1"));
    QVERIFY(IsRstPacket::isComplete(cut.constData()));
    cut[InSim::SizeOffset] = 8;
    QVERIFY(!IsRstPacket::isComplete(cut.constData()));
}

void TestPackets::ver()
{
    QCOMPARE(bytesOf(IsVerPacket(1)).toHex(), QByteArray("14020100" "302e374600000000" "533300000000" "0900"));
    // Version and product keep their last byte for the zero.
    QCOMPARE(bytesOf(IsVerPacket(7, "0.7F-extra", "S3-long", 10)).toHex(),
             QByteArray("14020700" "302e37462d657800" "53332d6c6f00" "0a00"));
}

void TestPackets::isi_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray tarvel = packet("2c0101000000000000000000", QByteArray(16, '\0') + "Tarvel", 44);
    QTest::newRow("program's own packet") << isiBytes(IsIsiPacket("Tarvel", QByteArray()).setReqI(1)) << tarvel;
    QTest::newRow("password") << isiBytes(IsIsiPacket("Tarvel", "pw").setReqI(1))
                              << packet("2c0101000000000000000000", "pw" + QByteArray(14, '\0') + "Tarvel", 44);
    QTest::newRow("fifteen bytes fit")
        << isiBytes(IsIsiPacket("NNNNNNNNNNNNNNN", "PPPPPPPPPPPPPPP"))
        << packet("2c0100000000000000000000",
                  QByteArray(15, 'P') + QByteArray(1, '\0') + QByteArray(15, 'N'), 44);
    QTest::newRow("longer texts are cut to fifteen")
        << isiBytes(IsIsiPacket(QByteArray(40, 'N'), QByteArray(20, 'P')))
        << packet("2c0100000000000000000000",
                  QByteArray(15, 'P') + QByteArray(1, '\0') + QByteArray(15, 'N'), 44);
    QTest::newRow("text ends at its first zero byte")
        << isiBytes(IsIsiPacket("Tar\0vel", QByteArray("p\0w", 3)))
        << packet("2c0100000000000000000000", "p" + QByteArray(15, '\0') + "Tar", 44);
    QTest::newRow("port, interval and prefix little-endian")
        << isiBytes(IsIsiPacket("T", QByteArray()).setUdpPort(0x1234).setInterval(0xabcd).setPrefix('!'))
        << packet("2c010000341200000021cdab", QByteArray(16, '\0') + "T", 44);
    QTest::newRow("flags set") << isiBytes(IsIsiPacket("T", QByteArray()).setNlp(true).setMci(true))
                               << packet("2c0100000000300000000000", QByteArray(16, '\0') + "T", 44);
    QTest::newRow("flag cleared again") << isiBytes(IsIsiPacket("T", QByteArray()).setNlp(true).setMci(true).setNlp(false))
                                        << packet("2c0100000000200000000000", QByteArray(16, '\0') + "T", 44);
    QTest::newRow("every flag")
        << isiBytes(IsIsiPacket("T", QByteArray())
               .setLocal(true)
               .setMsoCols(true)
               .setNlp(true)
               .setMci(true)
               .setCon(true)
               .setObh(true)
               .setHlv(true)
               .setAxmLoad(true)
               .setAxmEdit(true))
        << packet("2c0100000000fc0700000000", QByteArray(16, '\0') + "T", 44);
}

void TestPackets::isi()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built.toHex(), expected.toHex());
}

void TestPackets::mst_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray hundred = QByteArray("/msg ") + QByteArray(95, 'x');
    QTest::newRow("empty") << QByteArray() << packet("440d0000", QByteArray(), 68);
    QTest::newRow("command") << QByteArray("/end") << packet("440d0000", "/end", 68);
    QTest::newRow("63 bytes whole") << hundred.left(63) << packet("440d0000", hundred.left(63), 68);
    QTest::newRow("100 bytes cut to 63") << hundred << packet("440d0000", hundred.left(63), 68);
}

void TestPackets::mst()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    const IsMstPacket built(text);
    QCOMPARE(built.size(), 68u);
    QCOMPARE(bytesOf(built).toHex(), expected.toHex());
}

void TestPackets::btn_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray long227(227, 'a');
    QTest::newRow("empty text") << bytesOf(IsBtnPacket(QByteArray(), 1, 60, 20, 80, 10, 255, 239))
                                << QByteArray::fromHex("102d01ffef0000003c14500a00000000");
    QTest::newRow("3 bytes") << bytesOf(IsBtnPacket("abc", 1, 60, 20, 80, 10, 255, 239))
                             << QByteArray::fromHex("102d01ffef0000003c14500a61626300");
    QTest::newRow("4 bytes") << bytesOf(IsBtnPacket("abcd", 1, 60, 20, 80, 10, 255, 239))
                             << QByteArray::fromHex("142d01ffef0000003c14500a6162636400000000");
    QTest::newRow("countdown") << bytesOf(IsBtnPacket("Race starts in 1:05", 1, 60, 20, 80, 10, 255, 239))
                               << packet("202d01ffef0000003c14500a", "Race starts in 1:05", 32);
    QTest::newRow("227 bytes") << bytesOf(IsBtnPacket(long227, 2, 0, 0, 200, 200, 7, 0))
                               << packet("f02d0207000000000000c8c8", long227, 240);
    QTest::newRow("longer texts cut to 227") << bytesOf(IsBtnPacket(QByteArray(500, 'a'), 2, 0, 0, 200, 200, 7, 0))
                                             << packet("f02d0207000000000000c8c8", long227, 240);
    QTest::newRow("style bits") << bytesOf(IsBtnPacket("x", 1, 1, 2, 3, 4, 5, 6).setClick(true).setDark(true))
                                << QByteArray::fromHex("102d0105060028000102030478000000");
    QTest::newRow("style bit cleared") << bytesOf(IsBtnPacket("x", 1, 1, 2, 3, 4, 5, 6).setClick(true).setDark(true).setDark(false))
                                       << QByteArray::fromHex("102d0105060008000102030478000000");
    QTest::newRow("every style bit")
        << bytesOf(IsBtnPacket("x", 1, 1, 2, 3, 4, 5, 6).setClick(true).setLight(true).setDark(true).setLeft(true).setRight(true))
        << QByteArray::fromHex("102d01050600f8000102030478000000");
    QTest::newRow("position and click id") << bytesOf(IsBtnPacket("x", 1, 1, 2, 3, 4, 5, 6).setPosition(9, 8, 7, 6).setClickId(200))
                                           << QByteArray::fromHex("102d0105c800000009080706" "78000000");
}

void TestPackets::btn()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built.toHex(), expected.toHex());
    QCOMPARE(built.size(), int(quint8(built.at(0))));
}

void TestPackets::btnSetTextGrowsAndShrinks()
{
    IsBtnPacket button("abc", 1, 60, 20, 80, 10, 255, 239);
    button.setText(QByteArray(30, 'z'));
    QCOMPARE(button.size(), 44u);
    QCOMPARE(bytesOf(button), packet("2c2d01ffef0000003c14500a", QByteArray(30, 'z'), 44));
    button.setText("ab");
    QCOMPARE(button.size(), 16u);
    QCOMPARE(bytesOf(button), packet("102d01ffef0000003c14500a", "ab", 16));
    // Growing again must not bring back bytes of the earlier, longer text.
    button.setText("abcdefgh");
    QCOMPARE(bytesOf(button), packet("182d01ffef0000003c14500a", "abcdefgh", 24));
}

void TestPackets::mtc_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("3 bytes") << QByteArray("abc") << packet("0c0e000903040000", "abc", 12);
    QTest::newRow("4 bytes") << QByteArray("abcd") << packet("100e000903040000", "abcd", 16);
    QTest::newRow("127 bytes") << QByteArray(127, 'm') << packet("880e000903040000", QByteArray(127, 'm'), 136);
    QTest::newRow("longer texts cut to 127") << QByteArray(300, 'm')
                                             << packet("880e000903040000", QByteArray(127, 'm'), 136);
}

void TestPackets::mtc()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    const IsMtcPacket built(text, 3, 4, 9);
    QCOMPARE(bytesOf(built).toHex(), expected.toHex());
}

void TestPackets::bfn()
{
    const IsBfnPacket built(3, 255, 0);
    QCOMPARE(built.size(), 8u);
    QCOMPARE(bytesOf(built), QByteArray::fromHex("082a0003ff000000"));
}

void TestPackets::previousButton()
{
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    quint8 clickId = 254;
    sendPreviousButton(&device, 7, clickId);
    sendPreviousButton(&device, 7, clickId);
    QCOMPARE(clickId, quint8(0));
    const QByteArray text = "< Previous <";
    const QByteArray expected =
        packet("1c2d0107fe002800339b1e07", text, 28) + packet("1c2d0107ff002800339b1e07", text, 28);
    QCOMPARE(device.data().toHex(), expected.toHex());
}

void TestPackets::catalogue_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("described");

    QTest::newRow("keep-alive") << QByteArray::fromHex("04030000") << QByteArray("TINY_NONE")
                                << QByteArray("TINY_NONE: keep alive (see \"maintaining the connection\")");
    QTest::newRow("last tiny") << QByteArray::fromHex("04030017") << QByteArray("TINY_NCI")
                               << QByteArray("TINY_NCI: get NCI for all guests (on host only)");
    QTest::newRow("tiny past the list") << QByteArray::fromHex("04030018") << QByteArray("ISP_TINY")
                                        << QByteArray("ISP_TINY: multi purpose");
    QTest::newRow("tiny 255") << QByteArray::fromHex("040300ff") << QByteArray("ISP_TINY")
                              << QByteArray("ISP_TINY: multi purpose");
    QTest::newRow("ping spelling") << QByteArray::fromHex("04030003") << QByteArray("TINY_PING")
                                   << QByteArray("TINY_PING: external progam requesting a reply");
    QTest::newRow("small") << QByteArray::fromHex("08040006") << QByteArray("SMALL_RTP")
                           << QByteArray("SMALL_RTP: race time packet (reply to GTH)");
    QTest::newRow("small past the list") << QByteArray::fromHex("08040008") << QByteArray("ISP_SMALL")
                                         << QByteArray("ISP_SMALL: multi purpose");
    QTest::newRow("type 0") << QByteArray::fromHex("04000000") << QByteArray("ISP_NONE")
                            << QByteArray("ISP_NONE: not used");
    QTest::newRow("version") << QByteArray::fromHex("14020100") << QByteArray("ISP_VER")
                             << QByteArray("ISP_VER: version info");
    QTest::newRow("fourth byte ignored for MST") << QByteArray::fromHex("440d0009") << QByteArray("ISP_MST")
                                                 << QByteArray("ISP_MST: type message or /command");
    QTest::newRow("last type") << QByteArray::fromHex("1c390000") << QByteArray("ISP_NCI")
                               << QByteArray("ISP_NCI: new connection - extra info for host");
    QTest::newRow("type 58") << QByteArray::fromHex("043a0000") << QByteArray("Unknown")
                             << QByteArray("Unknown: Unknown");
    QTest::newRow("type 255") << QByteArray::fromHex("04ff0003") << QByteArray("Unknown")
                              << QByteArray("Unknown: Unknown");
}

void TestPackets::catalogue()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, described);
    QCOMPARE(packetTypeName(header.constData(), false), name);
    QCOMPARE(packetTypeName(header.constData(), true), described);
}

QTEST_GUILESS_MAIN(TestPackets)
#include "tst_packets.moc"
