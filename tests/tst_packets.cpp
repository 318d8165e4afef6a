/*
 * Checks the wire format of InSim packets, byte for byte, with Qt Test. Most tests build a packet
 * through its constructor and chained setters, copy its bytes out and compare them with hex
 * written by hand, so argument order, byte order, padding and the cutting of long texts are all
 * pinned down. Another group goes the other way: it hands static readers a packet shortened to a
 * chosen length and expects either the value or a marker for an absent field. The rest covers the
 * one-byte race length code, a button written to a device, and the names looked up from a packet
 * header. Table-driven tests take their rows from the function of the same name ending in _data,
 * and no state is shared between tests.
 */
#include "insim/IsBfnPacket.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/IsMtcPacket.h"
#include "insim/IsResPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsSmallPacket.h"
#include "insim/IsStaPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/IsVerPacket.h"
#include "insim/PacketCatalogue.h"
#include "insim/RaceLaps.h"

#include <QBuffer>
#include <QtTest>

#include <functional>
#include <vector>

namespace {

// A header in hex, then the text, then zero bytes up to pSize.
QByteArray packet(const char *pHeaderHex, const QByteArray &pText, int pSize)
{
    // pSize has to be at least the length of header and text together. With a smaller one the
    // count of zeros is negative, Qt makes an empty array of it, and the result is longer than
    // pSize instead of being cut.
    QByteArray bytes = QByteArray::fromHex(pHeaderHex) + pText;
    return bytes + QByteArray(pSize - bytes.size(), '\0');
}

template <typename Packet>
QByteArray bytesOf(const Packet &pPacket)
{
    // The length is passed along because packets hold zero bytes; without it the copy would stop
    // at the first one.
    return QByteArray(pPacket.data(), int(pPacket.size()));
}

QByteArray isiBytes(const IsIsiPacket &pPacket)
{
    // The length comes from the constant Size here, as the packet has one fixed length whatever
    // its texts are.
    return QByteArray(pPacket.data(), IsIsiPacket::Size);
}

QByteArray zeros(int pCount)
{
    return QByteArray(pCount, '\0');
}

// A reader of one field of a received packet, its value as a number or a text.
using FieldReader = std::function<QVariant(const char *)>;

// Value is deduced from the function passed in, and the QVariant keeps that type. A reader
// returning qint64 therefore gives a 64-bit variant, which the expected value in the table has to
// match.
template <typename Value>
FieldReader reader(Value (*pRead)(const char *))
{
    return [pRead](const char *pPacket) { return QVariant::fromValue(pRead(pPacket)); };
}

// What pRead makes of the first pSize bytes of pPacket, Size set to pSize, in
// a buffer of exactly that length: a read past it is one past the allocation,
// which the sanitizer build reports.
QVariant readCut(const QByteArray &pPacket, int pSize, const FieldReader &pRead)
{
    // pSize must lie within pPacket and be large enough to include the size byte, which the next
    // step overwrites. The heap copy is what makes the exact end matter: a slice of the full
    // packet would still have readable bytes behind it.
    std::vector<char> cut(pPacket.constData(), pPacket.constData() + pSize);
    // Readers learn the length from this byte alone, so it has to agree with the shortened buffer.
    // Left at the full size, it would send them past the end.
    cut[InSim::SizeOffset] = char(pSize);
    return pRead(cut.data());
}

} // namespace

// Needed for addColumn and QFETCH to carry a FieldReader. It has to stand at global scope, outside
// the unnamed namespace, and before the first use of the type in a table.
Q_DECLARE_METATYPE(FieldReader)

class TestPackets : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order declared. A slot whose name ends in _data is not a
    // test of its own: it is called first to fill the table, and the test then runs once for each
    // row. The two names must therefore be changed together.
    void tiny();
    void ver();
    void sta();
    void staBuilt_data();
    void staBuilt();
    void rst();
    void rstBuilt_data();
    void rstBuilt();
    void small_data();
    void small();
    void res_data();
    void res();
    void readers_data();
    void readers();
    void raceLapsFromLength_data();
    void raceLapsFromLength();
    void raceLapsText_data();
    void raceLapsText();
    void raceLapsRoundTrip();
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
    // The constructor takes the subtype first and ReqI second, but on the wire ReqI comes first.
    // TINY_RST with ReqI 1 gives 04 03 01 13: size, type, ReqI, subtype.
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
    // Flags 0x0201 goes out low byte first, as 01 02. In the group 00030001 the 03 is NumConns and
    // the last 01 is Race. The bytes 0000803f appear although no setter was called for them, so
    // the constructor puts them there.
    QCOMPARE(bytesOf(IsStaPacket(1, IsStaPacket::Race).setFlags(0x0201).setNumConns(3).setTrack("BL1")).toHex(),
             QByteArray("1c050100" "0000803f" "0102" "0000" "00030001" "00000000" "424c31000000" "0000"));
    // A short IS_STA has no RaceInProg: none is read past its end.
    const IsStaPacket lobby(0, IsStaPacket::NoRace);
    // A lobby reads as NoRace, which is a real value. It has to stay distinct from the -1 below,
    // which means that the field is not there.
    QCOMPARE(IsStaPacket::raceInProg(lobby.data()), int(IsStaPacket::NoRace));
    QByteArray cut = bytesOf(IsStaPacket(0, IsStaPacket::Qualifying));
    QCOMPARE(IsStaPacket::raceInProg(cut.constData()), int(IsStaPacket::Qualifying));
    // A field at offset n needs a size of at least n + 1, so a size equal to the offset leaves it
    // just outside. The byte is still in the buffer; the reader has to return -1 because of the
    // size byte, not because memory ends.
    cut[InSim::SizeOffset] = char(IsStaPacket::RaceInProgOffset);
    QCOMPARE(IsStaPacket::raceInProg(cut.constData()), -1);
}

