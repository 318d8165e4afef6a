// One step's run alone, writing to a link that records what it is given, with
// a wall clock the test sets and a folder of its own; and the night's clock
// that says when a step is due.
#include "FakeLink.h"
#include "TestClock.h"
#include "WallClockNudge.h"
#include "host/HostModel.h"
#include "insim/InSim.h"
#include "insim/IsAcrPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsStaPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/PacketDecoder.h"
#include "night/StepClock.h"
#include "record/RecordStore.h"
#include "step/StepRun.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(ExitStatus)
// A command as LFS reports it, and its result (1 processed, 2 rejected,
// 3 unknown; negative for another connection's).
using Reports = QList<QPair<QByteArray, int>>;
Q_DECLARE_METATYPE(Reports)

namespace {

const qint64 eventMs = QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC).toMSecsSinceEpoch();
const QDateTime eventInstant = QDateTime::fromMSecsSinceEpoch(eventMs, Qt::UTC);

// What the fixture's step waits for: 300 ms for the answer unless the case
// says otherwise, 200 ms more after a stop, 400 ms for the effect.
StepRun::Setup setupFor(const QString &pFolder, int pConfirmMs, const TestClock &pClock)
{
    StepRun::Setup setup;
    setup.name = QStringLiteral("event");
    setup.commandFolder = pFolder;
    setup.confirmMs = pConfirmMs;
    setup.stopConfirmMs = 200;
    setup.clockUs = [&pClock] { return pClock.nowUs(); };
    setup.effectTimeoutMs = 400;
    return setup;
}

// A step's run against a fake link in a folder of its own.
struct Fixture
{
    // 300 ms for the answer, unless the case says otherwise, and 200 ms
    // more after a stop. The record goes into pStoreFolder of the folder,
    // when it names one.
    explicit Fixture(int pConfirmMs = 300, const QString &pStoreFolder = QString(),
                     const std::function<void(StepRun::Setup &)> &pAdjust = {})
        : store(pStoreFolder.isEmpty() ? folder.path() : folder.filePath(pStoreFolder))
        , host([this] { return clock.nowUs(); })
    {
        StepRun::Setup setup = setupFor(folder.path(), pConfirmMs, clock);
        if (pAdjust)
            pAdjust(setup);
        run = std::make_unique<StepRun>(setup, link, store, host);
        finished = std::make_unique<QSignalSpy>(run.get(), &StepRun::finished);
        told = std::make_unique<QSignalSpy>(run.get(), &StepRun::adminsToTell);
        awaiting = std::make_unique<QSignalSpy>(run.get(), &StepRun::awaitingEffect);
        store.begin(eventInstant, std::nullopt);
    }

