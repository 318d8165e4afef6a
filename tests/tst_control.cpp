// Admins steering the countdown from inside LFS: the session in this process
// against the substitute host, whose guests, admins and host type the lines.
#include "FakeLink.h"
#include "InSimHost.h"
#include "MKeyFile/MKeyFile.h"
#include "SessionSettings.h"
#include "TestClock.h"
#include "control/AdminControl.h"
#include "control/Verbs.h"
#include "insim/InSim.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"
#include "insim/IsMsoPacket.h"
#include "insim/IsMtcPacket.h"
#include "night/Night.h"
#include "record/RecordStore.h"
#include "host/HostModel.h"
#include "insim/PacketDecoder.h"
#include "session/CountdownClient.h"
#include "time/TimeText.h"
#include "time/ZoneClock.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The planned start, 2031-05-17 20:30:00 UTC, on which the expected times of the session tests
// rest. It is built with Qt::UTC because it is initialised before initTestCase() sets TZ. A clock
// frozen at eventMs - 60000 stands at 20:29:00, hence the "in 1:00" in the replies; change this
// value and the clock times spelled out in the data rows must change with it.
const qint64 eventMs = QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC).toMSecsSinceEpoch();


// The host with an admin Anna (connection 1) and a guest Bob (2), and a
// session with control on ("!countdown").
struct Fixture
{
    // Builds the host on top of display, which in turn writes into shown, so those three members
    // must stay declared in that order. The signal handlers and the clock function capture this,
    // so a Fixture must stay where it was built.
    explicit Fixture(InSimHost::Options pOptions = InSimHost::Options())
        : display(&shown)
        , host(withGuests(pOptions), display)
    {
        // Listening comes first because start() reads the host's port for the session's settings.
        host.listen(nullptr);
        QObject::connect(&host, &InSimHost::packetReceived, [this](const QByteArray &pPacket) { packets.append(pPacket); });
        QObject::connect(&host, &InSimHost::clientDisconnected, [this] { ++disconnections; });
        setup.stateFolder = folder.path();
        setup.commandFolder = folder.path();
        // Keeps the wait for LFS's confirmation short. A test that needs another value changes
        // setup before start(), which hands it to the client.
        setup.confirmMs = 300;
        setup.clockUs = [this] { return clock.nowUs(); };
        // The single line written here is the "1 command line(s)" of the status replies. The local
        // QFile flushes and closes when the constructor ends, so the file is complete before a
        // session reads it.
        QFile commands(folder.filePath(QStringLiteral("timeout_commands.txt")));
        commands.open(QIODevice::WriteOnly);
        commands.write("/restart\n");
    }

    // Port 0 lets the system pick a free port, so runs side by side do not collide. The order of
    // the guests gives the connection numbers that the expected messages contain.
    static InSimHost::Options withGuests(InSimHost::Options pOptions)
    {
        pOptions.port = 0;
        pOptions.guests = {{"Anna", true}, {"Bob", false}};
        return pOptions;
    }

    // Counting down with the clock standing still at pClockMs, once LFS has
    // listed its connections; pSteps: the night's other steps.
    void start(qint64 pClockMs, const QByteArray &pConfig = "[control]\nprefix !\n", const QByteArray &pSteps = QByteArray())
    {
        // The clock is set before the client exists, because the client gets its time through
        // setup.clockUs, which reads this clock.
        clock.freeze(pClockMs);
        client = std::make_unique<CountdownClient>(settingsFor(host.serverPort(), pConfig, pSteps, folder.path()), setup);
        // The spy is in place before run(), so a session that ends inside run() is counted too.
        finished = std::make_unique<QSignalSpy>(client.get(), &CountdownClient::finished);
        client->run();
        // Host and session share this process, so the wait must keep the event loop turning. Any
        // button text in packets ends it: a test that starts a second session has to clear packets
        // first, or the old buttons satisfy it at once.
        QTRY_VERIFY(!buttonTexts().isEmpty());
    }

    // Keeps the order of arrival, on which the tests rely when they compare whole message lists or
    // take the first or last button.
    QList<QByteArray> ofType(quint8 pType) const
    {
        QList<QByteArray> found;
        for (const QByteArray &packet : packets) {
            if (quint8(packet.at(InSim::TypeOffset)) == pType)
                found.append(packet);
        }
        return found;
    }

    // The text field is filled up with zero bytes; the cut at the first one leaves just what a
    // player would read, such as "T 4:00".
    QByteArrayList buttonTexts() const
    {
        QByteArrayList texts;
        for (const QByteArray &packet : ofType(InSim::ISP_BTN))
            texts.append(packet.mid(IsBtnPacket::TextOffset).left(packet.mid(IsBtnPacket::TextOffset).indexOf('\0')));
        return texts;
    }