void TestPackets::rst()
{
    // The arguments are ReqI, laps, qualifying minutes and track. The 5 becomes the first byte
    // after the header, and the byte behind it holds the minutes.
    QCOMPARE(bytesOf(IsRstPacket(0, 5, 0, "BL1")).toHex(),
             QByteArray("1c110000" "05000000" "424c31000000" "0000" "000000000000000000000000"));
    // The 20 minutes appear as 14 in the second byte after the header. The track field is six
    // bytes with the last kept for a zero, so SO4R-long shrinks to the five characters SO4R- and
    // 00.
    QCOMPARE(bytesOf(IsRstPacket(2, 0, 20, "SO4R-long")).toHex(),
             QByteArray("1c110200" "00140000" "534f34522d00" "0000" "000000000000000000000000"));
    QByteArray cut = bytesOf(IsRstPacket(0, 5, 0, "BL1"));
    QVERIFY(IsRstPacket::isComplete(cut.constData()));
    // Only the size byte is lowered; all the bytes remain. This shows that isComplete judges by
    // the size the packet states.
    cut[InSim::SizeOffset] = 8;
    QVERIFY(!IsRstPacket::isComplete(cut.constData()));
}

void TestPackets::staBuilt_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");

    // Each setter returns the packet, which lets the chain run on a temporary; bytesOf copies the
    // bytes before that temporary is gone. The group 03040101 reads NumP 3, NumConns 4,
    // NumFinished 1 and Race, and 0a05 is 10 minutes followed by 5 laps.
    QTest::newRow("race, every field set")
        << bytesOf(IsStaPacket(0, IsStaPacket::Race)
                       .setNumP(3)
                       .setNumConns(4)
                       .setNumFinished(1)
                       .setQualMins(10)
                       .setRaceLaps(5)
                       .setTrack("BL1")
                       .setWeather(2)
                       .setWind(1))
        << QByteArray::fromHex("1c050000" "0000803f" "0000" "0000" "03040101" "0a050000" "424c31000000" "0201");
    // The order of the setter calls has no influence on the layout: setNumP comes last here, yet
    // its 12 is the 0c ahead of the minutes (14) and the track.
    QTest::newRow("qualifying, asked for")
        << bytesOf(IsStaPacket(3, IsStaPacket::Qualifying).setQualMins(20).setTrack("SO4R").setNumP(12))
        << QByteArray::fromHex("1c050300" "0000803f" "0000" "0000" "0c000002" "14000000" "534f34520000" "0000");
    // fromHours returns an int because it needs -1 for a length without a byte, hence the cast.
    // Two hours is 192, seen as c0 in the laps byte. Casting -1 would silently give 255.
    QTest::newRow("setup screen, a race of 2 hours set")
        << bytesOf(IsStaPacket(0, IsStaPacket::NoRace).setRaceLaps(quint8(RaceLaps::fromHours(2))).setTrack("AS7R"))
        << QByteArray::fromHex("1c050000" "0000803f" "0000" "0000" "00000000" "00c00000" "415337520000" "0000");
    // The first call fills the field with WE2Y- and the second writes three characters. The field
    // has to be zeroed in between, or Y- would remain behind BL1.
    QTest::newRow("a longer track cut to five, a shorter one leaves no bytes")
        << bytesOf(IsStaPacket(0, IsStaPacket::NoRace).setTrack("WE2Y-long").setTrack("BL1"))
        << QByteArray::fromHex("1c050000" "0000803f" "0000" "0000" "00000000" "00000000" "424c31000000" "0000");
}

void TestPackets::staBuilt()
{
    // QFETCH finds a column by the variable's name and checks its type, so both must match
    // addColumn exactly.
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    // Comparing hex text rather than raw bytes makes a failure print in the same form as the
    // expected strings above.
    QCOMPARE(built.toHex(), expected.toHex());
}

