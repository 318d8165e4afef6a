#ifndef SETTINGMAP_H
#define SETTINGMAP_H

#include <QByteArray>

#include <map>

class MKeyFile;

// Every value of a key file under its dotted name ("section.key"), built by
// flattenKeyFile and owned by whoever built it.
using SettingMap = std::map<QByteArray, QByteArray>;

// Joins section name and key with a dot; for a name given twice the section
// that comes later in section order wins.
SettingMap flattenKeyFile(const MKeyFile &pKeyFile);

// Reads a value that must be there. A name that is absent, or present without a
// value, ends the process with "'<name>' was not specified" on standard error
// and exit status -1. T is QByteArray or qint32.
template <typename T>
T requiredSetting(const SettingMap &pSettings, const QByteArray &pName);
template <>
QByteArray requiredSetting<QByteArray>(const SettingMap &pSettings, const QByteArray &pName);
template <>
qint32 requiredSetting<qint32>(const SettingMap &pSettings, const QByteArray &pName);

// Reads a value that may be missing. A present but empty text stays empty; an
// integer without a value takes the default, like an absent one.
QByteArray optionalSetting(const SettingMap &pSettings, const QByteArray &pName,
                           const QByteArray &pDefault);
qint32 optionalSetting(const SettingMap &pSettings, const QByteArray &pName, qint32 pDefault);

// The longest leading decimal integer with an optional sign, clamped to the
// 32-bit range; 0 when the value does not begin with a number.
qint32 settingToInt(const QByteArray &pValue);

// Writes one line to standard error and ends the process with status -1: the
// way every configuration mistake stops the program before it connects.
[[noreturn]] void settingFailure(const QByteArray &pLine);

// Takes the place of the exit in settingFailure, for harnesses that feed the
// settings thousands of files in one process. The handler must not return; it
// throws. Null restores the exit.
using SettingFailureHandler = void (*)(const QByteArray &pLine);
void setSettingFailureHandler(SettingFailureHandler pHandler);

#endif
