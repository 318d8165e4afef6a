/*
 * Fills the settings from a key file flattened into a map of dotted names, and turns the
 * configured event date and time into one instant. Values are read in a fixed order, because some
 * defaults are values read just before. The first missing or malformed value ends construction
 * with an exception, so no partly read object is left. The conversion to an instant also handles
 * clock times that a change of the local UTC offset skips or repeats.
 */
#include "Settings.h"

#include "MKeyFile/MKeyFile.h"
#include "SettingMap.h"

namespace {

[[noreturn]] void badValue(const char *pName, const QByteArray &pValue, const char *pExpected)
{
    settingFailure(QByteArray("'") + pName + "' is \"" + pValue + "\", expected " + pExpected);
}

// Milliseconds to add to UTC to get local time at that instant, positive east of Greenwich: two
// hours ahead gives 7200000. Qt reports seconds, hence the factor.
qint64 localOffsetAt(qint64 pMSecsSinceEpoch)
{
    return qint64(QDateTime::fromMSecsSinceEpoch(pMSecsSinceEpoch, Qt::LocalTime).offsetFromUtc()) * 1000;
}

} // namespace

Settings::Settings(const QString &pFileName)
    : Settings(MKeyFile(pFileName))
{
}

Settings::Settings(const MKeyFile &pKeyFile)
{
    const SettingMap settings = flattenKeyFile(pKeyFile);

    // Server and port have no default: a key left out or written without a value throws here.
    server = requiredSetting<QByteArray>(settings, "connection.server");
    port = requiredSetting<qint32>(settings, "connection.port");
    pass = optionalSetting(settings, "connection.pass", QByteArray());
    // The password itself is never echoed: the line would end up in logs.
    if (pass.size() > maxPasswordLength)
        settingFailure("'connection.pass' is " + QByteArray::number(pass.size())
                       + " bytes long, but InSim carries at most "
                       + QByteArray::number(maxPasswordLength) + " bytes of admin password");
    posHor = optionalSetting(settings, "appearance.pos_hor", 60);
    posVert = optionalSetting(settings, "appearance.pos_vert", 20);
    width = optionalSetting(settings, "appearance.width", 80);
    height = optionalSetting(settings, "appearance.height", 10);
    // The lobby values default to the ones just read, so they must come after them: width 100 with
    // no lobby_width gives a lobby width of 100.
    lobbyPosHor = optionalSetting(settings, "appearance.lobby_pos_hor", posHor);
    lobbyPosVert = optionalSetting(settings, "appearance.lobby_pos_vert", posVert);
    lobbyWidth = optionalSetting(settings, "appearance.lobby_width", width);
    lobbyHeight = optionalSetting(settings, "appearance.lobby_height", height);
    blinkShownTime = optionalSetting(settings, "timer.blink_shown_time", 1000);
    blinkHiddenTime = optionalSetting(settings, "timer.blink_hidden_time", 400);
    clickId = optionalSetting(settings, "insim.clickid", 239);
    timerString = optionalSetting(settings, "timer.timer_string", QByteArray());

    const QByteArray timeText = requiredSetting<QByteArray>(settings, "timer.event_time");
    const QTime time = QTime::fromString(QString::fromUtf8(timeText), QStringLiteral("hh:mm"));
    if (!time.isValid())
        badValue("timer.event_time", timeText, "a time of day as hh:mm, for example 20:30");

    // Without a date the event is today, even when the time has already passed. A date key written
    // without a value is still found, so it fails the check instead of meaning today.
    QDate date = QDate::currentDate();
    const auto dateEntry = settings.find("timer.event_date");
    if (dateEntry != settings.end()) {
        date = QDate::fromString(QString::fromUtf8(dateEntry->second), QStringLiteral("yyyy-MM-dd"));
        if (!date.isValid())
            badValue("timer.event_date", dateEntry->second, "a date as yyyy-MM-dd, for example 2031-05-17");
    }
    eventDateTime = localWallClockTime(date, time);

    interval = optionalSetting(settings, "insim.interval", 1000);
}

QDateTime localWallClockTime(const QDate &pDate, const QTime &pTime)
{
    // The wall-clock reading as if it were UTC; each local offset of the days
    // around it turns it into a candidate instant, which counts only if that
    // offset is really in force at the candidate.
    constexpr qint64 day = 24 * 60 * 60 * 1000;
    // Local offsets stay well below 24 hours, so a day either way samples the offset on both sides
    // of the real instant.
    const qint64 asUtc = QDateTime(pDate, pTime, Qt::UTC).toMSecsSinceEpoch();
    const qint64 offsetBefore = localOffsetAt(asUtc - day);
    const qint64 offsetAfter = localOffsetAt(asUtc + day);

    // This candidate also stands when neither is valid, as for a skipped time. If clocks go from
    // 02:00 (+1) to 03:00 (+2), 02:30 becomes 01:30 UTC, shown as 03:30.
    qint64 instant = asUtc - offsetBefore;
    const bool validBefore = localOffsetAt(instant) == offsetBefore;
    const qint64 instantAfter = asUtc - offsetAfter;
    const bool validAfter = localOffsetAt(instantAfter) == offsetAfter;
    // A repeated time has two valid candidates and the earlier wins: 02:30, when +2 falls back to
    // +1 at 03:00, is 00:30 UTC rather than 01:30.
    if (validAfter && (!validBefore || instantAfter < instant))
        instant = instantAfter;
    return QDateTime::fromMSecsSinceEpoch(instant, Qt::LocalTime);
}
