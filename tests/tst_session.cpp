// The session controller in this process against the substitute host, with a
// wall clock the test sets and deadlines short enough to wait for.
#include "session/CountdownClient.h"
#include "InSimHost.h"
#include "MKeyFile/MKeyFile.h"
#include "insim/InSim.h"
#include "insim/IsBtnPacket.h"
#include "SessionSettings.h"
#include "TestClock.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

Q_DECLARE_METATYPE(InSimHost::Options)

namespace {

// 2031-05-17 20:30 UTC.
const qint64 eventMs = QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC).toMSecsSinceEpoch();


// The host with what it received, and a session against it.
struct Fixture
{
    explicit Fixture(const InSimHost::Options &pOptions = InSimHost::Options())
        : display(&shown)
        , host(withFreePort(pOptions), display)
    {
        host.listen(nullptr);
        QObject::connect(&host, &InSimHost::packetReceived, [this](const QByteArray &pPacket) {
            packets.append(pPacket);
            arrivals.append(clock.elapsed());
        });
        QObject::connect(&host, &InSimHost::clientConnected, [this] { ++connections; });
        QObject::connect(&host, &InSimHost::clientDisconnected, [this] { ++disconnections; });
        clock.start();
        setup.stateFolder = folder.path();
        setup.commandFolder = folder.path();
        setup.clockUs = [this] { return wallClock.nowUs(); };
    }

    // True once the session has finished and the host has seen every
    // connection close, with all that was sent on it.
    bool ended(int pTimeout = 5000)
    {
        return (finished->count() > 0 || finished->wait(pTimeout))
            && QTest::qWaitFor([this] { return disconnections == connections; }, pTimeout);
    }

    // A session against the host, its clock at pClockMs, with pConfig after
    // the connection settings; finished() is watched by the spy.
    void start(qint64 pClockMs, const QByteArray &pConfig = QByteArray())
    {
        wallClock.set(pClockMs);
        startClient(pConfig);
    }

    // The same with a clock that stands still until the case moves it: the
    // event cannot come before the case is ready for it, however slow the
    // machine.
    void startFrozen(qint64 pClockMs, const QByteArray &pConfig = QByteArray())
    {
        wallClock.freeze(pClockMs);
        startClient(pConfig);
    }

    void startClient(const QByteArray &pConfig) { startClient(settingsFor(host.serverPort(), pConfig)); }

    void startClient(const Settings &pSettings)
    {
        client = std::make_unique<CountdownClient>(pSettings, setup);
        finished = std::make_unique<QSignalSpy>(client.get(), &CountdownClient::finished);
        client->run();
    }

    // A night: the event step of settingsFor, and pSteps, whose command
    // files are read from the fixture's folder.
    void startNight(qint64 pClockMs, const QByteArray &pSteps, bool pFrozen = false)
    {
        if (pFrozen)
            wallClock.freeze(pClockMs);
        else
            wallClock.set(pClockMs);
        QByteArray text = "[connection]\nserver 127.0.0.1\nport " + QByteArray::number(host.serverPort())
            + "\n[timer]\ntimer_string T\nevent_date 2031-05-17\nevent_time 20:30\n" + pSteps;
        QBuffer buffer(&text);
        buffer.open(QIODevice::ReadOnly);
        startClient(Settings(MKeyFile(buffer, QStringLiteral("config.ini")), folder.path()));
    }

    static InSimHost::Options withFreePort(InSimHost::Options pOptions)
    {
        pOptions.port = 0;
        return pOptions;
    }