    void write(const QString &pName, const QByteArray &pContent)
    {
        QFile file(folder.filePath(pName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pContent);
    }

    QByteArray record() const
    {
        QFile file(folder.filePath(QStringLiteral("event_step.ini")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    ExitStatus status() const
    {
        return finished->isEmpty() ? ExitStatus(-1) : finished->last().at(0).value<ExitStatus>();
    }

    // A packet from LFS, as the night hands it on: the host model first.
    void feed(const char *pPacket)
    {
        const HostEvent event = decodePacket(pPacket);
        host.handle(event);
        run->handle(event);
    }
    void feed(const QByteArray &pPacket) { feed(pPacket.constData()); }

    void reply(quint8 pReqI)
    {
        const IsTinyPacket answer(InSim::TINY_REPLY, pReqI);
        feed(answer.data());
    }

    QTemporaryDir folder;
    FakeLink link;
    TestClock clock;
    RecordStore store;
    HostModel host;
    std::unique_ptr<StepRun> run;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> told;
    std::unique_ptr<QSignalSpy> awaiting;
};

QByteArray lastButton()
{
    return QByteArray::fromHex("0c2d01ff") + QByteArray(8, '\0');
}

} // namespace

class TestStep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dueNeverBeforeTheInstant();
    void clockSetInTheLastSecond();
    void preparedASecondAhead();
    void stepAndConfirmation();
    void stepsThatCannotRun_data();
    void stepsThatCannotRun();
    void confirmationDeadline();
    void deadlineRunsFromTheLastByte();
    void stopWhileConfirming();
    void whatLfsDidWithTheCommands_data();
    void whatLfsDidWithTheCommands();
    void effectOfTheCommands_data();
    void effectOfTheCommands();
    void recordThatCannotBeKept();
    void commandFileWentMissing();
};

void TestStep::initTestCase()
{
    qRegisterMetaType<ExitStatus>();
    // A rehearsal's record is marked: these are not rehearsals.
    qunsetenv("FAKETIME");
}

void TestStep::dueNeverBeforeTheInstant()
{
    // The timer wakes up short of the instant and the clock watches the wall
    // clock for the rest: due() comes once it is past it, after the one call
    // to prepare a second ahead.
    TestClock testClock;
    StepClock clock([&testClock] { return testClock.nowUs(); });
    QSignalSpy prepare(&clock, &StepClock::prepareNow);
    QSignalSpy due(&clock, &StepClock::due);
    qint64 dueAtUs = 0;
    QObject::connect(&clock, &StepClock::due, [&] {
        dueAtUs = testClock.nowUs();
        QCOMPARE(prepare.size(), 1);
    });
    testClock.set(eventMs - 1500);
    clock.arm(eventMs * 1000);
    QVERIFY(due.wait(5000));
    QVERIFY2(dueAtUs > eventMs * 1000, qPrintable(QString::number(dueAtUs - eventMs * 1000)));
    QCOMPARE(prepare.size(), 1);

    // A wall clock set back, or standing still, short of the instant.
    TestClock frozenClock;
    StepClock frozen([&frozenClock] { return frozenClock.nowUs(); });
    QSignalSpy frozenDue(&frozen, &StepClock::due);
    frozenClock.freeze(eventMs - 10);
    frozen.arm(eventMs * 1000);
    QVERIFY(!frozenDue.wait(300));
    frozenClock.set(eventMs + 1);
    QVERIFY(frozenDue.wait(2000));
}

void TestStep::clockSetInTheLastSecond()
{
    // The last second waits on the system's wall-clock timer, 900 ms here on
    // a night's clock that stands still. A clock set meanwhile ends that
    // wait: the night's clock is read again then, not at the old instant.
    TestClock testClock;
    StepClock clock([&testClock] { return testClock.nowUs(); });
    QSignalSpy due(&clock, &StepClock::due);
    testClock.freeze(eventMs - 900);
    clock.arm(eventMs * 1000);
    QElapsedTimer waited;
    waited.start();
    testClock.freeze(eventMs + 1);
    QString whyNot;
    if (!nudgeWallClock(&whyNot))
        QSKIP(qPrintable(whyNot));
    QVERIFY(due.wait(5000));
    QVERIFY2(waited.elapsed() < 450, qPrintable(QStringLiteral("due after %1 ms").arg(waited.elapsed())));
}

void TestStep::preparedASecondAhead()
{
    // A second ahead the command file is read and the record says the step
    // is planned; a connection lost then takes the plan back.
    Fixture fixture;
    fixture.write(QStringLiteral("timeout_commands.txt"), "/restart\n");
    fixture.clock.freeze(eventMs - 500);
    fixture.run->prepare(eventInstant);
    QVERIFY(fixture.record().contains("\nplanned 2031-05-17T20:30:00.001Z\n"));
    QVERIFY(!fixture.record().contains("\nstarted "));
    QVERIFY(fixture.store.isOpenFor(QStringLiteral("event")));
    fixture.run->connectionLost();
    // The plan goes; that the step has a command file stays.
    QCOMPARE(fixture.record().contains("\nplanned "), false);
    QVERIFY2(fixture.record().contains("\ncommands present\n"), fixture.record().constData());
    QVERIFY(fixture.finished->isEmpty());
}

void TestStep::stepAndConfirmation()
{
    // Chat and a setup command ask LFS for no more than its receipt.
    Fixture fixture;
    fixture.write(QStringLiteral("timeout_commands.txt"), "/msg go\n/laps 5\n");
    fixture.clock.freeze(eventMs - 500);
    fixture.run->prepare(eventInstant);
    fixture.clock.freeze(eventMs + 2);
    bool askedForTheButton = false;
    fixture.run->run(eventInstant, [&] {
        askedForTheButton = true;
        return lastButton();
    });
    QVERIFY(askedForTheButton);
    // The commands, the last button and the ping, handed to the system at once.
    QCOMPARE(fixture.link.types(), QByteArray("MST MST BTN TINY"));
    QCOMPARE(fixture.link.mSent.last().packet, QByteArray::fromHex("04030203"));
    QVERIFY(fixture.link.mFlushes >= 1);
    QVERIFY2(fixture.record().contains("\nstarted 2031-05-17T20:30:00.002Z\n"), fixture.record().constData());

    // Only the reply to its own ping confirms.
    fixture.reply(1);
    QVERIFY(fixture.finished->isEmpty());
    fixture.reply(2);
    QCOMPARE(fixture.finished->size(), 1);
    QCOMPARE(fixture.status(), StepConfirmed);
    QVERIFY(fixture.record().contains("\nconfirmed 2031-05-17T20:30:00.002Z\n"));
    QVERIFY(!fixture.record().contains("\nexpected "));
    // Once: neither a second run nor a second reply does anything.
    fixture.run->run(eventInstant, lastButton);
    fixture.reply(2);
    QCOMPARE(fixture.finished->size(), 1);
    QCOMPARE(fixture.link.types(), QByteArray("MST MST BTN TINY"));

    // Another step of the night pings with an id of its own: the event
    // step's reply, late or not, is not its confirmation.
    Fixture second(300, QString(), [](StepRun::Setup &pSetup) {
        pSetup.name = QStringLiteral("race1");
        pSetup.isEvent = false;
        pSetup.reqI = 4;
    });
    second.clock.freeze(eventMs + 2);
    second.run->run(eventInstant, lastButton);
    QCOMPARE(second.link.mSent.last().packet, QByteArray::fromHex("04030403"));
    second.reply(2);
    QVERIFY(second.finished->isEmpty());
    second.reply(4);
    QCOMPARE(second.status(), StepConfirmed);
}

void TestStep::stepsThatCannotRun_data()
{
    QTest::addColumn<QByteArray>("file");
    // There, but not readable: nothing goes out, and nothing counts as done.
    QTest::newRow("a folder") << QByteArray("folder");
#ifdef Q_OS_UNIX
    // Reading one would wait for a writer for ever.
    QTest::newRow("a named pipe") << QByteArray("pipe");
#endif
}

void TestStep::stepsThatCannotRun()
{
    QFETCH(QByteArray, file);
    Fixture fixture;
    const QString path = fixture.folder.filePath(QStringLiteral("timeout_commands.txt"));
    if (file == "folder")
        QVERIFY(QDir(fixture.folder.path()).mkdir(QStringLiteral("timeout_commands.txt")));
    else
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {path}), 0);
    fixture.clock.freeze(eventMs - 500);
    fixture.run->prepare(eventInstant);
    fixture.clock.freeze(eventMs + 2);
    bool askedForTheButton = false;
    fixture.run->run(eventInstant, [&] {
        askedForTheButton = true;
        return lastButton();
    });
    QCOMPARE(fixture.status(), StepFailed);
    QVERIFY(!askedForTheButton);
    QVERIFY(fixture.link.mSent.isEmpty());
    QCOMPARE(fixture.told->size(), 1);
    QVERIFY2(!fixture.record().contains("\nplanned ") && !fixture.record().contains("\nstarted "),
             fixture.record().constData());
}