    // "to 1: text" or "to everyone: text" for every IS_MTC.
    QStringList messages() const
    {
        QStringList lines;
        for (const QByteArray &packet : ofType(InSim::ISP_MTC)) {
            const quint8 ucid = quint8(packet.at(IsMtcPacket::UcidOffset));
            const QByteArray text = packet.mid(IsMtcPacket::TextOffset);
            // The text ends at its first zero byte. With UCID_ALL spelled out, a notice to all
            // players and a reply to one admin cannot be mistaken for each other in a comparison.
            lines.append((ucid == InSim::UCID_ALL ? QStringLiteral("to everyone: ") : QStringLiteral("to %1: ").arg(ucid))
                         + QString::fromLatin1(text.left(text.indexOf('\0'))));
        }
        return lines;
    }

    // Reads the file afresh at each call, so a test sees what a restarted session would find. A
    // file that cannot be opened gives "(none)", which makes a failed check readable.
    QByteArray record() const
    {
        QFile file(folder.filePath(QStringLiteral("event_step.ini")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    // Declared first and therefore destroyed last: the directory with the record and the command
    // file outlives the client that uses them.
    QTemporaryDir folder;
    QString shown;
    QTextStream display;
    InSimHost host;
    QList<QByteArray> packets;
    // Lets a test wait until the host has seen a session's connection close, after which no packet
    // of that session can still come in.
    int disconnections = 0;
    TestClock clock;
    SessionSetup setup;
    // Declared after clock, setup and host, so it is destroyed before them; its clock function
    // reads clock.
    std::unique_ptr<CountdownClient> client;
    std::unique_ptr<QSignalSpy> finished;
};

} // namespace

// Qt Test runs initTestCase() first and then the other slots in the order declared, each once per
// row of its _data partner if it has one. The first three pairs call the parsing functions
// directly, the tests with a Fixture run a whole session over a socket, and the last one puts
// AdminControl on a FakeLink.
class TestControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandWords_data();
    void commandWords();
    void delays_data();
    void delays();
    void clockTimes_data();
    void clockTimes();
    void verbs_data();
    void verbs();
    void moveAmounts_data();
    void moveAmounts();
    void movedStartIsKeptAcrossRestarts();
    void cancelIsFinal();
    void afterTheStep();
    void floodsAndGarbage();
    void wireWithoutControl();
    void nightCommands_data();
    void nightCommands();
    void nightHoldAndResume();
    void beforeLfsListedTheConnections();
};

void TestControl::initTestCase()
{
    // Fixes the process's zone before any session starts, so that the results do not depend on the
    // machine. The tests' own time comes from TestClock or a fixed function.
    qputenv("TZ", "UTC");
    qunsetenv("FAKETIME");
}

// An empty but non-null command means the word was there without a verb, which earns a usage
// reply. A null one means the line is not ours and must stay unanswered.
void TestControl::commandWords_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("prefixed");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("prefix, word and verb") << QByteArray("!countdown delay 2") << true << QByteArray("delay 2");
    QTest::newRow("any case") << QByteArray("!CountDown STATUS") << true << QByteArray("STATUS");
    QTest::newRow("no verb") << QByteArray("!countdown") << true << QByteArray("");
    QTest::newRow("/o on the host, no prefix") << QByteArray("countdown now") << false << QByteArray("now");
    // Another program's word with the same prefix.
    QTest::newRow("another word") << QByteArray("!countdowns status") << true << QByteArray();
    QTest::newRow("another program") << QByteArray("!help") << true << QByteArray();
    // The same text as the row for /o, yet no command here: with prefixed true the '!' is
    // required.
    QTest::newRow("prefixed line without the prefix") << QByteArray("countdown now") << true << QByteArray();
}

void TestControl::commandWords()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, prefixed);
    QFETCH(QByteArray, command);
    const QByteArray found = AdminControl::commandIn(line, prefixed, '!', "countdown");
    // QCOMPARE finds a null and an empty QByteArray equal, so the difference between "not a
    // command" and "no verb" needs this check of its own.
    QCOMPARE(found.isNull(), command.isNull());
    QCOMPARE(found, command);
}

