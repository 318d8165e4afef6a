// A race's and a qualifying's result as LFS sends it a driver at a time: the
// places, gaps and penalties, the CSV and JSON files read back as a
// spreadsheet and a restart read them, names that try to break either, and
// the chat and console lines.
#include "insim/IsResPacket.h"
#include "results/SessionResult.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using Kind = SessionResult::Kind;
using Row = SessionResult::Row;
using Rows = QVector<SessionResult::Row>;
using ByteList = QList<QByteArray>;

// QTest keeps each column's value behind a QMetaType, so these types are declared at global scope,
// ahead of the first addColumn or QFETCH that names one of them.
Q_DECLARE_METATYPE(SessionResult::Kind)
Q_DECLARE_METATYPE(SessionResult::Row)
Q_DECLARE_METATYPE(Rows)

namespace {

// A fixed day, since raceJson compares the date as the text 2024-05-18.
const QDate raceDay(2024, 5, 18);
// Both flags together are what a classified driver carries here: finn has CONF_MENTIONED alone and
// is expected without a place.
constexpr int Finished = IsResPacket::CONF_MENTIONED | IsResPacket::CONF_CONFIRMED;

// Fills the fields that each test row differs in. The stops and the penalty seconds keep Row's
// defaults, which the CSV expects to read as 0, and callers set them afterwards where a driver has
// some. The total comes before the best lap, and both are plain milliseconds, so swapped arguments
// would compile.
Row driver(const QByteArray &pUser, const QByteArray &pNick, const QByteArray &pCar, int pResultNum, qint64 pTotalMs,
           qint64 pBestMs, int pLaps)
{
    Row row;
    row.userName = pUser;
    row.nickName = pNick;
    // The plate is derived, so that its column differs from the user name's: anna gets ANNA. A
    // column written from the wrong field then shows in the comparison.
    row.plate = pUser.toUpper();
    row.car = pCar;
    row.resultNum = pResultNum;
    row.totalMs = pTotalMs;
    row.bestMs = pBestMs;
    row.lapsDone = pLaps;
    row.confirm = Finished;
    return row;
}

// Takes the row by value, so winnerLine_data can pass an entry of its const list and still use the
// original beside it.
Row disqualified(Row pRow)
{
    // Adds to the flags instead of replacing them: the row stays confirmed, and the penalty flag
    // alone takes its place away.
    pRow.confirm |= IsResPacket::CONF_PENALTY_DT;
    return pRow;
}

// A ten-lap race in the order of its places; the last two are not classified.
Rows raceDrivers()
{
    // The tests pick drivers by their index in this list, so a new one belongs at the end, and the
    // expected files then need a row more. Anna's total is what the gaps are measured from: Bert's
    // 603623 - 602415 gives 1.208.
    Row anna = driver("anna", "^1Anna^7Fast", "XRT", 0, 602415, 59812, 10);
    anna.numStops = 1;
    Row bert = driver("bert", "Bert", "FXR", 1, 603623, 60100, 10);
    bert.numStops = 1;
    // Her total has the 30 seconds in it, as LFS sends it.
    Row cara = driver("cara", "^4Cara", "XRT", 2, 640000, 60500, 10);
    cara.numStops = 1;
    // The flag is what becomes the words +30 s, the seconds below are a number column of their
    // own. Neither is added to the total: the gap is 640000 - 602415 = 37585, so 37.585.
    cara.confirm |= IsResPacket::CONF_PENALTY_30;
    cara.penaltySeconds = 30;
    // Dave's total is 4.415 s below the winner's because he drove only nine laps. It makes sure
    // that the place comes from ResultNum and that the gap is given as 1 lap, not as a negative
    // time.
    Row dave = driver("dave", "Dave", "RB4", 3, 598000, 61000, 9);
    // He left before his result came, which LFS sends with PLID 0: a row
    // keeps no PLID, so he is a driver like the others.
    Row gus = driver("gus", "Gus", "FXO", 4, 610000, 62000, 10);
    // Gus's total is 30 s below Cara's, yet he is placed behind her, so a table sorted by total
    // time would fail. His gap is 610000 - 602415 = 7585.
    gus.numStops = 2;
    // Without the drive-through Eve's 601000 would beat the winner's 602415, and her ResultNum is
    // a regular 5. Only the penalty flag keeps her out of the places.
    const Row eve = disqualified(driver("eve", "Eve", "FXR", 5, 601000, 60200, 10));
    Row finn = driver("finn", "Finn", "FZR", IsResPacket::NotInTable, 400000, 61500, 6);
    // Replaces the flags driver() gave, so that finn is mentioned but not confirmed, along with a
    // ResultNum that stands for no place.
    finn.confirm = IsResPacket::CONF_MENTIONED;
    return {anna, bert, cara, dave, gus, eve, finn};
}

// Takes the title before the step, while SessionResult's constructor takes the step first. Both
// are QString, so a mix-up compiles and shows only in the text of a file or line.
SessionResult resultOf(Kind pKind, const QString &pTitle, const QString &pStep, const Rows &pRows)
{
    SessionResult result(pKind, pStep, pTitle, raceDay);
    for (const Row &row : pRows)
        result.add(row);
    // Returned without setComplete(), which is why raceJson expects complete to be false.
    return result;
}

// Every field of a row, the texts in hex, for a comparison that shows what differs.
QByteArray rowText(const Row &pRow)
{
    // Hex keeps line breaks, zero bytes and undecodable names readable in a failure message, and
    // two different names can't print alike. A field added to Row has to be added here too, or the
    // restart comparisons won't notice that it was lost.
    return "user=" + pRow.userName.toHex() + " nick=" + pRow.nickName.toHex() + " plate=" + pRow.plate.toHex()
        + " car=" + pRow.car.toHex() + " total=" + QByteArray::number(pRow.totalMs)
        + " best=" + QByteArray::number(pRow.bestMs) + " laps=" + QByteArray::number(pRow.lapsDone)
        + " stops=" + QByteArray::number(pRow.numStops) + " confirm=" + QByteArray::number(pRow.confirm)
        + " penalty=" + QByteArray::number(pRow.penaltySeconds) + " result=" + QByteArray::number(pRow.resultNum);
}

// Keeps the order of the rows, so comparing two of these lists compares the order of the table as
// well as its contents.
ByteList rowTexts(const std::vector<Row> &pRows)
{
    ByteList texts;
    for (const Row &row : pRows)
        texts << rowText(row);
    return texts;
}

// The records of a CSV file read strictly as RFC 4180 writes them; nothing,
// with the reason in pError, for a file a spreadsheet would read otherwise.
QVector<QStringList> parseCsv(const QByteArray &pCsv, QString *pError)
{
    const QString text = QString::fromUtf8(pCsv);
    // fromUtf8 turns a byte it can't decode into U+FFFD instead of failing. Written back, that
    // character is the three bytes EF BF BD, so a stray E9 no longer matches and the file is
    // refused.
    if (text.toUtf8() != pCsv) {
        *pError = QStringLiteral("not UTF-8");
        // An empty list is the sign of failure. An empty file gives one as well but leaves pError
        // untouched, so a caller tests the list and uses the text only as the reason.
        return {};
    }
    // The reader is a state machine over single characters: inQuotes while a quoted field is open,
    // closedQuote from its closing quote until the comma or CRLF that has to follow. Outside both
    // it reads a plain field.
    QVector<QStringList> records;
    QStringList record;
    QString field;
    bool inQuotes = false;
    bool closedQuote = false;
    // Sets the reason and returns the empty list in one expression, so that each refusal below is
    // a single return.
    const auto fail = [pError](const QString &pWhy, int pAt) {
        *pError = QStringLiteral("%1 at %2").arg(pWhy).arg(pAt);
        return QVector<QStringList>();
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar character = text.at(i);
        if (inQuotes) {
            if (character != QLatin1Char('"')) {
                // Inside quotes commas, CR and LF are part of the field, which is why this branch
                // comes before those that look for separators.
                field += character;
            } else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                // Two quotes in a row stand for one: \"Fast\" arrives as \"\"Fast\"\" within the
                // field. The second is skipped, since otherwise it would be looked at as the
                // closing quote.
                field += character;
                ++i;
            } else {
                // A quote not followed by another one ends the field, but the field is stored only
                // at the separator, where plain and quoted fields meet again.
                inQuotes = false;
                closedQuote = true;
            }
        } else if (character == QLatin1Char(',')) {
            // A field is stored even when it is empty, so 5,,yes gives three fields. The winner's
            // gap and the place of an unclassified driver depend on that.
            record << field;
            field.clear();
            closedQuote = false;
        } else if (character == QLatin1Char('\r')) {
            if (i + 1 == text.size() || text.at(i + 1) != QLatin1Char('\n'))
                return fail(QStringLiteral("CR without LF"), i);
            // The last field has no comma after it, so the line end stores it and then the record.
            // An empty line would become a record of one empty field, which the column count in
            // hostileNames refuses.
            record << field;
            records << record;
            record.clear();
            field.clear();
            closedQuote = false;
            // Steps over the LF that was just checked, which would be refused as an LF without CR
            // on the next round.
            ++i;
        } else if (character == QLatin1Char('\n')) {
            // Reached only outside quotes, where a bare LF would start a new row in some
            // spreadsheets and not in others.
            return fail(QStringLiteral("LF without CR"), i);
        } else if (closedQuote) {
            // Something like \"ab\"c: readers disagree whether the c belongs to the field, so it
            // counts as an error.
            return fail(QStringLiteral("text after a closing quote"), i);
        } else if (character == QLatin1Char('"')) {
            // A quote may only open a field. In ab\"c it comes too late, and a field with such a
            // character has to be quoted as a whole.
            if (!field.isEmpty())
                return fail(QStringLiteral("quote inside an unquoted field"), i);
            inQuotes = true;
        } else {
            field += character;
        }
    }
    // An open quote would have swallowed the rest of the file as one field, so this is asked
    // before the check for a missing line end.
    if (inQuotes)
        return fail(QStringLiteral("quote not closed"), text.size());
    // Each condition covers a different unfinished end: a record with a comma already read, a
    // single field with text, and a closing quote after an empty field, which leaves the other two
    // empty.
    if (!record.isEmpty() || !field.isEmpty() || closedQuote)
        return fail(QStringLiteral("last record without CRLF"), text.size());
    return records;
}