void TestStep::confirmationDeadline()
{
    // 300 ms for the answer in this fixture.
    Fixture fixture;
    fixture.clock.freeze(eventMs + 2);
    fixture.run->run(eventInstant, lastButton);
    QVERIFY(fixture.finished->wait(2000));
    QCOMPARE(fixture.status(), StepUnconfirmed);

    // The connection closes first.
    Fixture closed;
    closed.clock.freeze(eventMs + 2);
    closed.run->run(eventInstant, lastButton);
    closed.run->connectionLost();
    QCOMPARE(closed.finished->size(), 1);
    QCOMPARE(closed.status(), StepUnconfirmed);
    QVERIFY(!closed.finished->wait(500));
}

void TestStep::deadlineRunsFromTheLastByte()
{
    // Commands that take longer than the deadline to leave, a little at a
    // time, are not given up; once the last byte has left, the deadline runs.
    Fixture fixture;
    fixture.link.holdOutput();
    fixture.clock.freeze(eventMs + 2);
    fixture.run->run(eventInstant, lastButton);
    const qint64 queued = fixture.link.bytesToWrite();
    QElapsedTimer leaving;
    leaving.start();
    while (leaving.elapsed() < 600) {
        QVERIFY(!fixture.finished->wait(100));
        fixture.link.leave(1);
    }
    QVERIFY(fixture.finished->isEmpty());
    QCOMPARE(fixture.run->state(), StepRun::State::Sending);
    fixture.link.leave(queued);
    QCOMPARE(fixture.run->state(), StepRun::State::Confirming);
    QVERIFY(fixture.finished->wait(2000));
    QCOMPARE(fixture.status(), StepUnconfirmed);

    // And a queue that does not move at all for as long ends the step.
    Fixture stuck;
    stuck.link.holdOutput();
    stuck.clock.freeze(eventMs + 2);
    stuck.run->run(eventInstant, lastButton);
    QVERIFY(stuck.finished->wait(2000));
    QCOMPARE(stuck.status(), StepUnconfirmed);
    QVERIFY(stuck.run->wasCutShort());
}