// Valid delays run from 1 s to 24 h and anything else gives -1. A lone number is minutes, two
// parts are minutes and seconds, three are hours, minutes and seconds: "1:05:30" is 3600 + 300 +
// 30 = 3930 s, so 3930000 ms.
void TestControl::delays_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("minutes") << QByteArray("2") << qint64(120000);
    QTest::newRow("minutes and seconds") << QByteArray("1:30") << qint64(90000);
    QTest::newRow("one second") << QByteArray("0:01") << qint64(1000);
    QTest::newRow("a day") << QByteArray("1440") << qint64(24 * 3600 * 1000);
    QTest::newRow("hours, minutes and seconds") << QByteArray("1:05:30") << qint64((3600 + 5 * 60 + 30) * 1000);
    QTest::newRow("a day in hours") << QByteArray("24:00:00") << qint64(24 * 3600 * 1000);
    // The limit itself is allowed: 24:00:00 passes in the row above, one second more is refused.
    QTest::newRow("beyond a day in hours") << QByteArray("24:00:01") << qint64(-1);
    QTest::newRow("more than a day") << QByteArray("1441") << qint64(-1);
    QTest::newRow("nothing") << QByteArray("0") << qint64(-1);
    // Refused, not carried over into 2:15.
    QTest::newRow("seconds beyond 59") << QByteArray("1:75") << qint64(-1);
    QTest::newRow("negative") << QByteArray("-2") << qint64(-1);
    QTest::newRow("words") << QByteArray("two") << qint64(-1);
    QTest::newRow("none") << QByteArray() << qint64(-1);
}

void TestControl::delays()
{
    QFETCH(QByteArray, argument);
    QFETCH(qint64, ms);
    QCOMPARE(delayArgument(argument), ms);
}

void TestControl::clockTimes_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("instant");
    // Must equal the default now in clockTimes(), since the expected instants are counted from it.
    const QDateTime now(QDate(2031, 5, 17), QTime(20, 0), Qt::UTC);
    QTest::newRow("later today") << QByteArray("20:45") << QByteArray("UTC") << now.addSecs(45 * 60);
    QTest::newRow("with seconds") << QByteArray("20:45:30") << QByteArray("UTC") << now.addSecs(45 * 60 + 30);
    // At 20:00 the time 19:00 is an hour gone, so the next one is 23 hours ahead.
    QTest::newRow("passed today: tomorrow") << QByteArray("19:00") << QByteArray("UTC") << now.addSecs(23 * 3600);
    // 22:10 in Prague is 20:10 UTC in May.
    QTest::newRow("the event's zone") << QByteArray("22:10") << QByteArray("Europe/Prague") << now.addSecs(10 * 60);
    // Text that is no time of day must come out as an invalid QDateTime, not as some nearby
    // instant.
    QTest::newRow("not a time") << QByteArray("25:00") << QByteArray("UTC") << QDateTime();
    QTest::newRow("no time") << QByteArray("soon") << QByteArray("UTC") << QDateTime();
    // The clocks go back at 02:00 in London on 2031-10-26: 01:20 comes
    // twice. At 01:30 summer time the next 01:20 is the second one.
    QTest::newRow("the repeated hour")
        << QByteArray("01:20") << QByteArray("Europe/London")
        << QDateTime(QDate(2031, 10, 26), QTime(1, 20), Qt::UTC);
}

void TestControl::clockTimes()
{
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, instant);
    // The row is picked by its name, so renaming it in clockTimes_data() would silently give it
    // the May date. Its now is 00:30 UTC, 01:30 summer time in London; the next 01:20 there is
    // 01:20 UTC, 50 minutes on.
    const QDateTime now = QByteArray(QTest::currentDataTag()) == "the repeated hour"
        ? QDateTime(QDate(2031, 10, 26), QTime(0, 30), Qt::UTC)
        : QDateTime(QDate(2031, 5, 17), QTime(20, 0), Qt::UTC);
    QCOMPARE(nextTimeOfDay(timeOfDay(argument), now, QTimeZone(zone)), instant);
}