void TestPackets::rstBuilt_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");

    // In 0a000300 the 10 laps are followed by 0 minutes and then NumP 3. Weather and wind come
    // directly after the six track bytes.
    QTest::newRow("race of 10 laps, 3 drivers, weather and wind")
        << bytesOf(IsRstPacket(0, 10, 0, "BL1").setNumP(3).setWeather(1).setWind(2))
        << QByteArray::fromHex("1c110000" "0a000300" "424c31000000" "0102" "0000" "0000" "0000" "0000" "0000" "0000");
    QTest::newRow("qualifying of 15 minutes")
        << bytesOf(IsRstPacket(0, 0, 15, "AS7R").setNumP(20))
        << QByteArray::fromHex("1c110000" "000f1400" "415337520000" "0000" "0000" "0000" "0000" "0000" "0000" "0000");
    // A lap count of 1000 does not fit in a byte, so the length code is stored: fromLaps(1000) is
    // 190, written as be. ReqI 9 takes the third byte of the header.
    QTest::newRow("answer to TINY_RST, a race of 1000 laps")
        << bytesOf(IsRstPacket(9, quint8(RaceLaps::fromLaps(1000)), 0, "FE1").setNumP(1))
        << QByteArray::fromHex("1c110900" "be000100" "464531000000" "0000" "0000" "0000" "0000" "0000" "0000" "0000");
}

void TestPackets::rstBuilt()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built.toHex(), expected.toHex());
}

void TestPackets::small_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");

    // Without a third argument ReqI is 0. The subtype is the fourth header byte and the vote fills
    // the low byte of UVal, with 1, 2 and 3 for the three votes tested here.
    QTest::newRow("vote to end") << bytesOf(IsSmallPacket(InSim::SMALL_VTA, InSim::VOTE_END))
                                 << QByteArray::fromHex("08040003" "01000000");
    QTest::newRow("vote to restart") << bytesOf(IsSmallPacket(InSim::SMALL_VTA, InSim::VOTE_RESTART))
                                     << QByteArray::fromHex("08040003" "02000000");
    QTest::newRow("vote to qualify") << bytesOf(IsSmallPacket(InSim::SMALL_VTA, InSim::VOTE_QUALIFY))
                                     << QByteArray::fromHex("08040003" "03000000");
    // Four different bytes make the order visible: 0x12345678 becomes 78 56 34 12. A value such as
    // 1 could not tell a misplaced middle byte.
    QTest::newRow("ReqI, and UVal little-endian") << bytesOf(IsSmallPacket(InSim::SMALL_VTA, 0x12345678, 5))
                                                  << QByteArray::fromHex("08040503" "78563412");
    QTest::newRow("UVal at its largest") << bytesOf(IsSmallPacket(InSim::SMALL_NONE, 0xffffffff))
                                         << QByteArray::fromHex("08040000" "ffffffff");
}

void TestPackets::small()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built.toHex(), expected.toHex());
}

void TestPackets::res_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");

    // The texts take 24, 24, 8 and 4 bytes, which puts the times at offset 64. TTime 300500 is
    // 0x000495d4 and so d4950400. In 00010300 the 01 is NumStops and the 03 is both confirm bits
    // together.
    QTest::newRow("confirmed finish, every field set")
        << bytesOf(IsResPacket(0, 2)
                       .setUName("anna")
                       .setPName("^1Anna")
                       .setPlate("ANNA1234")
                       .setCName("XFG")
                       .setTTime(300500)
                       .setBTime(59800)
                       .setNumStops(1)
                       .setConfirm(IsResPacket::CONF_MENTIONED | IsResPacket::CONF_CONFIRMED)
                       .setLapsDone(5)
                       .setFlags(0x0201)
                       .setResultNum(1)
                       .setNumRes(2)
                       .setPSeconds(30))
        << QByteArray::fromHex("54230002") + "anna" + zeros(20) + "^1Anna" + zeros(18) + "ANNA1234" + "XFG"
               + zeros(1) + QByteArray::fromHex("d4950400" "98e90000" "00010300" "0500" "0102" "0102" "1e00");
    // The position in the table is the byte at offset 80, after the 4 header bytes and 76 zeros.
    // NotInTable is stored there as ff, which keeps it apart from small result numbers.
    QTest::newRow("only the driver, not in the table")
        << bytesOf(IsResPacket(7, 1).setResultNum(IsResPacket::NotInTable))
        << QByteArray::fromHex("54230701") + zeros(76) + QByteArray::fromHex("ff000000");
    // Two rules meet here. The names always end in a zero, so 23 of their 24 bytes are usable; the
    // plate and the car may fill their 8 and 4 bytes with no zero at all. A reader of those two
    // must stop at the width.
    QTest::newRow("names cut to 23, plate and car to their width")
        << bytesOf(IsResPacket(0, 3)
                       .setUName(QByteArray(30, 'u'))
                       .setPName(QByteArray(30, 'p'))
                       .setPlate("PLATE-TOO-LONG")
                       .setCName("MODCAR"))
        << QByteArray::fromHex("54230003") + QByteArray(23, 'u') + zeros(1) + QByteArray(23, 'p') + zeros(1)
               + "PLATE-TO" + "MODC" + zeros(20);
    // As with the track, the longer text has to be cleared first: Bo is followed by 22 zeros and
    // AB by 6, with nothing left of the earlier values.
    QTest::newRow("a shorter text leaves none of a longer one")
        << bytesOf(IsResPacket(0, 3).setPName("Long name").setPName("Bo").setPlate("12345678").setPlate("AB"))
        << QByteArray::fromHex("54230003") + zeros(24) + "Bo" + zeros(22) + "AB" + zeros(6) + zeros(24);
}

