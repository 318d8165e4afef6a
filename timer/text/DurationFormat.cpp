/*
 * Splits a millisecond count by integer division and joins the fields as text, zero-padding those
 * after a colon.
 */
#include "text/DurationFormat.h"

namespace {

void appendTwoDigits(QByteArray &pText, int pValue)
{
    if (pValue <= 9)
        pText.append('0');
    pText.append(QByteArray::number(pValue));
}

} // namespace

QByteArray formatDuration(qint64 pMilliseconds)
{
    // Clamped first so that no remainder below is negative, which the padding relies on.
    const qint64 totalSeconds = qMax<qint64>(pMilliseconds, 0) / 1000;
    const qint64 hours = totalSeconds / 3600;
    const int minutes = int(totalSeconds / 60 % 60);
    const int seconds = int(totalSeconds % 60);

    QByteArray text;
    if (hours > 0) {
        text.append(QByteArray::number(hours)).append(':');
        appendTwoDigits(text, minutes);
    } else {
        // Minutes lead here, so they stay unpadded: 65000 ms gives 1:05, 3665000 ms gives 1:01:05.
        text.append(QByteArray::number(minutes));
    }
    text.append(':');
    appendTwoDigits(text, seconds);
    return text;
}
