/*
 * Turns a key file into one object of checked values, or throws at the first mistake it meets. The
 * key file is first checked as written, then flattened into a map of dotted names from which the
 * single values are read. The run sheet takes both the key file and that map, and the event step
 * it returns fills the event's own fields. Order matters throughout: the lobby button falls back
 * on the normal one, the event instant needs the zone, and the reconnect default and blink limits
 * need the finished steps.
 */
#include "config/Settings.h"

#include "MKeyFile/MKeyFile.h"
#include "config/CommandFile.h"
#include "config/SettingMap.h"
#include "config/WrittenKeys.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"
#include "insim/IsMstPacket.h"
#include "text/LfsText.h"
#include "time/ProgramClock.h"
#include "time/ZoneClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {

// The default passes through the same range check as a written value, so one setting that has
// already been read can serve as the default of another.
qint32 byteSetting(const SettingMap &pSettings, const char *pName, qint32 pDefault)
{
    return boundedSetting(pSettings, pName, optionalSetting(pSettings, pName, pDefault), 0, 255,
                          "a number from 0 to 255");
}

// The admin password kept in a file of its own: its first line, without the
// blanks at its ends (as for 'connection.pass'); runs of blanks inside are
// kept. A relative name is looked up where systemd puts the service's
// credentials (LoadCredential=), otherwise in the working folder; pPath is
// the file's path, left empty for a credential.
QByteArray passwordFromFile(const QByteArray &pName, QString *pPath)
{
    const char *key = "connection.pass_file";
    const QString name = QString::fromUtf8(pName);
    // An empty name is refused before the path is built: joined to the credentials folder it would
    // name the folder itself.
    if (name.isEmpty())
        badSettingValue(key, pName, "the name of a file holding the admin password");
    const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    // With CREDENTIALS_DIRECTORY=/run/creds, "admin" becomes /run/creds/admin, while /etc/admin
    // stays as it is. A relative name is not looked up beside config.ini, unlike the steps'
    // command files.
    const bool credential = QDir::isRelativePath(name) && !credentials.isEmpty();
    const QString path = credential ? QDir(credentials).filePath(name) : name;
    const QByteArray shownPath = QDir::toNativeSeparators(path).toUtf8();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        badSettingValue(key, pName, "a readable file holding the admin password (" + shownPath + ": "
                        + file.errorString().toUtf8() + ')');
    // Far more than any password, enough to tell how long a wrong file's
    // first line is.
    constexpr int longest = 64 * 1024;
    // The two extra bytes leave room for a CR LF ending: a line of exactly 65536 bytes still
    // passes, and a longer one comes back with at least 65537 bytes and fails the size check
    // below.
    QByteArray line = file.readLine(longest + 2);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.size() > longest)
        settingFailure("the first line of " + shownPath + " ('" + key + "') is more than "
                       + QByteArray::number(longest) + " bytes long: it is not an admin password");
    // Only spaces and tabs at the ends go. For " a b " start stops at 1 and end at 4, so the three
    // bytes "a b" are returned.
    int start = 0;
    while (start < line.size() && (line.at(start) == ' ' || line.at(start) == '\t'))
        ++start;
    int end = line.size();
    while (end > start && (line.at(end - 1) == ' ' || line.at(end - 1) == '\t'))
        --end;
    // Both an empty line and one of blanks alone end here: with three spaces start runs to 3 and
    // end stays at 3. An empty file gives an empty line too.
    if (start == end)
        settingFailure("the first line of " + shownPath + " ('" + key + "') is empty: write the admin password "
                       "there, or leave the key out when the host has none");
    // Set only once the password has passed every check here; for a credential the caller's string
    // is left untouched.
    if (!credential)
        *pPath = path;
    return line.mid(start, end - start);
}

} // namespace

Settings::Settings(const QString &pFileName)
    : Settings(MKeyFile(pFileName), QFileInfo(pFileName).path(), pFileName)
{
}

// No file is opened here. The name is only put together as text, for checkWrittenKeys and for
// passwordFile when 'connection.pass' is set.
Settings::Settings(const MKeyFile &pKeyFile, const QString &pFolder)
    : Settings(pKeyFile, pFolder,
               pFolder.isEmpty() ? QStringLiteral("config.ini") : QDir(pFolder).filePath(QStringLiteral("config.ini")))
{
}