void TestPackets::res()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    // The length is checked separately because bytesOf takes it from the packet's own size(), not
    // from Size.
    QCOMPARE(built.size(), IsResPacket::Size);
    QCOMPARE(built.toHex(), expected.toHex());
}

void TestPackets::readers_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("size");
    QTest::addColumn<FieldReader>("read");
    QTest::addColumn<QVariant>("expected");

    // One packet of each kind serves all its rows below. Each row shortens a copy, so the packets
    // themselves stay whole.
    const QByteArray sta = bytesOf(IsStaPacket(0, IsStaPacket::Qualifying)
                                       .setNumP(3)
                                       .setNumConns(4)
                                       .setNumFinished(2)
                                       .setQualMins(12)
                                       .setRaceLaps(105)
                                       .setTrack("SO4R")
                                       .setWeather(7)
                                       .setWind(1));
    const QByteArray rst = bytesOf(IsRstPacket(0, 191, 0, "KY3R").setNumP(9).setWeather(3).setWind(2));
    // The plate fills its eight bytes exactly, so reading it must not depend on a zero. TTime
    // 0xfedcba98 is above the largest int and would turn negative if it were read as one.
    const QByteArray res = bytesOf(IsResPacket(0, 4)
                                       .setUName("bob")
                                       .setPName("Bob")
                                       .setPlate("B0B-PLAT")
                                       .setCName("FZR")
                                       .setTTime(0xfedcba98)
                                       .setBTime(61000)
                                       .setNumStops(2)
                                       .setConfirm(IsResPacket::CONF_CONFIRMED)
                                       .setLapsDone(1234)
                                       .setFlags(0x8001)
                                       .setResultNum(3)
                                       .setNumRes(4)
                                       .setPSeconds(45));
    const QByteArray small = bytesOf(IsSmallPacket(InSim::SMALL_VTA, 0xfffffffe));

    struct Field
    {
        const char *name;
        QByteArray packet;
        FieldReader read;
        // Offset just past the field's last byte, which is also the smallest packet size that
        // still contains it. IS_STA Track starts at 20 and is 6 bytes wide, so its end is 26.
        int end;
        // Its type matters as well as its content, for it decides below what an absent field
        // should read as.
        QVariant value;
    };
    const QVariant none = QVariant::fromValue(-1);
    const Field fields[] = {
        {"IS_STA NumP", sta, reader(IsStaPacket::numP), 13, 3},
        {"IS_STA NumFinished", sta, reader(IsStaPacket::numFinished), 15, 2},
        {"IS_STA QualMins", sta, reader(IsStaPacket::qualMins), 17, 12},
        {"IS_STA RaceLaps", sta, reader(IsStaPacket::raceLaps), 18, 105},
        {"IS_STA Track", sta, reader(IsStaPacket::track), 26, QByteArray("SO4R")},
        {"IS_STA Weather", sta, reader(IsStaPacket::weather), 27, 7},
        {"IS_STA Wind", sta, reader(IsStaPacket::wind), 28, 1},
        {"IS_RST RaceLaps", rst, reader(IsRstPacket::raceLaps), 5, 191},
        {"IS_RST QualMins", rst, reader(IsRstPacket::qualMins), 6, 0},
        {"IS_RST NumP", rst, reader(IsRstPacket::numP), 7, 9},
        {"IS_RST Track", rst, reader(IsRstPacket::track), 14, QByteArray("KY3R")},
        {"IS_RST Weather", rst, reader(IsRstPacket::weather), 15, 3},
        {"IS_RST Wind", rst, reader(IsRstPacket::wind), 16, 2},
        {"IS_RES PLID", res, reader(IsResPacket::plid), 4, 4},
        {"IS_RES UName", res, reader(IsResPacket::uName), 28, QByteArray("bob")},
        {"IS_RES PName", res, reader(IsResPacket::pName), 52, QByteArray("Bob")},
        {"IS_RES Plate, no zero", res, reader(IsResPacket::plate), 60, QByteArray("B0B-PLAT")},
        {"IS_RES CName", res, reader(IsResPacket::cName), 64, QByteArray("FZR")},
        {"IS_RES TTime, beyond int", res, reader(IsResPacket::tTime), 68, qint64(0xfedcba98)},
        {"IS_RES BTime", res, reader(IsResPacket::bTime), 72, qint64(61000)},
        {"IS_RES NumStops", res, reader(IsResPacket::numStops), 74, 2},
        {"IS_RES Confirm", res, reader(IsResPacket::confirm), 75, int(IsResPacket::CONF_CONFIRMED)},
        {"IS_RES LapsDone", res, reader(IsResPacket::lapsDone), 78, 1234},
        {"IS_RES Flags", res, reader(IsResPacket::flags), 80, 0x8001},
        {"IS_RES ResultNum", res, reader(IsResPacket::resultNum), 81, 3},
        {"IS_RES NumRes", res, reader(IsResPacket::numRes), 82, 4},
        {"IS_RES PSeconds", res, reader(IsResPacket::pSeconds), 84, 45},
        {"IS_SMALL UVal", small, reader(IsSmallPacket::uVal), 8, qint64(0xfffffffe)},
    };
    for (const Field &field : fields) {
        const bool text = field.value.userType() == QMetaType::QByteArray;
        // Absent means an empty text, a 64-bit -1 for the readers that return qint64, and an int
        // -1 for the others. The 64-bit ones need the wider type so that -1 cannot be confused
        // with a real 32-bit unsigned value such as 0xffffffff.
        const QVariant absent = text ? QVariant(QByteArray()) : field.value.userType() == QMetaType::LongLong
                                                                    ? QVariant::fromValue(qint64(-1))
                                                                    : none;
        // The streamed values must follow the columns in order and type: packet, size, reader,
        // expected. addRow formats the row name, which newRow does not do.
        QTest::addRow("%s, whole packet", field.name) << field.packet << field.packet.size() << field.read << field.value;
        // This row and the next enclose the limit. TTime ends at 68: with 68 bytes it is read,
        // with 67 it must be absent, even though three of its four bytes are there. A partial
        // field is never returned, and the same goes for texts.
        QTest::addRow("%s, cut at its end", field.name) << field.packet << field.end << field.read << field.value;
        QTest::addRow("%s, one byte short", field.name) << field.packet << field.end - 1 << field.read << absent;
        // A field that ends within the header is still present in a packet of only a header, as
        // PLID is, so expecting it to be absent would be wrong.
        if (field.end > InSim::HeaderSize)
            QTest::addRow("%s, header only", field.name) << field.packet << InSim::HeaderSize << field.read << absent;
    }
}