void TestControl::verbs_data()
{
    QTest::addColumn<QByteArray>("who");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<qint64>("newEventMs");

    const QString onlyAdmins = QStringLiteral("Only admins may steer the countdown");
    // Also a signal to verbs(): a row with this value expects no move, so the record is checked
    // for the absence of "moved" and the test ends there.
    const qint64 unmoved = eventMs;
    QTest::newRow("admin: status") << QByteArray("Anna") << QByteArray("!countdown status")
                                   << QStringList{QStringLiteral("to 1: Start at 2031-05-17 20:30:00 UTC, in 1:00; 1 "
                                                                 "command line(s)")}
                                   << unmoved;
    // Even a verb that changes nothing is refused to a guest, and the refusal goes to him alone.
    QTest::newRow("guest: status") << QByteArray("Bob") << QByteArray("!countdown status")
                                   << QStringList{QStringLiteral("to 2: ") + onlyAdmins} << unmoved;
    QTest::newRow("guest: delay") << QByteArray("Bob") << QByteArray("!countdown delay 2")
                                  << QStringList{QStringLiteral("to 2: ") + onlyAdmins} << unmoved;
    // A change gives two messages in a fixed order: the notice to everyone, then the answer to the
    // one who typed it.
    QTest::newRow("admin: delay")
        << QByteArray("Anna") << QByteArray("!countdown delay 2")
        << QStringList{QStringLiteral("to everyone: Start moved to 20:32:00 (2:00 later)"),
                       QStringLiteral("to 1: Done: the start is at 2031-05-17 20:32:00 UTC now")}
        << eventMs + 120000;
    // The host itself is connection 0, hence "to 0". A move to an earlier time is accepted here
    // because 20:29:30 is still 30 s ahead of the clock.
    QTest::newRow("host: at, typed with /o")
        << QByteArray("host") << QByteArray("/o countdown at 20:29:30")
        << QStringList{QStringLiteral("to everyone: Start moved to 20:29:30 (0:30 earlier)"),
                       QStringLiteral("to 0: Done: the start is at 2031-05-17 20:29:30 UTC now")}
        << eventMs - 30000;
    QTest::newRow("admin: no verb") << QByteArray("Anna") << QByteArray("!countdown")
                                    << QStringList{QStringLiteral("to 1: Use: !countdown status | delay 2 | at 20:45 | now "
                                                                  "| skip | hold | resume | cancel; a step's name may "
                                                                  "follow the verb")}
                                    << unmoved;
    QTest::newRow("admin: a bad delay")
        << QByteArray("Anna") << QByteArray("!countdown delay 25:00:00")
        << QStringList{QStringLiteral("to 1: delay wants minutes (2), minutes and seconds (1:30) or h:mm:ss, from 1 s "
                                      "to 24 h")}
        << unmoved;
    // Colours and code-page switches in a verb are not part of it.
    QTest::newRow("admin: codes in the verb")
        << QByteArray("Anna") << QByteArray("!countdown ^Lst^Eatus")
        << QStringList{QStringLiteral("to 1: Start at 2031-05-17 20:30:00 UTC, in 1:00; 1 command line(s)")} << unmoved;
    // Ordinary chat is never a command, nor is another program's.
    QTest::newRow("chat") << QByteArray("Anna") << QByteArray("countdown delay 2") << QStringList() << unmoved;
    QTest::newRow("another program's") << QByteArray("Anna") << QByteArray("!help") << QStringList() << unmoved;
}

void TestControl::verbs()
{
    QFETCH(QByteArray, who);
    QFETCH(QByteArray, line);
    QFETCH(QStringList, messages);
    QFETCH(qint64, newEventMs);
    Fixture fixture;
    fixture.start(eventMs - 60000);
    // With control on, the session asks LFS for its connections by a TINY packet. Typing before
    // the list is known would bring the "try again" answer instead of the expected one.
    QTRY_VERIFY(!fixture.ofType(InSim::ISP_TINY).isEmpty());
    // The number of buttons before the line is typed is also the index of the first one drawn
    // after it.
    const int buttons = fixture.buttonTexts().size();
    QVERIFY(fixture.host.type(who, line));
    if (messages.isEmpty()) {
        // Nothing comes back: the answer to a status asked after it is the
        // only message.
        QVERIFY(fixture.host.type("Anna", "!countdown status"));
        QTRY_COMPARE(fixture.messages().size(), 1);
        QVERIFY(fixture.messages().first().startsWith(QLatin1String("to 1: Start at")));
        return;
    }
    // Compares the whole list, so an extra message or another order fails as well.
    QTRY_COMPARE(fixture.messages(), messages);
    const QString shown = QString::fromUtf8(fixture.record());
    if (newEventMs == eventMs) {
        QVERIFY2(!shown.contains(QLatin1String("moved")), qPrintable(shown));
        return;
    }
    // The button shows the new time at once, and the record keeps it.
    QTRY_VERIFY(fixture.buttonTexts().size() > buttons);
    // Time left on the frozen clock, from which the button's text is built: after "delay 2" it is
    // 180000 ms, so "T 3:00"; after "at 20:29:30" it is 30000 ms, so "T 0:30", the seconds padded
    // to two digits.
    const qint64 left = newEventMs - (eventMs - 60000);
    QCOMPARE(fixture.buttonTexts().at(buttons), "T " + QByteArray::number(left / 60000) + ':'
                                                    + QByteArray::number((left / 1000) % 60).rightJustified(2, '0'));
    // The newlines around the text make sure that it is a whole line of the record, with the
    // instant in UTC down to the millisecond.
    QVERIFY2(shown.contains(QStringLiteral("\nmoved %1\n").arg(QDateTime::fromMSecsSinceEpoch(newEventMs, Qt::UTC)
                                                                .toString(Qt::ISODateWithMs))),
             qPrintable(shown));
    // The step comes at the new instant, not at the old one.
    fixture.clock.set(newEventMs - 200);
    // From 200 ms before the new time the clock runs on by itself, unlike after freeze(), so the
    // step is due almost at once and the five seconds are only a ceiling.
    QVERIFY(fixture.finished->wait(5000));
    QCOMPARE(fixture.client->exitStatus(), StepConfirmed);
}

