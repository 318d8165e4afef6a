/*
 * Reduces a step's command lines to the one session kind they lead to, and gathers the setup
 * values they send. Both jobs split each line through commandOf, so they agree on what counts as a
 * command, and in both a later line replaces an earlier one. The remaining functions translate
 * kinds to and from setting words and message wording. Nothing is kept between calls.
 */
#include "effect/SessionEffect.h"

namespace {

struct Command
{
    QByteArray word;
    QByteArray argument;
};

// A line that starts with a slash, its word in lower case and what follows
// the first blank or equals sign, trimmed; an empty word for chat.
Command commandOf(const QByteArray &pLine)
{
    const QByteArray line = pLine.trimmed();
    // The trimmed copy has lost its indentation, so the blank or tab is looked for in the
    // original: " /end" is chat, although its trimmed form starts with a slash.
    if (!line.startsWith('/') || pLine.startsWith(' ') || pLine.startsWith('\t'))
        return {};
    int end = 1;
    while (end < line.size() && line.at(end) != ' ' && line.at(end) != '\t' && line.at(end) != '=')
        ++end;
    // "/Laps=10" gives "/laps" and "10". For a bare "/restart" the position after the word lies
    // past the end, where mid() returns an empty argument.
    return {line.left(end).toLower(), line.mid(end + 1).trimmed()};
}

std::optional<int> numberIn(const QByteArray &pArgument)
{
    // The whole argument must be a number: "10" gives 10, while "10x" or an empty argument gives
    // nullopt, not 0.
    bool ok = false;
    const int value = pArgument.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

SessionEffect::Kind SessionEffect::fromCommands(const QByteArrayList &pLines)
{
    Kind kind = Kind::None;
    for (const QByteArray &line : pLines) {
        const QByteArray word = commandOf(line).word;
        if (word == "/restart")
            kind = Kind::Race;
        else if (word == "/qualify")
            kind = Kind::Qualifying;
        else if (word == "/end")
            kind = Kind::Setup;
    }
    return kind;
}

bool SessionEffect::fromSetting(const QByteArray &pValue, std::optional<Kind> *pKind)
{
    const QByteArray value = pValue.trimmed().toLower();
    // An empty optional leaves the choice to the commands, unlike Kind::None, which awaits
    // nothing. Unknown text returns false with *pKind untouched.
    if (value.isEmpty() || value == "auto")
        pKind->reset();
    else if (value == "race")
        *pKind = Kind::Race;
    else if (value == "qualifying")
        *pKind = Kind::Qualifying;
    else if (value == "setup")
        *pKind = Kind::Setup;
    else if (value == "none")
        *pKind = Kind::None;
    else
        return false;
    return true;
}

QByteArray SessionEffect::settingName(Kind pKind)
{
    switch (pKind) {
    case Kind::Race:
        return "race";
    case Kind::Qualifying:
        return "qualifying";
    case Kind::Setup:
        return "setup";
    case Kind::None:
        break;
    }
    return "none";
}

QString SessionEffect::awaitedText(Kind pKind)
{
    switch (pKind) {
    case Kind::Race:
        return QStringLiteral("the race to start");
    case Kind::Qualifying:
        return QStringLiteral("qualifying to start");
    case Kind::Setup:
        return QStringLiteral("the setup screen");
    case Kind::None:
        break;
    }
    return QStringLiteral("nothing");
}

QString SessionEffect::name(Kind pKind)
{
    switch (pKind) {
    case Kind::Race:
        return QStringLiteral("a race");
    case Kind::Qualifying:
        return QStringLiteral("qualifying");
    case Kind::Setup:
        return QStringLiteral("the setup screen");
    case Kind::None:
        break;
    }
    return QStringLiteral("nothing");
}

SessionEffect::SetupValues SessionEffect::setupValues(const QByteArrayList &pLines)
{
    SetupValues values;
    for (const QByteArray &line : pLines) {
        const Command command = commandOf(line);
        if (command.word == "/laps") {
            // Laps and hours exclude each other and share lapsLine, so the later command clears
            // the other's value. An unreadable number also replaces an earlier good one with
            // nullopt, and the value is then not compared.
            values.laps = numberIn(command.argument);
            values.hours.reset();
            values.lapsLine = line;
        } else if (command.word == "/hours") {
            values.hours = numberIn(command.argument);
            values.laps.reset();
            values.lapsLine = line;
        } else if (command.word == "/qual") {
            values.qualMins = numberIn(command.argument);
            values.qualLine = line;
        } else if (command.word == "/track") {
            values.track = command.argument;
            values.trackLine = line;
        } else if (command.word == "/wind") {
            values.wind = numberIn(command.argument);
            values.windLine = line;
        } else if (command.word == "/weather") {
            values.weather = numberIn(command.argument);
            values.weatherLine = line;
        }
    }
    return values;
}