    void writeCommands(const QByteArray &pContent, const QString &pName = QStringLiteral("timeout_commands.txt"))
    {
        QFile file(folder.filePath(pName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pContent);
    }

    // Where the first packet that pMatches is among those received; -1 when none.
    int firstIndex(const std::function<bool(const QByteArray &)> &pMatches) const
    {
        for (int index = 0; index < packets.size(); ++index) {
            if (pMatches(packets.at(index)))
                return index;
        }
        return -1;
    }

    QByteArrayList buttonTexts() const
    {
        QByteArrayList texts;
        for (const QByteArray &packet : packets) {
            if (quint8(packet.at(InSim::TypeOffset)) == InSim::ISP_BTN) {
                const QByteArray text = packet.mid(IsBtnPacket::TextOffset);
                texts.append(text.left(text.indexOf('\0')));
            }
        }
        return texts;
    }

    int messageCount() const
    {
        return int(std::count_if(packets.begin(), packets.end(), [](const QByteArray &pPacket) {
            return quint8(pPacket.at(InSim::TypeOffset)) == InSim::ISP_MST;
        }));
    }

    // The buttons shown (their text and place) and deleted, in order:
    // "show L,T WxH text" or "hide".
    QStringList buttonEvents() const
    {
        QStringList events;
        for (const QByteArray &packet : packets) {
            const quint8 type = quint8(packet.at(InSim::TypeOffset));
            if (type == InSim::ISP_BFN) {
                events.append(QStringLiteral("hide"));
            } else if (type == InSim::ISP_BTN) {
                const QByteArray text = packet.mid(IsBtnPacket::TextOffset);
                events.append(QStringLiteral("show %1,%2 %3x%4 %5")
                                  .arg(quint8(packet.at(IsBtnPacket::LOffset)))
                                  .arg(quint8(packet.at(IsBtnPacket::TOffset)))
                                  .arg(quint8(packet.at(IsBtnPacket::WOffset)))
                                  .arg(quint8(packet.at(IsBtnPacket::HOffset)))
                                  .arg(QString::fromLatin1(text.left(text.indexOf('\0')))));
            }
        }
        return events;
    }

    QTemporaryDir folder;
    QString shown;
    QTextStream display;
    InSimHost host;
    QList<QByteArray> packets;
    // When each packet arrived, in ms from the fixture's start.
    QList<qint64> arrivals;
    QElapsedTimer clock;
    TestClock wallClock;
    SessionSetup setup;
    std::unique_ptr<CountdownClient> client;
    std::unique_ptr<QSignalSpy> finished;
    int connections = 0;
    int disconnections = 0;
};

// The same list with runs of the same event taken as one.
QStringList collapsed(const QStringList &pEvents)
{
    QStringList result;
    for (const QString &event : pEvents) {
        if (result.isEmpty() || result.last() != event)
            result.append(event);
    }
    return result;
}

const QByteArray lobbyPlace = "[appearance]\nlobby_pos_hor 5\nlobby_pos_vert 150\nlobby_width 40\nlobby_height 8\n";

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clockSetBackNeverSendsEarly();
    void clockSetForwardSendsAtTheNextRefresh();
    void endsWhenTheHostReadsNothing();
    void noRecordWhenTheStepNeverStarted();
    void placeFollowsTheRace();
    void defaultsSendTodaysBytes();
    void shortStateIsIgnored();
    void hiddenPhaseNeverDelaysTheEvent();
    void finishedOnceOnEveryPath_data();
    void finishedOnceOnEveryPath();
    void playerHidesTheButton();
    void stepAfterAFinishCountsDown();
    void reconnectFillsInMissedResults();
    void waitForResultsEndsWithTheSession();
    void hiddenButtonStaysHiddenInTheNextStep();
};

void TestSession::initTestCase()
{
    // The settings read the event date and time in local time.
    qputenv("TZ", "UTC");
}

void TestSession::clockSetBackNeverSendsEarly()
{
    Fixture fixture;
    fixture.writeCommands("/end\n");
    fixture.startFrozen(eventMs - 500, "[insim]\ninterval 20\n");
    QTRY_VERIFY(!fixture.buttonTexts().isEmpty());

    // Set back an hour after the event timer was armed for 500 ms; forty
    // refreshes later that timer has fired.
    fixture.wallClock.set(eventMs - 3600 * 1000);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.buttonTexts().size() >= 40, 5000);
    QCOMPARE(fixture.messageCount(), 0);
    QVERIFY2(fixture.buttonTexts().last().startsWith("T 59:59"), fixture.buttonTexts().last().constData());

    // And forward again, past the event.
    fixture.wallClock.set(eventMs + 1);
    QVERIFY(fixture.ended());
    QCOMPARE(fixture.client->exitStatus(), StepConfirmed);
    QCOMPARE(fixture.messageCount(), 1);
}

void TestSession::clockSetForwardSendsAtTheNextRefresh()
{
    Fixture fixture;
    fixture.writeCommands("/end\n");
    fixture.start(eventMs - 3600 * 1000, "[insim]\ninterval 100\n");
    QTRY_VERIFY(!fixture.buttonTexts().isEmpty());

    // The event timer waits for an hour of its own clock; the refreshes read
    // the wall clock, which has jumped past the event.
    fixture.wallClock.set(eventMs + 5);
    QVERIFY(fixture.ended(2000));
    QCOMPARE(fixture.client->exitStatus(), StepConfirmed);
    QCOMPARE(fixture.messageCount(), 1);
    QCOMPARE(fixture.buttonTexts().last(), QByteArray("T 0:00"));
}

