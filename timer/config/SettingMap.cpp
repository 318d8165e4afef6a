/*
 * Turns a key file into one map from "section.key" to raw bytes and gives typed access to it. The
 * required and optional readers look a name up, then pass integers through a check for fractions
 * and a clamping parser. Values that break a rule end in one throwing function, so error lines
 * share a form and callers need no error returns.
 */
#include "config/SettingMap.h"

#include "MKeyFile/MKeyFile.h"

#include <cctype>
#include <limits>

// Keys of a section with an empty name go in without a prefix or dot. Should two entries give the
// same dotted name, the later value replaces the earlier.
SettingMap flattenKeyFile(const MKeyFile &pKeyFile)
{
    SettingMap settings;
    for (MKeyFileSectionIterator section = pKeyFile.sections(); section.isValid(); section.next()) {
        const QByteArray name = section.name();
        const QByteArray prefix = name.isEmpty() ? QByteArray() : name + '.';
        for (MKeyFileKeyIterator entry = section.keys(); entry.isValid(); entry.next())
            settings[prefix + entry.key()] = entry.value();
    }
    return settings;
}

namespace {

// Null means the key is absent; a key written without a value gives a pointer to an empty array, a
// difference the optional readers depend on. The pointer leads into the map, so it must not
// outlive the entry.
const QByteArray *findValue(const SettingMap &pSettings, const QByteArray &pName)
{
    const auto found = pSettings.find(pName);
    return found == pSettings.end() ? nullptr : &found->second;
}

const QByteArray &presentValue(const SettingMap &pSettings, const QByteArray &pName)
{
    const QByteArray *value = findValue(pSettings, pName);
    // Absent and empty count alike as not specified. The throw also keeps a null pointer from
    // reaching the dereference below.
    if (!value || value->isEmpty())
        settingFailure('\'' + pName + "' was not specified");
    return *value;
}

// Integers are read from the start of the value, so "1.5" would quietly be 1.
qint32 integerValue(const QByteArray &pName, const QByteArray &pValue)
{
    int digits = pValue.startsWith('+') || pValue.startsWith('-') ? 1 : 0;
    const int first = digits;
    // The cast matters: std::isdigit is undefined for negative char values, which bytes above 127
    // can be.
    while (digits < pValue.size() && std::isdigit(static_cast<unsigned char>(pValue.at(digits))))
        ++digits;
    // Only a separator between digits is refused: "1.5" and "-1,5" throw, while "10." passes and
    // is read as 10.
    if (digits > first && digits + 1 < pValue.size() && (pValue.at(digits) == '.' || pValue.at(digits) == ',')
        && std::isdigit(static_cast<unsigned char>(pValue.at(digits + 1))))
        settingFailure('\'' + pName + "' is \"" + pValue + "\", expected a whole number");
    return settingToInt(pValue);
}

} // namespace

template <>
QByteArray requiredSetting<QByteArray>(const SettingMap &pSettings, const QByteArray &pName)
{
    return presentValue(pSettings, pName);
}

template <>
qint32 requiredSetting<qint32>(const SettingMap &pSettings, const QByteArray &pName)
{
    return integerValue(pName, presentValue(pSettings, pName));
}

// A text key written without a value stays empty; the default is only for an absent key.
QByteArray optionalSetting(const SettingMap &pSettings, const QByteArray &pName,
                           const QByteArray &pDefault)
{
    const QByteArray *value = findValue(pSettings, pName);
    return value ? *value : pDefault;
}

// Unlike the text overload, an empty value also gives the default here.
qint32 optionalSetting(const SettingMap &pSettings, const QByteArray &pName, qint32 pDefault)
{
    const QByteArray *value = findValue(pSettings, pName);
    return value && !value->isEmpty() ? integerValue(pName, *value) : pDefault;
}

// Reads an optional sign and the digits after it, stopping at the first other character; with no
// digits the result is 0. Out-of-range numbers are clamped, not rejected: "99999999999" stops
// growing at 9999999999 and returns 2147483647.
qint32 settingToInt(const QByteArray &pValue)
{
    constexpr qint64 lowest = std::numeric_limits<qint32>::min();
    constexpr qint64 highest = std::numeric_limits<qint32>::max();
    int position = 0;
    bool negative = false;
    if (position < pValue.size() && (pValue.at(position) == '+' || pValue.at(position) == '-'))
        negative = pValue.at(position++) == '-';
    qint64 magnitude = 0;
    for (; position < pValue.size() && pValue.at(position) >= '0' && pValue.at(position) <= '9'; ++position) {
        // Once past the range every further digit only keeps it there.
        if (magnitude <= highest + 1)
            magnitude = magnitude * 10 + (pValue.at(position) - '0');
    }
    const qint64 result = negative ? -magnitude : magnitude;
    return qint32(qBound(lowest, result, highest));
}

void settingFailure(const QByteArray &pLine)
{
    throw SettingError(pLine.toStdString());
}

void badSettingValue(const QByteArray &pName, const QByteArray &pValue, const QByteArray &pExpected)
{
    settingFailure('\'' + pName + "' is \"" + pValue + "\", expected " + pExpected);
}

// Checks a value the caller has already read, both bounds included, and returns it unchanged; the
// map serves only the error line.
qint32 boundedSetting(const SettingMap &pSettings, const QByteArray &pName, qint32 pValue, qint32 pLowest,
                      qint32 pHighest, const QByteArray &pExpected)
{
    if (pValue < pLowest || pValue > pHighest) {
        // Quotes the text as written, since the parsed number may have been clamped; for an absent
        // key the number itself is shown.
        const QByteArray *written = findValue(pSettings, pName);
        badSettingValue(pName, written ? *written : QByteArray::number(pValue), pExpected);
    }
    return pValue;
}
