// The picture of the players' screens: what the model makes of the packets,
// the connections and the host's session, LFS text in colour runs, and a
// state that no client text can break out of.
#include "InSimHost.h"
#include "ScreenFeed.h"
#include "ScreenModel.h"
#include "ScreenPage.h"
#include "ScreenState.h"
#include "ScreenText.h"
#include "insim/IsBfnPacket.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/IsMtcPacket.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using SessionKind = ScreenModel::SessionKind;

using Runs = QVector<ColourRun>;

// A step of a table row, in a few words: "btn UCID ID L T W H TEXT",
// "del UCID ID", "clear UCID", "join UCID NAME", "leave UCID", "hide UCID", "ask UCID".
void apply(ScreenModel &pModel, const QString &pStep)
{
    const QStringList words = pStep.split(QLatin1Char(' '));
    // The cast to quint8 matches the one-byte fields of the packets. A word that is no number
    // gives 0, and an index past the last word is a programming error in the row.
    auto number = [&words](int pIndex) { return quint8(words.at(pIndex).toUInt()); };
    const QString &verb = words.first();
    if (verb == QLatin1String("btn")) {
        // The packet takes the place and size before the connection and the click id, so the
        // indexes run 3 to 6 and then 1 and 2. The words from index 7 on are joined again with
        // spaces because a button's text may hold some: "btn 255 239 60 20 80 10 Race starts in
        // 0:05" gives the text "Race starts in 0:05".
        const IsBtnPacket button(words.mid(7).join(QLatin1Char(' ')).toLatin1(), 1, number(3), number(4), number(5),
                                 number(6), number(1), number(2));
        // Buttons go in as packet bytes through feedScreen, so a row tests the reading of the
        // packet as well as the model behind it. Joins, leaves and hiding are calls on the model
        // instead.
        feedScreen(pModel, QByteArray(button.data(), int(button.size())), 0);
    } else if (verb == QLatin1String("del") || verb == QLatin1String("clear")) {
        // "clear UCID" has two words and so no click id; the size check keeps number(2) from
        // reading past the end of the list.
        const IsBfnPacket remove(verb == QLatin1String("del") ? IsBfnPacket::BFN_DEL_BTN : IsBfnPacket::BFN_CLEAR,
                                 number(1), words.size() > 2 ? number(2) : 0);
        feedScreen(pModel, QByteArray(remove.data(), IsBfnPacket::Size), 0);
    } else if (verb == QLatin1String("join")) {
        // The name is a single word here, as the step was split at each space.
        pModel.setConnection(number(1), words.at(2), false);
    } else if (verb == QLatin1String("leave")) {
        pModel.removeConnection(number(1));
    } else if (verb == QLatin1String("hide") || verb == QLatin1String("ask")) {
        pModel.setButtonsHidden(number(1), verb == QLatin1String("hide"));
    } else {
        // QFAIL marks the test as failed and returns from this function alone, so the steps after
        // an unknown one are still applied.
        QFAIL(qPrintable(QStringLiteral("unknown step ") + pStep));
    }
}

// The screens in a few words: "UCID{ID@L,T,WxH TEXT;...}", "UCID hidden{}" or "all{...}".
QString describe(const ScreenModel &pModel)
{
    QStringList screens;
    for (const ScreenModel::Screen &screen : pModel.screens()) {
        QStringList buttons;
        for (const ScreenModel::Button &button : screen.buttons) {
            // The text is filled in last, so a per cent sign and digit in it cannot be taken for
            // the place of a later argument.
            buttons << QStringLiteral("%1@%2,%3,%4x%5 %6")
                           .arg(button.clickId)
                           .arg(button.left)
                           .arg(button.top)
                           .arg(button.width)
                           .arg(button.height)
                           .arg(button.text);
        }
        // The model marks a screen that stands for all connections. Its connection's number says
        // nothing then, so the word "all" replaces it.
        const QString name = screen.everyone ? QStringLiteral("all") : QString::number(screen.connection.ucid);
        screens << name + (screen.connection.hidden ? QStringLiteral(" hidden") : QString()) + QLatin1Char('{')
                       + buttons.join(QLatin1Char(';')) + QLatin1Char('}');
    }
    return screens.join(QLatin1Char(' '));
}