void TestStep::stopWhileConfirming()
{
    // 200 ms more after a stop, where ten seconds were left.
    Fixture fixture(10000);
    fixture.clock.freeze(eventMs + 2);
    fixture.run->run(eventInstant, lastButton);
    fixture.run->stopRequested(QStringLiteral("a test"));
    QVERIFY(fixture.finished->wait(2000));
    QCOMPARE(fixture.status(), StepUnconfirmed);
}

void TestStep::whatLfsDidWithTheCommands_data()
{
    QTest::addColumn<Reports>("reports");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("refused");
    QTest::newRow("no reports: the ping alone") << Reports() << int(StepConfirmed) << QByteArray();
    QTest::newRow("all processed") << Reports{{"/msg go", 1}, {"/laps 99", 1}, {"/lapz 5", 1}} << int(StepConfirmed)
                                   << QByteArray();
    QTest::newRow("one rejected, one unknown")
        << Reports{{"/msg go", 1}, {"/laps 99", 2}, {"/lapz 5", 3}} << int(CommandsRefused) << QByteArray("refused 2\n");
    // An admin's own command, reported for another connection, is not ours.
    QTest::newRow("someone else's command") << Reports{{"/lapz 5", -3}} << int(StepConfirmed) << QByteArray();
    // LFS may report a line without the blanks it was sent with.
    QTest::newRow("a rejected line reported without its trailing blanks")
        << Reports{{"/msg go", 1}, {"/laps 99", 2}} << int(CommandsRefused) << QByteArray("refused 1\n");
}

void TestStep::whatLfsDidWithTheCommands()
{
    QFETCH(Reports, reports);
    QFETCH(int, status);
    QFETCH(QByteArray, refused);
    Fixture fixture;
    fixture.write(QStringLiteral("timeout_commands.txt"), "/msg go\n/laps 99  \n/lapz 5\n");
    fixture.clock.freeze(eventMs + 2);
    fixture.run->run(eventInstant, lastButton);
    for (const auto &report : reports) {
        const IsAcrPacket acr(report.second < 0 ? 3 : InSim::UCID_HOST, true, quint8(qAbs(report.second)), report.first);
        fixture.feed(acr.data());
    }
    QVERIFY(fixture.finished->isEmpty());
    fixture.reply(2);
    QCOMPARE(int(fixture.status()), status);
    // The record says the step ran either way: no restart sends it again.
    QVERIFY(fixture.record().contains("\nconfirmed "));
    QCOMPARE(fixture.record().contains("refused"), !refused.isEmpty());
    if (!refused.isEmpty())
        QVERIFY(fixture.record().contains("\n" + refused));
}

