/*
 * Turns a ScreenModel into a script of one line: a call of the page's function with the whole
 * state as its JSON argument. screenStateScript() walks the model's screens, chat and session
 * lines, small helpers make a JSON object of each, and inertJson() serialises the result and
 * escapes it to ASCII. Free text goes through wellFormed() on its way into a JSON value, directly
 * or by way of runsOf(), because asciiJson() sees it only after it has been through UTF-8. Nothing
 * is kept between calls, so each script holds the full state.
 */
#include "ScreenState.h"

#include "ScreenModel.h"
#include "ScreenText.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Text without unpaired surrogates, which no UTF-8 or JSON can carry.
QString wellFormed(const QString &pText)
{
    QString result = pText;
    for (int i = 0; i < result.size(); ++i) {
        const QChar character = result.at(i);
        // A proper pair is left alone by stepping over its second half. A lone half is replaced
        // one for one, so the size and the index stay right, and the character after it is still
        // looked at.
        if (character.isHighSurrogate() && i + 1 < result.size() && result.at(i + 1).isLowSurrogate())
            ++i;
        else if (character.isSurrogate())
            result[i] = QChar(QChar::ReplacementCharacter);
    }
    return result;
}

QJsonArray runsOf(const QString &pText)
{
    QJsonArray runs;
    // Each run becomes a pair of colour and text: ^1a^2b gives [[1,"a"],[2,"b"]]. Text of colour
    // codes alone gives an empty array.
    for (const ColourRun &run : colourRuns(pText))
        runs.append(QJsonArray{run.colour, wellFormed(run.text)});
    return runs;
}

QJsonObject buttonObject(const ScreenModel::Button &pButton)
{
    return QJsonObject{
        {QStringLiteral("ucid"), pButton.ucid},
        {QStringLiteral("clickId"), pButton.clickId},
        {QStringLiteral("left"), pButton.left},
        {QStringLiteral("top"), pButton.top},
        {QStringLiteral("width"), pButton.width},
        {QStringLiteral("height"), pButton.height},
        {QStringLiteral("style"), pButton.style},
        {QStringLiteral("runs"), runsOf(pButton.text)},
    };
}

QJsonObject screenObject(const ScreenModel::Screen &pScreen)
{
    QJsonArray buttons;
    for (const ScreenModel::Button &button : pScreen.buttons)
        buttons.append(buttonObject(button));
    return QJsonObject{
        {QStringLiteral("everyone"), pScreen.everyone},
        {QStringLiteral("ucid"), pScreen.connection.ucid},
        {QStringLiteral("name"), wellFormed(pScreen.connection.name)},
        {QStringLiteral("admin"), pScreen.connection.admin},
        {QStringLiteral("hidden"), pScreen.connection.hidden},
        {QStringLiteral("buttons"), buttons},
    };
}

QString chatKind(ScreenModel::ChatKind pKind)
{
    switch (pKind) {
    case ScreenModel::ChatKind::Message:
        return QStringLiteral("message");
    case ScreenModel::ChatKind::Command:
        return QStringLiteral("command");
    // Chat shares the return at the end, which also covers a value outside the enumeration.
    // Without a default label, a compiler that checks switches can point out a new kind.
    case ScreenModel::ChatKind::Chat:
        break;
    }
    return QStringLiteral("chat");
}

QString sessionKind(ScreenModel::SessionKind pKind)
{
    switch (pKind) {
    case ScreenModel::SessionKind::Race:
        return QStringLiteral("race");
    case ScreenModel::SessionKind::Qualifying:
        return QStringLiteral("qualifying");
    case ScreenModel::SessionKind::SetupScreen:
        break;
    }
    return QStringLiteral("setup");
}

QString clock(qint64 pTimeMs, const QString &pFormat)
{
    // The result is in the local time zone of the machine the host runs on.
    return QDateTime::fromMSecsSinceEpoch(pTimeMs).toString(pFormat);
}

// Qt's compact JSON in ASCII: outside strings JSON has only ASCII and none of
// <, > and &, so every other character met is inside a string and may be escaped.
QByteArray asciiJson(const QByteArray &pJson)
{
    const QString text = QString::fromUtf8(pJson);
    QByteArray result;
    result.reserve(pJson.size());
    for (const QChar character : text) {
        const ushort code = character.unicode();
        if (code < 0x7f && code != '<' && code != '>' && code != '&')
            result.append(char(code));
        else
            result.append("\\u" + QByteArray::number(code, 16).rightJustified(4, '0'));
    }
    return result;
}

} // namespace

QByteArray inertJson(const QJsonObject &pObject)
{
    return asciiJson(QJsonDocument(pObject).toJson(QJsonDocument::Compact));
}

QByteArray inertJson(const QString &pText)
{
    // A QJsonDocument holds an array or an object at its top, not a bare string. The text is
    // therefore wrapped in an array, and the two brackets, one byte each, are cut off again: ["a"]
    // has 5 bytes, of which the middle 3 are kept.
    const QByteArray array = asciiJson(QJsonDocument(QJsonArray{wellFormed(pText)}).toJson(QJsonDocument::Compact));
    return array.mid(1, array.size() - 2);
}

QByteArray screenStateScript(const ScreenModel &pModel, quint64 pSeq, qint64 pTimeMs, bool pRunning)
{
    QJsonArray screens;
    for (const ScreenModel::Screen &screen : pModel.screens())
        screens.append(screenObject(screen));
    QJsonArray chat;
    for (const ScreenModel::ChatLine &line : pModel.chat()) {
        chat.append(QJsonObject{
            {QStringLiteral("clock"), clock(line.timeMs, QStringLiteral("hh:mm:ss"))},
            {QStringLiteral("kind"), chatKind(line.kind)},
            {QStringLiteral("ucid"), line.ucid},
            {QStringLiteral("runs"), runsOf(line.text)},
        });
    }
    QJsonArray sessionLines;
    for (const ScreenModel::SessionLine &line : pModel.sessionLines()) {
        sessionLines.append(QJsonObject{
            {QStringLiteral("clock"), clock(line.timeMs, QStringLiteral("hh:mm:ss"))},
            {QStringLiteral("text"), wellFormed(line.text)},
        });
    }
    const QJsonObject session{
        {QStringLiteral("kind"), sessionKind(pModel.sessionKind())},
        {QStringLiteral("text"), wellFormed(pModel.sessionText())},
        {QStringLiteral("lines"), sessionLines},
    };
    // The sequence number and the time go in as doubles, the kind of number the page's script has
    // too; whole numbers up to 2^53 stay exact.
    const QJsonObject state{
        {QStringLiteral("seq"), double(pSeq)},
        {QStringLiteral("time"), double(pTimeMs)},
        {QStringLiteral("clock"), clock(pTimeMs, QStringLiteral("hh:mm:ss.zzz"))},
        {QStringLiteral("running"), pRunning},
        {QStringLiteral("racing"), pModel.isRacing()},
        {QStringLiteral("session"), session},
        {QStringLiteral("split"), pModel.screensDiffer()},
        {QStringLiteral("screens"), screens},
        {QStringLiteral("chat"), chat},
    };
    return QByteArray(ScreenStateFunction) + '(' + inertJson(state) + ");\n";
}
