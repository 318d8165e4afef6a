#include "time/TimeText.h"

namespace {

QTimeZone &zone()
{
    static QTimeZone shown = QTimeZone::systemTimeZone();
    return shown;
}

QDateTime shown(const QDateTime &pInstant)
{
    // The machine's own zone through Qt's local time, which follows TZ also
    // where the system's zone database is not Qt's.
    return zone() == QTimeZone::systemTimeZone() ? pInstant.toLocalTime() : pInstant.toTimeZone(zone());
}

// "UTC+01:00": an offset reads the same on every system; zone abbreviations
// do not.
QString offsetName(const QDateTime &pLocal)
{
    const int offset = pLocal.offsetFromUtc();
    QString name = QStringLiteral("UTC");
    if (offset != 0) {
        name += (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
            + QTime(0, 0).addSecs(qAbs(offset)).toString(QStringLiteral("hh:mm"));
    }
    return name;
}

} // namespace

void setDisplayZone(const QTimeZone &pZone)
{
    zone() = pZone;
}

QTimeZone displayZone()
{
    return zone();
}

QString localTimeText(const QDateTime &pInstant)
{
    const QDateTime local = shown(pInstant);
    return local.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) + offsetName(local);
}

QString clockZoneText(const QDateTime &pInstant)
{
    const QDateTime local = shown(pInstant);
    return local.toString(QStringLiteral("hh:mm:ss ")) + offsetName(local);
}

QString clockText(const QDateTime &pInstant)
{
    return shown(pInstant).toString(QStringLiteral("hh:mm:ss"));
}

QString preciseClockText(const QDateTime &pInstant)
{
    return shown(pInstant).toString(QStringLiteral("hh:mm:ss.zzz"));
}

QTime timeOfDay(const QByteArray &pText)
{
    const QString text = QString::fromLatin1(pText);
    const QTime time = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    return time.isValid() ? time : QTime::fromString(text, QStringLiteral("HH:mm"));
}
