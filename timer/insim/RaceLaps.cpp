/*
 * Converts between the RaceLaps byte and laps, hours or text, using -1 for a length no byte can
 * say and 0 for a byte of another kind.
 */
#include "RaceLaps.h"

int RaceLaps::fromLaps(int pLaps)
{
    if (pLaps < 0 || pLaps > MaxLaps)
        return -1;
    if (pLaps <= MaxPlainLaps)
        return pLaps;
    if (pLaps % 10 != 0)
        return -1;
    // For 150 laps this is 100 + 50 / 10 = 105.
    return FirstTens + (pLaps - FirstTens) / 10;
}

int RaceLaps::fromHours(int pHours)
{
    if (pHours < 1 || pHours > MaxHours)
        return -1;
    return LastTens + pHours;
}

int RaceLaps::laps(int pByte)
{
    if (pByte <= Practice || pByte > LastTens)
        return 0;
    if (pByte <= MaxPlainLaps)
        return pByte;
    // Undoes fromLaps: byte 105 gives 5 * 10 + 100 = 150.
    return (pByte - FirstTens) * 10 + FirstTens;
}

int RaceLaps::hours(int pByte)
{
    return pByte >= FirstHours && pByte <= LastHours ? pByte - LastTens : 0;
}

QString RaceLaps::text(int pByte)
{
    if (pByte == Practice)
        return QStringLiteral("practice");
    // Zero means "not laps", so the hours are tried next.
    if (const int count = laps(pByte))
        return count == 1 ? QStringLiteral("1 lap") : QStringLiteral("%1 laps").arg(count);
    if (const int count = hours(pByte))
        return count == 1 ? QStringLiteral("1 hour") : QStringLiteral("%1 hours").arg(count);
    return QStringLiteral("no length (%1)").arg(pByte);
}