// Parses what json() writes back through Qt's own reader, so the tests look at values and not at
// spacing or the order of the keys.
QJsonObject jsonOf(const SessionResult &pResult)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(pResult.json(), &error);
    // QVERIFY2 leaves with a bare return, which a function that returns an object can't contain,
    // hence the lambda. A failure is recorded but ends only the lambda: the caller goes on with an
    // empty object.
    [&] { QVERIFY2(document.isObject(), qPrintable(error.errorString())); }();
    return document.object();
}

// A data column takes its exact type, so the expected tables are built as a QStringList here
// instead of being left as string literals.
QStringList texts(std::initializer_list<const char *> pTexts)
{
    QStringList list;
    for (const char *text : pTexts)
        list << QString::fromUtf8(text);
    return list;
}

// Fifteen columns. hostileNames relies on their number and on the indexes 1 for the user name, 2
// for the nickname and 7 for the total, so a moved or added column has to be followed there.
const QByteArray csvHeader = "position,user_name,nickname,car,plate,laps,total_ms,total,gap,best_lap_ms,best_lap,"
                             "pit_stops,penalty_seconds,penalties,classified\r\n";

} // namespace

// QTest calls the private slots in turn, and a slot ending in _data fills the table for the slot
// of the same name without it, which then runs once for each row. There are no members: each run
// builds its own result, so no test depends on another.
class TestResults : public QObject
{
    Q_OBJECT

private slots:
    void raceCsv_data();
    void raceCsv();
    void raceJson_data();
    void raceJson();
    void qualifying_data();
    void qualifying();
    void hostileNames_data();
    void hostileNames();
    void restartRefusals_data();
    void restartRefusals();
    void chatLines_data();
    void chatLines();
    void winnerLine_data();
    void winnerLine();
    void timeText_data();
    void timeText();
};

