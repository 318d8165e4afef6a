/*
 * Checks how Settings turns the text of a config.ini into values, warnings or a one-line refusal,
 * and how a wall-clock time in a zone becomes an instant. Configs reach Settings by three paths: a
 * file in a temporary directory, a QBuffer wrapped in MKeyFile, or a child process when the
 * machine's own time zone has to differ. The refusal tables go through refusal(), which turns the
 * thrown SettingError into text, so that one comparison covers both accepted and refused configs.
 * Some tests change state of the whole process, namely the working directory, an environment
 * variable and the display zone, and put it back for the tests that follow.
 */
#include "MKeyFile/MKeyFile.h"
#include "config/SettingMap.h"
#include "config/Settings.h"
#include "time/TimeText.h"
#include "time/ZoneClock.h"

#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Has to return void, because QVERIFY leaves the function with a bare return. A failed open is
// recorded against the running test, but control still goes back to the caller. The QFile closes
// as it goes out of scope, so the content is on disk before Settings opens the path.
void writeFile(const QString &pPath, const QByteArray &pContent)
{
    QFile file(pPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(pContent);
}

const QByteArray requiredKeys = "[connection]\nserver 127.0.0.1\nport 30000\n[timer]\nevent_time 20:30\n";

// What the child process left behind: its exit code and both output streams, kept apart so that a
// test can demand an empty error stream before it reads the report.
struct ProbeResult
{
    int exitCode = 0;
    QByteArray out;
    QByteArray err;
};

// Runs the settings probe on a config.ini of its own, in the given time zone.
ProbeResult probe(const QByteArray &pConfig, const QByteArray &pTimeZone = "UTC")
{
    // Lives until the function returns, by which time the process has been waited for; the
    // directory and its config.ini are then removed.
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("config.ini")), pConfig);
    QProcess process;
    // The probe gets no arguments, so the working directory is what leads it to this config.ini.
    process.setWorkingDirectory(dir.path());
    // setProcessEnvironment replaces the whole environment, so the copy starts from the current
    // one and changes TZ alone. Starting from an empty one would also drop variables the child may
    // need to find its libraries.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QString::fromLatin1(pTimeZone));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(SETTINGS_PROBE), QStringList());
    // Waits at most 30000 ms, so a probe that hangs cannot hold up the test run for good.
    process.waitForFinished(30000);
    // exitCode() means something only after a normal exit, so a crash is given the marker -1000
    // instead.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1000,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// The line a config.ini is refused with, or "(accepted)".
QByteArray refusal(QByteArray pConfig)
{
    // QBuffer works on the array it is pointed at and wants it non-const, which is why the config
    // is taken by value: the parameter is this function's own copy and outlives the buffer.
    QBuffer buffer(&pConfig);
    buffer.open(QIODevice::ReadOnly);
    try {
        // The object itself is not looked at; constructing it is the test. MKeyFile is told the
        // name config.ini, the name that messages with a line number begin with.
        const Settings settings{MKeyFile(buffer, QStringLiteral("config.ini"))};
    } catch (const SettingError &error) {
        // The text is copied into the returned QByteArray before the exception object is
        // destroyed. SettingError is the one type handled here; another exception would escape
        // into the calling test.
        return error.what();
    }
    // Put in the same place as a refusal line, so a config that loads against expectation shows up
    // in the comparison as "(accepted)" beside the line that was expected.
    return "(accepted)";
}

// Finds a value in the probe's name=value report. The first matching line wins, and "(missing)"
// keeps an absent name apart from a name with an empty value.
QByteArray reportValue(const QByteArray &pReport, const QByteArray &pName)
{
    for (const QByteArray &line : pReport.split('\n')) {
        // The '=' belongs to the match, so a name that merely begins with pName does not count.
        // For "event_utc=2031-03-30T01:30:00Z" the name has 9 characters and the value starts at
        // index 10; a further '=' inside the value would be kept.
        if (line.startsWith(pName + '='))
            return line.mid(pName.size() + 1);
    }
    return "(missing)";
}

} // namespace

// Qt Test finds the tests through the private slots and runs them in the order declared. A slot
// ending in _data is not a test: it fills the table for the slot of the same name without the
// suffix, so the two names must be changed together.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void exampleConfig();
    void valuesAsWritten();
    void rangeLimitsAccepted();
    void startupRefusals_data();
    void startupRefusals();
    void writtenKeys_data();
    void writtenKeys();
    void captionsAsPlayersReadThem();
    void longPasswordIsNeverShown();
    void passwordFromFile_data();
    void passwordFromFile();
    void wallClockInZone_data();
    void wallClockInZone();
    void machineZoneFromTz_data();
    void machineZoneFromTz();
    void eventDateDefaultsToToday();
    void eventInItsOwnZone();
    void announcementsAndControl();
};

// Loads a file with just the three required keys and pins what the other settings fall back to.
// The lobby position and size come out equal to the main ones.
void TestSettings::defaults()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    writeFile(path, requiredKeys);
    const Settings settings(path);
    QCOMPARE(settings.server, QByteArray("127.0.0.1"));
    QCOMPARE(settings.port, 30000);
    QCOMPARE(settings.pass, QByteArray());
    QCOMPARE(settings.posHor, 60);
    QCOMPARE(settings.posVert, 20);
    QCOMPARE(settings.width, 80);
    QCOMPARE(settings.height, 10);
    QCOMPARE(settings.lobbyPosHor, 60);
    QCOMPARE(settings.lobbyPosVert, 20);
    QCOMPARE(settings.lobbyWidth, 80);
    QCOMPARE(settings.lobbyHeight, 10);
    QCOMPARE(settings.timerString, QByteArray());
    QCOMPARE(settings.blinkShownTime, 1000);
    QCOMPARE(settings.blinkHiddenTime, 400);
    QCOMPARE(settings.clickId, 239);
    QCOMPARE(settings.interval, 1000);
    QCOMPARE(settings.inSimVersion, 0);
    QCOMPARE(settings.reconnect, 0);
    QCOMPARE(settings.blinkLast, 0);
    // Only the time is compared: without event_date the date is the current day, which
    // eventDateDefaultsToToday covers.
    QCOMPARE(settings.eventDateTime.time(), QTime(20, 30));
}