void TestSession::endsWhenTheHostReadsNothing()
{
    // Too much output for the system's buffers, a host that reads none of it
    // and never answers: the confirmation and then the close give up.
    InSimHost::Options options;
    options.stopReading = true;
    options.ignorePings = true;
    Fixture fixture(options);
    QByteArrayList commands;
    for (int i = 0; i < 100000; ++i)
        commands.append("/msg line " + QByteArray::number(i));
    fixture.writeCommands(commands.join('\n'));
    fixture.setup.confirmMs = 300;
    fixture.setup.closeMs = 300;
    fixture.start(eventMs + 1000);
    // A host that reads nothing never sees the connection close either.
    QVERIFY(fixture.finished->wait(5000));
    QCOMPARE(fixture.finished->count(), 1);
    QCOMPARE(fixture.client->exitStatus(), StepUnconfirmed);
}

void TestSession::noRecordWhenTheStepNeverStarted()
{
    // The plan is written a second ahead of the instant; a connection lost
    // in that second must take it back, or a restart in another boot would
    // report a step that never ran. That the step has a command file stays.
    Fixture fixture;
    fixture.writeCommands("/end\n");
    fixture.startFrozen(eventMs - 900);
    QTRY_VERIFY(QFile::exists(fixture.folder.filePath(QStringLiteral("event_step.ini"))));
    fixture.host.closeClients(QStringLiteral("closing the connection as asked"));
    QVERIFY(fixture.ended());
    QCOMPARE(fixture.client->exitStatus(), StepFailed);
    QCOMPARE(fixture.messageCount(), 0);
    QFile record(fixture.folder.filePath(QStringLiteral("event_step.ini")));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QByteArray content = record.readAll();
    QVERIFY2(content.contains("\ncommands present\n") && !content.contains("\nplanned ")
                 && !content.contains("\nstarted "),
             content.constData());
}

void TestSession::placeFollowsTheRace()
{
    Fixture fixture;
    fixture.writeCommands("/end\n");
    // A minute between refreshes, and a clock that stands still until the
    // end: the event timer looks at it every two seconds.
    fixture.startFrozen(eventMs - 3000, lobbyPlace + "[insim]\ninterval 60000\n");
    const QString main = QStringLiteral("show 60,20 80x10");
    const QString lobby = QStringLiteral("show 5,150 40x8");
    auto placesAfter = [&fixture](int pFrom) {
        QStringList places;
        for (const QString &event : fixture.buttonEvents().mid(pFrom))
            places.append(event.section(QLatin1Char(' '), 0, 2));
        return collapsed(places);
    };
    // The first button waits for LFS to say that the setup screen shows, and
    // goes straight to the lobby place rather than flashing at the main one.
    QTRY_COMPARE(placesAfter(0), QStringList{lobby});
    // The first refresh comes within a second, the next a minute later.
    QTRY_VERIFY(fixture.buttonEvents().size() >= 2);
    QCOMPARE(placesAfter(0), QStringList{lobby});

    int seen = fixture.buttonEvents().size();
    fixture.host.startRace();
    QTRY_COMPARE(placesAfter(seen), (QStringList{QStringLiteral("hide"), main}));

    seen = fixture.buttonEvents().size();
    fixture.host.endRace();
    QTRY_COMPARE(placesAfter(seen), (QStringList{QStringLiteral("hide"), lobby}));

    // The last button goes where the button is.
    fixture.wallClock.set(eventMs + 1);
    QVERIFY(fixture.ended());
    const QStringList events = fixture.buttonEvents();
    QCOMPARE(events.mid(events.size() - 2), (QStringList{QStringLiteral("show 5,150 40x8 T 0:00"), QStringLiteral("hide")}));
}

