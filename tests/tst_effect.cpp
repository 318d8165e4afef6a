// What a step's commands ask LFS to do, and what LFS's packets say it did:
// the command file read for the session it should start or end, timer.expect,
// the setup values sent, and the reports LFS's packets make.
#include "effect/SessionEffect.h"
#include "effect/SessionReport.h"
#include "insim/PacketDecoder.h"
#include "insim/InSim.h"
#include "insim/IsRstPacket.h"
#include "insim/IsStaPacket.h"
#include "insim/IsTinyPacket.h"

#include <QtTest>

using SessionEffect::Kind;
// Lets a Kind be stored in a QVariant, which Qt Test needs for a column of that type. It has to
// stand at global scope, before the first use of the type in a column.
Q_DECLARE_METATYPE(Kind)

class TestEffect : public QObject
{
    Q_OBJECT

private slots:
    void fromCommands_data();
    void fromCommands();
    void fromSetting_data();
    void fromSetting();
    void reports_data();
    void reports();
    void setupValuesComparedWithLfs();
};

// The lines are what goes out to LFS, in order. Just the start of a line decides whether it is a
// command, and setup commands such as /laps leave the result alone, so "/end", "/laps 5",
// "/restart" still gives a race.
void TestEffect::fromCommands_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<Kind>("kind");
    QTest::newRow("chat only") << QByteArrayList{"Good luck"} << Kind::None;
    QTest::newRow("/msg and setup commands") << QByteArrayList{"/msg /restart soon", "/laps 10", "/track BL1"}
                                             << Kind::None;
    QTest::newRow("/restart after /msg") << QByteArrayList{"/msg go", "/restart"} << Kind::Race;
    QTest::newRow("/qualify") << QByteArrayList{"/qualify"} << Kind::Qualifying;
    QTest::newRow("/end") << QByteArrayList{"/end"} << Kind::Setup;
    // The last one decides.
    QTest::newRow("/end, then /restart") << QByteArrayList{"/end", "/laps 5", "/restart"} << Kind::Race;
    QTest::newRow("/restart, then /end") << QByteArrayList{"/restart", "/end"} << Kind::Setup;
    QTest::newRow("upper case, trailing blanks") << QByteArrayList{"/RESTART  "} << Kind::Race;
    // Blanks before the slash make chat of it in LFS.
    QTest::newRow("blanks before the slash") << QByteArrayList{" /restart"} << Kind::None;
    QTest::newRow("/qual is not /qualify") << QByteArrayList{"/qual 20"} << Kind::None;
    QTest::newRow("/restarts is not /restart") << QByteArrayList{"/restarts"} << Kind::None;
    // The equals sign ends the command's name just as a blank does, so this is /end with an empty
    // value. In "/restarts" the extra letter belongs to the name, and the row above wants no
    // effect.
    QTest::newRow("/end=") << QByteArrayList{"/end="} << Kind::Setup;
    // A code page or colour code first: chat that only looks like a command.
    QTest::newRow("code page codes before a slash") << QByteArrayList{"^L/restart", "^1/end"} << Kind::None;
}

void TestEffect::fromCommands()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(Kind, kind);
    QCOMPARE(SessionEffect::fromCommands(lines), kind);
}

// The kind is kept as an int so that -1 can stand for no kind read. That differs from Kind::None,
// which a user sets on purpose: "auto" and an absent value are valid and leave the choice open,
// while "none" is a choice.
void TestEffect::fromSetting_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("kind");
    QTest::newRow("auto") << QByteArray("auto") << true << -1;
    QTest::newRow("absent") << QByteArray() << true << -1;
    QTest::newRow("race") << QByteArray("race") << true << int(Kind::Race);
    QTest::newRow("Qualifying") << QByteArray("Qualifying") << true << int(Kind::Qualifying);
    QTest::newRow("setup") << QByteArray("setup") << true << int(Kind::Setup);
    QTest::newRow("none") << QByteArray("none") << true << int(Kind::None);
    QTest::newRow("a typo") << QByteArray("rcae") << false << -1;
}

void TestEffect::fromSetting()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);
    QFETCH(int, kind);
    std::optional<Kind> read;
    // For a refused value only the result of the call is compared. What it leaves in the optional
    // is then open, so callers must look at the returned bool first.
    QCOMPARE(SessionEffect::fromSetting(value, &read), valid);
    if (valid)
        QCOMPARE(read ? int(*read) : -1, kind);
}