// Each list names all seven drivers once, and all of them must lead to the same file. Eve comes
// before Finn in each list, as she does in the file.
void TestResults::raceCsv_data()
{
    // Indexes into raceDrivers(), in the order the results come.
    QTest::addColumn<QVector<int>>("arrival");

    QTest::newRow("in the order of the places") << QVector<int>{0, 1, 2, 3, 4, 5, 6};
    // The winner comes fifth here, so the gaps can't have been settled when the rows arrived: four
    // drivers were added before the time they are measured from was known.
    QTest::newRow("places in reverse") << QVector<int>{4, 3, 2, 1, 0, 5, 6};
    QTest::newRow("mixed with the unclassified") << QVector<int>{1, 5, 0, 6, 4, 3, 2};
    // With no classified driver in the table yet, the first two rows have no winner to be measured
    // from.
    QTest::newRow("unclassified first") << QVector<int>{5, 6, 3, 0, 2, 4, 1};
}

void TestResults::raceCsv()
{
    QFETCH(QVector<int>, arrival);
    const Rows drivers = raceDrivers();
    SessionResult result(Kind::Race, QStringLiteral("race1"), QStringLiteral("Race 1"), raceDay);
    // add() returns true when the row changed the table, which the first result of a driver does.
    for (const int index : arrival)
        QVERIFY(result.add(drivers.at(index)));

    // The gap has no sign, which a spreadsheet would read as a formula; the
    // penalty words have it and are quoted into text.
    const QByteArray expected = csvHeader
        + "1,anna,AnnaFast,XRT,ANNA,10,602415,10:02.415,,59812,0:59.812,1,0,,yes\r\n"
          "2,bert,Bert,FXR,BERT,10,603623,10:03.623,1.208,60100,1:00.100,1,0,,yes\r\n"
          "3,cara,Cara,XRT,CARA,10,640000,10:40.000,37.585,60500,1:00.500,1,30,\"'+30 s\",yes\r\n"
          "4,dave,Dave,RB4,DAVE,9,598000,9:58.000,1 lap,61000,1:01.000,0,0,,yes\r\n"
          "5,gus,Gus,FXO,GUS,10,610000,10:10.000,7.585,62000,1:02.000,2,0,,yes\r\n"
          ",eve,Eve,FXR,EVE,10,601000,10:01.000,,60200,1:00.200,0,0,\"drive-through, disqualified\",no\r\n"
          ",finn,Finn,FZR,FINN,6,400000,6:40.000,,61500,1:01.500,0,0,,no\r\n";
    const QByteArray csv = result.csv();
    // Compared record by record first, because QCOMPARE then names the index of the first one that
    // differs instead of printing two whole files.
    QCOMPARE(QString::fromUtf8(csv).split(QStringLiteral("\r\n")),
             QString::fromUtf8(expected).split(QStringLiteral("\r\n")));
    // The bytes themselves, since decoding both sides could make different bytes look alike.
    QCOMPARE(csv, expected);

    // LFS sends a result again when it is confirmed or asked for: the same
    // one changes nothing.
    for (const int index : arrival)
        QVERIFY(!result.add(drivers.at(index)));
    // Returning false is only half of it: the file must also come out unchanged, without a second
    // row for a driver.
    QCOMPARE(result.csv(), expected);

    // A restart goes on with what it wrote.
    result.setComplete();
    // Set after the result was marked complete, so that the flag is in the JSON read back here and
    // isComplete() below can be expected to be true.
    QString error;
    const std::optional<SessionResult> restored = SessionResult::fromJson(result.json(), &error);
    QVERIFY2(restored, qPrintable(error));
    QCOMPARE(restored->kind(), Kind::Race);
    QCOMPARE(restored->step(), QStringLiteral("race1"));
    QCOMPARE(restored->title(), QStringLiteral("Race 1"));
    QCOMPARE(restored->date(), raceDay);
    QVERIFY(restored->isComplete());
    // Checks the raw rows before the CSV built from them: a difference here is a value lost in the
    // JSON, one in the CSV alone would lie in how it is written.
    QCOMPARE(rowTexts(restored->rows()), rowTexts(result.rows()));
    QCOMPARE(restored->csv(), expected);
}