// The JSON inside a state script, or an empty object when it is not one.
QJsonObject stateOf(const QByteArray &pScript)
{
    const QByteArray prefix = QByteArray(ScreenStateFunction) + '(';
    // Both ends must match exactly, the line feed included. On anything else the caller gets an
    // empty object, whose values read as 0, false or an empty string.
    if (!pScript.startsWith(prefix) || !pScript.endsWith(");\n"))
        return QJsonObject();
    // The 3 is the length of the closing ");\n". With a function named f, "f({});\n" has 7 bytes
    // and a prefix of 2, so 7 - 2 - 3 leaves the 2 bytes "{}". Text that does not parse as JSON
    // also ends as an empty object.
    return QJsonDocument::fromJson(pScript.mid(prefix.size(), pScript.size() - prefix.size() - 3)).object();
}

QByteArray packetOf(const IsMtcPacket &pPacket)
{
    // This constructor copies the bytes, so the result outlives the packet. The table rows depend
    // on that, as they pass temporary packets.
    return QByteArray(pPacket.data(), int(pPacket.size()));
}

QByteArray packetOf(const IsMstPacket &pPacket)
{
    // A copy for the same reason as above; the size is asked of the packet because it depends on
    // the length of the text.
    return QByteArray(pPacket.data(), int(pPacket.size()));
}

QByteArray readAll(const QString &pPath)
{
    QFile file(pPath);
    // A file that cannot be opened reads as empty, which lets a polling check try again instead of
    // stopping the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// QTest::addColumn and QFETCH carry values by meta type, so both types must be declared before the
// first table that uses them. The macro specialises a Qt template and therefore stands outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Runs)
Q_DECLARE_METATYPE(SessionKind)

class TestScreen : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the private slots by name: a slot ending in _data fills the table, and the
    // slot without the ending runs once per row. A new table test needs both names to match.
    void screensFollowButtons_data();
    void screensFollowButtons();
    void chatLines_data();
    void chatLines();
    void chatKeepsTheLastLines();
    void colourRuns_data();
    void colourRuns();
    void stateIsInert_data();
    void stateIsInert();
    void clientBytesStayText_data();
    void clientBytesStayText();
    void pageFilesFollowTheModel();
    void pageWriteFailureIsSaid();
    void sessionFeedsTheModel_data();
    void sessionFeedsTheModel();
    void sessionIsInTheState();
};