// Ties the example config to the code: editing one of these values there means editing it here
// too. EXAMPLES_DIR must be a string literal, since it is joined to the file name at compile time.
void TestSettings::exampleConfig()
{
    const Settings settings(QStringLiteral(EXAMPLES_DIR "/config.ini"));
    QCOMPARE(settings.server, QByteArray("127.0.0.1"));
    QCOMPARE(settings.port, 30000);
    QCOMPARE(settings.timerString, QByteArray("Race starts in"));
    // The expected value is built in the machine's local time, so the comparison follows whatever
    // zone the test runs in.
    QCOMPARE(settings.eventDateTime, QDateTime(QDate(2031, 5, 17), QTime(20, 30)));
    QCOMPARE(settings.clickId, 239);
    QCOMPARE(settings.interval, 1000);
    QCOMPARE(settings.reconnect, 30);
    QCOMPARE(settings.lateLimit, 600);
    QVERIFY(settings.logFile.isEmpty());
}

// Pins the lenient side of the reader with one config that bends many rules and still loads. The
// key server stands under two separate [connection] headers, which is allowed, whereas a key
// repeated under one header is refused in writtenKeys_data.
void TestSettings::valuesAsWritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    writeFile(path, "[connection]\nserver first\nport 29999x\npass pw\n[appearance]\nwidth 120\n"
                    "lobby_pos_hor 5\nheight\n[timer]\ntimer_string Race \t  starts\tin\nevent_time 20:30\n"
                    "blink_shown_time -3\n[connection]\nserver second\nreconnect 86400\n[insim]\nclickid 0\n"
                    "interval 1\nversion 10\n");
    const Settings settings(path);
    // The later section wins for a key it repeats, while port and pass from the first one stay in
    // force.
    QCOMPARE(settings.server, QByteArray("second"));
    // Written as 29999x: the letter after the digits is dropped. A fraction or a decimal comma is
    // refused instead, as startupRefusals_data shows.
    QCOMPARE(settings.port, 29999);
    QCOMPARE(settings.pass, QByteArray("pw"));
    QCOMPARE(settings.width, 120);
    // lobby_width is not written, so it follows the written width of 120 rather than the default
    // of 80. lobby_pos_hor is written and keeps its own 5.
    QCOMPARE(settings.lobbyWidth, 120);
    QCOMPARE(settings.lobbyPosHor, 5);
    // The config names height without a value, which counts as not written: the default 10
    // applies, and the lobby height follows it.
    QCOMPARE(settings.height, 10);
    QCOMPARE(settings.lobbyHeight, 10);
    // Runs of blanks and tabs inside a value shrink to one space: "Race \t  starts\tin" becomes
    // "Race starts in".
    QCOMPARE(settings.timerString, QByteArray("Race starts in"));
    // A negative phase passes because blink_last is 0 here; the minimum of 50 milliseconds holds
    // only while blinking is on.
    QCOMPARE(settings.blinkShownTime, -3);
    QCOMPARE(settings.clickId, 0);
    QCOMPARE(settings.interval, 1);
    QCOMPARE(settings.inSimVersion, 10);
    QCOMPARE(settings.reconnect, 86400);
}

// Takes the last value on the allowed side of several limits. startupRefusals_data holds their
// neighbours: 65535 passes and 65536 does not, 255 and 256, 239 and 240, 0 and -1. A limit that
// moves has to be changed in both places.
void TestSettings::rangeLimitsAccepted()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    writeFile(path, "[connection]\nserver h\nport 65535\n[appearance]\npos_hor 0\npos_vert 255\nwidth 255\n"
                    "height 0\n[timer]\nevent_time 20:30\n[insim]\nclickid 239\n");
    const Settings settings(path);
    QCOMPARE(settings.port, 65535);
    QCOMPARE(settings.posHor, 0);
    QCOMPARE(settings.posVert, 255);
    QCOMPARE(settings.lobbyWidth, 255);
    QCOMPARE(settings.lobbyHeight, 0);
    QCOMPARE(settings.clickId, 239);

    // Blink phases at their shortest, and a long stretch of blinking.
    writeFile(path, requiredKeys + "[timer]\nblink_last 3600\nblink_shown_time 50\nblink_hidden_time 50\n");
    // writeFile truncates, so this second load sees only the blinking config. Both phases sit
    // exactly on the minimum of 50; with 49 the same kind of config is refused.
    const Settings blinking(path);
    QCOMPARE(blinking.blinkLast, 3600);
    QCOMPARE(blinking.blinkShownTime, 50);
    QCOMPARE(blinking.blinkHiddenTime, 50);
}

