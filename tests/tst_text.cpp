/*
 * Table-driven checks of four text helpers: split(), stripColours(), formatDuration() and
 * parseDuration(). A function ending in _data fills a table, and Qt Test then runs the function of
 * the same name once for each row, where QFETCH takes the values out by column name and type. The
 * rows pass nothing on to one another, so a new case is just a new row. Only splitAppends() has no
 * table, because it needs several calls on one list.
 */
#include "time/DurationFormat.h"
#include "text/TextUtils.h"

#include <QtTest>

using ByteList = QList<QByteArray>;

// Qt Test finds the cases through the meta-object, so a test must be a private slot to run, and a
// table must bear its test's name plus _data.
class TestText : public QObject
{
    Q_OBJECT

private slots:
    void splitPieces_data();
    void splitPieces();
    void splitAppends();
    void colours_data();
    void colours();
    void duration_data();
    void duration();
    void parsedDuration_data();
    void parsedDuration();
};

void TestText::splitPieces_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<ByteList>("pieces");

    // Empty text gives no piece at all, unlike a lone delimiter, which gives one empty piece.
    QTest::newRow("empty") << QByteArray() << ByteList();
    QTest::newRow("no delimiter") << QByteArray("a") << ByteList{"a"};
    QTest::newRow("two") << QByteArray("a;b") << ByteList{"a", "b"};
    // A delimiter ends the piece before it and opens none after it, so "a;b;" and "a;b" give the
    // same two pieces. Empty pieces in front or in between are kept, which leaves later pieces at
    // their positions.
    QTest::newRow("trailing delimiter") << QByteArray("a;b;") << ByteList{"a", "b"};
    QTest::newRow("leading delimiter") << QByteArray(";a") << ByteList{QByteArray(), "a"};
    QTest::newRow("adjacent delimiters") << QByteArray("a;;b") << ByteList{"a", QByteArray(), "b"};
    QTest::newRow("delimiter alone") << QByteArray(";") << ByteList{QByteArray()};
}

void TestText::splitPieces()
{
    QFETCH(QByteArray, text);
    QFETCH(ByteList, pieces);
    // Has to start empty, since split() adds to what the list holds.
    ByteList result;
    split(text, ';', result);
    QCOMPARE(result, pieces);
}

void TestText::splitAppends()
{
    // The entry already there must survive, and the empty text in the middle must add nothing: 1 +
    // 2 + 0 + 1 pieces make four.
    ByteList pieces{"kept"};
    split("a;b", ';', pieces);
    split(QByteArray(), ';', pieces);
    split("c", ';', pieces);
    // The brackets around the list keep the preprocessor from taking its commas as further macro
    // arguments.
    QCOMPARE(pieces, (ByteList{"kept", "a", "b", "c"}));
}

void TestText::colours_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("stripped");

    QTest::newRow("leading code") << QByteArray("^1Hello") << QByteArray("Hello");
    QTest::newRow("codes between") << QByteArray("^7A^8B") << QByteArray("AB");
    QTest::newRow("codes in a row") << QByteArray("^1^2x") << QByteArray("x");
    // Two carets belong together, so the second does not start a code with the 1 behind it.
    QTest::newRow("doubled caret") << QByteArray("^^1") << QByteArray("^^1");
    QTest::newRow("caret nine") << QByteArray("^9x") << QByteArray("^9x");
    QTest::newRow("code page switch kept") << QByteArray("^L^1x") << QByteArray("^Lx");
    QTest::newRow("trailing caret") << QByteArray("a^") << QByteArray("a^");
    QTest::newRow("no caret") << QByteArray("plain text") << QByteArray("plain text");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // The x ends the hex escape, as it is no hex digit. The byte 0xe9 is negative where char is
    // signed, and must still not pass for a colour digit.
    QTest::newRow("high byte after caret") << QByteArray("^\xe9x") << QByteArray("^\xe9x");
    // Taking out the inner ^1 would leave "^1", a code that was not in the text.
    QTest::newRow("code revealed by removal") << QByteArray("^^11") << QByteArray("^^11");
    QTest::newRow("caret after code") << QByteArray("^0^") << QByteArray("^");
}

void TestText::colours()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, stripped);
    QCOMPARE(stripColours(text), stripped);
}