void TestSession::defaultsSendTodaysBytes()
{
    // A session with the lobby and blink keys at their defaults sends the very
    // bytes of one without them, whatever the race does.
    QList<QByteArray> sent[2];
    const QByteArray configs[2] = {
        QByteArray(),
        "[appearance]\nlobby_pos_hor 60\nlobby_pos_vert 20\nlobby_width 80\nlobby_height 10\n"
        "[timer]\nblink_last 0\nblink_shown_time 1000\nblink_hidden_time 400\n",
    };
    for (int i = 0; i < 2; ++i) {
        Fixture fixture;
        fixture.writeCommands("/end\n");
        fixture.start(eventMs - 10000, configs[i] + "[insim]\ninterval 20\n");
        // A clock that stands still: every countdown button is the same.
        fixture.wallClock.freeze(eventMs - 10000);
        QTRY_VERIFY(fixture.buttonEvents().size() >= 3);
        fixture.host.startRace();
        fixture.host.endRace();
        fixture.host.startRace();
        QTRY_VERIFY(fixture.buttonEvents().size() >= 10);
        fixture.wallClock.freeze(eventMs + 1);
        QVERIFY(fixture.ended());
        for (const QByteArray &packet : fixture.packets) {
            if (sent[i].isEmpty() || sent[i].last() != packet)
                sent[i].append(packet);
        }
    }
    QCOMPARE(sent[1], sent[0]);
    // IS_ISI, TINY_RST, TINY_SST, the button, the command, the last button,
    // the ping and, once LFS has answered it, the button deleted.
    QCOMPARE(sent[0].size(), 8);
}

void TestSession::shortStateIsIgnored()
{
    // An IS_STA of 12 bytes, then a keep-alive whose last byte would be
    // RaceInProg 0 (the setup screen) if it were read past the short one.
    InSimHost::Options options;
    options.injectAfterVer = QByteArray::fromHex("0c050000000000000000000004030000");
    Fixture fixture(options);
    fixture.host.startRace();
    fixture.writeCommands("/end\n");
    fixture.startFrozen(eventMs - 500, lobbyPlace);
    // The keep-alive is answered once everything before it has been read.
    QTRY_VERIFY(fixture.packets.contains(QByteArray::fromHex("04030000")));
    fixture.wallClock.set(eventMs + 1);
    QVERIFY(fixture.ended());
    QCOMPARE(fixture.client->exitStatus(), StepConfirmed);
    // The only deletion is the one of the end.
    QCOMPARE(fixture.buttonEvents().count(QStringLiteral("hide")), 1);
    QCOMPARE(fixture.buttonEvents().last(), QStringLiteral("hide"));
}

void TestSession::hiddenPhaseNeverDelaysTheEvent()
{
    // Hidden for a minute from 50 ms on; the event comes 100 ms after that.
    Fixture fixture;
    fixture.writeCommands("/end\n");
    fixture.startFrozen(eventMs - 300, "[timer]\nblink_last 10\nblink_shown_time 50\nblink_hidden_time 60000\n");
    QTRY_VERIFY(fixture.buttonEvents().contains(QStringLiteral("hide")));
    fixture.wallClock.set(eventMs - 100);
    QVERIFY(fixture.ended(3000));
    QCOMPARE(fixture.client->exitStatus(), StepConfirmed);
    QCOMPARE(fixture.messageCount(), 1);
    const QStringList events = fixture.buttonEvents();
    QCOMPARE(events.mid(events.size() - 3),
             (QStringList{QStringLiteral("hide"), QStringLiteral("show 60,20 80x10 T 0:00"), QStringLiteral("hide")}));
}

void TestSession::finishedOnceOnEveryPath_data()
{
    QTest::addColumn<InSimHost::Options>("options");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<int>("stops");
    QTest::addColumn<int>("status");

    const qint64 before = eventMs - 60000;
    const qint64 after = eventMs + 1000;
    InSimHost::Options options;
    QTest::newRow("confirmed") << options << after << 0 << int(StepConfirmed);
    QTest::newRow("stopped while counting down") << options << before << 1 << int(StoppedBeforeStep);
    QTest::newRow("stopped twice") << options << before << 2 << int(StoppedBeforeStep);
    options.ignorePings = true;
    QTest::newRow("never confirmed") << options << after << 0 << int(StepUnconfirmed);
    QTest::newRow("stopped while confirming") << options << after << 1 << int(StepUnconfirmed);
    // A second stop ends at once, whatever was left of the wait.
    QTest::newRow("stopped twice while confirming") << options << after << 2 << int(StepUnconfirmed);
    options = {};
    // IS_ISI, TINY_RST, TINY_SST, the command, the last button and the ping.
    options.closeAfterPackets = 6;
    QTest::newRow("closed while confirming") << options << after << 0 << int(StepUnconfirmed);
    options = {};
    options.closeAfterButtons = 1;
    QTest::newRow("closed while counting down") << options << before << 0 << int(StepFailed);
}