void TestScreen::screensFollowButtons_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("screens");

    // Even with no button there is one screen, the shared one, as long as no connection sees
    // anything different.
    QTest::newRow("nothing shown") << QStringList() << QStringLiteral("all{}");
    QTest::newRow("a button for everyone")
        << QStringList{QStringLiteral("btn 255 239 60 20 80 10 Race starts in 0:05")}
        << QStringLiteral("all{239@60,20,80x10 Race starts in 0:05}");
    // The click id is the key of a button: the second packet with 239 moves it from top 150 to 20
    // and changes its text, and no second button appears.
    QTest::newRow("same click id replaces")
        << QStringList{QStringLiteral("btn 255 239 60 150 80 10 a"), QStringLiteral("btn 255 239 60 20 80 10 b")}
        << QStringLiteral("all{239@60,20,80x10 b}");
    QTest::newRow("deleted and shown at a new place")
        << QStringList{QStringLiteral("btn 255 239 60 150 80 10 a"), QStringLiteral("del 255 239"),
                       QStringLiteral("btn 255 239 60 20 80 10 a")}
        << QStringLiteral("all{239@60,20,80x10 a}");
    QTest::newRow("deleted") << QStringList{QStringLiteral("btn 255 239 60 150 80 10 a"), QStringLiteral("del 255 239")}
                             << QStringLiteral("all{}");
    // The two buttons have different click ids, so this shows that one clear removes more than a
    // single id.
    QTest::newRow("cleared") << QStringList{QStringLiteral("btn 255 1 0 0 10 10 a"), QStringLiteral("btn 255 2 0 10 10 10 b"),
                                            QStringLiteral("clear 255")}
                             << QStringLiteral("all{}");
    // 239, used in the other rows, is the last click id that is taken; 240 is dropped without a
    // trace.
    QTest::newRow("click id beyond LFS's ignored")
        << QStringList{QStringLiteral("btn 255 240 0 0 10 10 a")} << QStringLiteral("all{}");
    // Connection 0 is in the model without a join. As soon as one screen differs, the shared one
    // gives way to a screen for each connection. Connection 3 sees its own button beside
    // everyone's, with click id 5 listed before 239 although it was sent later.
    QTest::newRow("a button to one connection splits the screens")
        << QStringList{QStringLiteral("join 3 Guest"), QStringLiteral("btn 255 239 60 20 80 10 all"),
                       QStringLiteral("btn 3 5 0 40 50 10 mine")}
        << QStringLiteral("0{239@60,20,80x10 all} 3{5@0,40,50x10 mine;239@60,20,80x10 all}");
    // On connection 3 the two buttons share click id 239, so its own takes the place of everyone's
    // there, while connection 0 keeps the old one.
    QTest::newRow("one connection's button hides everyone's there")
        << QStringList{QStringLiteral("join 3 Guest"), QStringLiteral("btn 255 239 60 20 80 10 all"),
                       QStringLiteral("btn 3 239 0 40 50 10 mine")}
        << QStringLiteral("0{239@60,20,80x10 all} 3{239@0,40,50x10 mine}");
    // Deleting for connection 3 leaves the button on connection 0. The screens now differ, so an
    // empty screen for 3 is listed too.
    QTest::newRow("deleted for one connection only")
        << QStringList{QStringLiteral("join 3 Guest"), QStringLiteral("btn 255 239 60 20 80 10 all"),
                       QStringLiteral("del 3 239")}
        << QStringLiteral("0{239@60,20,80x10 all} 3{}");
    // The order is the reverse of the row before last: a later button to 255 replaces the one sent
    // to connection 3. Both screens are equal again and fold back into "all".
    QTest::newRow("everyone's button again after one connection's")
        << QStringList{QStringLiteral("join 3 Guest"), QStringLiteral("btn 3 239 0 40 50 10 mine"),
                       QStringLiteral("btn 255 239 60 20 80 10 all")}
        << QStringLiteral("all{239@60,20,80x10 all}");
    // Connection 7 has not joined. The packet must neither fail nor create a screen for it.
    QTest::newRow("a connection that is not there gets nothing")
        << QStringList{QStringLiteral("btn 7 1 0 0 10 10 lost")} << QStringLiteral("all{}");
    // Hiding removes what connection 3 had, and a button sent to it while hidden is not kept for
    // later.
    QTest::newRow("Shift+I hides and deletes")
        << QStringList{QStringLiteral("join 3 Guest"), QStringLiteral("btn 255 239 60 20 80 10 all"),
                       QStringLiteral("hide 3"), QStringLiteral("btn 3 1 0 0 10 10 unseen")}
        << QStringLiteral("0{239@60,20,80x10 all} 3 hidden{}");
    // Button 239 was sent while connection 3 was hidden, so asking for buttons again does not
    // bring it back there. Connection 0 shows it, and 3 starts from an empty screen.
    QTest::newRow("asked again: only what comes after")
        << QStringList{QStringLiteral("join 3 Guest"), QStringLiteral("hide 3"), QStringLiteral("btn 255 239 60 20 80 10 old"),
                       QStringLiteral("ask 3"), QStringLiteral("btn 3 1 0 0 10 10 new")}
        << QStringLiteral("0{239@60,20,80x10 old} 3{1@0,0,10x10 new}");
    // Connection 0 alone is left, without buttons, so a single shared screen remains.
    QTest::newRow("a connection leaves with its buttons")
        << QStringList{QStringLiteral("join 3 Guest"), QStringLiteral("btn 3 1 0 0 10 10 mine"), QStringLiteral("leave 3")}
        << QStringLiteral("all{}");
}

void TestScreen::screensFollowButtons()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, screens);
    // Each row starts from a model of its own, so no buttons or connections carry over between
    // rows.
    ScreenModel model;
    for (const QString &step : steps)
        apply(model, step);
    QCOMPARE(describe(model), screens);
}

void TestScreen::chatLines_data()
{
    // The kind travels as an int, which needs no meta type of its own and prints as a number when
    // a comparison fails.
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("ucid");
    QTest::addColumn<QString>("text");

    QTest::newRow("message to everyone") << packetOf(IsMtcPacket("Race starts in 5:00", 255, 0, 0))
                                         << int(ScreenModel::ChatKind::Message) << 255 << QStringLiteral("Race starts in 5:00");
    // The code page marker ^E is used up in decoding, while the colour marker ^1 stays in the text
    // for colourRuns to split later. Byte e1 is "á" in both pages, but e8 is "č" only after the
    // switch to the Central European one.
    QTest::newRow("message to one connection, code pages")
        << packetOf(IsMtcPacket("^1Z\xe1vod ^Eza\xe8\xedn\xe1", 3, 0, 0)) << int(ScreenModel::ChatKind::Message) << 3
        << QStringLiteral("^1Závod začíná");
    // An IS_MST packet carries no connection, so its line is filed under 255. The leading slash
    // alone makes it a command rather than chat.
    QTest::newRow("command") << packetOf(IsMstPacket("/restart")) << int(ScreenModel::ChatKind::Command) << 255
                             << QStringLiteral("/restart");
    QTest::newRow("chat") << packetOf(IsMstPacket("good luck")) << int(ScreenModel::ChatKind::Chat) << 255
                          << QStringLiteral("good luck");
}