void TestText::duration_data()
{
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QByteArray>("text");

    // These are qint64 because a value must have exactly its column's type; a bare int literal
    // would not fit, hence the casts below.
    constexpr qint64 s = 1000;
    constexpr qint64 min = 60 * s;
    constexpr qint64 h = 60 * min;
    QTest::newRow("zero") << qint64(0) << QByteArray("0:00");
    QTest::newRow("999 ms") << qint64(999) << QByteArray("0:00");
    QTest::newRow("1 s") << s << QByteArray("0:01");
    // Part seconds are dropped, not rounded: 1999 ms shows 0:01.
    QTest::newRow("1.999 s") << 2 * s - 1 << QByteArray("0:01");
    QTest::newRow("9.999 s") << 10 * s - 1 << QByteArray("0:09");
    QTest::newRow("10 s") << 10 * s << QByteArray("0:10");
    QTest::newRow("59.999 s") << min - 1 << QByteArray("0:59");
    QTest::newRow("1 min") << min << QByteArray("1:00");
    QTest::newRow("1 min 5 s") << min + 5 * s << QByteArray("1:05");
    QTest::newRow("9 min 59.999 s") << 10 * min - 1 << QByteArray("9:59");
    QTest::newRow("10 min") << 10 * min << QByteArray("10:00");
    QTest::newRow("59 min 59.999 s") << h - 1 << QByteArray("59:59");
    // From 3,600,000 ms on there is an hours part, and only then are the minutes padded to two
    // digits.
    QTest::newRow("1 h") << h << QByteArray("1:00:00");
    QTest::newRow("1 h 1 min 1 s") << h + min + s << QByteArray("1:01:01");
    QTest::newRow("2 h 5 min 9 s") << 2 * h + 5 * min + 9 * s << QByteArray("2:05:09");
    QTest::newRow("10 h") << 10 * h << QByteArray("10:00:00");
    QTest::newRow("23:59:59.999") << 24 * h - 1 << QByteArray("23:59:59");
    QTest::newRow("24 h") << 24 * h << QByteArray("24:00:00");
    QTest::newRow("25 h 1 min 1 s") << 25 * h + min + s << QByteArray("25:01:01");
    QTest::newRow("100 h") << 100 * h << QByteArray("100:00:00");
    // 9223372036854775 whole seconds are 2562047788015 hours and 775 seconds, which is 12:55.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << QByteArray("2562047788015:12:55");
    QTest::newRow("negative shows zero") << qint64(-5000) << QByteArray("0:00");
    // This value has no positive counterpart in qint64, so negating it would overflow.
    QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << QByteArray("0:00");
}

void TestText::duration()
{
    QFETCH(qint64, milliseconds);
    QFETCH(QByteArray, text);
    QCOMPARE(formatDuration(milliseconds), text);
}

void TestText::parsedDuration_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("minMs");
    QTest::addColumn<qint64>("maxMs");
    QTest::addColumn<qint64>("milliseconds");

    constexpr qint64 s = 1000;
    constexpr qint64 min = 60 * s;
    constexpr qint64 h = 60 * min;
    // A number alone counts minutes, so "2" is 120000 ms.
    QTest::newRow("minutes") << QByteArray("2") << qint64(0) << 24 * h << 2 * min;
    QTest::newRow("zero minutes") << QByteArray("0") << qint64(0) << 24 * h << qint64(0);
    // Refused text gives -1, while 0 is a proper result when the least allows it.
    QTest::newRow("zero below the least") << QByteArray("0") << s << 24 * h << qint64(-1);
    QTest::newRow("minutes and seconds") << QByteArray("1:30") << qint64(0) << 24 * h << min + 30 * s;
    QTest::newRow("many minutes and seconds") << QByteArray("90:05") << qint64(0) << 24 * h << 90 * min + 5 * s;
    QTest::newRow("hours, minutes and seconds") << QByteArray("1:05:09") << qint64(0) << 24 * h << h + 5 * min + 9 * s;
    QTest::newRow("two digits of hours") << QByteArray("02:00:00") << qint64(0) << 24 * h << 2 * h;
    // Both limits are inclusive: 1440 minutes are 86,400,000 ms, exactly the most allowed here.
    QTest::newRow("a day in minutes") << QByteArray("1440") << qint64(0) << 24 * h << 24 * h;
    QTest::newRow("a day in hours") << QByteArray("24:00:00") << qint64(0) << 24 * h << 24 * h;
    QTest::newRow("a second beyond the most") << QByteArray("24:00:01") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("a minute beyond the most") << QByteArray("1441") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("the least") << QByteArray("0:01") << s << 24 * h << s;
    QTest::newRow("seconds beyond 59") << QByteArray("1:60") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("minutes beyond 59 after hours") << QByteArray("1:60:00") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("one digit of seconds") << QByteArray("1:5") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("three digits of seconds") << QByteArray("1:050") << qint64(0) << 24 * h << qint64(-1);
    // Refused for its length alone: ten minutes would be within the limits.
    QTest::newRow("five digits of minutes") << QByteArray("00010") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("three digits of hours") << QByteArray("001:00:00") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("four parts") << QByteArray("1:00:00:00") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("empty part") << QByteArray("1:") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("negative") << QByteArray("-2") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("plus sign") << QByteArray("+2") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("blank around") << QByteArray(" 2") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("fraction") << QByteArray("1.5") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("a unit") << QByteArray("10m") << qint64(0) << 24 * h << qint64(-1);
    QTest::newRow("nothing") << QByteArray() << qint64(0) << 24 * h << qint64(-1);
}

void TestText::parsedDuration()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, minMs);
    QFETCH(qint64, maxMs);
    QFETCH(qint64, milliseconds);
    QCOMPARE(parseDuration(text, minMs, maxMs), milliseconds);
}

// Runs the tests without a GUI application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