// Pairs a config with the exact line it is refused with. Loading stops at the first problem, so
// rows with several problems also pin the order of the checks: server, then port, then the event
// time.
void TestSettings::startupRefusals_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("line");

    // Server, port and event time are all absent; the server is the one named.
    QTest::newRow("empty config") << QByteArray() << QByteArray("'connection.server' was not specified");
    QTest::newRow("port missing, event time too")
        << QByteArray("[connection]\nserver h\n") << QByteArray("'connection.port' was not specified");
    // A required key without a value is reported just like one that was not written at all.
    QTest::newRow("port without value")
        << QByteArray("[connection]\nserver h\nport\n[timer]\nevent_time 20:30\n")
        << QByteArray("'connection.port' was not specified");
    QTest::newRow("event time missing")
        << QByteArray("[connection]\nserver h\nport 1\n[timer]\nevent_date 2031-05-17\n")
        << QByteArray("'timer.event_time' was not specified");
    // The value is the rest of the line, blank included, so the message quotes "8:30 pm" whole.
    QTest::newRow("event time not hh:mm")
        << QByteArray("[connection]\nserver h\nport 1\n[timer]\nevent_time 8:30 pm\n")
        << QByteArray("'timer.event_time' is \"8:30 pm\", expected a time of day as hh:mm, for example 20:30");
    // Hours run from 00 to 23, so midnight at the end of a day has to be written as 00:00 of the
    // next day.
    QTest::newRow("event time 24:00")
        << QByteArray("[connection]\nserver h\nport 1\n[timer]\nevent_time 24:00\n")
        << QByteArray("'timer.event_time' is \"24:00\", expected a time of day as hh:mm, for example 20:30");
    QTest::newRow("event date not yyyy-MM-dd")
        << QByteArray("[connection]\nserver h\nport 1\n[timer]\nevent_date 17.05.2031\nevent_time 20:30\n")
        << QByteArray("'timer.event_date' is \"17.05.2031\", expected a date as yyyy-MM-dd, for example 2031-05-17");
    // The shape is right, but February 2031 has 28 days. A well-formed date must also exist.
    QTest::newRow("event date that does not exist")
        << QByteArray("[connection]\nserver h\nport 1\n[timer]\nevent_date 2031-02-30\nevent_time 20:30\n")
        << QByteArray("'timer.event_date' is \"2031-02-30\", expected a date as yyyy-MM-dd, for example 2031-05-17");
    // Unlike a required key, an optional date left blank is refused as a bad date instead of being
    // taken for today.
    QTest::newRow("event date without value")
        << QByteArray("[connection]\nserver h\nport 1\n[timer]\nevent_date\nevent_time 20:30\n")
        << QByteArray("'timer.event_date' is \"\", expected a date as yyyy-MM-dd, for example 2031-05-17");

    // Numbers outside what their use allows would go wrong only on the night.
    const QByteArray portLine = "'connection.port' is \"%1\", expected a TCP port from 1 to 65535";
    // A word such as abc gets the same range message as 0. The %1 is filled in on a copy, so
    // portLine stays a template for the next turn of the loop.
    for (const char *port : {"0", "abc", "65536", "-1"}) {
        QTest::newRow(qPrintable(QStringLiteral("port %1").arg(QLatin1String(port))))
            << "[connection]\nserver h\nport " + QByteArray(port) + "\n[timer]\nevent_time 20:30\n"
            << QByteArray(portLine).replace("%1", port);
    }
    // A complete config for the rows below to add one bad setting to, so that the added setting is
    // the sole reason for the refusal.
    const QByteArray valid = "[connection]\nserver h\nport 1\n[timer]\nevent_time 20:30\n";
    QTest::newRow("interval 0") << valid + "[insim]\ninterval 0\n"
                                << QByteArray("'insim.interval' is \"0\", expected a number of milliseconds of at least 1");
    QTest::newRow("interval not a number")
        << valid + "[insim]\ninterval abc\n"
        << QByteArray("'insim.interval' is \"abc\", expected a number of milliseconds of at least 1");
    QTest::newRow("interval negative")
        << valid + "[insim]\ninterval -1\n"
        << QByteArray("'insim.interval' is \"-1\", expected a number of milliseconds of at least 1");
    // Only the versions tarvel speaks; a word must not pass for today's 0.
    for (const char *version : {"8", "11", "nine", "9.5", "-9"}) {
        // Allowed are 0, 9 and 10, so 8 and 11 are the near misses. 9.5 must not be cut down to 9,
        // and -9 must not pass for it.
        QTest::newRow(qPrintable(QStringLiteral("InSim version %1").arg(QLatin1String(version))))
            << valid + "[insim]\nversion " + version + "\n"
            << "'insim.version' is \"" + QByteArray(version)
                   + "\", expected 0, 9 (LFS 0.7A to 0.7F) or 10 (LFS 0.8B and later)";
    }
    QTest::newRow("click id 240") << valid + "[insim]\nclickid 240\n"
                                  << QByteArray("'insim.clickid' is \"240\", expected a button id from 0 to 239");
    QTest::newRow("click id 300") << valid + "[insim]\nclickid 300\n"
                                  << QByteArray("'insim.clickid' is \"300\", expected a button id from 0 to 239");
    QTest::newRow("position above a byte") << valid + "[appearance]\npos_hor 256\n"
                                           << QByteArray("'appearance.pos_hor' is \"256\", expected a number from 0 to 255");
    QTest::newRow("negative size") << valid + "[appearance]\nheight -1\n"
                                   << QByteArray("'appearance.height' is \"-1\", expected a number from 0 to 255");
    QTest::newRow("lobby size above a byte")
        << valid + "[appearance]\nlobby_width 300\n"
        << QByteArray("'appearance.lobby_width' is \"300\", expected a number from 0 to 255");
    QTest::newRow("reconnect negative")
        << valid + "[connection]\nreconnect -5\n"
        << QByteArray("'connection.reconnect' is \"-5\", expected a number of seconds from 0 (no reconnecting) to 86400");
    QTest::newRow("blink_last negative")
        << valid + "[timer]\nblink_last -1\n"
        << QByteArray("'timer.blink_last' is \"-1\", expected a number of seconds, 0 for no blinking");
    // 49 is one below the minimum. The row has to set blink_last as well, since with blinking off
    // a short phase is accepted.
    QTest::newRow("shown phase too short while blinking")
        << valid + "[timer]\nblink_last 10\nblink_shown_time 49\n"
        << QByteArray("'timer.blink_shown_time' is \"49\", expected at least 50 milliseconds while timer.blink_last is "
                      "set");
    QTest::newRow("hidden phase too short while blinking")
        << valid + "[timer]\nblink_last 10\nblink_hidden_time 0\n"
        << QByteArray("'timer.blink_hidden_time' is \"0\", expected at least 50 milliseconds while timer.blink_last "
                      "is set");
    QTest::newRow("reconnect beyond a day")
        << valid + "[connection]\nreconnect 86401\n"
        << QByteArray("'connection.reconnect' is \"86401\", expected a number of seconds from 0 (no reconnecting) to 86400");
    // A fraction has its own message, ahead of the range check: cut down to 1, the value would be
    // within range.
    QTest::newRow("interval with a fraction") << valid + "[insim]\ninterval 1.5\n"
                                              << QByteArray("'insim.interval' is \"1.5\", expected a whole number");
    // This config has no event_time either, yet the port is reported: a bad port is found before
    // the search for the event time.
    QTest::newRow("port with a decimal comma") << QByteArray("[connection]\nserver h\nport 29999,0\n")
                                               << QByteArray("'connection.port' is \"29999,0\", expected a whole number");
    const QByteArray leads = "expected lead times in whole seconds from 1 to 86400, separated by spaces";
    // One bad entry refuses the whole list, and the message quotes the value as a whole, as with
    // "600 abc". The entries must be plain digits: +5 is refused although a usual number parser
    // would read it as 5.
    for (const char *announce : {"600 abc", "0", "86401", "1.5", "-10", "+5"}) {
        QTest::newRow(qPrintable(QStringLiteral("announce %1").arg(QLatin1String(announce))))
            << valid + "[timer]\nannounce " + announce + "\n"
            << "'timer.announce' is \"" + QByteArray(announce) + "\", " + leads;
    }
    QTest::newRow("unknown time zone") << valid + "[timer]\ntime_zone Europe/Atlantis\n"
                                       << QByteArray("'timer.time_zone' is \"Europe/Atlantis\", expected a time zone "
                                                     "name such as Europe/Prague");
    QTest::newRow("prefix of two characters") << valid + "[control]\nprefix !!\n"
                                              << QByteArray("'control.prefix' is \"!!\", expected one character such "
                                                            "as ! or . (not / or ^)");
    QTest::newRow("slash as prefix") << valid + "[control]\nprefix /\n"
                                     << QByteArray("'control.prefix' is \"/\", expected one character such as ! or . "
                                                   "(not / or ^)");
    QTest::newRow("two words") << valid + "[control]\nprefix !\nword count down\n"
                               << QByteArray("'control.word' is \"count down\", expected one word of letters, digits or "
                                             "signs, such as countdown");
}