void TestScreen::chatLines()
{
    QFETCH(QByteArray, packet);
    QFETCH(int, kind);
    QFETCH(int, ucid);
    QFETCH(QString, text);
    ScreenModel model;
    // The spy must exist before the packet is fed, or the signal would be missed.
    QSignalSpy changed(&model, &ScreenModel::changed);
    feedScreen(model, packet, 1234);
    // Exactly one signal per line: none would leave listeners with an old picture, and more would
    // cause needless work.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(int(model.chat().size()), 1);
    const ScreenModel::ChatLine &line = model.chat().back();
    QCOMPARE(int(line.kind), kind);
    QCOMPARE(int(line.ucid), ucid);
    QCOMPARE(line.text, text);
    QCOMPARE(line.timeMs, qint64(1234));
}

void TestScreen::chatKeepsTheLastLines()
{
    ScreenModel model;
    // With N lines kept, N + 3 are sent, so the first three must drop out.
    for (int i = 1; i <= ScreenModel::ChatLines + 3; ++i)
        feedScreen(model, packetOf(IsMstPacket("line " + QByteArray::number(i))), i);
    QCOMPARE(int(model.chat().size()), ScreenModel::ChatLines);
    QCOMPARE(model.chat().front().text, QStringLiteral("line 4"));
    QCOMPARE(model.chat().back().text, QStringLiteral("line 11"));
}

void TestScreen::colourRuns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Runs>("runs");

    const int plain = ColourRun::DefaultColour;
    QTest::newRow("plain") << QStringLiteral("Race starts in 0:05") << Runs{{plain, QStringLiteral("Race starts in 0:05")}};
    QTest::newRow("colours") << QStringLiteral("^1red^2green") << Runs{{1, QStringLiteral("red")}, {2, QStringLiteral("green")}};
    // ^8 and ^9 both lead to the default colour, so "b" and "c" join into one run instead of two
    // with equal colours.
    QTest::newRow("back to the default") << QStringLiteral("^3a^8b^9c")
                                         << Runs{{3, QStringLiteral("a")}, {plain, QStringLiteral("bc")}};
    // Black is a colour of its own with the number 0, and must not be mistaken for the default or
    // for no colour.
    QTest::newRow("black and white") << QStringLiteral("^0a^7b") << Runs{{0, QStringLiteral("a")}, {7, QStringLiteral("b")}};
    // An escaped caret is used up as a pair before the digit is looked at: "^^1" becomes the text
    // "^1" and does not switch to red. The escapes change no colour, so everything stays in one
    // run.
    QTest::newRow("escaped characters") << QStringLiteral("^^1 ^v ^l^r ^d^s ^h ^a ^c ^q ^t")
                                        << Runs{{plain, QStringLiteral("^1 | <> \\/ # * : ? \"")}};
    // A caret that starts no known pair, or ends the text, is kept as it is, so nothing a player
    // typed gets lost.
    QTest::newRow("unknown pair and last caret") << QStringLiteral("^x ^") << Runs{{plain, QStringLiteral("^x ^")}};
    // ^1 is followed at once by ^2, and nothing follows ^3, so neither gives a run.
    QTest::newRow("empty runs left out") << QStringLiteral("^1^2x^3") << Runs{{2, QStringLiteral("x")}};
    QTest::newRow("nothing") << QString() << Runs();
}

void TestScreen::colourRuns()
{
    QFETCH(QString, text);
    QFETCH(Runs, runs);
    // The leading :: is needed: inside this class the plain name finds the test slot, which hides
    // the function under test.
    QCOMPARE(::colourRuns(text), runs);
}

