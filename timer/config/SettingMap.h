#ifndef SETTINGMAP_H
#define SETTINGMAP_H

#include <QByteArray>

#include <map>
#include <stdexcept>

class MKeyFile;

// Every value of a key file under its dotted name ("section.key"), built by
// flattenKeyFile and owned by whoever built it.
using SettingMap = std::map<QByteArray, QByteArray>;

// Joins section name and key with a dot; for a name given twice the section
// that comes later in section order wins.
SettingMap flattenKeyFile(const MKeyFile &pKeyFile);

// Reads a value that must be there. A name that is absent, or present without a
// value, throws SettingError "'<name>' was not specified". T is QByteArray or
// qint32.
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

// A configuration mistake that must stop the program before it connects; its
// message is the one line that tells a person which key and value are wrong.
class SettingError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Throws SettingError with pLine as its message.
[[noreturn]] void settingFailure(const QByteArray &pLine);
// Throws SettingError "'<name>' is "<value>", expected <pExpected>".
[[noreturn]] void badSettingValue(const QByteArray &pName, const QByteArray &pValue, const QByteArray &pExpected);
// pValue, an integer setting that must lie within [pLowest, pHighest]; outside
// it, badSettingValue with the value as it was written.
qint32 boundedSetting(const SettingMap &pSettings, const QByteArray &pName, qint32 pValue, qint32 pLowest,
                      qint32 pHighest, const QByteArray &pExpected);

#endif
