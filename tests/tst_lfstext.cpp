/*
 * Converts text to the bytes LFS takes and back, and compares the outcome with hand-written bytes.
 * LFS's form holds one-byte or two-byte characters of a current code page, and a caret with a
 * letter switches the page. Each function ending in _data fills a table, and Qt Test runs its
 * partner once for each row. Encoded results are compared as spaced hex, so that a failure prints
 * readable bytes. Length limits count bytes, not characters.
 */
#include "text/LfsText.h"
#include "text/TextUtils.h"

#include <QtTest>

class TestLfsText : public QObject
{
    Q_OBJECT

private slots:
    void conversion_data();
    void conversion();
    void cutAtLimits_data();
    void cutAtLimits();
    void configText_data();
    void configText();
    void cutLfsBytes_data();
    void cutLfsBytes();
    void decoding_data();
    void decoding();
};

void TestLfsText::conversion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("roundTrips");

    QTest::newRow("ASCII with colour") << QStringLiteral("/msg ^1hello ^^ there") << QByteArray("/msg ^1hello ^^ there")
                                       << true;
    QTest::newRow("French") << QStringLiteral("Départ dans") << QByteArray("D\xe9part dans") << true;
    // á is E1 in the default page and in page E alike, so the switch comes only at č, and the last
    // á needs no switch back.
    QTest::newRow("Czech stays in its page")
        << QStringLiteral("Závod začíná za") << QByteArray("Z\xe1vod za^E\xe8\xedn\xe1 za") << true;
    QTest::newRow("Russian") << QStringLiteral("Старт через") << QByteArray("^C\xd1\xf2\xe0\xf0\xf2 \xf7\xe5\xf0\xe5\xe7")
                             << true;
    QTest::newRow("Greek") << QStringLiteral("Εκκίνηση") << QByteArray("^G\xc5\xea\xea\xdf\xed\xe7\xf3\xe7") << true;
    // タ is 83 5E, and 5E is also the caret. A decoder that looked for carets before pairing bytes
    // would take the trail byte for the start of a code.
    QTest::newRow("Japanese, trail byte is a caret")
        << QStringLiteral("スタート") << QByteArray("^J\x83\x58\x83\x5e\x81\x5b\x83\x67") << true;
    QTest::newRow("mixed pages") << QStringLiteral("Zürich – Москва")
                                 << QByteArray("Z\xfcrich \x96 ^C\xcc\xee\xf1\xea\xe2\xe0") << true;
    // é is not in page C, so ^L has to come before it to return to the default page.
    QTest::newRow("back to the default page") << QStringLiteral("Старт é")
                                              << QByteArray("^C\xd1\xf2\xe0\xf0\xf2 ^L\xe9") << true;
    QTest::newRow("colour code kept") << QStringLiteral("^1Départ") << QByteArray("^1D\xe9part") << true;
    // The typed ^C already selects the page, so no second switch is added. Decoding consumes the
    // switch and gives only Старт, which is why this row can't round-trip.
    QTest::newRow("existing page switch followed")
        << QStringLiteral("^CСтарт") << QByteArray("^C\xd1\xf2\xe0\xf0\xf2") << false;
    // The flag is two UTF-16 units, yet it must become one question mark and not two.
    QTest::newRow("emoji") << QStringLiteral("Go 🏁!") << QByteArray("Go ?!") << false;
    QTest::newRow("no page holds it") << QStringLiteral("ok ✓ é") << QByteArray("ok ? \xe9") << false;
}

void TestLfsText::conversion()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, roundTrips);
    // 227 bytes is more than any row needs, so nothing here is cut.
    QCOMPARE(toLfsText(text, 227).toHex(' '), bytes.toHex(' '));
    if (roundTrips)
        QCOMPARE(fromLfsText(bytes), text);
}