// One row for each driver of raceDrivers(), in that order. The index picks both the object in the
// JSON and the row that was sent.
void TestResults::raceJson_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("user");
    // Kept as a QJsonValue so that null differs from a number. A driver without a place must have
    // the key with null; a missing key reads as undefined and fails too.
    QTest::addColumn<QJsonValue>("position");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("total");
    // In JSON the gap carries its plus sign, which the CSV leaves out: +1.208 here is 1.208 there.
    QTest::addColumn<QString>("gap");
    QTest::addColumn<int>("laps");
    QTest::addColumn<int>("penaltySeconds");
    QTest::addColumn<QString>("penalties");
    QTest::addColumn<bool>("classified");

    QTest::newRow("winner") << 0 << "anna" << QJsonValue(1) << "AnnaFast" << "10:02.415" << "" << 10 << 0 << ""
                            << true;
    QTest::newRow("second") << 1 << "bert" << QJsonValue(2) << "Bert" << "10:03.623" << "+1.208" << 10 << 0 << ""
                            << true;
    QTest::newRow("30 s penalty") << 2 << "cara" << QJsonValue(3) << "Cara" << "10:40.000" << "+37.585" << 10 << 30
                                  << "+30 s" << true;
    // Ten laps of the winner less Dave's nine make one lap, and the shorter total plays no part in
    // the gap.
    QTest::newRow("a lap down") << 3 << "dave" << QJsonValue(4) << "Dave" << "9:58.000" << "+1 lap" << 9 << 0 << ""
                                << true;
    QTest::newRow("left the host") << 4 << "gus" << QJsonValue(5) << "Gus" << "10:10.000" << "+7.585" << 10 << 0
                                   << "" << true;
    // The total and laps stay although the place is gone, and the gap is empty because it would be
    // measured from a winner she isn't ranked against.
    QTest::newRow("drive-through") << 5 << "eve" << QJsonValue() << "Eve" << "10:01.000" << "" << 10 << 0
                                   << "drive-through, disqualified" << false;
    QTest::newRow("not classified") << 6 << "finn" << QJsonValue() << "Finn" << "6:40.000" << "" << 6 << 0 << ""
                                    << false;
}

void TestResults::raceJson()
{
    QFETCH(int, index);
    QFETCH(QString, user);
    QFETCH(QJsonValue, position);
    QFETCH(QString, nickname);
    QFETCH(QString, total);
    QFETCH(QString, gap);
    QFETCH(int, laps);
    QFETCH(int, penaltySeconds);
    QFETCH(QString, penalties);
    QFETCH(bool, classified);

    Rows arrival = raceDrivers();
    // Only the five classified drivers are turned round, so they arrive as 4, 3, 2, 1, 0, 5, 6.
    // Finding index in its old position below shows that the table was sorted.
    std::reverse(arrival.begin(), arrival.begin() + 5);
    const QJsonObject top = jsonOf(resultOf(Kind::Race, QStringLiteral("Race 1"), QStringLiteral("race1"), arrival));
    QCOMPARE(top.value(QStringLiteral("session")).toString(), QStringLiteral("race"));
    QCOMPARE(top.value(QStringLiteral("step")).toString(), QStringLiteral("race1"));
    QCOMPARE(top.value(QStringLiteral("date")).toString(), QStringLiteral("2024-05-18"));
    QCOMPARE(top.value(QStringLiteral("complete")), QJsonValue(false));
    const QJsonArray results = top.value(QStringLiteral("results")).toArray();
    // Has to hold before results.at(index), which needs an index within the array.
    QCOMPARE(results.size(), 7);

    const QJsonObject row = results.at(index).toObject();
    const Row sent = raceDrivers().at(index);
    QCOMPARE(row.value(QStringLiteral("user_name")).toString(), user);
    // Compared as JSON values, since toInt() would make both null and a missing key 0.
    QCOMPARE(row.value(QStringLiteral("position")), position);
    QCOMPARE(row.value(QStringLiteral("nickname")).toString(), nickname);
    QCOMPARE(row.value(QStringLiteral("total")).toString(), total);
    // JSON numbers are doubles, which hold milliseconds of this size exactly, so comparing them
    // for equality is sound.
    QCOMPARE(row.value(QStringLiteral("total_ms")).toDouble(), double(sent.totalMs));
    QCOMPARE(row.value(QStringLiteral("best_lap_ms")).toDouble(), double(sent.bestMs));
    QCOMPARE(row.value(QStringLiteral("gap")).toString(), gap);
    // The -1 stands for a key that is missing or no number. With the default of 0, a penalty left
    // out would pass for drivers who have none.
    QCOMPARE(row.value(QStringLiteral("laps")).toInt(-1), laps);
    QCOMPARE(row.value(QStringLiteral("penalty_seconds")).toInt(-1), penaltySeconds);
    QCOMPARE(row.value(QStringLiteral("penalties")).toString(), penalties);
    // toBool() would read a missing key as false, which is just what the unclassified drivers
    // expect, so the value itself is compared.
    QCOMPARE(row.value(QStringLiteral("classified")), QJsonValue(classified));
    const QJsonObject lfs = row.value(QStringLiteral("lfs")).toObject();
    // The lfs object keeps what was sent: ^1Anna^7Fast with its colours, while the nickname above
    // is AnnaFast. One character stands for one byte, so toLatin1() gives the bytes back.
    QCOMPARE(lfs.value(QStringLiteral("nickname")).toString().toLatin1(), sent.nickName);
    QCOMPARE(lfs.value(QStringLiteral("confirm")).toInt(-1), sent.confirm);
    QCOMPARE(lfs.value(QStringLiteral("result_num")).toInt(-1), sent.resultNum);
}

