/*
 * Turns a length of time in milliseconds into clock text and reads such text back, through small
 * digit helpers that report anything malformed as -1. Parsing splits the text at its colons,
 * gathers whole seconds from one, two or three parts, and applies the caller's limits last.
 */
#include "time/DurationFormat.h"

#include <QList>

namespace {

void appendTwoDigits(QByteArray &pText, int pValue)
{
    if (pValue <= 9)
        pText.append('0');
    pText.append(QByteArray::number(pValue));
}

// The number a run of 1 to pMaxDigits decimal digits writes; -1 for anything
// else.
qint64 digitsValue(const QByteArray &pText, int pMaxDigits)
{
    if (pText.isEmpty() || pText.size() > pMaxDigits)
        return -1;
    qint64 value = 0;
    for (const char digit : pText) {
        if (digit < '0' || digit > '9')
            return -1;
        value = value * 10 + (digit - '0');
    }
    return value;
}

// A part after a colon: two digits below 60.
qint64 sixtiethsValue(const QByteArray &pText)
{
    const qint64 value = pText.size() == 2 ? digitsValue(pText, 2) : -1;
    // The -1 of a failed read is below 60 too and passes through unchanged; 60 to 99 become -1.
    return value < 60 ? value : -1;
}

} // namespace

QByteArray formatDuration(qint64 pMilliseconds)
{
    const qint64 totalSeconds = qMax<qint64>(pMilliseconds, 0) / 1000;
    const qint64 hours = totalSeconds / 3600;
    const int minutes = int(totalSeconds / 60 % 60);
    const int seconds = int(totalSeconds % 60);

    QByteArray text;
    // 3661000 ms gives 1:01:01 and 59000 ms gives 0:59: minutes are padded only behind an hour.
    if (hours > 0) {
        text.append(QByteArray::number(hours)).append(':');
        appendTwoDigits(text, minutes);
    } else {
        text.append(QByteArray::number(minutes));
    }
    text.append(':');
    appendTwoDigits(text, seconds);
    return text;
}

qint64 parseDuration(const QByteArray &pText, qint64 pMinMs, qint64 pMaxMs)
{
    // Four digits of minutes and two of hours hold more than a day, and never
    // overflow.
    const QList<QByteArray> parts = pText.split(':');
    // Stays -1 when the text has four parts or more, which refuses it below.
    qint64 seconds = -1;
    if (parts.size() == 1) {
        const qint64 minutes = digitsValue(parts.at(0), 4);
        seconds = minutes < 0 ? -1 : minutes * 60;
    } else if (parts.size() == 2) {
        const qint64 minutes = digitsValue(parts.at(0), 4);
        const qint64 rest = sixtiethsValue(parts.at(1));
        seconds = minutes < 0 || rest < 0 ? -1 : minutes * 60 + rest;
    } else if (parts.size() == 3) {
        const qint64 hours = digitsValue(parts.at(0), 2);
        const qint64 minutes = sixtiethsValue(parts.at(1));
        const qint64 rest = sixtiethsValue(parts.at(2));
        // 1:02:03 gives (1 * 60 + 2) * 60 + 3 = 3723 seconds.
        seconds = hours < 0 || minutes < 0 || rest < 0 ? -1 : (hours * 60 + minutes) * 60 + rest;
    }
    if (seconds < 0)
        return -1;
    const qint64 milliseconds = seconds * 1000;
    return milliseconds >= pMinMs && milliseconds <= pMaxMs ? milliseconds : -1;
}