Settings::Settings(const MKeyFile &pKeyFile, const QString &pFolder, const QString &pFileName)
{
    // Must see the key file itself: flattening keeps only one of two values that share a dotted
    // name.
    checkWrittenKeys(pKeyFile, pFileName);
    const SettingMap settings = flattenKeyFile(pKeyFile);

    server = requiredSetting<QByteArray>(settings, "connection.server");
    port = boundedSetting(settings, "connection.port", requiredSetting<qint32>(settings, "connection.port"), 1,
                          65535, "a TCP port from 1 to 65535");
    pass = optionalSetting(settings, "connection.pass", QByteArray());
    if (!pass.isEmpty())
        passwordFile = pFileName;
    // Names the key the password came from, so that the length error below points at the right one
    // without showing the password.
    QByteArray passSource = "'connection.pass' is ";
    const auto passFile = settings.find("connection.pass_file");
    if (passFile != settings.end()) {
        // Presence counts, not content: an empty 'connection.pass' beside 'connection.pass_file'
        // is refused as well.
        if (settings.count("connection.pass"))
            settingFailure("'connection.pass' and 'connection.pass_file' are both set: keep one of them");
        pass = passwordFromFile(passFile->second, &passwordFile);
        passSource = "the password in 'connection.pass_file' is ";
    }
    // The password itself is never echoed: the line would end up in logs.
    if (pass.size() > IsIsiPacket::MaxTextLength)
        settingFailure(passSource + QByteArray::number(pass.size()) + " bytes long, but InSim carries at most "
                       + QByteArray::number(IsIsiPacket::MaxTextLength) + " bytes of admin password");
    // Positions and sizes go on the wire as single bytes.
    posHor = byteSetting(settings, "appearance.pos_hor", 60);
    posVert = byteSetting(settings, "appearance.pos_vert", 20);
    width = byteSetting(settings, "appearance.width", 80);
    height = byteSetting(settings, "appearance.height", 10);
    // The lobby values default to the ones just read, so these lines must stay below them: pos_hor
    // 70 without lobby_pos_hor gives 70 for both.
    lobbyPosHor = byteSetting(settings, "appearance.lobby_pos_hor", posHor);
    lobbyPosVert = byteSetting(settings, "appearance.lobby_pos_vert", posVert);
    lobbyWidth = byteSetting(settings, "appearance.lobby_width", width);
    lobbyHeight = byteSetting(settings, "appearance.lobby_height", height);
    // The two blink times are not limited yet: their minimum applies only if some step blinks,
    // which is known once the steps are read.
    blinkShownTime = optionalSetting(settings, "timer.blink_shown_time", 1000);
    blinkHiddenTime = optionalSetting(settings, "timer.blink_hidden_time", 400);
    clickId = boundedSetting(settings, "insim.clickid", optionalSetting(settings, "insim.clickid", 239), 0,
                             IsBtnPacket::MaxClickId,
                             "a button id from 0 to " + QByteArray::number(IsBtnPacket::MaxClickId));
    resultsWait = boundedSetting(settings, "timer.results_wait", optionalSetting(settings, "timer.results_wait", 0), 0,
                                 1440, "a number of minutes from 0 (no waiting) to 1440");
    // Written out whole: "nine" or "9.5" must not pass for the version of today's bytes.
    const QByteArray versionText = optionalSetting(settings, "insim.version", QByteArray("0")).trimmed();
    // An absent key counts as "0", a blank value as InSim::DefaultVersion. The check below
    // compares text, so "09" is refused although toInt reads it as 9.
    inSimVersion = versionText.isEmpty() ? InSim::DefaultVersion : versionText.toInt();
    if ((versionText != "0" && versionText != "9" && versionText != "10") && !versionText.isEmpty())
        badSettingValue("insim.version", versionText, "0, 9 (LFS 0.7A to 0.7F) or 10 (LFS 0.8B and later)");
    logFile = optionalSetting(settings, "log.file", QByteArray());
    const QByteArray prefix = optionalSetting(settings, "control.prefix", QByteArray());
    // LFS hides lines that start with it from everyone; / starts its own
    // commands, and a caret its colour codes.
    if (!prefix.isEmpty()) {
        // The size is in bytes, so a character that takes several in UTF-8 is refused, as are a
        // space and control characters.
        if (prefix.size() != 1 || prefix.at(0) <= ' ' || prefix.at(0) > '~' || prefix == "/" || prefix == "^")
            badSettingValue("control.prefix", prefix, "one character such as ! or . (not / or ^)");
        controlPrefix = prefix.at(0);
    }
    // Checked even when no prefix is set and control is off. The loop accepts an empty word,
    // having nothing to look at, hence the separate test after it.
    controlWord = optionalSetting(settings, "control.word", QByteArray("countdown"));
    for (const char character : controlWord) {
        if (character <= ' ' || character > '~')
            badSettingValue("control.word", controlWord, "one word of letters, digits or signs, such as countdown");
    }
    if (controlWord.isEmpty())
        badSettingValue("control.word", controlWord, "one word of letters, digits or signs, such as countdown");

    const QByteArray timeText = requiredSetting<QByteArray>(settings, "timer.event_time");
    const QTime time = QTime::fromString(QString::fromUtf8(timeText), QStringLiteral("hh:mm"));
    if (!time.isValid())
        badSettingValue("timer.event_time", timeText, "a time of day as hh:mm, for example 20:30");

    const QByteArray zoneName = optionalSetting(settings, "timer.time_zone", QByteArray());
    if (!zoneName.isEmpty()) {
        timeZone = QTimeZone(zoneName);
        if (!timeZone.isValid())
            badSettingValue("timer.time_zone", zoneName, "a time zone name such as Europe/Prague");
        timeZoneSet = true;
    }
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(ProgramClock::nowUs() / 1000, Qt::UTC);
    // Today is taken in the event's zone: at 23:30 UTC on 16 May it is already 17 May in Prague.
    QDate date = timeZoneSet ? now.toTimeZone(timeZone).date() : now.toLocalTime().date();
    const auto dateEntry = settings.find("timer.event_date");
    if (dateEntry != settings.end()) {
        // A key that is present but empty does not mean today: it fails to parse and stops the
        // program.
        date = QDate::fromString(QString::fromUtf8(dateEntry->second), QStringLiteral("yyyy-MM-dd"));
        if (!date.isValid())
            badSettingValue("timer.event_date", dateEntry->second, "a date as yyyy-MM-dd, for example 2031-05-17");
        eventDateSet = true;
    }
    eventTime = time;
    // Needs timeZone and timeZoneSet in their final state, since wallClockAt chooses its clock by
    // them.
    eventDateTime = wallClockAt(date, time);

    steps = RunSheet::read(pKeyFile, settings, eventTime, pFolder.isEmpty() ? QStringLiteral(".") : pFolder);
    // The event step comes first in the run sheet. Its values are copied into the fields that
    // describe the event alone.
    const StepPlan &event = steps.front();
    timerString = event.timerString;
    announce = event.announce;
    announceString = event.announceString;
    blinkLast = event.blinkLast;
    lateLimit = event.lateLimit;
    expect = event.expect;
    effectTimeout = event.effectTimeout;

    interval = boundedSetting(settings, "insim.interval", optionalSetting(settings, "insim.interval", 1000), 1,
                              std::numeric_limits<qint32>::max(), "a number of milliseconds of at least 1");
    // The host of a night of several steps may restart between them.
    const qint32 reconnectDefault = steps.size() > 1 ? 30 : 0;
    // The default depends on the steps read above: the event alone gives 0, the event and one
    // [step race1] give 30. A written value, 0 included, takes precedence.
    reconnect = boundedSetting(settings, "connection.reconnect",
                               optionalSetting(settings, "connection.reconnect", reconnectDefault), 0, maxReconnect,
                               "a number of seconds from 0 (no reconnecting) to 86400");
    // Texts that players read, as they will read them.
    for (const auto &entry : settings) {
        // Matching the end of the name covers [timer] and every step section alike, such as "step
        // race1.timer_string".
        if (!entry.first.endsWith(".timer_string") && !entry.first.endsWith(".announce_string"))
            continue;
        LfsTextNotes notes;
        // Converted only to learn whether the text had to be taken as written; the result goes
        // into the warning and is not kept.
        const QByteArray sent = lfsTextFromConfig(entry.second, IsMstPacket::MaxTextLength, &notes);
        if (notes.asWritten) {
            warnings.append(QStringLiteral("Warning: '%1' %2")
                                .arg(QString::fromUtf8(entry.first), CommandFile::notUtf8Note(sent)));
        }
    }
    // The first step that blinks names the key that asks for it.
    const auto blinking = std::find_if(steps.begin(), steps.end(), [](const StepPlan &pStep) {
        return pStep.blinkLast > 0;
    });
    if (blinking != steps.end()) {
        const QByteArray phase = "at least " + QByteArray::number(minBlinkPhase) + " milliseconds while "
            + RunSheet::keyName(*blinking, "blink_last") + " is set";
        // Called only for the exception. With blink_last set for race1 alone and a shown time of
        // 20, the message expects "at least 50 milliseconds while step race1.blink_last is set".
        boundedSetting(settings, "timer.blink_shown_time", blinkShownTime, minBlinkPhase,
                       std::numeric_limits<qint32>::max(), phase);
        boundedSetting(settings, "timer.blink_hidden_time", blinkHiddenTime, minBlinkPhase,
                       std::numeric_limits<qint32>::max(), phase);
    }
}

// The constructor calls this before the object is complete, so it may rely only on the two zone
// fields, which are set by then.
QDateTime Settings::wallClockAt(const QDate &pDate, const QTime &pTime) const
{
    return timeZoneSet ? wallClockTime(pDate, pTime, timeZone) : localWallClockTime(pDate, pTime);
}