void TestResults::qualifying_data()
{
    QTest::addColumn<Rows>("laps");
    // One entry for each lap: what add() must return for it. The two lists need the same length,
    // since the loop reads both with one index.
    QTest::addColumn<QVector<bool>>("changed");
    QTest::addColumn<QStringList>("table");

    // The session's time at the lap is what sets one lap of a driver apart from another.
    const auto lap = [](const char *pUser, const char *pNick, int pResultNum, qint64 pBestMs, qint64 pAtMs) {
        // The time of the lap goes into the total, as driver() takes it before the best lap, and
        // the laps follow from it at one a minute: 310000 / 60000 gives 5.
        return driver(pUser, pNick, "XRT", pResultNum, pAtMs, pBestMs, int(pAtMs / 60000));
    };

    // Cara arrives first and ends third. The gaps are between best laps: 60100 - 59812 = 288 and
    // 61000 - 59812 = 1188.
    QTest::newRow("places follow ResultNum, not arrival")
        << Rows{lap("cara", "Cara", 2, 61000, 300000), lap("anna", "^1Anna", 0, 59812, 310000),
                lap("bert", "Bert", 1, 60100, 320000)}
        << QVector<bool>{true, true, true} << texts({"1. Anna", "2. Bert +0.288", "3. Cara +1.188"});
    // Anna still has one row after her second lap, and Bert's gap grows from 0.500 to 60500 -
    // 59812 = 0.688 though he sent nothing new. Gaps therefore have to be worked out from the
    // current table.
    QTest::newRow("a better lap replaces the row")
        << Rows{lap("anna", "Anna", 0, 60000, 300000), lap("bert", "Bert", 1, 60500, 310000),
                lap("anna", "Anna", 0, 59812, 360000)}
        << QVector<bool>{true, true, true} << texts({"1. Anna", "2. Bert +0.688"});
    // The third row equals the second in all its fields, the session's time included, so it is a
    // repeat and not another lap.
    QTest::newRow("the same lap again changes nothing")
        << Rows{lap("anna", "Anna", 0, 60000, 300000), lap("bert", "Bert", 1, 60500, 310000),
                lap("bert", "Bert", 1, 60500, 310000)}
        << QVector<bool>{true, true, false} << texts({"1. Anna", "2. Bert +0.500"});
    // LFS sends only the driver whose lap it was: the one they passed keeps
    // the place LFS gave them before.
    QTest::newRow("a new lap takes pole")
        << Rows{lap("anna", "Anna", 0, 60000, 300000), lap("bert", "Bert", 1, 60500, 310000),
                lap("bert", "Bert", 0, 59500, 370000)}
        << QVector<bool>{true, true, true} << texts({"1. Bert", "2. Anna +0.500"});
    // After the last lap Cara and Anna both hold ResultNum 0 and Bert holds 1. Sorting by that
    // number alone would put Anna's 60.000 before Bert's 59.500; the expected table has Bert
    // second and Anna third with 60000 - 59000 = 1.000.
    QTest::newRow("the table shifts under later laps")
        << Rows{lap("anna", "Anna", 0, 60000, 300000), lap("bert", "Bert", 1, 60500, 310000),
                lap("cara", "Cara", 2, 61000, 320000), lap("cara", "Cara", 0, 59000, 380000),
                lap("bert", "Bert", 1, 59500, 390000)}
        << QVector<bool>{true, true, true, true, true} << texts({"1. Cara", "2. Bert +0.500", "3. Anna +1.000"});
    // The user name alone can't tell drivers apart: with it as the key, AI 2 would replace AI 1.
    // The nickname has to count as well.
    QTest::newRow("AI drivers share the host's user name")
        << Rows{lap("host", "AI 1", 0, 60000, 300000), lap("host", "AI 2", 1, 60400, 310000)}
        << QVector<bool>{true, true} << texts({"1. AI 1", "2. AI 2 +0.400"});
}

void TestResults::qualifying()
{
    QFETCH(Rows, laps);
    QFETCH(QVector<bool>, changed);
    QFETCH(QStringList, table);

    SessionResult result(Kind::Qualifying, QStringLiteral("qual1"), QStringLiteral("Qualifying"), raceDay);
    // The message names the lap by its index, since the comparison alone would only say that
    // something was false.
    for (int i = 0; i < laps.size(); ++i)
        QVERIFY2(result.add(laps.at(i)) == changed.at(i), qPrintable(QStringLiteral("lap %1").arg(i)));

    const QJsonObject top = jsonOf(result);
    QCOMPARE(top.value(QStringLiteral("session")).toString(), QStringLiteral("qualifying"));
    QStringList shown;
    // toArray() returns the array by value and the loop keeps it alive, although the QJsonValue it
    // came from is gone by then.
    for (const QJsonValue &value : top.value(QStringLiteral("results")).toArray()) {
        const QJsonObject row = value.toObject();
        const QString gap = row.value(QStringLiteral("gap")).toString();
        // The place is filled in before the nickname, so a per cent sign in a name couldn't be
        // taken for the marker of a later argument. The leader has an empty gap and gets no
        // trailing space.
        shown << QStringLiteral("%1. %2").arg(row.value(QStringLiteral("position")).toInt()).arg(
            row.value(QStringLiteral("nickname")).toString())
                + (gap.isEmpty() ? QString() : QLatin1Char(' ') + gap);
    }
    QCOMPARE(shown, table);
}