void TestPackets::readers()
{
    QFETCH(QByteArray, packet);
    QFETCH(int, size);
    QFETCH(FieldReader, read);
    QFETCH(QVariant, expected);
    // The reader is called on a shortened copy, never on the packet in the table.
    QCOMPARE(readCut(packet, size, read), expected);
}

void TestPackets::raceLapsFromLength_data()
{
    QTest::addColumn<bool>("hours");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("byte");

    // Zero laps is practice and has a byte of its own, 0. That differs from zero hours further
    // down, which has none.
    QTest::newRow("practice") << false << 0 << 0;
    QTest::newRow("1 lap") << false << 1 << 1;
    QTest::newRow("99 laps") << false << 99 << 99;
    // Up to 100 the byte is the lap count itself. From there on it counts in tens: byte = 100 +
    // (laps - 100) / 10, so 150 laps is 105 and 1000 laps is 190.
    QTest::newRow("100 laps") << false << 100 << 100;
    // Lap counts between the steps of ten are refused with -1, not rounded to a neighbour. A
    // caller has to check for that before casting the result to a byte.
    QTest::newRow("101 laps: no byte") << false << 101 << -1;
    QTest::newRow("110 laps") << false << 110 << 101;
    QTest::newRow("150 laps") << false << 150 << 105;
    QTest::newRow("1000 laps") << false << 1000 << 190;
    QTest::newRow("1010 laps: no byte") << false << 1010 << -1;
    QTest::newRow("negative laps: no byte") << false << -1 << -1;
    QTest::newRow("0 hours: no byte") << true << 0 << -1;
    // Hours follow directly after the last lap code: byte = 190 + hours, from 191 for 1 hour to
    // 238 for 48.
    QTest::newRow("1 hour") << true << 1 << 191;
    QTest::newRow("2 hours") << true << 2 << 192;
    QTest::newRow("48 hours") << true << 48 << 238;
    QTest::newRow("49 hours: no byte") << true << 49 << -1;
}

void TestPackets::raceLapsFromLength()
{
    QFETCH(bool, hours);
    QFETCH(int, length);
    QFETCH(int, byte);
    // The unit selects the function, since the same number means different bytes: a length of 1 is
    // 1 in laps but 191 in hours.
    QCOMPARE(hours ? RaceLaps::fromHours(length) : RaceLaps::fromLaps(length), byte);
}

void TestPackets::raceLapsText_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("text");

    // The text works from the byte back to the length, so 101 reads as 110 laps. One lap and one
    // hour take the singular.
    QTest::newRow("0") << 0 << QStringLiteral("practice");
    QTest::newRow("1") << 1 << QStringLiteral("1 lap");
    QTest::newRow("10") << 10 << QStringLiteral("10 laps");
    QTest::newRow("99") << 99 << QStringLiteral("99 laps");
    QTest::newRow("100") << 100 << QStringLiteral("100 laps");
    QTest::newRow("101") << 101 << QStringLiteral("110 laps");
    QTest::newRow("105") << 105 << QStringLiteral("150 laps");
    QTest::newRow("190") << 190 << QStringLiteral("1000 laps");
    QTest::newRow("191") << 191 << QStringLiteral("1 hour");
    QTest::newRow("192") << 192 << QStringLiteral("2 hours");
    QTest::newRow("238") << 238 << QStringLiteral("48 hours");
    // Bytes above 238 stand for no length. The text then quotes the byte itself, so that an
    // unexpected value can be recognised.
    QTest::newRow("239") << 239 << QStringLiteral("no length (239)");
    QTest::newRow("255") << 255 << QStringLiteral("no length (255)");
}

