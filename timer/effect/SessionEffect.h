#ifndef SESSIONEFFECT_H
#define SESSIONEFFECT_H

#include <QByteArrayList>
#include <QString>

#include <optional>

// What a step's commands should make LFS do to its session, and so what the
// step is checked against beyond LFS's receipt: a race starts (/restart),
// qualifying starts (/qualify), the setup screen comes (/end); the last of
// them in the command file decides, and a file without them (chat, /msg,
// setup commands) asks for nothing more. timer.expect may say otherwise.
namespace SessionEffect {

enum class Kind {
    None,
    Race,
    Qualifying,
    Setup,
};

// The kind the command lines ask for, lines in LFS's form as they are sent.
// A command is a line that starts with a slash; its word is matched without
// regard to case, up to a blank or an equals sign, so /qual is not /qualify.
Kind fromCommands(const QByteArrayList &pLines);
// timer.expect: auto (nothing: the commands decide), race, qualifying, setup
// or none; false for any other text.
bool fromSetting(const QByteArray &pValue, std::optional<Kind> *pKind);
// The setting's word for pKind.
QByteArray settingName(Kind pKind);

// For lines: "the race to start", "qualifying to start", "the setup screen".
QString awaitedText(Kind pKind);
// For lines: "a race", "qualifying", "the setup screen".
QString name(Kind pKind);

// The setup values the lines send, the last of each: laps (or hours),
// qualifying minutes, track, wind and weather. LFS may keep them for the next
// session, so they are compared with what it shows, never a condition.
struct SetupValues
{
    std::optional<int> laps;
    std::optional<int> hours;
    std::optional<int> qualMins;
    std::optional<int> wind;
    std::optional<int> weather;
    QByteArray track;
    // The command line each value came from, as sent.
    QByteArray lapsLine;
    QByteArray qualLine;
    QByteArray trackLine;
    QByteArray windLine;
    QByteArray weatherLine;
};
SetupValues setupValues(const QByteArrayList &pLines);

} // namespace SessionEffect

#endif