void TestControl::moveAmounts_data()
{
    QTest::addColumn<qint64>("clockMs");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("notice");
    // Typed 0.6 s into a second: the notice counts the seconds its clock
    // texts show, 20:30:00 to 20:29:33.
    QTest::newRow("27 s earlier, typed between seconds")
        << eventMs - 60000 + 600 << QByteArray("!countdown resume 0:33")
        << QStringLiteral("to everyone: Start moved to 20:29:33 (0:27 earlier)");
    // Here the start really moves by 27.6 s, to 20:30:27.6. Rounding that would announce 28 s,
    // which does not fit the clock times players see.
    QTest::newRow("27 s later, typed between seconds")
        << eventMs - 60000 + 600 << QByteArray("!countdown resume 1:27")
        << QStringLiteral("to everyone: Start moved to 20:30:27 (0:27 later)");
    // At 18:30:00 an hour from now is 19:30:00. An amount of an hour or more is written h:mm:ss.
    QTest::newRow("an hour earlier, typed on the second")
        << eventMs - 2 * 3600 * 1000 << QByteArray("!countdown resume 1:00:00")
        << QStringLiteral("to everyone: Start moved to 19:30:00 (1:00:00 earlier)");
}

void TestControl::moveAmounts()
{
    QFETCH(qint64, clockMs);
    QFETCH(QByteArray, line);
    QFETCH(QString, notice);
    Fixture fixture;
    fixture.start(clockMs);
    QTRY_VERIFY(!fixture.ofType(InSim::ISP_TINY).isEmpty());
    QVERIFY(fixture.host.type("Anna", line));
    QTRY_VERIFY(!fixture.messages().isEmpty());
    // Only the notice to everyone, which comes first, carries the amount; the admin's own answer
    // follows it.
    QCOMPARE(fixture.messages().first(), notice);
}

void TestControl::movedStartIsKeptAcrossRestarts()
{
    Fixture fixture;
    fixture.start(eventMs - 60000);
    QVERIFY(fixture.host.type("Anna", "!countdown delay 5"));
    // The restart below can only know of the move from the record, so the test waits for the file
    // and not just for the reply.
    QTRY_VERIFY(fixture.record().contains("moved_by Anna (connection 1)"));
    fixture.client->stop(QStringLiteral("a test"));
    // stop() may emit finished before it returns, and wait() sees only signals that come later;
    // hence the count is looked at first.
    QVERIFY(fixture.finished->count() > 0 || fixture.finished->wait());
    // Everything of the first connection has reached the host.
    QTRY_COMPARE(fixture.disconnections, 1);

    // A restart before the moved instant counts down to it.
    fixture.packets.clear();
    // The clock is now at 20:31:00, past the planned start but before the moved one at 20:35:00. A
    // session that ignored the record would have no 4:00 left to show.
    fixture.start(eventMs + 60000);
    QCOMPARE(fixture.buttonTexts().first(), QByteArray("T 4:00"));
    fixture.clock.set(eventMs + 5 * 60000 - 100);
    QVERIFY(fixture.finished->wait(5000));
    QCOMPARE(fixture.client->exitStatus(), StepConfirmed);
}

void TestControl::cancelIsFinal()
{
    Fixture fixture;
    fixture.start(eventMs - 60000);
    QVERIFY(fixture.host.type("Anna", "!countdown cancel"));
    // A cancel ends the session by itself, without the clock reaching the start.
    QVERIFY(fixture.finished->wait());
    QCOMPARE(fixture.client->exitStatus(), CancelledByAdmin);
    QTRY_VERIFY(fixture.messages().contains(QStringLiteral("to everyone: The start is cancelled")));
    // The commands go to LFS as IS_MST packets, so none of that type means nothing was sent.
    QVERIFY(fixture.ofType(InSim::ISP_MST).isEmpty());
    QVERIFY(fixture.record().contains("\ncancelled_by Anna (connection 1)\n"));

    // No later start sends the commands, nor connects.
    fixture.client = std::make_unique<CountdownClient>(settingsFor(fixture.host.serverPort(), "[control]\nprefix !\n"),
                                                       fixture.setup);
    // fixture.finished watches the earlier client, so this one needs its own spy. start() is of no
    // use here: it waits for a button, and a cancelled start draws none.
    QSignalSpy finished(fixture.client.get(), &CountdownClient::finished);
    // One second past the planned start, when a session that overlooked the cancel would have its
    // commands due.
    fixture.clock.freeze(eventMs + 1000);
    const int packets = fixture.packets.size();
    fixture.client->run();
    QVERIFY(finished.count() > 0 || finished.wait());
    QCOMPARE(fixture.client->exitStatus(), CancelledByAdmin);
    // The same count as before run() shows that the host heard nothing at all from the second
    // session.
    QCOMPARE(fixture.packets.size(), packets);
}