void TestResults::hostileNames_data()
{
    QTest::addColumn<QByteArray>("userName");
    QTest::addColumn<QByteArray>("nickName");
    // The cells as a spreadsheet reads them, and the nickname in the JSON.
    QTest::addColumn<QString>("userCell");
    // The CSV cell and the JSON text of one nickname differ where an apostrophe guards the cell: a
    // spreadsheet needs it, a reader of JSON would see a false character.
    QTest::addColumn<QString>("nickCell");
    QTest::addColumn<QString>("nickShown");

    // The colour code is taken off, while quotes and commas stay and must survive by being quoted,
    // as parseCsv() undoes it.
    QTest::newRow("quotes and commas") << QByteArray("o'neil,jr") << QByteArray("^3\"Fast\", Eddie")
                                       << "o'neil,jr" << "\"Fast\", Eddie" << "\"Fast\", Eddie";
    // A line break is written out as the four characters \\x0a, so a name keeps to one line even
    // in a reader that ignores quoting.
    QTest::newRow("line breaks") << QByteArray("line\nbreak") << QByteArray("cr\r\nlf") << "line\\x0abreak"
                                 << "cr\\x0d\\x0alf" << "cr\\x0d\\x0alf";
    QTest::newRow("hyperlink formula") << QByteArray("mallory") << QByteArray("=HYPERLINK(\"http://x.example\",\"win\")")
                                       << "mallory" << "'=HYPERLINK(\"http://x.example\",\"win\")"
                                       << "=HYPERLINK(\"http://x.example\",\"win\")";
    QTest::newRow("command in the user name") << QByteArray("+cmd|' /C calc'!A0") << QByteArray("Neo")
                                              << "'+cmd|' /C calc'!A0" << "Neo" << "Neo";
    // Looks like a harmless number, but it starts with a sign that begins a formula, so it is
    // guarded by its first character and not by what follows.
    QTest::newRow("negative number") << QByteArray("minus") << QByteArray("-1") << "minus" << "'-1" << "-1";
    QTest::newRow("at function") << QByteArray("at") << QByteArray("@SUM(A1:A9)") << "at" << "'@SUM(A1:A9)"
                                 << "@SUM(A1:A9)";
    // The equals sign comes first only after ^1 is removed. The guard has to look at the finished
    // text, as the sent bytes begin with a caret.
    QTest::newRow("formula behind a colour") << QByteArray("hue") << QByteArray("^1=1+1") << "hue" << "'=1+1"
                                             << "=1+1";
    QTest::newRow("formula behind a page switch") << QByteArray("page") << QByteArray("^E=1+1") << "page" << "'=1+1"
                                                  << "=1+1";
    // Once the control character is written out, the cell begins with a backslash and needs no
    // apostrophe. Escaping therefore comes before the guard.
    QTest::newRow("tab and CR first") << QByteArray("\r=1") << QByteArray("\t=1") << "\\x0d=1" << "\\x09=1"
                                      << "\\x09=1";
    // Without a page switch the bytes are read as the Western page, where 80 is the euro sign; as
    // Latin-1 it would be a control character.
    QTest::newRow("Western high bytes") << QByteArray("w") << QByteArray("\x80\xe9\xff") << "w"
                                        << QStringLiteral("€éÿ") << QStringLiteral("€éÿ");
    // The platform's codec decides how such a byte reads: Linux's Qt as a
    // control character, written out, Windows' as U+FFFD; neither can act.
#ifdef Q_OS_WIN
    const QString undefinedWestern(5, QChar(QChar::ReplacementCharacter));
#else
    const QString undefinedWestern = QStringLiteral("\\x81\\x8d\\x8f\\x90\\x9d");
#endif
    QTest::newRow("bytes no Western page holds") << QByteArray("x") << QByteArray("\x81\x8d\x8f\x90\x9d")
                                                 << "x" << undefinedWestern << undefinedWestern;
    // ^C switches the page, so the same byte values read differently from then on: C8 E2 E0 ED
    // become the four Cyrillic letters.
    QTest::newRow("Cyrillic page") << QByteArray("ivan") << QByteArray("^C\xc8\xe2\xe0\xed") << "ivan"
                                   << QStringLiteral("Иван") << QStringLiteral("Иван");
    // 83 58 is one character of two bytes. The second 83 starts another that never comes, and it
    // is dropped without taking anything else along.
    QTest::newRow("Japanese lead byte cut off") << QByteArray("jp") << QByteArray("^J\x83\x58\x83") << "jp"
                                                << QStringLiteral("ス") << QStringLiteral("ス");
    // A caret with nothing behind it is no code and stays in the text; looking for the character
    // after it must not run past the end.
    QTest::newRow("lone caret at the end") << QByteArray("max^") << QByteArray("Max^") << "max^" << "Max^"
                                           << "Max^";
    // Escape and bell are written out in both files, so showing either in a terminal can't clear
    // the screen or set its title.
    QTest::newRow("terminal escapes") << QByteArray("esc") << QByteArray("\x1b[2J\x1b]0;pwn\x07") << "esc"
                                      << "\\x1b[2J\\x1b]0;pwn\\x07" << "\\x1b[2J\\x1b]0;pwn\\x07";
    QTest::newRow("DEL") << QByteArray("del") << QByteArray("a\x7f") << "del" << "a\\x7f" << "a\\x7f";
    // An empty name gives an empty cell, which the check of first characters has to let through
    // before it asks for front().
    QTest::newRow("empty nickname") << QByteArray("nobody") << QByteArray() << "nobody" << "" << "";
}

void TestResults::hostileNames()
{
    QFETCH(QByteArray, userName);
    QFETCH(QByteArray, nickName);
    QFETCH(QString, userCell);
    QFETCH(QString, nickCell);
    QFETCH(QString, nickShown);

    Row hostile = driver(userName, nickName, "XRT", 0, 602415, 59812, 10);
    // Puts the same bytes into the plate, cut to eight. That cell has no expected text of its own
    // but falls under the check of first characters and the comparison after the restart.
    hostile.plate = nickName.left(8);
    // Bob follows as an ordinary row: if a name broke its record, his would be the one out of
    // step.
    const Rows rows{hostile, driver("bob", "Bob", "FXR", 1, 603623, 60100, 10)};
    const SessionResult result = resultOf(Kind::Race, QStringLiteral("Race 1"), QStringLiteral("race1"), rows);

    const QByteArray csv = result.csv();
    QVERIFY(csv.startsWith(csvHeader));
    QString error;
    const QVector<QStringList> records = parseCsv(csv, &error);
    QVERIFY2(!records.isEmpty(), qPrintable(error + QStringLiteral(" in ") + QString::fromUtf8(csv)));
    // The header, the hostile row and Bob. A line break that got through unquoted would add a
    // record.
    QCOMPARE(records.size(), 3);
    for (const QStringList &record : records) {
        QCOMPARE(record.size(), 15);
        for (const QString &field : record) {
            // Goes over the cells of all three records, not just the names, since a sign in a
            // computed column such as the gap would start a formula as well.
            QVERIFY2(field.isEmpty() || !QStringLiteral("=+-@\t\r").contains(field.front()), qPrintable(field));
        }
    }
    QCOMPARE(records.at(1).at(1), userCell);
    QCOMPARE(records.at(1).at(2), nickCell);
    QCOMPARE(records.at(2).at(1), QStringLiteral("bob"));
    // The total of the row after the hostile one: a comma that split a field anywhere before it
    // would put another value in column 7.
    QCOMPARE(records.at(2).at(7), QStringLiteral("10:03.623"));

    const QJsonObject top = jsonOf(result);
    const QJsonArray results = top.value(QStringLiteral("results")).toArray();
    QCOMPARE(results.size(), 2);
    QCOMPARE(results.at(0).toObject().value(QStringLiteral("nickname")).toString(), nickShown);

    // A restart reads back the bytes LFS sent, whatever they are.
    const std::optional<SessionResult> restored = SessionResult::fromJson(result.json(), &error);
    QVERIFY2(restored, qPrintable(error));
    QCOMPARE(rowTexts(restored->rows()), rowTexts(result.rows()));
    QCOMPARE(restored->csv(), csv);
    // Writing what was read gives the same text, so a file that goes through several restarts
    // doesn't drift.
    QCOMPARE(restored->json(), result.json());
}