// The rows hold raw packet bytes, copied with the packet's full size because zero bytes occur
// inside. In an IS_RST the laps and the qualifying minutes tell the sessions apart: 10 and 0 make
// a race, 0 and 20 make qualifying. A kind of -1 means that no report is wanted.
void TestEffect::reports_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("values");
    IsRstPacket race(0, 10, 0, "BL1");
    race.setNumP(14);
    QTest::newRow("a race started") << QByteArray(race.data(), IsRstPacket::Size) << int(Kind::Race)
                                    << QStringLiteral("14 drivers, 10 laps, BL1");
    IsRstPacket qualifying(0, 0, 20, "AS3");
    qualifying.setNumP(1);
    QTest::newRow("qualifying started") << QByteArray(qualifying.data(), IsRstPacket::Size) << int(Kind::Qualifying)
                                        << QStringLiteral("1 driver, 20 minutes, AS3");
    // LFS's answer to TINY_RST, and a packet cut short, are no start.
    QTest::newRow("an answer to TINY_RST") << QByteArray(IsRstPacket(1, 10, 0, "BL1").data(), IsRstPacket::Size) << -1
                                           << QString();
    // The first byte of a packet is its size. It is set to 12 to match the 12 bytes kept, so the
    // packet agrees with itself and is merely too short for an IS_RST.
    QTest::newRow("IS_RST cut short") << QByteArray(IsRstPacket(0, 10, 0, "BL1").data(), IsRstPacket::Size).left(12)
                                                     .replace(0, 1, "\x0c")
                                      << -1 << QString();
    QTest::newRow("TINY_REN") << QByteArray(IsTinyPacket(InSim::TINY_REN, 0).data(), IsTinyPacket::Size)
                              << int(Kind::Setup) << QString();
    QTest::newRow("IS_STA at the setup screen")
        << QByteArray(IsStaPacket(0, IsStaPacket::NoRace).setTrack("BL1").data(), IsStaPacket::Size) << int(Kind::Setup)
        << QStringLiteral("BL1");
    // A race that runs is no start: it may be the one before the commands.
    QTest::newRow("IS_STA in a race") << QByteArray(IsStaPacket(0, IsStaPacket::Race).data(), IsStaPacket::Size) << -1
                                      << QString();
}

void TestEffect::reports()
{
    QFETCH(QByteArray, packet);
    QFETCH(int, kind);
    QFETCH(QString, values);
    // The decoder gets a pointer and no length, so it has to go by the size byte of the packet.
    // The row's bytes stay alive in the local variable while the report is made.
    const std::optional<SessionReport> report = SessionReport::fromEvent(decodePacket(packet.constData()));
    QCOMPARE(report ? int(report->kind) : -1, kind);
    if (report)
        QCOMPARE(report->valuesText(), values);
}

// Compares the values sent with those in LFS's packet. Of the five lines two lead to a warning: 10
// laps against 5, and wind 1 against 2. The track matches although it was sent in lower case, the
// qualifying minutes are not held against a race, and /restart carries no value.
void TestEffect::setupValuesComparedWithLfs()
{
    // What LFS shows may be for the next session: a warning, never a failure.
    const SessionEffect::SetupValues sent =
        SessionEffect::setupValues({"/laps=10", "/track bl1", "/wind 1", "/qual 15", "/restart"});
    QCOMPARE(sent.laps, std::optional<int>(10));
    QCOMPARE(sent.track, QByteArray("bl1"));
    IsRstPacket race(0, 5, 0, "BL1");
    race.setWind(2);
    // The optional is dereferenced without a check. That holds because a race packet with a first
    // argument of 0 gives a report, which the rows of reports() establish.
    const SessionReport report = *SessionReport::fromEvent(decodePacket(race.data()));
    // The whole list is compared, so the order of the warnings counts and so does the spelling:
    // each quotes the line as it was sent, "/laps=10" with its equals sign and "/wind 1" with its
    // blank.
    QCOMPARE(report.differences(sent),
             (QStringList{QStringLiteral("Warning: /laps=10 was sent, but LFS shows 5 laps: LFS may keep it for the "
                                         "next session"),
                          QStringLiteral("Warning: /wind 1 was sent, but LFS shows wind 2: LFS may keep it for the next "
                                         "session")}));
    // Hours, and a value that is as sent.
    IsRstPacket hours(0, 192, 0, "BL1");
    // LFS packs hours into the same field as laps: 192 means 2 hours, not 192 laps. Sent as /hours
    // 2 it is therefore no difference, and the list stays empty.
    QCOMPARE(SessionReport::fromEvent(decodePacket(hours.data()))->differences(SessionEffect::setupValues({"/hours 2"})),
             QStringList());
}

QTEST_GUILESS_MAIN(TestEffect)
#include "tst_effect.moc"