void TestControl::afterTheStep()
{
    // The commands went out and LFS has not confirmed them yet: every verb but
    // status says when they were sent.
    InSimHost::Options options;
    // With its pings unanswered the session gets no confirmation and stays in the state between
    // sending and confirmed.
    options.ignorePings = true;
    Fixture fixture(options);
    // Must precede start(), which passes setup to the client. With the fixture's 300 ms the wait
    // could run out before the later lines are answered.
    fixture.setup.confirmMs = 10000;
    fixture.start(eventMs - 60000);
    QVERIFY(fixture.host.type("Anna", "!countdown now"));
    // The later lines are typed only once the command has reached the host, so they certainly find
    // the step already sent.
    QTRY_COMPARE(fixture.ofType(InSim::ISP_MST).size(), 1);
    QVERIFY(fixture.host.type("Anna", "!countdown delay 2"));
    QVERIFY(fixture.host.type("Anna", "!countdown status"));
    // One notice for "now", which has no separate answer to Anna, and one answer for each of the
    // two later lines.
    QTRY_COMPARE(fixture.messages().size(), 3);
    QCOMPARE(fixture.messages().at(0), QStringLiteral("to everyone: Starting now"));
    QCOMPARE(fixture.messages().at(1), QStringLiteral("to 1: The commands were sent at 20:29:00"));
    QCOMPARE(fixture.messages().at(2), QStringLiteral("to 1: The commands were sent at 20:29:00"));
    // Still the one command: neither later line made the session send it again.
    QCOMPARE(fixture.ofType(InSim::ISP_MST).size(), 1);
}

void TestControl::floodsAndGarbage()
{
    // A thousand commands from a guest, lines of every odd kind from an admin:
    // some replies, never a crash, and the step at its time.
    Fixture fixture;
    fixture.start(eventMs - 60000);
    // Bob gets as many refusals as the limit allows and silence after that, so his flood cannot
    // become a flood of replies.
    for (int i = 0; i < 1000; ++i)
        fixture.host.type("Bob", "!countdown delay 2");
    // Terminal control codes, an overlong verb, bytes that are not ASCII, an impossible time, a
    // one-digit seconds part, a bare prefix, and a valid verb with stray spaces.
    const QByteArrayList odd{"!countdown \x1b[2J\x07", "!countdown " + QByteArray(200, 'x'), "!countdown delay \xff\xfe",
                             "!countdown at 99:99", "!countdown delay 1:5", "!", "!countdown  status  "};
    for (const QByteArray &line : odd)
        fixture.host.type("Anna", line);
    // Ten refusals, and an answer to each of Anna's lines but the lone "!".
    QTRY_COMPARE(fixture.messages().size(), AdminControl::MaxCommandsPerWindow + 6);
    // The limit counts per connection: Bob uses up his share, and Anna's six lines are answered
    // all the same.
    QVERIFY2(fixture.messages().count(QStringLiteral("to 2: Only admins may steer the countdown"))
                 == AdminControl::MaxCommandsPerWindow,
             qPrintable(fixture.messages().join(QLatin1Char('\n'))));
    fixture.clock.set(eventMs - 100);
    QVERIFY(fixture.finished->wait(5000));
    QCOMPARE(fixture.client->exitStatus(), StepConfirmed);
    QVERIFY(!fixture.record().contains("moved"));
}

void TestControl::wireWithoutControl()
{
    // Without control.prefix: no prefix in IS_ISI, no list of connections,
    // and lines that would be commands change nothing.
    Fixture fixture;
    // An empty configuration leaves out the [control] section, and with it the prefix.
    fixture.start(eventMs - 60000, QByteArray());
    QVERIFY(fixture.host.type("Anna", "!countdown delay 2"));
    QVERIFY(fixture.host.type("host", "/o countdown now"));
    fixture.clock.set(eventMs - 100);
    // The checks come after the session has ended, so what they find absent was absent from start
    // to finish.
    QVERIFY(fixture.finished->wait(5000));
    // The first packet of a connection is IS_ISI; a zero in its prefix byte asks LFS for no
    // prefix.
    QCOMPARE(fixture.packets.first().at(IsIsiPacket::PrefixOffset), '\0');
    for (const QByteArray &tiny : fixture.ofType(InSim::ISP_TINY))
        QVERIFY(quint8(tiny.at(InSim::SubTOffset)) != InSim::TINY_NCN);
    QVERIFY(fixture.messages().isEmpty());
}

// A night of three steps: the event at 20:30, race1 at 20:40, race2 five
// minutes after race1's session started; none sends commands but the event.
const QByteArray nightSteps = "[step race1]\nat 20:40\ncommands none\n[step race2]\nafter race1 5\ncommands none\n";

