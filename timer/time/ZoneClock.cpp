#include "time/ZoneClock.h"

namespace {

constexpr qint64 DayMs = 24 * 60 * 60 * 1000;

// The instant at which clocks show pTime on pDate, where pOffsetAt(instant)
// gives the clocks' offset from UTC in milliseconds. The wall-clock reading as
// if it were UTC; each offset of the days around it turns it into a candidate
// instant, which counts only if that offset is really in force at it.
template <typename OffsetAt>
qint64 wallClockInstant(const QDate &pDate, const QTime &pTime, OffsetAt pOffsetAt)
{
    constexpr qint64 day = DayMs;
    const qint64 asUtc = QDateTime(pDate, pTime, Qt::UTC).toMSecsSinceEpoch();
    const qint64 offsetBefore = pOffsetAt(asUtc - day);
    const qint64 offsetAfter = pOffsetAt(asUtc + day);

    qint64 instant = asUtc - offsetBefore;
    const bool validBefore = pOffsetAt(instant) == offsetBefore;
    const qint64 instantAfter = asUtc - offsetAfter;
    const bool validAfter = pOffsetAt(instantAfter) == offsetAfter;
    if (validAfter && (!validBefore || instantAfter < instant))
        instant = instantAfter;
    return instant;
}

// The other instance at which clocks show pTime on pDate, when that time
// occurs twice (clocks going back): the later one; otherwise -1.
template <typename OffsetAt>
qint64 secondWallClockInstant(const QDate &pDate, const QTime &pTime, OffsetAt pOffsetAt)
{
    constexpr qint64 day = DayMs;
    const qint64 asUtc = QDateTime(pDate, pTime, Qt::UTC).toMSecsSinceEpoch();
    const qint64 offsetBefore = pOffsetAt(asUtc - day);
    const qint64 offsetAfter = pOffsetAt(asUtc + day);
    const qint64 before = asUtc - offsetBefore;
    const qint64 after = asUtc - offsetAfter;
    if (offsetBefore == offsetAfter || pOffsetAt(before) != offsetBefore || pOffsetAt(after) != offsetAfter)
        return -1;
    return qMax(before, after);
}

} // namespace

QDateTime localWallClockTime(const QDate &pDate, const QTime &pTime)
{
    const qint64 instant = wallClockInstant(pDate, pTime, [](qint64 pInstant) {
        return qint64(QDateTime::fromMSecsSinceEpoch(pInstant, Qt::LocalTime).offsetFromUtc()) * 1000;
    });
    return QDateTime::fromMSecsSinceEpoch(instant, Qt::LocalTime);
}

QList<QDateTime> wallClockTimes(const QDate &pDate, const QTime &pTime, const QTimeZone &pZone)
{
    QList<QDateTime> instants{wallClockTime(pDate, pTime, pZone)};
    const qint64 second = secondWallClockInstant(pDate, pTime, [&pZone](qint64 pInstant) {
        return qint64(pZone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(pInstant, Qt::UTC))) * 1000;
    });
    if (second >= 0)
        instants.append(QDateTime::fromMSecsSinceEpoch(second, pZone));
    return instants;
}

QDateTime wallClockTime(const QDate &pDate, const QTime &pTime, const QTimeZone &pZone)
{
    const qint64 instant = wallClockInstant(pDate, pTime, [&pZone](qint64 pInstant) {
        return qint64(pZone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(pInstant, Qt::UTC))) * 1000;
    });
    return QDateTime::fromMSecsSinceEpoch(instant, pZone);
}

QDateTime firstTimeOfDay(const QTime &pTime, const QDateTime &pFrom, const QTimeZone &pZone, bool pZoneSet)
{
    if (!pTime.isValid() || !pFrom.isValid())
        return QDateTime();
    const QDateTime from = pFrom.toUTC();
    const QDate day = (pZoneSet ? from.toTimeZone(pZone) : from.toLocalTime()).date();
    for (const QDate &date : {day, day.addDays(1)}) {
        const QDateTime candidate =
            (pZoneSet ? wallClockTime(date, pTime, pZone) : localWallClockTime(date, pTime)).toUTC();
        if (candidate >= from)
            return candidate;
    }
    return QDateTime();
}

QDateTime nextTimeOfDay(const QTime &pTime, const QDateTime &pNow, const QTimeZone &pZone)
{
    if (!pTime.isValid())
        return QDateTime();
    const QDate today = pNow.toTimeZone(pZone).date();
    for (const QDate &day : {today, today.addDays(1)}) {
        for (const QDateTime &candidate : wallClockTimes(day, pTime, pZone)) {
            if (candidate > pNow && pNow.msecsTo(candidate) <= DayMs)
                return candidate.toUTC();
        }
    }
    return QDateTime();
}