void TestPackets::raceLapsText()
{
    QFETCH(int, byte);
    QFETCH(QString, text);
    QCOMPARE(RaceLaps::text(byte), text);
}

void TestPackets::raceLapsRoundTrip()
{
    // Every byte that says a length is the one its length gives back; no two
    // lengths share a byte.
    for (int byte = 1; byte <= 255; ++byte) {
        // Each function returns 0 when the byte belongs to the other unit or to none, which is
        // what lets the checks below use the results as conditions. Byte 0 is practice and not a
        // length, so the loop starts at 1.
        const int laps = RaceLaps::laps(byte);
        const int hours = RaceLaps::hours(byte);
        // The byte is given as the message because the condition alone would not say which of the
        // 255 passes failed.
        QVERIFY2(!(laps && hours), qPrintable(QString::number(byte)));
        if (byte <= RaceLaps::LastHours) {
            QVERIFY2(laps || hours, qPrintable(QString::number(byte)));
            // Byte 105 gives 150 laps, and fromLaps(150) must give 105 again. If two bytes decoded
            // to the same length, one of them would fail here.
            QCOMPARE(laps ? RaceLaps::fromLaps(laps) : RaceLaps::fromHours(hours), byte);
        } else {
            QVERIFY2(!laps && !hours, qPrintable(QString::number(byte)));
        }
    }
}

void TestPackets::ver()
{
    // Only ReqI is given, so this also fixes the default arguments: the version, the product and
    // the number 9. The texts occupy 8 and 6 bytes, and the number is two bytes, low byte first.
    QCOMPARE(bytesOf(IsVerPacket(1)).toHex(), QByteArray("14020100" "302e374600000000" "533300000000" "0900"));
    // Version and product keep their last byte for the zero.
    QCOMPARE(bytesOf(IsVerPacket(7, "0.7F-extra", "S3-long", 10)).toHex(),
             QByteArray("14020700" "302e37462d657800" "53332d6c6f00" "0a00"));
}

void TestPackets::isi_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");

    // The 44 bytes are a 12-byte header, 16 for the password and 16 for the program name. The
    // constructor takes the name first, while the packet has the password first; 16 zeros stand
    // for an empty password.
    const QByteArray tarvel = packet("2c0101000000000000000000", QByteArray(16, '\0') + "Tarvel", 44);
    QTest::newRow("program's own packet") << isiBytes(IsIsiPacket("Tarvel", QByteArray()).setReqI(1)) << tarvel;
    QTest::newRow("password") << isiBytes(IsIsiPacket("Tarvel", "pw").setReqI(1))
                              << packet("2c0101000000000000000000", "pw" + QByteArray(14, '\0') + "Tarvel", 44);
    // Fifteen characters are the most that fit beside the closing zero, so this row and the next
    // expect the same bytes from different input.
    QTest::newRow("fifteen bytes fit")
        << isiBytes(IsIsiPacket("NNNNNNNNNNNNNNN", "PPPPPPPPPPPPPPP"))
        << packet("2c0100000000000000000000",
                  QByteArray(15, 'P') + QByteArray(1, '\0') + QByteArray(15, 'N'), 44);
    QTest::newRow("longer texts are cut to fifteen")
        << isiBytes(IsIsiPacket(QByteArray(40, 'N'), QByteArray(20, 'P')))
        << packet("2c0100000000000000000000",
                  QByteArray(15, 'P') + QByteArray(1, '\0') + QByteArray(15, 'N'), 44);
    // The password is made with an explicit length of 3, so the zero and the w behind it really
    // reach the packet. Only the p may be written.
    QTest::newRow("text ends at its first zero byte")
        << isiBytes(IsIsiPacket("Tar\0vel", QByteArray("p\0w", 3)))
        << packet("2c0100000000000000000000", "p" + QByteArray(15, '\0') + "Tar", 44);
    // Port 0x1234 appears as 34 12 at offset 4 and the interval 0xabcd as cd ab at offset 10. The
    // prefix is the single byte 21 between them, after the flags at offset 6.
    QTest::newRow("port, interval and prefix little-endian")
        << isiBytes(IsIsiPacket("T", QByteArray()).setUdpPort(0x1234).setInterval(0xabcd).setPrefix('!'))
        << packet("2c010000341200000021cdab", QByteArray(16, '\0') + "T", 44);
    QTest::newRow("flags set") << isiBytes(IsIsiPacket("T", QByteArray()).setNlp(true).setMci(true))
                               << packet("2c0100000000300000000000", QByteArray(16, '\0') + "T", 44);
    // Clearing one flag must leave the others alone: 0x30 with both set becomes 0x20. This also
    // shows which of the two bits belongs to which setter, something the row before cannot.
    QTest::newRow("flag cleared again") << isiBytes(IsIsiPacket("T", QByteArray()).setNlp(true).setMci(true).setNlp(false))
                                        << packet("2c0100000000200000000000", QByteArray(16, '\0') + "T", 44);
    // Nine setters give nine neighbouring bits, 0x07fc, stored as fc 07. The upper two lie in the
    // second byte, so the flags have to be handled as 16 bits.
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

    // Five characters and 95 more make 100, well beyond the text field. The 64 bytes after the
    // header hold at most 63 characters and a zero.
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
    // This packet does not shrink with its text: even the empty one is 68 bytes, unlike the button
    // packets below.
    QCOMPARE(built.size(), 68u);
    QCOMPARE(bytesOf(built).toHex(), expected.toHex());
}