// The clock stands at 20:29:00, so race1 at 20:40 is 11:00 away. A verb without a step's name acts
// on the next step, the event; moving that by 11 minutes would put it at 20:41, beyond race1, and
// is refused.
void TestControl::nightCommands_data()
{
    QTest::addColumn<QByteArray>("sheet");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("messages");
    // Titles for players; admins' replies keep the names they type.
    const QByteArray titled = "title Qualifying\n[step race1]\nat 20:40\ncommands none\ntitle Race 1\n"
                              "[step race2]\nafter race1 5\ncommands none\n";
    // One reply a step: a chat line holds no more.
    QTest::newRow("status") << nightSteps << QByteArray("!countdown status")
                            << QStringList{QStringLiteral("to 1: event 20:30:00: in 1:00"),
                                           QStringLiteral("to 1: race1 20:40:00: in 11:00"),
                                           QStringLiteral("to 1: race2 --:--:--: waits for race1")};
    // The notice to players starts with a capital, "Race1", while the admin's answer keeps the
    // name as it is typed in commands.
    QTest::newRow("a named step moved") << nightSteps << QByteArray("!countdown delay race1 2")
                                        << QStringList{QStringLiteral("to everyone: Race1 moved to 20:42:00 (2:00 later)"),
                                                       QStringLiteral("to 1: Done: race1 is at 2031-05-17 20:42:00 UTC now")};
    QTest::newRow("any case of a name") << nightSteps << QByteArray("!countdown at RACE1 20:50")
                                        << QStringList{QStringLiteral("to everyone: Race1 moved to 20:50:00 (10:00 later)"),
                                                       QStringLiteral("to 1: Done: race1 is at 2031-05-17 20:50:00 UTC now")};
    // The timed step after it is a wall no move passes.
    QTest::newRow("a move past the next timed step")
        << nightSteps << QByteArray("!countdown delay 11")
        << QStringList{QStringLiteral("to 1: Nothing changed: it would pass race1 at 20:40:00")};
    QTest::newRow("the next step skipped") << nightSteps << QByteArray("!countdown skip")
                                           << QStringList{QStringLiteral("to everyone: Event is skipped"),
                                                          QStringLiteral("to 1: Done: event is skipped")};
    // race2 hangs on the start of race1's session, so there is no instant to add two minutes to;
    // only a verb that sets a time can help.
    QTest::newRow("a step without a time yet")
        << nightSteps << QByteArray("!countdown delay race2 2")
        << QStringList{QStringLiteral("to 1: Nothing changed: race2 has no time to delay yet: give it one with at or resume")};
    QTest::newRow("titled: moved") << titled << QByteArray("!countdown at race1 20:39:33")
                                   << QStringList{QStringLiteral("to everyone: Race 1 moved to 20:39:33 (0:27 earlier)"),
                                                  QStringLiteral("to 1: Done: race1 is at 2031-05-17 20:39:33 UTC now")};
    QTest::newRow("titled: held") << titled << QByteArray("!countdown hold race1")
                                  << QStringList{QStringLiteral("to everyone: Race 1 is held"),
                                                 QStringLiteral("to 1: Held: resume (in 2 minutes), resume 5 or at 20:45 "
                                                                "gives it a time")};
    QTest::newRow("titled: skipped") << titled << QByteArray("!countdown skip")
                                     << QStringList{QStringLiteral("to everyone: Qualifying is skipped"),
                                                    QStringLiteral("to 1: Done: event is skipped")};
    // race2 has no title, so even on this sheet the notice falls back on its name. As it had no
    // time before, the notice says "starts at" and not "moved to".
    QTest::newRow("titled: given a time") << titled << QByteArray("!countdown at race2 20:50")
                                          << QStringList{QStringLiteral("to everyone: Race2 starts at 20:50:00"),
                                                         QStringLiteral("to 1: Done: race2 is at 2031-05-17 20:50:00 UTC now")};
    QTest::newRow("titled: now") << titled << QByteArray("!countdown now")
                                 << QStringList{QStringLiteral("to everyone: Qualifying starts now")};
}

void TestControl::nightCommands()
{
    QFETCH(QByteArray, sheet);
    QFETCH(QByteArray, line);
    QFETCH(QStringList, messages);
    Fixture fixture;
    // The title line ahead of the first [step] heading belongs to the event itself, which is why
    // "Qualifying" stands for it in the notices.
    fixture.start(eventMs - 60000, "[control]\nprefix !\n", sheet);
    QTRY_VERIFY(!fixture.ofType(InSim::ISP_TINY).isEmpty());
    QVERIFY(fixture.host.type("Anna", line));
    QTRY_COMPARE(fixture.messages(), messages);
}