void TestLfsText::cutAtLimits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("bytes");

    const QString a60(60, QLatin1Char('a'));
    // 60 letters, two bytes of switch and one of character make exactly 63.
    QTest::newRow("switch and character fit exactly") << a60 + QStringLiteral("č") << 63
                                                      << QByteArray(60, 'a') + "^E\xe8";
    // After 62 letters one byte is left, but č needs three. Neither a lone caret nor a bare switch
    // may fill the gap.
    QTest::newRow("switch is not left dangling") << a60 + QStringLiteral("aač") << 63 << QByteArray(62, 'a');
    // The switch and 30 characters take 2 + 60 = 62 bytes. A 31st would need 64, so the last byte
    // stays unused.
    QTest::newRow("no character split")
        << QString(40, QChar(0x30b9)) << 63 << QByteArray("^J") + QByteArray("\x83\x58").repeated(30);
    QTest::newRow("caret pair kept whole") << QString(62, QLatin1Char('a')) + QStringLiteral("^1é") << 63
                                           << QByteArray(62, 'a');
    QTest::newRow("button limit") << QString(300, QChar(0xe9)) << 227 << QByteArray(227, '\xe9');
    QTest::newRow("ASCII cut at the limit") << QString(100, QLatin1Char('a')) << 63 << QByteArray(63, 'a');
    QTest::newRow("ASCII caret pair kept whole") << QString(62, QLatin1Char('a')) + QStringLiteral("^1x") << 63
                                                 << QByteArray(62, 'a');
    // 5 + 56 letters and ^E fill 63 bytes, leaving no room for š. The switch would then select a
    // page for nothing, so it goes too.
    QTest::newRow("typed switch not left dangling") << QStringLiteral("/msg ") + QString(56, QLatin1Char('a'))
            + QStringLiteral("^Eš") << 63 << "/msg " + QByteArray(56, 'a');
    // Dropping has to repeat: 59 letters and two switches fill 63 bytes, and once ^C is gone ^E is
    // the one left dangling.
    QTest::newRow("two typed switches not left dangling") << QString(59, QLatin1Char('a')) + QStringLiteral("^E^Cж") << 63
                                                          << QByteArray(59, 'a');
    // Only a cut removes a trailing switch; text that fits keeps what was typed.
    QTest::newRow("typed switch at the end of a whole text stays") << QStringLiteral("é^E") << 63 << QByteArray("\xe9^E");
}

void TestLfsText::cutAtLimits()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toLfsText(text, limit).toHex(' '), bytes.toHex(' '));
}

void TestLfsText::configText_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("ASCII unchanged") << QByteArray("Race starts in") << QByteArray("Race starts in");
    QTest::newRow("UTF-8 converted") << QByteArray("D\xc3\xa9part dans") << QByteArray("D\xe9part dans");
    // E9 opens a three-byte UTF-8 sequence and p can't continue it, so the bytes are not UTF-8 and
    // pass as they are.
    QTest::newRow("Windows bytes unchanged") << QByteArray("D\xe9part ^E\xe8") << QByteArray("D\xe9part ^E\xe8");
    QTest::newRow("cut UTF-8 sequence unchanged") << QByteArray("D\xc3") << QByteArray("D\xc3");
}

void TestLfsText::configText()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, sent);
    QCOMPARE(lfsTextFromConfig(written, 227).toHex(' '), sent.toHex(' '));
}

void TestLfsText::cutLfsBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("cut");

    QTest::newRow("short text unchanged") << QByteArray("D\xe9part") << QByteArray("D\xe9part");
    // Ten times seven bytes is 70; the cut at 63 leaves nine whole repeats.
    QTest::newRow("single bytes") << QByteArray("D\xe9part ").repeated(10) << QByteArray("D\xe9part ").repeated(10).left(63);
    QTest::newRow("caret pair kept whole") << QByteArray(62, 'a') + "^1x" << QByteArray(62, 'a');
    QTest::newRow("double-byte character not split")
        << QByteArray("^J") + QByteArray("\x83\x58").repeated(40) << QByteArray("^J") + QByteArray("\x83\x58").repeated(30);
    // ^E would end at byte 63 with its character outside the limit, so the cut moves back to 61.
    QTest::newRow("switch not left without its character") << QByteArray(61, 'a') + "^E\xe8" << QByteArray(61, 'a');
    // Here too the code ends at byte 63, but as a colour it means something without a following
    // character.
    QTest::newRow("^8 is a colour as well and stays") << QByteArray(61, 'a') + "^8x" << QByteArray(61, 'a') + "^8";
}

void TestLfsText::cutLfsBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, cut);
    QCOMPARE(cutLfsText(bytes, 63).toHex(' '), cut.toHex(' '));
    // Text in a Windows code page is taken to be in LFS's form and cut alike.
    QCOMPARE(lfsTextFromConfig(bytes, 63).toHex(' '), cut.toHex(' '));
}

void TestLfsText::decoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    // The same byte D1 reads as С in page C and as Ñ after ^8, which shows that the page changed
    // although ^8 itself stays in the text.
    QTest::newRow("^8 returns to the default page and stays as colour")
        << QByteArray("^C\xd1^8\xd1") << QStringLiteral("С^8Ñ");
    QTest::newRow("colours stay for stripColours") << QByteArray("^1^E\xe8^^") << QStringLiteral("^1č^^");
    QTest::newRow("trailing caret") << QByteArray("a^") << QStringLiteral("a^");
}

void TestLfsText::decoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(fromLfsText(bytes), shown);
}

QTEST_GUILESS_MAIN(TestLfsText)
#include "tst_lfstext.moc"