void TestScreen::stateIsInert_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    // The two columns are equal where the text must come back unchanged; escaping may alter the
    // script's bytes but not what the page reads from them.
    const QString endOfScript = QStringLiteral("</script><script>alert(1)</script>");
    QTest::newRow("end of script") << endOfScript << endOfScript;
    const QString markup = QStringLiteral("<img src=x onerror=alert(1)>");
    QTest::newRow("markup") << markup << markup;
    // The entity must come back as the five characters "&amp;", not decoded to a single "&".
    QTest::newRow("comment and entity") << QStringLiteral("<!-- &amp; -->") << QStringLiteral("<!-- &amp; -->");
    // Unescaped, this would end the string and the call, run a call of its own and turn the rest
    // of the line into a comment.
    const QString quotes = QStringLiteral("\"});alert(1);//\\");
    QTest::newRow("quotes and backslash") << quotes << quotes;
    // JSON allows these two characters raw in a string, but older JavaScript treats them as line
    // ends, which would break the script.
    const QString separators = QString(QChar(0x2028)) + QStringLiteral("x") + QChar(0x2029);
    QTest::newRow("line and paragraph separators") << separators << separators;
    const QString controls = QStringLiteral("a\nb\r\x1b[2J\x7f\u0085");
    QTest::newRow("control characters") << controls << controls;
    // In UTF-16 this character is a surrogate pair. It must come back whole, in contrast to the
    // lone halves in the next row.
    const QString flag = QString::fromUtf8("\xf0\x9f\x8f\x81 flag");
    QTest::newRow("beyond the basic plane") << flag << flag;
    // A lone half has no valid encoding, so each one is replaced by U+FFFD. This is the one row
    // where the shown text differs from the input.
    QTest::newRow("unpaired surrogates") << QString(QChar(0xd800)) + QStringLiteral("x") + QChar(0xdc00)
                                         << QString(QChar(0xfffd)) + QStringLiteral("x") + QChar(0xfffd);
}

void TestScreen::stateIsInert()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    ScreenModel model;
    // The same text goes in by the three ways a client can reach the page: as a connection's name,
    // on a button and in the chat.
    model.setConnection(3, text, false);
    // The other fields keep their defaults, with which the button lands on everyone's screen, as
    // the single screen below confirms.
    ScreenModel::Button button;
    button.text = text;
    model.showButton(button);
    ScreenModel::ChatLine line;
    line.text = text;
    model.addChatLine(line);

    const QByteArray script = screenStateScript(model, 7, 1000, true);
    // Plain printable ASCII means the file reads the same in whatever encoding a browser assumes.
    // The cast to quint8 keeps bytes from 0x80 up from counting as negative where char is signed.
    for (const char byte : script)
        QVERIFY2((quint8(byte) >= 0x20 && quint8(byte) < 0x7f) || byte == '\n', script.constData());
    // Without these three characters the script can hold no tag, no HTML comment and no entity,
    // even if it is placed inside a page.
    QVERIFY2(!script.contains('<') && !script.contains('>') && !script.contains('&'), script.constData());
    // The one line feed is the script's last byte, which stateOf demands, so none came from the
    // text.
    QCOMPARE(script.count('\n'), 1);
    const QJsonObject state = stateOf(script);
    QCOMPARE(state.value(QStringLiteral("seq")).toInt(), 7);
    const QJsonArray screens = state.value(QStringLiteral("screens")).toArray();
    // Connection 3 has joined but sees the same as connection 0, so one screen covers both and
    // carries a fixed name.
    QCOMPARE(screens.size(), 1);
    QCOMPARE(screens.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("every connection"));
    const QJsonArray runs = screens.at(0).toObject().value(QStringLiteral("buttons")).toArray().at(0).toObject().value(QStringLiteral("runs")).toArray();
    // A run is an array of colour and text, hence index 1. The rows hold no caret codes, so the
    // whole text is in the first run.
    QCOMPARE(runs.at(0).toArray().at(1).toString(), shown);
    const QJsonArray chat = state.value(QStringLiteral("chat")).toArray();
    QCOMPARE(chat.at(0).toObject().value(QStringLiteral("runs")).toArray().at(0).toArray().at(1).toString(), shown);

    // The connection's name shows once the screens differ.
    model.setButtonsHidden(3, true);
    // Hiding empties the screen of connection 3 and so splits the screens. It comes second, after
    // connection 0, and its name is the hostile text not yet checked.
    const QJsonArray split = stateOf(screenStateScript(model, 8, 1000, true)).value(QStringLiteral("screens")).toArray();
    QCOMPARE(split.at(1).toObject().value(QStringLiteral("name")).toString(), shown);
}