// Runs once for each row of the table. The whole line is compared, so rewording a message in
// Settings means rewording its row.
void TestSettings::startupRefusals()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, line);
    QCOMPARE(refusal(config), line);
}

// Covers mistakes in the key and section names themselves. The messages carry a line number
// counted from 1, so adding a line to a config shifts the expected text. The "(accepted)" rows
// guard against checks that grow too strict.
void TestSettings::writtenKeys_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("line");

    const QByteArray valid = "[connection]\nserver h\nport 1\n[timer]\nevent_time 20:30\n";
    QTest::newRow("a typo of a key") << valid + "annouce 60\n"
                                     << QByteArray("config.ini line 6: 'annouce' is not a key of [timer]; did you "
                                                   "mean `announce`?");
    // Two neighbouring letters changed places, which still has to be close enough for a
    // suggestion.
    QTest::newRow("letters swapped") << valid + "blink_lats 10\n"
                                     << QByteArray("config.ini line 6: 'blink_lats' is not a key of [timer]; did you "
                                                   "mean `blink_last`?");
    QTest::newRow("a typo in another section")
        << valid + "[appearance]\nlobby_pos_vrt 3\n"
        << QByteArray("config.ini line 7: 'lobby_pos_vrt' is not a key of [appearance]; did you mean "
                      "`lobby_pos_vert`?");
    QTest::newRow("a key with no name near it")
        << valid + "[control]\nprefx !\ncolour red\n"
        << QByteArray("config.ini line 7: 'prefx' is not a key of [control]; did you mean `prefix`?");
    // server is a real key, but not of [log]. No similar name exists there, so the message lists
    // what the section does take.
    QTest::newRow("a key of another section")
        << valid + "[log]\nserver h\n"
        << QByteArray("config.ini line 7: 'server' is not a key of [log], expected file");
    QTest::newRow("a typo of a section") << valid + "[contrl]\nprefix !\n"
                                         << QByteArray("config.ini line 6: [contrl] is not a section tarvel knows; did "
                                                       "you mean `[control]`?");
    // Step sections carry a name of their own, so the suggestion corrects the first word and keeps
    // race2.
    QTest::newRow("a typo of step") << valid + "[stpe race2]\nat 21:00\n"
                                    << QByteArray("config.ini line 6: [stpe race2] is not a section tarvel knows; did "
                                                  "you mean `[step race2]`?");
    QTest::newRow("a section nobody knows")
        << valid + "[league]\nname x\n"
        << QByteArray("config.ini line 6: [league] is not a section tarvel knows, expected [connection], "
                      "[appearance], [timer], [insim], [log], [control] or [step NAME]");
    // The key is known, so the message can name the section it belongs to. The correct server line
    // further down does not excuse the stray one.
    QTest::newRow("a key before any section")
        << "server h\n" + valid
        << QByteArray("config.ini line 1: 'server' comes before any section; did you mean it under `[connection]`?");
    // Before the first header a key may carry its section in front of a dot, so
    // connection.reconnect means reconnect in [connection].
    QTest::newRow("a dotted key before any section") << "connection.reconnect 5\n" + valid << QByteArray("(accepted)");
    // The part before the dot is checked as a section name, so the message speaks of [conection]
    // and not of the key.
    QTest::newRow("a dotted typo before any section")
        << "conection.reconnect 5\n" + valid
        << QByteArray("config.ini line 1: [conection] is not a section tarvel knows; did you mean `[connection]`?");
    QTest::newRow("a key written twice in one place")
        << valid + "announce 60\nannounce 30\n"
        << QByteArray("config.ini line 7: 'announce' is written a second time in [timer] (first at line 6): keep "
                      "one of them");
    QTest::newRow("a section written twice adds to the first")
        << valid + "[connection]\nreconnect 5\n" << QByteArray("(accepted)");
    // A key ends at the first blank, so port=29999 is read as one long key without a value. The
    // advice splits it at the '='.
    QTest::newRow("key=value") << QByteArray("[connection]\nserver h\nport=29999\n[timer]\nevent_time 20:30\n")
                               << QByteArray("config.ini line 3: the key 'port=29999' holds an '=': write the key, a "
                                             "space and the value, as `port 29999`");
    // Here the blank comes after the '=', so the key is "port=" and 29999 is its value; the advice
    // comes out the same as for port=29999.
    QTest::newRow("key= value") << QByteArray("[connection]\nserver h\nport= 29999\n[timer]\nevent_time 20:30\n")
                                << QByteArray("config.ini line 3: the key 'port=' holds an '=': write the key, a "
                                              "space and the value, as `port 29999`");
    // With blanks on both sides the key is fine and the value begins with '='. The advice repeats
    // the value without that sign.
    QTest::newRow("key = value") << QByteArray("[connection]\nserver = 127.0.0.1\nport 1\n[timer]\nevent_time 20:30\n")
                                 << QByteArray("config.ini line 2: 'server' starts its value with a lone '=': write "
                                               "the key, a space and the value, as `server 127.0.0.1`");
    // Nothing is left once the sign is dropped, so the advice ends right after the key, with no
    // trailing space.
    QTest::newRow("a lone = with nothing after it")
        << valid + "timer_string =\n"
        << QByteArray("config.ini line 6: 'timer_string' starts its value with a lone '=': write the key, a space and "
                      "the value, as `timer_string`");
    // Only an '=' standing alone at the start of the value is taken for a mistake; "===" is part
    // of the caption. The next row allows a lone '=' further inside.
    QTest::newRow("a caption of equals signs") << valid + "timer_string === Race ===\n" << QByteArray("(accepted)");
    QTest::newRow("an = inside a value") << valid + "announce_string a = b\n" << QByteArray("(accepted)");
}