void TestSession::finishedOnceOnEveryPath()
{
    QFETCH(InSimHost::Options, options);
    QFETCH(qint64, start);
    QFETCH(int, stops);
    QFETCH(int, status);
    Fixture fixture(options);
    fixture.writeCommands("/end\n");
    fixture.setup.confirmMs = 300;
    fixture.setup.stopConfirmMs = 200;
    fixture.setup.closeMs = 300;
    fixture.start(start);
    if (stops > 0) {
        QTRY_VERIFY(fixture.packets.size() >= (start < eventMs ? 4 : 6));
        for (int i = 0; i < stops; ++i)
            fixture.client->stop(QStringLiteral("a test"));
    }
    // A stop can end the session at once.
    QVERIFY(fixture.finished->count() > 0 || fixture.finished->wait());
    QCOMPARE(int(fixture.client->exitStatus()), status);
    // Every deadline the session had has passed: nothing more may come.
    QVERIFY(!fixture.finished->wait(700));
    QCOMPARE(fixture.finished->count(), 1);
    QVERIFY(fixture.messageCount() <= 1);
}

void TestSession::playerHidesTheButton()
{
    // Without control on, the first Shift+I makes tarvel ask for the
    // connections; from then on the button goes to each but the one who hid
    // it, until that player asks for it again.
    InSimHost::Options options;
    options.guests = {{"Anna", false}, {"Bob", false}};
    Fixture fixture(options);
    fixture.writeCommands("/end\n");
    fixture.startFrozen(eventMs - 60000, "[insim]\ninterval 100\n");
    QTRY_VERIFY(!fixture.buttonTexts().isEmpty());
    QVERIFY(fixture.host.hideButtons("Bob", true));
    auto buttonsFor = [&fixture](quint8 pUcid) {
        int count = 0;
        for (const QByteArray &packet : fixture.packets) {
            if (quint8(packet.at(InSim::TypeOffset)) == InSim::ISP_BTN && quint8(packet.at(IsBtnPacket::UcidOffset)) == pUcid)
                ++count;
        }
        return count;
    };
    QTRY_VERIFY(buttonsFor(1) >= 2 && buttonsFor(0) >= 2);
    QVERIFY(fixture.packets.contains(QByteArray::fromHex("0403010d")));
    QCOMPARE(buttonsFor(2), 0);
    QVERIFY(fixture.host.hideButtons("Bob", false));
    QTRY_VERIFY(buttonsFor(2) + buttonsFor(255) >= 2);
    fixture.wallClock.set(eventMs + 1);
    QVERIFY(fixture.ended());
    QCOMPARE(fixture.client->exitStatus(), StepConfirmed);
}

void TestSession::stepAfterAFinishCountsDown()
{
    // Race 2 gets its time when race 1's winner is in, a minute on; with the
    // default show_before of five minutes its button comes at once, not
    // only with the last one at its start.
    InSimHost::Options options;
    options.session.loadMs = 0;
    options.session.lapMs = 200;
    Fixture fixture(options);
    fixture.writeCommands("/laps 1\n/restart\n");
    fixture.writeCommands("/msg second\n", QStringLiteral("race2.txt"));
    fixture.startNight(eventMs - 500, "[step race2]\nafter event finish 1\ntimer_string R2\n[insim]\ninterval 100\n");
    const auto isCountdown = [](const QByteArray &pPacket) {
        if (quint8(pPacket.at(InSim::TypeOffset)) != InSim::ISP_BTN)
            return false;
        const QByteArray text = pPacket.mid(IsBtnPacket::TextOffset);
        return text.startsWith("R2 ") && !text.startsWith("R2 0:00");
    };
    QTRY_VERIFY_WITH_TIMEOUT(fixture.firstIndex(isCountdown) >= 0, 5000);
    const QByteArray shown = fixture.packets.at(fixture.firstIndex(isCountdown)).mid(IsBtnPacket::TextOffset);
    QVERIFY2(shown.startsWith("R2 1:00") || shown.startsWith("R2 0:59"), shown.constData());

    fixture.wallClock.set(eventMs + 120 * 1000);
    QVERIFY(fixture.ended());
    QCOMPARE(fixture.client->exitStatus(), StepConfirmed);
    const int sent = fixture.firstIndex([](const QByteArray &pPacket) {
        return quint8(pPacket.at(InSim::TypeOffset)) == InSim::ISP_MST && pPacket.contains("/msg second");
    });
    QVERIFY(sent > fixture.firstIndex(isCountdown));
}