void TestScreen::clientBytesStayText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    // The bytes are not valid UTF-8, but in the Western page each one is a character, so four
    // bytes give four characters and none is lost or replaced.
    QTest::newRow("not UTF-8, Western page") << QByteArray("\xc3\x28\xff\xfe") << QString::fromUtf8("\xc3\x83(\xc3\xbf\xc3\xbe");
    QTest::newRow("Central European page") << QByteArray("Z\xe1vod ^Eza\xe8\xedn\xe1") << QStringLiteral("Závod začíná");
    // The first two bytes after ^J form one character. The last byte begins another that was cut
    // off, and it is dropped instead of showing as a stray sign.
    QTest::newRow("Japanese page, cut in a character") << QByteArray("^J\x82\xa0\x82") << QString::fromUtf8("\xe3\x81\x82");
    // The angle brackets appear only once LFS's escapes are decoded, so the script must be escaped
    // after that step, not before.
    QTest::newRow("end of script in LFS's escapes") << QByteArray("^l/script^r") << QStringLiteral("</script>");
}

void TestScreen::clientBytesStayText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    ScreenModel model;
    const IsBtnPacket button(bytes, 1, 60, 20, 80, 10, 255, 239);
    // Raw bytes take the whole way here: packet, feed, model and script. The test before this one
    // starts from text already decoded.
    feedScreen(model, QByteArray(button.data(), int(button.size())), 0);
    const QByteArray script = screenStateScript(model, 1, 1000, true);
    QVERIFY2(!script.contains('<') && !script.contains('>'), script.constData());
    const QJsonArray runs = stateOf(script)
                                .value(QStringLiteral("screens")).toArray().at(0).toObject()
                                .value(QStringLiteral("buttons")).toArray().at(0).toObject()
                                .value(QStringLiteral("runs")).toArray();
    // The runs are joined so that the comparison covers the whole text, however many pieces it was
    // split into.
    QString text;
    for (const QJsonValue &run : runs)
        text += run.toArray().at(1).toString();
    QCOMPARE(text, shown);
}

void TestScreen::pageFilesFollowTheModel()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString pagePath = folder.filePath(QStringLiteral("screen.html"));
    // The model stands before the page that is built on it, so it is destroyed after the page.
    ScreenModel model;
    // A pointer, so that the test can end the page early and look at what it leaves behind.
    auto page = std::make_unique<ScreenPage>(model, pagePath);
    // The state file's name comes from the page's: same folder, with "html" replaced by
    // "state.js".
    QCOMPARE(page->statePath(), folder.filePath(QStringLiteral("screen.state.js")));
    QString error;
    QVERIFY2(page->start(&error), qPrintable(error));
    // The page names the state file without its folder, so a browser looks for it next to the
    // page. start() has written both files when it returns, so they are read without waiting.
    QVERIFY(readAll(pagePath).contains("var stateFile = \"screen.state.js\";"));
    QCOMPARE(stateOf(readAll(page->statePath())).value(QStringLiteral("running")).toBool(), true);

    ScreenModel::Button button;
    button.text = QStringLiteral("Race starts in 0:05");
    model.showButton(button);
    model.setRacing(true);
    // QTRY_VERIFY runs the event loop and reads the file again until the text is there, by default
    // for up to five seconds. A plain check would not give the page time to write.
    QTRY_VERIFY(readAll(page->statePath()).contains("Race starts in 0:05"));
    const QJsonObject state = stateOf(readAll(page->statePath()));
    QCOMPARE(state.value(QStringLiteral("racing")).toBool(), true);
    const int seq = state.value(QStringLiteral("seq")).toInt();

    // Written again while nothing changes, so that the page sees the host live.
    QTRY_VERIFY(stateOf(readAll(page->statePath())).value(QStringLiteral("seq")).toInt() > seq);
    page.reset();
    // Destroying the page leaves a last state that says the host has stopped. The path is spelled
    // out because the page that knew it is gone.
    QCOMPARE(stateOf(readAll(folder.filePath(QStringLiteral("screen.state.js")))).value(QStringLiteral("running")).toBool(),
             false);
}

void TestScreen::pageWriteFailureIsSaid()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    ScreenModel model;
    // The folder "missing" does not exist and is not created by the page. Building the page
    // reports nothing; the failure comes out of start().
    ScreenPage page(model, folder.filePath(QStringLiteral("missing/screen.html")));
    QString error;
    QVERIFY(!page.start(&error));
    // The message must name the path, so that a user can tell which file it was about.
    QVERIFY2(error.startsWith(QStringLiteral("cannot write ")) && error.contains(QStringLiteral("missing/screen.html")),
             qPrintable(error));
}