void TestStep::effectOfTheCommands_data()
{
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QByteArray>("expect");
    QTest::addColumn<QByteArrayList>("events");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("effect");

    const QByteArray restart = "/msg go\n/restart\n";
    // A race may start before LFS answers the ping.
    QTest::newRow("the race starts before the reply")
        << restart << QByteArray() << QByteArrayList{"race started", "reply"} << int(StepConfirmed) << QByteArray("time");
    QTest::newRow("the race starts after the reply")
        << restart << QByteArray() << QByteArrayList{"reply", "race started"} << int(StepConfirmed) << QByteArray("time");
    QTest::newRow("no race") << restart << QByteArray() << QByteArrayList{"reply", "wait"} << int(EffectNotSeen)
                             << QByteArray("missing");
    // LFS's answer to TINY_RST is no start.
    QTest::newRow("only an answer to TINY_RST") << restart << QByteArray()
                                                << QByteArrayList{"reply", "race answered", "wait"} << int(EffectNotSeen)
                                                << QByteArray("missing");
    QTest::newRow("qualifying where a race was awaited")
        << restart << QByteArray() << QByteArrayList{"reply", "qualifying started", "wait"} << int(EffectNotSeen)
        << QByteArray("missing");
    // A restart in the middle of a race passes no setup screen.
    QTest::newRow("a restart in the middle of a race")
        << restart << QByteArray() << QByteArrayList{"race runs", "reply", "race started"} << int(StepConfirmed)
        << QByteArray("time");
    QTest::newRow("/qualify, qualifying starts") << QByteArray("/QUALIFY \n") << QByteArray()
                                                 << QByteArrayList{"reply", "qualifying started"} << int(StepConfirmed)
                                                 << QByteArray("time");
    QTest::newRow("/end, back to the setup screen") << QByteArray("/end\n") << QByteArray()
                                                    << QByteArrayList{"reply", "race ended"} << int(StepConfirmed)
                                                    << QByteArray("time");
    // Only the state that tarvel asks for shows it.
    QTest::newRow("/end at a setup screen already there")
        << QByteArray("/end\n") << QByteArray() << QByteArrayList{"reply", "state asked", "setup screen"}
        << int(StepConfirmed) << QByteArray("time");
    QTest::newRow("the connection lost while waiting") << restart << QByteArray() << QByteArrayList{"reply", "lost"}
                                                       << int(EffectNotSeen) << QByteArray("unknown");
    QTest::newRow("a stop while waiting") << restart << QByteArray() << QByteArrayList{"reply", "stop"}
                                          << int(EffectNotSeen) << QByteArray("unknown");
    QTest::newRow("a command refused, the race started")
        << QByteArray("/laps 99\n/restart\n") << QByteArray() << QByteArrayList{"refused", "reply", "race started"}
        << int(CommandsRefused) << QByteArray("time");
    // A missing effect wins over a refused command.
    QTest::newRow("a command refused, no race") << QByteArray("/laps 99\n/restart\n") << QByteArray()
                                                << QByteArrayList{"refused", "reply", "wait"} << int(EffectNotSeen)
                                                << QByteArray("missing");
    QTest::newRow("expect none") << restart << QByteArray("none") << QByteArrayList{"reply"} << int(StepConfirmed)
                                 << QByteArray();
    QTest::newRow("expect race, chat only") << QByteArray("/msg go\n") << QByteArray("race")
                                            << QByteArrayList{"reply", "race started"} << int(StepConfirmed)
                                            << QByteArray("time");
}