// One JSON text for each way of not being a result: no valid JSON, valid JSON of the wrong kind,
// and an object with a field absent, unknown or of the wrong type.
void TestResults::restartRefusals_data()
{
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("cut off") << QByteArray("{\"session\": \"race\", \"date\": \"2024-05-");
    QTest::newRow("a list") << QByteArray("[]");
    QTest::newRow("no date") << QByteArray("{\"session\": \"race\", \"results\": []}");
    QTest::newRow("unknown session") << QByteArray("{\"session\": \"practice\", \"date\": \"2024-05-18\", \"results\": []}");
    QTest::newRow("results not a list") << QByteArray("{\"session\": \"race\", \"date\": \"2024-05-18\", \"results\": {}}");
}

void TestResults::restartRefusals()
{
    QFETCH(QByteArray, json);
    QString error;
    QVERIFY(!SessionResult::fromJson(json, &error));
    // A refusal has to come with a reason, whose wording is left open here.
    QVERIFY(!error.isEmpty());
}

void TestResults::chatLines_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<ByteList>("lines");

    const QString race = QStringLiteral("Race 1");
    const Rows drivers = raceDrivers();
    // ^8 after a name ends its colours, so the time behind it isn't coloured. The semicolon
    // belongs to the joint: where this part gets a line of its own, the expected text starts at
    // fastest.
    const QByteArray fastest = "; fastest lap ^1Anna^7Fast^8 0:59.812";

    QTest::newRow("first three") << Kind::Race << race << drivers << 3 << 200
                                 << ByteList{"Race 1: 1. ^1Anna^7Fast^8 10:02.415, 2. Bert^8 +1.208, 3. ^4Cara^8 +37.585"
                                             + fastest};
    // Asking for ten gives the five who have a place; Eve and Finn are not used to fill up. The
    // line has 146 bytes and fits in one.
    QTest::newRow("more asked for than classified")
        << Kind::Race << race << drivers << 10 << 200
        << ByteList{"Race 1: 1. ^1Anna^7Fast^8 10:02.415, 2. Bert^8 +1.208, 3. ^4Cara^8 +37.585, 4. Dave^8 +1 lap, "
                    "5. Gus^8 +7.585"
                    + fastest};
    QTest::newRow("winner alone") << Kind::Race << race << drivers << 1 << 200
                                  << ByteList{"Race 1: 1. ^1Anna^7Fast^8 10:02.415" + fastest};
    // The first place ends at 35 bytes, and a comma with Bert's 16 would make 53, over 40. Bert
    // and Cara together have 37, and the fastest lap needs a line of its own.
    QTest::newRow("split between places")
        << Kind::Race << race << drivers << 3 << 40
        << ByteList{"Race 1: 1. ^1Anna^7Fast^8 10:02.415", "2. Bert^8 +1.208, 3. ^4Cara^8 +37.585",
                    "fastest lap ^1Anna^7Fast^8 0:59.812"};
    // Bert's 16 bytes, the separator's 2 and Cara's 19 are exactly 37, so a line may be as long as
    // the limit and not just shorter.
    QTest::newRow("split at the exact limit")
        << Kind::Race << race << drivers << 3 << 37
        << ByteList{"Race 1: 1. ^1Anna^7Fast^8 10:02.415", "2. Bert^8 +1.208, 3. ^4Cara^8 +37.585",
                    "fastest lap ^1Anna^7Fast^8 0:59.812"};
    // One byte less and the same 37 no longer fit, so Cara moves to the next line. A place is
    // never cut in these cases, only moved whole.
    QTest::newRow("one byte under the limit")
        << Kind::Race << race << drivers << 3 << 36
        << ByteList{"Race 1: 1. ^1Anna^7Fast^8 10:02.415", "2. Bert^8 +1.208", "3. ^4Cara^8 +37.585",
                    "fastest lap ^1Anna^7Fast^8 0:59.812"};
    // With its colon the title has 51 bytes, and 51 + 1 + 27 for the first place exceeds 63, so it
    // stands alone. Cara's 19 bytes and the fastest lap's 37 then share a line of 56.
    QTest::newRow("title longer than a place leaves room for")
        << Kind::Race << QStringLiteral("Saturday Night Championship Round 7 - Feature Race") << drivers << 3 << 63
        << ByteList{"Saturday Night Championship Round 7 - Feature Race:", "1. ^1Anna^7Fast^8 10:02.415, 2. Bert^8 +1.208",
                    "3. ^4Cara^8 +37.585" + fastest};
    // The title is the one part that is cut: its first 40 bytes fill the line and the colon is
    // lost, while the places begin on the next.
    QTest::newRow("title longer than a line")
        << Kind::Race << QStringLiteral("Saturday Night Championship Round 7 - Feature Race") << drivers << 3 << 40
        << ByteList{"Saturday Night Championship Round 7 - Fe", "1. ^1Anna^7Fast^8 10:02.415",
                    "2. Bert^8 +1.208, 3. ^4Cara^8 +37.585", "fastest lap ^1Anna^7Fast^8 0:59.812"};
    // The times are best laps, not totals, and the gap is 60100 - 59812 = 288. The fastest lap
    // would only repeat the leader's.
    QTest::newRow("qualifying has no fastest lap")
        << Kind::Qualifying << QStringLiteral("Qualifying")
        << Rows{driver("anna", "Anna", "XRT", 0, 300000, 59812, 5), driver("bert", "^2Bert", "XRT", 1, 310000, 60100, 5),
                driver("cara", "Cara", "XRT", 2, 320000, 61000, 5)}
        << 2 << 200 << ByteList{"Qualifying: 1. Anna^8 0:59.812, 2. ^2Bert^8 +0.288"};
    // Without a classified driver there are no lines at all, not a title with nothing behind it.
    QTest::newRow("nobody classified") << Kind::Race << race << Rows{drivers.at(5), drivers.at(6)} << 3 << 200
                                       << ByteList();
    QTest::newRow("no places asked for") << Kind::Race << race << drivers << 0 << 200 << ByteList();
}