void TestScreen::sessionFeedsTheModel_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<SessionKind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lastLine");

    // Steps are lines of the host's console, or "wait TEXT" until the
    // session's text starts so. The host has its own connection alone, so one
    // driver; at the speed of 100 a race of 5 laps lasts 3 s.
    QTest::newRow("at first") << 1.0 << QByteArrayList() << SessionKind::SetupScreen
                              << QStringLiteral("Setup screen (lobby): no race runs; next race: 5 laps of BL1") << QString();
    // Both settings show in the text for the next race, while the last line belongs to the second
    // command.
    QTest::newRow("a setting for the next race")
        << 1.0 << QByteArrayList{"/laps 20", "/track AS3"} << SessionKind::SetupScreen
        << QStringLiteral("Setup screen (lobby): no race runs; next race: 20 laps of AS3")
        << QStringLiteral("/track AS3: next track AS3: IS_STA sent");
    // No wait step here: at the speed of 1 the loading takes 2 s, so the text is compared while it
    // is still going on.
    QTest::newRow("the track loads")
        << 1.0 << QByteArrayList{"/restart"} << SessionKind::SetupScreen
        << QStringLiteral("Setup screen (lobby): loading a race of 5 laps of BL1")
        << QStringLiteral("/restart: the track loads for 2 s, then a race of 5 laps of BL1 starts");
    // "wait Race" would also match "Race finished". At the speed of 100 the race lasts long enough
    // for the comparison to find it still running.
    QTest::newRow("a race runs")
        << 100.0 << QByteArrayList{"/restart", "wait Race"} << SessionKind::Race
        << QStringLiteral("Race: 5 laps of BL1, 1 driver, 0 finished")
        << QStringLiteral("race started: 5 laps of BL1, 1 driver: IS_RST and IS_STA sent");
    QTest::newRow("a race of hours")
        << 100.0 << QByteArrayList{"/hours 2", "/restart", "wait Race"} << SessionKind::Race
        << QStringLiteral("Race: 2 hours of BL1, 1 driver, 0 finished")
        << QStringLiteral("race started: 2 hours of BL1, 1 driver: IS_RST and IS_STA sent");
    // 5 laps in 3 s at the speed of 100 make 60 s a lap, so one lap at 1000 takes 60 ms and the
    // end comes well within the wait.
    QTest::newRow("a race finished")
        << 1000.0 << QByteArrayList{"/laps 1", "/restart", "wait Race finished"} << SessionKind::Race
        << QStringLiteral("Race finished: 1 lap of BL1, 1 driver in")
        << QStringLiteral("race finished: every driver is in; it stays on the track until /end, /restart or /qualify");
    QTest::newRow("qualifying runs")
        << 100.0 << QByteArrayList{"/qual 10", "/qualify", "wait Qualifying"} << SessionKind::Qualifying
        << QStringLiteral("Qualifying: 10 minutes of BL1, 1 driver")
        << QStringLiteral("qualifying started: 10 minutes of BL1, 1 driver: IS_RST and IS_STA sent");
    // The step waits for "Qualifying over" because "Qualifying" alone would match as soon as the
    // session starts.
    QTest::newRow("qualifying over")
        << 1000.0 << QByteArrayList{"/qual 1", "/qualify", "wait Qualifying over"} << SessionKind::Qualifying
        << QStringLiteral("Qualifying over: 1 minute of BL1, 1 driver")
        << QStringLiteral("qualifying over after 1 minute: nothing sent (LFS's documentation names no packet for it)");
    // The wait makes sure that /end meets a running race and not one whose track is still loading.
    QTest::newRow("back to the setup screen")
        << 100.0 << QByteArrayList{"/restart", "wait Race", "/end"} << SessionKind::SetupScreen
        << QStringLiteral("Setup screen (lobby): no race runs; next race: 5 laps of BL1")
        << QStringLiteral("back to the setup screen: TINY_REN and IS_STA sent");
    // No wait follows: "r" skips the loading, so the race must be running when the console call
    // returns.
    QTest::newRow("r: a race at once")
        << 100.0 << QByteArrayList{"r"} << SessionKind::Race << QStringLiteral("Race: 5 laps of BL1, 1 driver, 0 finished")
        << QStringLiteral("race started: 5 laps of BL1, 1 driver: IS_RST and IS_STA sent");
}