void TestControl::nightHoldAndResume()
{
    // Held, the step waits past its time with its button saying so; resume
    // gives it two minutes; a day is as far as moves take it.
    Fixture fixture;
    fixture.start(eventMs - 60000, "[control]\nprefix !\n", nightSteps);
    QTRY_VERIFY(!fixture.ofType(InSim::ISP_TINY).isEmpty());
    QVERIFY(fixture.host.type("Anna", "!countdown hold"));
    QTRY_VERIFY(fixture.messages().contains(QStringLiteral("to everyone: Event is held")));
    QTRY_COMPARE(fixture.buttonTexts().last(), QByteArray("T (held)"));
    QVERIFY(fixture.record().contains("\nheld_by Anna (connection 1)\n"));
    // Five seconds past the planned start: without the hold the commands would be due by now.
    fixture.clock.freeze(eventMs + 5000);
    // Here the wait has to time out; 300 ms of running event loop give a wrongly released step the
    // chance to show itself.
    QVERIFY(!fixture.finished->wait(300));
    QVERIFY(fixture.ofType(InSim::ISP_MST).isEmpty());

    // Without an argument resume counts two minutes from now, not from the plan: 20:30:05 becomes
    // 20:32:05, which the notice gives as 2:05 later than 20:30:00.
    QVERIFY(fixture.host.type("Anna", "!countdown resume"));
    QTRY_VERIFY(fixture.messages().contains(QStringLiteral("to everyone: Event moved to 20:32:05 (2:05 later)")));
    // The held line has to leave the record, or a restart would find the step still held.
    QVERIFY(!fixture.record().contains("\nheld"));
    QTRY_COMPARE(fixture.buttonTexts().last(), QByteArray("T 2:00"));
    // However many moves stack up, a day from the plan is the end.
    QVERIFY(fixture.host.type("Anna", "!countdown delay race1 1440"));
    // 1440 minutes is exactly the permitted day. race2 does not stand in the way, as it follows
    // race1 and has no time of its own.
    QTRY_COMPARE(fixture.messages().last(), QStringLiteral("to 1: Done: race1 is at 2031-05-18 20:40:00 UTC now"));
    // A single minute, but it would make 24 h 1 min from the planned 20:40: the limit is measured
    // from the plan, not from the last move.
    QVERIFY(fixture.host.type("Anna", "!countdown delay race1 1"));
    QTRY_VERIFY(fixture.messages().last().startsWith(QLatin1String("to 1: Nothing changed: race1 may move at most 24 h")));
    // Without a name cancel ends all the steps that are left, not just the next one.
    QVERIFY(fixture.host.type("Anna", "!countdown cancel"));
    QVERIFY(fixture.finished->wait());
    QCOMPARE(fixture.client->exitStatus(), CancelledByAdmin);
    QTRY_VERIFY(fixture.messages().contains(QStringLiteral("to everyone: The rest of the night is cancelled")));
}

void TestControl::beforeLfsListedTheConnections()
{
    // A command from a connection LFS has not named yet: neither refused nor
    // done; the one who typed it hears why.
    QTemporaryDir folder;
    // Takes the place of the socket and keeps what is sent in mSent, so the reply can be read
    // without an event loop.
    FakeLink link;
    Night::Setup setup;
    setup.clockUs = [] { return eventMs * 1000; };
    HostModel host(setup.clockUs);
    // Asks for the connections, and nothing in this test ever answers, so the roster stays in the
    // state before the list.
    host.roster().request(link);
    RecordStore store(folder.path());
    StepPlan event;
    event.name = QStringLiteral("event");
    setup.plans = {event};
    Night night(setup, link, store, host);
    AdminControl control({'!', "countdown", setup.clockUs}, link, host.roster(), night);
    // The 11 is where the typed text begins behind the name: "^7Anna ^7: " is 2 + 4 + 1 + 2 + 1 +
    // 1 characters, so it points at the '!'. A change to the name changes this number.
    const IsMsoPacket typed(4, IsMsoPacket::MSO_PREFIX, "^7Anna ^7: !countdown status", 11);
    control.handle(decodePacket(typed.data()));
    // The request for the connections and the reply to the typed line, in that order.
    QCOMPARE(link.mSent.size(), 2);
    const QByteArray reply = link.mSent.last().packet;
    // The answer goes to connection 4 alone, although no name or admin right is known for it yet.
    QCOMPARE(quint8(reply.at(IsMtcPacket::UcidOffset)), quint8(4));
    QCOMPARE(InSim::textAt(reply.constData(), IsMtcPacket::TextOffset),
             QByteArray("LFS has not listed the connections yet: try again in a moment"));
}

// No window is needed, but the sockets and timers of the sessions need an event loop, which the
// core application of this macro provides.
QTEST_GUILESS_MAIN(TestControl)
#include "tst_control.moc"
