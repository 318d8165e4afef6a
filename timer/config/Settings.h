#ifndef SETTINGS_H
#define SETTINGS_H

#include "config/RunSheet.h"
#include "effect/SessionEffect.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>
#include <vector>

class MKeyFile;

// Every configuration value of the program, read once from config.ini. A
// mistake that would only show on the night (a missing key, an event date or
// time that does not parse, a password InSim cannot carry, a number outside
// what its use allows, any mistake of the run sheet or a step's command file
// that cannot be read) throws SettingError from the constructor, whose message
// is the line for the console; an unreadable file throws
// MKeyFile::file_not_found.
class Settings
{
public:
    // A day; beyond it a wait no longer fits a timer.
    static constexpr int maxReconnect = 24 * 60 * 60;
    // A blink phase shorter than this would flood LFS with buttons.
    static constexpr int minBlinkPhase = 50;

    // The steps' command files are looked up in the folder of pFileName.
    explicit Settings(const QString &pFileName = QStringLiteral("config.ini"));
    // The same from a key file already read, taken for the config.ini of
    // pFolder, where the command files are (the working folder when empty).
    explicit Settings(const MKeyFile &pKeyFile, const QString &pFolder = QString());

    QByteArray server;
    qint32 port = 0;
    QByteArray pass;
    // The file the password was read from, for the warning when others may
    // read it: config.ini for 'connection.pass', the file 'connection.pass_file'
    // names. Empty without a password, and for one of systemd's credentials,
    // which systemd keeps for the unit alone.
    QString passwordFile;
    qint32 posHor = 0;
    qint32 posVert = 0;
    qint32 width = 0;
    qint32 height = 0;
    qint32 lobbyPosHor = 0;
    qint32 lobbyPosVert = 0;
    qint32 lobbyWidth = 0;
    qint32 lobbyHeight = 0;
    QByteArray timerString;
    // The event on event_date at event_time; without event_date, today's.
    QDateTime eventDateTime;
    // Without event_date the event is every day at eventTime: which day's a
    // run is for, the record decides (eventOccurrence).
    bool eventDateSet = false;
    QTime eventTime;
    qint32 blinkShownTime = 0;
    qint32 blinkHiddenTime = 0;
    qint32 clickId = 0;
    // The InSim version tarvel declares and speaks (insim.version): 0, as it
    // always has, 9 for LFS 0.7A to 0.7F, 10 from LFS 0.8B on.
    qint32 inSimVersion = 0;
    // Minutes a run waits after the night for the result of the session its
    // last step started (timer.results_wait); 0: the night ends as the step does.
    qint32 resultsWait = 0;
    qint32 interval = 0;
    // Seconds between connection attempts before the event step; 0 for one
    // attempt only. A night of several steps reconnects every 30 s unless
    // config.ini says otherwise.
    qint32 reconnect = 0;
    // Seconds before the event from which the button blinks; 0 for never.
    qint32 blinkLast = 0;
    // Seconds after the event instant beyond which the step is no longer run;
    // 0 for no limit.
    qint32 lateLimit = 0;
    // What the step is checked against beyond LFS's receipt (timer.expect);
    // nullopt: what its commands ask for. Seconds from LFS's confirmation to
    // the effect at the latest.
    std::optional<SessionEffect::Kind> expect;
    qint32 effectTimeout = 30;
    // A file every console line is appended to as well; empty for none.
    QByteArray logFile;
    // The zone event_date and event_time are read in, and every line shows
    // times in; the machine's own when config.ini names none.
    QTimeZone timeZone = QTimeZone::systemTimeZone();
    bool timeZoneSet = false;
    // The instant the clocks of the event's zone show pTime on pDate.
    QDateTime wallClockAt(const QDate &pDate, const QTime &pTime) const;
    // Seconds before the event at which chat announces the start; the text
    // that comes before the time left (the caption unless set).
    std::vector<int> announce;
    QByteArray announceString;
    // Admins' commands from inside LFS: the prefix character (0 while control
    // is off) and the word after it.
    char controlPrefix = 0;
    QByteArray controlWord;
    // The night's steps: the event step, then the [step NAME] sections in the
    // order of the file. The event step's values are those above.
    std::vector<StepPlan> steps;
    // What players will not read as it was written (a caption that is not
    // UTF-8), one line each for the console.
    QStringList warnings;

private:
    Settings(const MKeyFile &pKeyFile, const QString &pFolder, const QString &pFileName);
};

#endif