void TestScreen::sessionFeedsTheModel()
{
    QFETCH(double, speed);
    QFETCH(QByteArrayList, steps);
    QFETCH(SessionKind, kind);
    QFETCH(QString, text);
    QFETCH(QString, lastLine);

    InSimHost::Options options;
    // Port 0 leaves the choice of a free port to the system, so the test does not depend on a
    // fixed one.
    options.port = 0;
    options.session.speed = speed;
    QString shown;
    // A text stream on a string writes into it directly, so the host's display can be read from it
    // without a flush.
    QTextStream display(&shown);
    InSimHost host(options, display);
    ScreenModel model;
    host.setScreen(&model);
    for (const QByteArray &step : qAsConst(steps)) {
        // The 5 is the length of "wait " with its space. Waiting runs the event loop, which the
        // host's timers need to move the session on. Any other step must be accepted by the
        // console at once.
        if (step.startsWith("wait "))
            QTRY_VERIFY2(model.sessionText().startsWith(QString::fromLatin1(step.mid(5))), qPrintable(model.sessionText()));
        else
            QVERIFY(host.consoleLine(QString::fromLatin1(step)));
    }
    QCOMPARE(model.sessionKind(), kind);
    // Qualifying counts as racing too, and a finished session still does. Loading belongs to the
    // setup screen and does not.
    QCOMPARE(model.isRacing(), kind != SessionKind::SetupScreen);
    QCOMPARE(model.sessionText(), text);
    // An empty last line in the table means that the session has said nothing yet, so back() must
    // not be called.
    if (lastLine.isEmpty()) {
        QVERIFY(model.sessionLines().empty());
    } else {
        QVERIFY(!model.sessionLines().empty());
        QCOMPARE(model.sessionLines().back().text, lastLine);
        // The page says what the host's display says.
        QVERIFY2(shown.contains(QStringLiteral("host: ") + lastLine), qPrintable(shown));
    }
}

void TestScreen::sessionIsInTheState()
{
    ScreenModel model;
    QSignalSpy changed(&model, &ScreenModel::changed);
    QCOMPARE(stateOf(screenStateScript(model, 1, 1000, true)).value(QStringLiteral("session")).toObject().value(QStringLiteral("kind")).toString(),
             QStringLiteral("setup"));

    const QString hostile = QStringLiteral("</script><img src=x onerror=alert(1)>");
    model.setSession(SessionKind::Qualifying, QStringLiteral("Qualifying: 10 minutes of ") + hostile);
    for (int i = 1; i <= ScreenModel::SessionLines + 2; ++i)
        model.addSessionLine({1000, QStringLiteral("line %1 ").arg(i) + hostile});
    // One signal for the session and one for each line: 1 + 8 + 2 = 11 at a limit of 8. Lines that
    // push out an old one signal like the others.
    QCOMPARE(changed.count(), 1 + ScreenModel::SessionLines + 2);
    // The same again changes nothing.
    model.setSession(SessionKind::Qualifying, QStringLiteral("Qualifying: 10 minutes of ") + hostile);
    QCOMPARE(changed.count(), 1 + ScreenModel::SessionLines + 2);

    const QByteArray script = screenStateScript(model, 2, 1000, true);
    QVERIFY2(!script.contains('<') && !script.contains('>'), script.constData());
    const QJsonObject state = stateOf(script);
    QCOMPARE(state.value(QStringLiteral("racing")).toBool(), true);
    const QJsonObject session = state.value(QStringLiteral("session")).toObject();
    QCOMPARE(session.value(QStringLiteral("kind")).toString(), QStringLiteral("qualifying"));
    QCOMPARE(session.value(QStringLiteral("text")).toString(), QStringLiteral("Qualifying: 10 minutes of ") + hostile);
    const QJsonArray lines = session.value(QStringLiteral("lines")).toArray();
    QCOMPARE(lines.size(), ScreenModel::SessionLines);
    QCOMPARE(lines.first().toObject().value(QStringLiteral("text")).toString(), QStringLiteral("line 3 ") + hostile);
    QCOMPARE(lines.last().toObject().value(QStringLiteral("text")).toString(), QStringLiteral("line 10 ") + hostile);

    // A race or the setup screen without more said.
    model.setRacing(false);
    // setRacing must clear the text as well, or the setup screen would still speak of the
    // qualifying.
    QCOMPARE(model.sessionKind(), SessionKind::SetupScreen);
    QCOMPARE(model.sessionText(), QString());
    model.setRacing(true);
    // Racing with nothing more known counts as a race; the earlier qualifying is not remembered.
    QCOMPARE(stateOf(screenStateScript(model, 3, 1000, true)).value(QStringLiteral("session")).toObject().value(QStringLiteral("kind")).toString(),
             QStringLiteral("race"));
}

// The guiless main gives the tests an event loop, which the waits and timers need, but no display.
// The moc file is included after it because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestScreen)
#include "tst_screen.moc"