void TestSession::reconnectFillsInMissedResults()
{
    // Three drivers finish a lap 0.5 s apart; the host drops tarvel after
    // the first is in, and the others finish while it reconnects. Asked again
    // (TINY_RES), LFS names all three: the file has every one, in order, and
    // tarvel, waiting after the night for the result, ends once it is complete.
    InSimHost::Options options;
    options.session.loadMs = 0;
    options.session.lapMs = 300;
    options.session.drivers = 3;
    Fixture fixture(options);
    fixture.writeCommands("/laps 1\n/restart\n");
    fixture.startNight(eventMs - 200, "results yes\nresults_wait 1\n[connection]\nreconnect 1\n");
    fixture.wallClock.set(eventMs + 100);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.host.session().results().empty(), 10000);
    fixture.host.closeClients(QStringLiteral("restarting"));
    QVERIFY(fixture.ended(15000));
    QCOMPARE(fixture.client->exitStatus(), StepConfirmed);
    QVERIFY(fixture.connections >= 2);
    QVERIFY(std::any_of(fixture.packets.begin(), fixture.packets.end(), [](const QByteArray &pPacket) {
        return quint8(pPacket.at(InSim::TypeOffset)) == InSim::ISP_TINY && pPacket.at(InSim::SubTOffset) == InSim::TINY_RES;
    }));
    QFile csv(QDir(fixture.folder.path()).filePath(QStringLiteral("results/2031-05-17-event.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArrayList lines = csv.readAll().split('\n');
    QCOMPARE(lines.size(), 5);
    for (int place = 1; place <= 3; ++place)
        QVERIFY2(lines.at(place).startsWith(QByteArray::number(place) + ','), lines.at(place).constData());
    QVERIFY(lines.at(1).contains(",0:00.300,"));
    QVERIFY(lines.at(3).contains(",0:01.300,"));
}

void TestSession::waitForResultsEndsWithTheSession()
{
    // The race is ended before anyone finished: there is no result to wait
    // for, and the run ends at once rather than after results_wait.
    InSimHost::Options options;
    options.session.loadMs = 0;
    options.session.lapMs = 600000;
    Fixture fixture(options);
    fixture.writeCommands("/laps 1\n/restart\n");
    fixture.startNight(eventMs - 200, "results yes\nresults_wait 60\n");
    fixture.wallClock.set(eventMs + 100);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.host.isRacing(), 10000);
    fixture.host.endRace();
    QVERIFY(fixture.ended(5000));
    QCOMPARE(fixture.client->exitStatus(), StepConfirmed);
}

void TestSession::hiddenButtonStaysHiddenInTheNextStep()
{
    // Bob hid the first step's button; the next step's button, on the same
    // connection, is not his either, and the setup screen LFS last showed
    // still decides its place.
    InSimHost::Options options;
    options.guests = {{"Anna", false}, {"Bob", false}};
    Fixture fixture(options);
    fixture.writeCommands("/msg first\n");
    fixture.writeCommands("/msg second\n", QStringLiteral("race2.txt"));
    fixture.startNight(eventMs - 60000, "[step race2]\nafter event 1\ntimer_string R2\n[insim]\ninterval 100\n", true);
    QTRY_VERIFY(!fixture.buttonTexts().isEmpty());
    QVERIFY(fixture.host.hideButtons("Bob", true));
    const auto buttons = [&fixture](const QByteArray &pPrefix, quint8 pUcid) {
        int count = 0;
        for (const QByteArray &packet : fixture.packets) {
            if (quint8(packet.at(InSim::TypeOffset)) == InSim::ISP_BTN && quint8(packet.at(IsBtnPacket::UcidOffset)) == pUcid
                && packet.mid(IsBtnPacket::TextOffset).startsWith(pPrefix))
                ++count;
        }
        return count;
    };
    QTRY_VERIFY(buttons("T ", 1) >= 1);
    fixture.wallClock.freeze(eventMs + 1);
    QTRY_VERIFY_WITH_TIMEOUT(buttons("R2 ", 0) >= 1 && buttons("R2 ", 1) >= 1, 5000);
    QCOMPARE(buttons("R2 ", 2), 0);
    QCOMPARE(buttons("R2 ", InSim::UCID_ALL), 0);

    QVERIFY(fixture.host.hideButtons("Bob", false));
    QTRY_VERIFY(buttons("R2 ", 2) + buttons("R2 ", InSim::UCID_ALL) >= 1);
    fixture.wallClock.freeze(eventMs + 61 * 1000);
    QVERIFY(fixture.ended());
    QCOMPARE(fixture.client->exitStatus(), StepConfirmed);
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