void TestSettings::writtenKeys()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, line);
    QCOMPARE(refusal(config), line);
}

// A caption that is not UTF-8 must load with a warning rather than be refused, and the warning
// shows how players will read it. The whole list is compared, so a second warning for the valid
// UTF-8 caption would fail the test.
void TestSettings::captionsAsPlayersReadThem()
{
    // Both lines land in [timer], where requiredKeys ends. The first caption holds single bytes
    // above 0x7f, which are not valid UTF-8: byte e8 is a c with caron in Windows-1250 but an e
    // with grave in the Western page, hence c3 a8 in the expected warning.
    QByteArray config = requiredKeys + "timer_string Kvalifikace za\xe8\xedn\xe1\nannounce_string Za\xc4\x8d\xc3\xadn\xc3\xa1\n";
    QBuffer buffer(&config);
    buffer.open(QIODevice::ReadOnly);
    const Settings settings{MKeyFile(buffer, QStringLiteral("config.ini"))};
    // The caption in UTF-8 goes out as written; the one in Windows-1250 is
    // read in LFS's Western page.
    QCOMPARE(settings.warnings,
             QStringList{QString::fromUtf8("Warning: 'timer.timer_string' is not UTF-8: it goes out as LFS text, and "
                                           "players read \"Kvalifikace za\xc3\xa8\xc3\xadn\xc3\xa1\"")});
}

// Error lines may end up in logs or on a screen, so the messages about the password must not quote
// it, although those for other keys do quote their values.
void TestSettings::longPasswordIsNeverShown()
{
    // Written with an =, the password is still never shown.
    for (const QByteArray &written : {QByteArray("pass=sekrit99"), QByteArray("pass = sekrit99"),
                                      QByteArray("pass=sekrit99 more")}) {
        const QByteArray line = refusal(requiredKeys + "[connection]\n" + written + "\n");
        // Looks for the first letters rather than the whole password, so a message that quotes it
        // in part fails too. The failing line is printed as the explanation.
        QVERIFY2(line.contains("'='") && !line.contains("sekrit"), line.constData());
    }
    QCOMPARE(refusal(requiredKeys + "[connection]\npass = sekrit99\n"),
             QByteArray("config.ini line 7: 'pass' starts its value with a lone '=': write `pass PASSWORD`, without "
                        "the '='; a password that really starts with \"= \" goes in a file that `pass_file` names"));
    // The letters a to o, exactly the 15 bytes allowed. Adding the X below makes 16, and the
    // message gives the length instead of the text.
    const QByteArray fifteen = "abcdefghijklmno";
    QCOMPARE(refusal(requiredKeys + "[connection]\npass " + fifteen + "\n"), QByteArray("(accepted)"));
    const QByteArray line = refusal(requiredKeys + "[connection]\npass " + fifteen + "X\n");
    QCOMPARE(line, QByteArray("'connection.pass' is 16 bytes long, but InSim carries at most 15 bytes of admin "
                              "password"));
    QVERIFY(!line.contains("abcdef"));
}