void TestPackets::btn_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray long227(227, 'a');
    // The text area is a multiple of four and has room for at least one zero, so an empty text
    // still takes 4 bytes after the 12 of the header. The size is 16, or 10 in hex.
    QTest::newRow("empty text") << bytesOf(IsBtnPacket(QByteArray(), 1, 60, 20, 80, 10, 255, 239))
                                << QByteArray::fromHex("102d01ffef0000003c14500a00000000");
    QTest::newRow("3 bytes") << bytesOf(IsBtnPacket("abc", 1, 60, 20, 80, 10, 255, 239))
                             << QByteArray::fromHex("102d01ffef0000003c14500a61626300");
    // Four characters fill a group of four and leave no room for the zero, so a whole further
    // group is added: 12 + 8 = 20, or 14 in hex.
    QTest::newRow("4 bytes") << bytesOf(IsBtnPacket("abcd", 1, 60, 20, 80, 10, 255, 239))
                             << QByteArray::fromHex("142d01ffef0000003c14500a6162636400000000");
    // Nineteen characters and one zero make exactly 20, which with the header gives 32 (hex 20).
    QTest::newRow("countdown") << bytesOf(IsBtnPacket("Race starts in 1:05", 1, 60, 20, 80, 10, 255, 239))
                               << packet("202d01ffef0000003c14500a", "Race starts in 1:05", 32);
    // The longest text: 227 characters and a zero are 228, a multiple of four, and 228 + 12 = 240.
    // That still fits in the size byte as f0.
    QTest::newRow("227 bytes") << bytesOf(IsBtnPacket(long227, 2, 0, 0, 200, 200, 7, 0))
                               << packet("f02d0207000000000000c8c8", long227, 240);
    QTest::newRow("longer texts cut to 227") << bytesOf(IsBtnPacket(QByteArray(500, 'a'), 2, 0, 0, 200, 200, 7, 0))
                                             << packet("f02d0207000000000000c8c8", long227, 240);
    // The style is the byte at offset 6. Click contributes 0x08 and dark 0x20, together 0x28;
    // clearing dark in the next row leaves 08.
    QTest::newRow("style bits") << bytesOf(IsBtnPacket("x", 1, 1, 2, 3, 4, 5, 6).setClick(true).setDark(true))
                                << QByteArray::fromHex("102d0105060028000102030478000000");
    QTest::newRow("style bit cleared") << bytesOf(IsBtnPacket("x", 1, 1, 2, 3, 4, 5, 6).setClick(true).setDark(true).setDark(false))
                                       << QByteArray::fromHex("102d0105060008000102030478000000");
    QTest::newRow("every style bit")
        << bytesOf(IsBtnPacket("x", 1, 1, 2, 3, 4, 5, 6).setClick(true).setLight(true).setDark(true).setLeft(true).setRight(true))
        << QByteArray::fromHex("102d01050600f8000102030478000000");
    // Both setters replace what the constructor stored: 200 becomes c8 in place of 6, and the four
    // position bytes are overwritten in the order of the arguments.
    QTest::newRow("position and click id") << bytesOf(IsBtnPacket("x", 1, 1, 2, 3, 4, 5, 6).setPosition(9, 8, 7, 6).setClickId(200))
                                           << QByteArray::fromHex("102d0105c800000009080706" "78000000");
}

void TestPackets::btn()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built.toHex(), expected.toHex());
    // The cast through quint8 is needed where char is signed: the size byte f0 would otherwise
    // compare as -16 instead of 240.
    QCOMPARE(built.size(), int(quint8(built.at(0))));
}

void TestPackets::btnSetTextGrowsAndShrinks()
{
    IsBtnPacket button("abc", 1, 60, 20, 80, 10, 255, 239);
    // The text is replaced in place, and the size byte has to follow: 30 characters and padding
    // are 32, plus 12 gives 44, or 2c in the first byte.
    button.setText(QByteArray(30, 'z'));
    QCOMPARE(button.size(), 44u);
    QCOMPARE(bytesOf(button), packet("2c2d01ffef0000003c14500a", QByteArray(30, 'z'), 44));
    // The packet shrinks to 16 bytes. The other header fields must survive both changes, which is
    // why whole packets are compared and not just texts.
    button.setText("ab");
    QCOMPARE(button.size(), 16u);
    QCOMPARE(bytesOf(button), packet("102d01ffef0000003c14500a", "ab", 16));
    // Growing again must not bring back bytes of the earlier, longer text.
    button.setText("abcdefgh");
    // Eight characters need 12 bytes, so the size is 24. The four bytes after the text have to be
    // zero, although they held z two texts ago.
    QCOMPARE(bytesOf(button), packet("182d01ffef0000003c14500a", "abcdefgh", 24));
}