void TestResults::chatLines()
{
    QFETCH(Kind, kind);
    QFETCH(QString, title);
    QFETCH(Rows, rows);
    QFETCH(int, count);
    QFETCH(int, maxBytes);
    QFETCH(ByteList, lines);

    // The step is a filler: the lines carry the title only. Their length is checked before their
    // text, so a line over the limit is reported as that.
    const ByteList chat = resultOf(kind, title, QStringLiteral("step"), rows).chatLines(count, maxBytes);
    for (const QByteArray &line : chat)
        QVERIFY2(line.size() <= maxBytes, line.constData());
    QCOMPARE(chat, lines);
}

void TestResults::winnerLine_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("step");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QString>("line");

    const Rows drivers = raceDrivers();
    // The console gets the name without colour codes, unlike the chat, which shows them as
    // colours.
    QTest::newRow("race") << Kind::Race << "Race 1" << "race1" << drivers
                          << "Race 1 (race1): won by AnnaFast in 10:02.415, 10 laps";
    // A single lap is written 1 lap, the only count here without the plural.
    QTest::newRow("one lap") << Kind::Race << "Sprint" << "sprint"
                             << Rows{driver("anna", "Anna", "XRT", 0, 61000, 61000, 1)}
                             << "Sprint (sprint): won by Anna in 1:01.000, 1 lap";
    // 3723456 ms are 3600000 for the hour, 120000 for two minutes and 3456 for the rest, so
    // 1:02:03.456.
    QTest::newRow("an hour") << Kind::Race << "Endurance" << "endurance"
                             << Rows{driver("anna", "Anna", "XRT", 0, 3723456, 59812, 60)}
                             << "Endurance (endurance): won by Anna in 1:02:03.456, 60 laps";
    // Anna still holds ResultNum 0. The win goes to the first classified driver, Bert with 1, so
    // looking for ResultNum 0 would name the wrong one.
    QTest::newRow("winner disqualified")
        << Kind::Race << "Race 1" << "race1" << Rows{disqualified(drivers.at(0)), drivers.at(1), drivers.at(2)}
        << "Race 1 (race1): won by Bert in 10:03.623, 10 laps";
    // Bert's row comes first, but Anna has ResultNum 0. Her time is the best lap of 59812, not the
    // 300000 of the session's clock.
    QTest::newRow("qualifying") << Kind::Qualifying << "Qualifying" << "qual1"
                                << Rows{driver("bert", "Bert", "XRT", 1, 310000, 60100, 5),
                                        driver("anna", "^1Anna", "XRT", 0, 300000, 59812, 5)}
                                << "Qualifying (qual1): Anna on pole with 0:59.812";
    QTest::newRow("name that steers a terminal") << Kind::Race << "Race 1" << "race1"
                                                 << Rows{driver("x", "^1\x1b[2JX", "XRT", 0, 602415, 59812, 10)}
                                                 << "Race 1 (race1): won by \\x1b[2JX in 10:02.415, 10 laps";
    // An empty line stands for no winner, so a caller can tell that there is nothing to print.
    QTest::newRow("nobody classified") << Kind::Race << "Race 1" << "race1" << Rows{drivers.at(5), drivers.at(6)}
                                       << "";
}

void TestResults::winnerLine()
{
    QFETCH(Kind, kind);
    QFETCH(QString, title);
    QFETCH(QString, step);
    QFETCH(Rows, rows);
    QFETCH(QString, line);
    QCOMPARE(resultOf(kind, title, step, rows).winnerLine(), line);
}

// The form changes at an hour: below it the minutes lead and aren't padded, from it on the hours
// do and the minutes get two digits. Anything below zero is shown as zero.
void TestResults::timeText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << qint64(0) << "0:00.000";
    QTest::newRow("lap") << qint64(59812) << "0:59.812";
    QTest::newRow("race") << qint64(602415) << "10:02.415";
    // The last value before the change, one millisecond below the next row's: rounding to a
    // shorter form would already turn it into an hour.
    QTest::newRow("just under an hour") << qint64(3599999) << "59:59.999";
    QTest::newRow("an hour") << qint64(3600000) << "1:00:00.000";
    QTest::newRow("hours") << qint64(3723456) << "1:02:03.456";
    QTest::newRow("negative") << qint64(-5) << "0:00.000";
}

void TestResults::timeText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(SessionResult::timeText(ms), text);
}

// Runs with a QCoreApplication, so the tests need no display. The moc output is included after it
// because the class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestResults)
#include "tst_results.moc"