// Each row says what pass.txt holds, where it lies and which password keys config.ini has, then
// which password or refusal must come of it. When loading is refused, password and heldIn are not
// compared.
void TestSettings::passwordFromFile_data()
{
    QTest::addColumn<QByteArray>("fileContent");
    QTest::addColumn<bool>("inCredentials");
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("refusal");
    // The file a warning would name when others may read it.
    QTest::addColumn<QString>("heldIn");

    // Only the first line counts, and its end is dropped in the Windows form too: the \r must not
    // become part of the password.
    QTest::newRow("first line, line end dropped") << QByteArray("s3cret\r\nsecond line\n") << false
                                                   << QByteArray("pass_file pass.txt") << QByteArray("s3cret")
                                                   << QByteArray("(accepted)") << QStringLiteral("pass.txt");
    // Inside the password both spaces survive, unlike in a timer_string from config.ini, where a
    // run of blanks shrinks to one.
    QTest::newRow("blanks at the ends dropped, inside kept")
        << QByteArray(" \ts3  cret \t\n") << false << QByteArray("pass_file pass.txt") << QByteArray("s3  cret")
        << QByteArray("(accepted)") << QStringLiteral("pass.txt");
    // systemd keeps the unit's credentials for the unit alone.
    QTest::newRow("from systemd's credentials") << QByteArray("s3cret") << true << QByteArray("pass_file pass.txt")
                                                << QByteArray("s3cret") << QByteArray("(accepted)") << QString();
    // The password stands in config.ini itself, so that is the file whose readers matter.
    QTest::newRow("written in config.ini") << QByteArray() << false << QByteArray("pass pw") << QByteArray("pw")
                                           << QByteArray("(accepted)") << QStringLiteral("config.ini");
    // A bare pass means no password and is accepted, so there is no file to warn about. An empty
    // password file, in the next row, is refused instead.
    QTest::newRow("none in config.ini") << QByteArray() << false << QByteArray("pass") << QByteArray()
                                        << QByteArray("(accepted)") << QString();
    QTest::newRow("empty file") << QByteArray() << false << QByteArray("pass_file pass.txt") << QByteArray()
                                << QByteArray("the first line of pass.txt ('connection.pass_file') is empty: write the "
                                              "admin password there, or leave the key out when the host has none")
                                << QString();
    // The letters a to p make 16 bytes, one over the limit; the line end is not counted.
    QTest::newRow("too long") << QByteArray("abcdefghijklmnop\n") << false << QByteArray("pass_file pass.txt")
                              << QByteArray()
                              << QByteArray("the password in 'connection.pass_file' is 16 bytes long, but InSim "
                                            "carries at most 15 bytes of admin password")
                              << QString();
    // One line of 2000 bytes without a line end. The full length is reported, so the reader may
    // not cut the line short before measuring it.
    QTest::newRow("a file that is no password") << QByteArray(2000, 'x') << false << QByteArray("pass_file pass.txt")
                                                << QByteArray()
                                                << QByteArray("the password in 'connection.pass_file' is 2000 bytes "
                                                              "long, but InSim carries at most 15 bytes of admin "
                                                              "password")
                                                << QString();
    // The wording of a failed open comes from the system, so it is taken from a real failure here
    // instead of being written into the rows. This needs a working directory without a
    // missing.txt.
    QFile missing(QStringLiteral("missing.txt"));
    missing.open(QIODevice::ReadOnly);
    const QByteArray reason = missing.errorString().toUtf8();
    QTest::newRow("missing file") << QByteArray() << false << QByteArray("pass_file missing.txt") << QByteArray()
                                  << "'connection.pass_file' is \"missing.txt\", expected a readable file holding the "
                                     "admin password (missing.txt: " + reason + ')' << QString();
    // CREDENTIALS stands for the temporary directory, whose path is unknown while the table is
    // built; the test puts the word in before comparing. The separators are native because the
    // message shows the path that way.
    QTest::newRow("missing from systemd's credentials")
        << QByteArray() << true << QByteArray("pass_file missing.txt") << QByteArray()
        << "'connection.pass_file' is \"missing.txt\", expected a readable file holding the admin password ("
               + QDir::toNativeSeparators(QStringLiteral("CREDENTIALS/missing.txt")).toUtf8() + ": " + reason + ')'
        << QString();
    QTest::newRow("both keys") << QByteArray("s3cret") << false << QByteArray("pass pw\npass_file pass.txt")
                               << QByteArray()
                               << QByteArray("'connection.pass' and 'connection.pass_file' are both set: keep one of "
                                             "them")
                               << QString();
}