void TestPackets::mtc_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    // The header is 8 bytes here, and the padding rule is that of the button: 3 characters give 8
    // + 4 = 12, and 4 give 8 + 8 = 16.
    QTest::newRow("3 bytes") << QByteArray("abc") << packet("0c0e000903040000", "abc", 12);
    QTest::newRow("4 bytes") << QByteArray("abcd") << packet("100e000903040000", "abcd", 16);
    // The limit is 127 characters, which with a zero fill 128 bytes. The size is 136, or 88 in
    // hex.
    QTest::newRow("127 bytes") << QByteArray(127, 'm') << packet("880e000903040000", QByteArray(127, 'm'), 136);
    QTest::newRow("longer texts cut to 127") << QByteArray(300, 'm')
                                             << packet("880e000903040000", QByteArray(127, 'm'), 136);
}

void TestPackets::mtc()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    // The last argument, 9, is stored first, in the fourth header byte; the 3 and 4 follow it.
    // Three different numbers are used so that a swap would show.
    const IsMtcPacket built(text, 3, 4, 9);
    QCOMPARE(bytesOf(built).toHex(), expected.toHex());
}

void TestPackets::bfn()
{
    // The first argument goes into the fourth byte and the other two follow it; ReqI stays 0. The
    // 255 shows that the full range of a byte is passed on.
    const IsBfnPacket built(3, 255, 0);
    QCOMPARE(built.size(), 8u);
    QCOMPARE(bytesOf(built), QByteArray::fromHex("082a0003ff000000"));
}

void TestPackets::previousButton()
{
    QBuffer device;
    // QBuffer refuses writes until it is opened, and it keeps what is written in memory for the
    // comparison at the end.
    device.open(QIODevice::WriteOnly);
    // Starting at 254 lets two calls reach the end of the range. The first sends fe and the second
    // ff, and after that the counter has wrapped to 0.
    quint8 clickId = 254;
    sendPreviousButton(&device, 7, clickId);
    sendPreviousButton(&device, 7, clickId);
    // clickId is passed by reference: each call uses the current value and then advances it,
    // leaving the caller with the next one to use.
    QCOMPARE(clickId, quint8(0));
    const QByteArray text = "< Previous <";
    const QByteArray expected =
        packet("1c2d0107fe002800339b1e07", text, 28) + packet("1c2d0107ff002800339b1e07", text, 28);
    // Both packets stand back to back in the device with nothing between them. Each is 28 bytes:
    // the 12 of the header, 12 of text and 4 zeros, as the text already fills its last group.
    QCOMPARE(device.data().toHex(), expected.toHex());
}

void TestPackets::catalogue_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("described");

    // Only four bytes are supplied, so the lookup may not read beyond the header. Type is the
    // second byte and subtype the fourth.
    QTest::newRow("keep-alive") << QByteArray::fromHex("04030000") << QByteArray("TINY_NONE")
                                << QByteArray("TINY_NONE: keep alive (see \"maintaining the connection\")");
    QTest::newRow("last tiny") << QByteArray::fromHex("04030017") << QByteArray("TINY_NCI")
                               << QByteArray("TINY_NCI: get NCI for all guests (on host only)");
    // A subtype after the last known one falls back to the name of the packet type, so 0x18 gives
    // ISP_TINY where 0x17 still gave TINY_NCI.
    QTest::newRow("tiny past the list") << QByteArray::fromHex("04030018") << QByteArray("ISP_TINY")
                                        << QByteArray("ISP_TINY: multi purpose");
    // A byte with its top bit set has to be taken as 255 and not as a negative number, which would
    // pass an upper limit check and index before the list.
    QTest::newRow("tiny 255") << QByteArray::fromHex("040300ff") << QByteArray("ISP_TINY")
                              << QByteArray("ISP_TINY: multi purpose");
    // The description is compared letter by letter, so this spelling and the one in the catalogue
    // have to change together.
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
    // The fourth byte selects a name only for the tiny and small types. Here it is 9 and has no
    // effect.
    QTest::newRow("fourth byte ignored for MST") << QByteArray::fromHex("440d0009") << QByteArray("ISP_MST")
                                                 << QByteArray("ISP_MST: type message or /command");
    QTest::newRow("last type") << QByteArray::fromHex("1c390000") << QByteArray("ISP_NCI")
                               << QByteArray("ISP_NCI: new connection - extra info for host");
    // Type 57 is the last with a name, so 58 is the first to be unknown. The next row does the
    // same for 255, whose fourth byte must not be looked up as a subtype.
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
    // The flag chooses between the bare name and the name followed by its description. Both forms
    // are checked for the same header, so they cannot drift apart.
    QCOMPARE(packetTypeName(header.constData(), false), name);
    QCOMPARE(packetTypeName(header.constData(), true), described);
}

// Creates a main with a QCoreApplication and no GUI, so no display is needed. The moc file is
// included afterwards because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestPackets)
#include "tst_packets.moc"
