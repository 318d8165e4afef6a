#include "DurationFormat.h"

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
    const qint64 totalSeconds = qMax<qint64>(pMilliseconds, 0) / 1000;
    const qint64 hours = totalSeconds / 3600;
    const int minutes = int(totalSeconds / 60 % 60);
    const int seconds = int(totalSeconds % 60);

    QByteArray text;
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

qint64 alignedRefreshDelay(qint64 pRemaining, qint32 pInterval)
{
    constexpr qint64 second = 1000;
    // Refresh this long after a second has changed; precise timers fire late
    // by a millisecond or two, hardly ever early.
    constexpr qint64 margin = 10;
    if (pInterval <= 0 || pRemaining <= 0 || (second % pInterval != 0 && pInterval % second != 0))
        return 0;
    // A refresh wants (remaining - delay) mod 1000 == 1000 - margin.
    return ((pRemaining - (second - margin)) % second + second) % second;
}