// Loads the row's config with the working directory, and where asked the credentials directory,
// pointing at temporary ones. Results are gathered first and compared after the process is back in
// its former state.
void TestSettings::passwordFromFile()
{
    QFETCH(QByteArray, fileContent);
    QFETCH(bool, inCredentials);
    QFETCH(QByteArray, keys);
    QFETCH(QByteArray, password);
    // This local variable hides the function of the same name, which is why the call below is
    // written ::refusal.
    QFETCH(QByteArray, refusal);
    QFETCH(QString, heldIn);
    QTemporaryDir dir;
    QTemporaryDir credentials;
    // pass.txt goes into just one of the two directories, so a lookup in the wrong place cannot
    // find it by accident. Rows that do not use the file still get an empty one.
    writeFile((inCredentials ? credentials : dir).filePath(QStringLiteral("pass.txt")), fileContent);
    const QString working = QDir::currentPath();
    // The rows name pass.txt without a directory, so outside the credentials case it is looked up
    // from the working directory.
    QDir::setCurrent(dir.path());
    if (inCredentials)
        qputenv("CREDENTIALS_DIRECTORY", credentials.path().toLocal8Bit());
    const QByteArray config = "[connection]\nserver h\nport 1\n" + keys + "\n[timer]\nevent_time 20:30\n";
    const QByteArray line = ::refusal(config);
    QByteArray read = "(refused)";
    QString readFrom;
    // ::refusal drops the Settings it builds, so an accepted config is loaded once more to get at
    // its fields.
    if (line == "(accepted)") {
        QByteArray text = config;
        QBuffer buffer(&text);
        buffer.open(QIODevice::ReadOnly);
        const Settings settings{MKeyFile(buffer, QStringLiteral("config.ini"))};
        read = settings.pass;
        readFrom = settings.passwordFile;
    }
    // Undone before the first comparison, because a failing QCOMPARE returns at once and would
    // leave the variable and the working directory to the rows and tests that follow.
    qunsetenv("CREDENTIALS_DIRECTORY");
    QDir::setCurrent(working);
    // Swaps the real temporary path for the word used in the table. A line without the path is
    // left as it is.
    QCOMPARE(QByteArray(line).replace(QDir::toNativeSeparators(credentials.path()).toUtf8(), "CREDENTIALS"), refusal);
    if (line == "(accepted)") {
        QCOMPARE(read, password);
        QCOMPARE(readFrom, heldIn);
    }
    // Checked for accepted and refused rows alike: no line may hold the start of a password used
    // in the table.
    QVERIFY(!line.contains("s3cret") && !line.contains("abcdef"));
}

// Pairs a wall-clock time in a zone with the clock reading and the instant expected of it. The
// days are chosen around clock changes, where a reading may not exist or may occur twice.
void TestSettings::wallClockInZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("time");
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QByteArray>("utc");

    // London is an hour ahead of UTC in May, so 20:30 there is 19:30 UTC.
    QTest::newRow("ordinary day") << QByteArray("Europe/London") << QByteArray("2031-05-17")
                                  << QByteArray("20:30") << QByteArray("2031-05-17 20:30")
                                  << QByteArray("2031-05-17T19:30:00Z");
    // The clocks went forward that morning, so the evening is already at UTC+1. An offset taken at
    // midnight would give 20:30 UTC, an hour late.
    QTest::newRow("clocks forward, evening") << QByteArray("Europe/London") << QByteArray("2031-03-30")
                                             << QByteArray("20:30") << QByteArray("2031-03-30 20:30")
                                             << QByteArray("2031-03-30T19:30:00Z");
    QTest::newRow("clocks back, evening") << QByteArray("Europe/London") << QByteArray("2031-10-26")
                                          << QByteArray("20:30") << QByteArray("2031-10-26 20:30")
                                          << QByteArray("2031-10-26T20:30:00Z");
    // London's clocks jump from 01:00 to 02:00, so 01:30 does not exist. It is moved on by the
    // length of the gap to 02:30 summer time, the instant 01:30 UTC.
    QTest::newRow("inside the skipped hour") << QByteArray("Europe/London") << QByteArray("2031-03-30")
                                             << QByteArray("01:30") << QByteArray("2031-03-30 02:30")
                                             << QByteArray("2031-03-30T01:30:00Z");
    // 02:00 is the first reading after the jump and does exist, so it must stay put; one hour
    // ahead of UTC makes it 01:00 UTC.
    QTest::newRow("first minute after the skipped hour")
        << QByteArray("Europe/London") << QByteArray("2031-03-30") << QByteArray("02:00")
        << QByteArray("2031-03-30 02:00") << QByteArray("2031-03-30T01:00:00Z");
    // 01:30 comes twice that night, first at 00:30 UTC in summer time and again at 01:30 UTC. The
    // earlier one is taken.
    QTest::newRow("repeated hour takes its first pass")
        << QByteArray("Europe/London") << QByteArray("2031-10-26") << QByteArray("01:30")
        << QByteArray("2031-10-26 01:30") << QByteArray("2031-10-26T00:30:00Z");
    // Sydney goes to summer time in October, so the evening is at UTC+11: 20:30 becomes 09:30 UTC.
    QTest::newRow("southern hemisphere forward") << QByteArray("Australia/Sydney") << QByteArray("2031-10-05")
                                                 << QByteArray("20:30") << QByteArray("2031-10-05 20:30")
                                                 << QByteArray("2031-10-05T09:30:00Z");
}

void TestSettings::wallClockInZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, time);
    QFETCH(QByteArray, local);
    QFETCH(QByteArray, utc);
    const QTimeZone timeZone(zone);
    // The zone data may come from the system. Where it lacks the zone, the test stops here and
    // names it instead of failing later on a puzzling time.
    QVERIFY2(timeZone.isValid(), zone.constData());
    const QDateTime event = wallClockTime(QDate::fromString(QString::fromLatin1(date), QStringLiteral("yyyy-MM-dd")),
                                          QTime::fromString(QString::fromLatin1(time), QStringLiteral("hh:mm")),
                                          timeZone);
    QCOMPARE(event.toString(QStringLiteral("yyyy-MM-dd hh:mm")).toLatin1(), local);
    // The clock reading alone cannot tell the two passes of a repeated hour apart; the instant in
    // UTC can.
    QCOMPARE(event.toUTC().toString(Qt::ISODate).toLatin1(), utc);
}