void TestStep::effectOfTheCommands()
{
    QFETCH(QByteArray, commands);
    QFETCH(QByteArray, expect);
    QFETCH(QByteArrayList, events);
    QFETCH(int, status);
    QFETCH(QByteArray, effect);
    std::optional<SessionEffect::Kind> expected;
    QVERIFY(SessionEffect::fromSetting(expect, &expected));
    Fixture fixture(300, QString(), [&expected](StepRun::Setup &pSetup) { pSetup.expect = expected; });
    fixture.write(QStringLiteral("timeout_commands.txt"), commands);
    fixture.clock.freeze(eventMs + 2);
    fixture.run->run(eventInstant, lastButton);
    for (const QByteArray &event : events) {
        if (event == "reply") {
            fixture.reply(2);
        } else if (event == "race started" || event == "race answered") {
            fixture.feed(IsRstPacket(event == "race started" ? 0 : 1, 10, 0, "BL1").data());
        } else if (event == "qualifying started") {
            fixture.feed(IsRstPacket(0, 0, 20, "BL1").data());
        } else if (event == "race runs") {
            fixture.feed(IsStaPacket(0, IsStaPacket::Race).data());
        } else if (event == "setup screen") {
            fixture.feed(IsStaPacket(EffectWatch::StateReqI, IsStaPacket::NoRace).data());
        } else if (event == "race ended") {
            fixture.feed(IsTinyPacket(InSim::TINY_REN, 0).data());
        } else if (event == "state asked") {
            QCOMPARE(fixture.link.mSent.last().packet, QByteArray::fromHex("04030307"));
        } else if (event == "refused") {
            const IsAcrPacket acr(InSim::UCID_HOST, true, IsAcrPacket::Rejected, "/laps 99");
            fixture.feed(QByteArray(acr.data(), int(acr.size())));
        } else if (event == "lost") {
            fixture.run->connectionLost();
        } else if (event == "stop") {
            fixture.run->stopRequested(QStringLiteral("a test"));
        } else if (event == "wait") {
            QVERIFY(fixture.finished->wait(3000));
        }
    }
    QCOMPARE(fixture.finished->size(), 1);
    QCOMPARE(int(fixture.status()), status);
    QCOMPARE(fixture.awaiting->size(), expect == "none" ? 0 : 1);
    QCOMPARE(fixture.told->size(), effect == "missing" ? 1 : 0);
    const QByteArray content = fixture.record();
    if (effect.isEmpty())
        QVERIFY2(!content.contains("\neffect ") && !content.contains("\nexpected "), content.constData());
    else if (effect == "time")
        QVERIFY2(content.contains("\neffect 2031-05-17T20:30:00.002Z\n"), content.constData());
    else
        QVERIFY2(content.contains("\neffect " + effect + "\n"), content.constData());
    // A race or qualifying it started is the host model's session it watches.
    const bool started = status != int(EffectNotSeen) && effect == "time" && !commands.contains("/end");
    QCOMPARE(fixture.run->sessionNumber() != 0, started);
}

void TestStep::recordThatCannotBeKept()
{
    // Without a note of its start a restart could send the commands again:
    // none goes out, and admins in LFS hear it at once.
    Fixture fixture(300, QStringLiteral("no/such/folder"));
    fixture.write(QStringLiteral("timeout_commands.txt"), "/restart\n");
    fixture.clock.freeze(eventMs - 500);
    fixture.run->prepare(eventInstant);
    fixture.clock.freeze(eventMs + 2);
    fixture.run->run(eventInstant, lastButton);
    QCOMPARE(fixture.status(), RecordUnusable);
    QVERIFY(fixture.link.mSent.isEmpty());
    QCOMPARE(fixture.told->size(), 1);
    QVERIFY2(fixture.told->first().first().toString().contains(QLatin1String("NOT send")),
             qPrintable(fixture.told->first().first().toString()));
}

void TestStep::commandFileWentMissing()
{
    // There at start-up, moved away by a redeploy before the instant: the
    // step is not one without commands, which would count as done.
    const auto seen = [](StepRun::Setup &pSetup) { pSetup.commandsSeen = true; };
    Fixture fixture(300, QString(), seen);
    fixture.clock.freeze(eventMs - 500);
    fixture.run->prepare(eventInstant);
    QVERIFY(fixture.record().contains("\ncommands present\n"));
    fixture.clock.freeze(eventMs + 2);
    fixture.run->run(eventInstant, lastButton);
    QCOMPARE(fixture.status(), StepFailed);
    QVERIFY(fixture.link.mSent.isEmpty());
    QCOMPARE(fixture.told->size(), 1);
    QVERIFY(fixture.record().contains("\ncommands present\n"));
    QVERIFY(!fixture.record().contains("\nplanned "));

    // The service starts again while the file is still away: its record says
    // the step had one, so the same.
    StepRun early(setupFor(fixture.folder.path(), 300, fixture.clock), fixture.link, fixture.store, fixture.host);
    QSignalSpy earlyFinished(&early, &StepRun::finished);
    early.run(eventInstant, lastButton);
    QCOMPARE(earlyFinished.size(), 1);
    QCOMPARE(earlyFinished.first().first().value<ExitStatus>(), StepFailed);
    QVERIFY(fixture.link.mSent.isEmpty());

    // Once it is back, the step goes out once.
    fixture.write(QStringLiteral("timeout_commands.txt"), "/restart\n");
    StepRun mended(setupFor(fixture.folder.path(), 300, fixture.clock), fixture.link, fixture.store, fixture.host);
    mended.run(eventInstant, lastButton);
    QCOMPARE(fixture.link.types(), QByteArray("MST BTN TINY"));
}

QTEST_GUILESS_MAIN(TestStep)
#include "tst_step.moc"