// The same rule for a config without time_zone, where the zone is the machine's. The local column
// ends in the zone's abbreviation, which shows that TZ really took effect.
void TestSettings::machineZoneFromTz_data()
{
    QTest::addColumn<QByteArray>("timeZone");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("time");
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QByteArray>("utc");

    QTest::newRow("inside the skipped hour") << QByteArray("Europe/London") << QByteArray("2031-03-30")
                                             << QByteArray("01:30") << QByteArray("2031-03-30 02:30 BST")
                                             << QByteArray("2031-03-30T01:30:00Z");
    QTest::newRow("southern hemisphere forward") << QByteArray("Australia/Sydney") << QByteArray("2031-10-05")
                                                 << QByteArray("20:30") << QByteArray("2031-10-05 20:30 AEDT")
                                                 << QByteArray("2031-10-05T09:30:00Z");
}

// Uses a child process so that TZ is in place from its start, while the zone of the test process
// stays untouched.
void TestSettings::machineZoneFromTz()
{
#ifdef Q_OS_WIN
    QSKIP("A Windows process takes its time zone from the system, not from TZ; wallClockInZone covers the rule");
#endif
    QFETCH(QByteArray, timeZone);
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, time);
    QFETCH(QByteArray, local);
    QFETCH(QByteArray, utc);
    const ProbeResult result =
        probe("[connection]\nserver h\nport 1\n[timer]\nevent_date " + date + "\nevent_time " + time + "\n",
              timeZone);
    // Compared first, so that a complaint from the probe is shown in its own words and not as a
    // "(missing)" value.
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(reportValue(result.out, "event_local"), local);
    QCOMPARE(reportValue(result.out, "event_utc"), utc);
}

// The day is noted before loading and read again after it. If midnight falls between the two,
// either day is right, so the test does not fail for running late in the evening.
void TestSettings::eventDateDefaultsToToday()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    writeFile(path, requiredKeys);
    const QDate before = QDate::currentDate();
    const Settings settings(path);
    QVERIFY(settings.eventDateTime.date() == before || settings.eventDateTime.date() == QDate::currentDate());
}

void TestSettings::eventInItsOwnZone()
{
    // A league in Prague, a machine in UTC: the event is read on Prague's
    // clocks, summer time included, and lines show times there.
    QByteArray text = requiredKeys + "[timer]\ntime_zone Europe/Prague\nevent_date 2031-05-17\nevent_time 22:30\n";
    // requiredKeys has already set event_time to 20:30; the second [timer] section replaces it
    // with 22:30.
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    const Settings summer{MKeyFile(buffer, QStringLiteral("config.ini"))};
    QVERIFY(summer.timeZoneSet);
    // Prague is at UTC+2 in May, so 22:30 there is 20:30 UTC. In December it is at UTC+1, and the
    // same reading gives 21:30 UTC.
    QCOMPARE(summer.eventDateTime.toUTC(), QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC));
    text = requiredKeys + "[timer]\ntime_zone Europe/Prague\nevent_date 2031-12-17\nevent_time 22:30\n";
    // The buffer points at text and so sees its new content. Closing and opening again sets the
    // reading position back to the start, without which the second MKeyFile would begin where the
    // first one stopped.
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    const Settings winter{MKeyFile(buffer, QStringLiteral("config.ini"))};
    QCOMPARE(winter.eventDateTime.toUTC(), QDateTime(QDate(2031, 12, 17), QTime(21, 30), Qt::UTC));
    // localTimeText takes no zone, so it depends on the display zone set here. That setting
    // outlasts the test, hence the return to the system zone at the end.
    setDisplayZone(summer.timeZone);
    QCOMPARE(localTimeText(summer.eventDateTime), QStringLiteral("2031-05-17 22:30:00 UTC+02:00"));
    setDisplayZone(QTimeZone::systemTimeZone());
}

// Loads one config with announcements and a control prefix, then one without either, to pin what
// the fields hold when the feature is not asked for.
void TestSettings::announcementsAndControl()
{
    QByteArray text = requiredKeys + "[timer]\ntimer_string Race starts in\nannounce 600 300  60 10\n"
                                     "[control]\nprefix !\n";
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    const Settings settings{MKeyFile(buffer, QStringLiteral("config.ini"))};
    // The doubled blank in "300  60" makes no empty entry, and the order is kept as written. The
    // extra parentheses keep the commas from splitting the macro's arguments.
    QCOMPARE(settings.announce, (std::vector<int>{600, 300, 60, 10}));
    // The caption unless it has a text of its own.
    QCOMPARE(settings.announceString, QByteArray("Race starts in"));
    QCOMPARE(settings.controlPrefix, '!');
    // Only the prefix is written; the word falls back to its default.
    QCOMPARE(settings.controlWord, QByteArray("countdown"));
    // Without the keys, nothing of it.
    QByteArray plain = requiredKeys;
    // A buffer and an array of their own, since requiredKeys is const and QBuffer takes a pointer
    // it may write through.
    QBuffer plainBuffer(&plain);
    plainBuffer.open(QIODevice::ReadOnly);
    const Settings none{MKeyFile(plainBuffer, QStringLiteral("config.ini"))};
    QVERIFY(none.announce.empty());
    // A null character stands for no prefix, which cannot be confused with a prefix written in the
    // config.
    QCOMPARE(none.controlPrefix, '\0');
    QVERIFY(!none.timeZoneSet);
}

// Supplies main() with a QCoreApplication, so the tests run on a machine without a display. The
// class is declared in a .cpp file, so the moc output has to be included below it.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
