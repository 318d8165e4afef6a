// The event step alone, writing to a link that records what it is given, with
// a wall clock the test sets and a folder of its own.
#include "FakeLink.h"
#include "TestClock.h"
#include "WallClockNudge.h"
#include "insim/InSim.h"
#include "insim/IsAcrPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsStaPacket.h"
#include "insim/IsTinyPacket.h"
#include "record/RecordStore.h"
#include "step/EventStep.h"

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
EventStep::Setup setupFor(const QString &pFolder, qint64 pLateLimitMs, int pConfirmMs, const TestClock &pClock)
{
    EventStep::Setup setup;
    setup.commandFolder = pFolder;
    setup.lateLimitMs = pLateLimitMs;
    setup.confirmMs = pConfirmMs;
    setup.stopConfirmMs = 200;
    setup.clockUs = [&pClock] { return pClock.nowUs(); };
    setup.effectTimeoutMs = 400;
    return setup;
}

// A step against a fake link in a folder of its own.
struct Fixture
{
    // 300 ms for the answer, unless the case says otherwise, and 200 ms
    // more after a stop.
    // The record goes into pStoreFolder of the folder, when it names one.
    explicit Fixture(qint64 pLateLimitMs = 0, int pConfirmMs = 300, const QString &pStoreFolder = QString())
        : store(pStoreFolder.isEmpty() ? folder.path() : folder.filePath(pStoreFolder))
        , step(setupFor(folder.path(), pLateLimitMs, pConfirmMs, clock), link, store, eventInstant)
        , finished(&step, &EventStep::finished)
        , due(&step, &EventStep::due)
        , told(&step, &EventStep::adminsToTell)
    {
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

    ExitStatus status() const { return finished.isEmpty() ? ExitStatus(-1) : finished.last().at(0).value<ExitStatus>(); }

    void reply(quint8 pReqI)
    {
        const IsTinyPacket answer(InSim::TINY_REPLY, pReqI);
        step.handlePacket(answer.data());
    }

    QTemporaryDir folder;
    FakeLink link;
    TestClock clock;
    RecordStore store;
    EventStep step;
    QSignalSpy finished;
    QSignalSpy due;
    QSignalSpy told;
};

// A second run of the step in the folder of pFixture, as after a restart,
// with what the record says already read; its status when it must end at
// once, -1 otherwise.
struct Restart
{
    explicit Restart(Fixture &pFixture)
        : store(pFixture.folder.path())
        , step(setupFor(pFixture.folder.path(), 0, 300, pFixture.clock), pFixture.link, store, eventInstant)
        , finished(&step, &EventStep::finished)
    {
        std::optional<RecordStore::Record> record;
        QString problem;
        if (store.read(&record, &problem))
            store.begin(eventInstant, record);
        const std::optional<ExitStatus> earlier = step.checkRecord();
        atOnce = earlier ? int(*earlier) : -1;
    }

    RecordStore store;
    EventStep step;
    QSignalSpy finished;
    int atOnce = -1;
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
    void plannedInAnotherBoot_data();
    void plannedInAnotherBoot();
    void commandFileWentMissing();
    void moveOutlivesATakenBackPlan();
};

void TestStep::initTestCase()
{
    qRegisterMetaType<ExitStatus>();
    // A rehearsal's record is marked: these are not rehearsals.
    qunsetenv("FAKETIME");
}

void TestStep::dueNeverBeforeTheInstant()
{
    // The timer wakes up short of the instant and the step watches the wall
    // clock for the rest: due() comes once the clock is past it.
    Fixture fixture;
    qint64 dueAtUs = 0;
    QObject::connect(&fixture.step, &EventStep::due, [&] { dueAtUs = fixture.clock.nowUs(); });
    fixture.clock.set(eventMs - 1500);
    fixture.step.arm();
    QVERIFY(fixture.due.wait(5000));
    QVERIFY2(dueAtUs > eventMs * 1000, qPrintable(QString::number(dueAtUs - eventMs * 1000)));

    // A wall clock set back, or standing still, short of the instant.
    Fixture frozen;
    frozen.clock.freeze(eventMs - 10);
    frozen.step.arm();
    QVERIFY(!frozen.due.wait(300));
    frozen.clock.set(eventMs + 1);
    QVERIFY(frozen.due.wait(2000));
}

void TestStep::clockSetInTheLastSecond()
{
    // The last second waits on the system's wall-clock timer, 900 ms here on
    // a step clock that stands still. A clock set meanwhile ends that wait:
    // the step reads its own clock again then, not at the old instant.
    Fixture fixture;
    fixture.clock.freeze(eventMs - 900);
    fixture.step.arm();
    QElapsedTimer waited;
    waited.start();
    fixture.clock.freeze(eventMs + 1);
    QString whyNot;
    if (!nudgeWallClock(&whyNot))
        QSKIP(qPrintable(whyNot));
    QVERIFY(fixture.due.wait(5000));
    QVERIFY2(waited.elapsed() < 450, qPrintable(QStringLiteral("due after %1 ms").arg(waited.elapsed())));
}

void TestStep::preparedASecondAhead()
{
    // A second ahead the command file is read and the record says the step
    // is planned; a connection lost then takes the plan back.
    Fixture fixture;
    fixture.write(QStringLiteral("timeout_commands.txt"), "/restart\n");
    fixture.clock.freeze(eventMs - 500);
    fixture.step.arm();
    QVERIFY(fixture.record().contains("\nplanned 2031-05-17T20:30:00.001Z\n"));
    QVERIFY(!fixture.record().contains("\nstarted "));
    fixture.step.connectionLost();
    // The plan goes; that the step has a command file stays.
    QCOMPARE(fixture.record().contains("\nplanned "), false);
    QVERIFY2(fixture.record().contains("\ncommands present\n"), fixture.record().constData());
    QVERIFY(fixture.finished.isEmpty());
}

void TestStep::stepAndConfirmation()
{
    // Chat and a setup command ask LFS for no more than its receipt.
    Fixture fixture;
    fixture.write(QStringLiteral("timeout_commands.txt"), "/msg go\n/laps 5\n");
    fixture.clock.freeze(eventMs - 500);
    fixture.step.arm();
    fixture.clock.freeze(eventMs + 2);
    bool askedForTheButton = false;
    fixture.step.run([&] {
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
    QVERIFY(fixture.finished.isEmpty());
    fixture.reply(EventStep::ConfirmReqI);
    QCOMPARE(fixture.finished.size(), 1);
    QCOMPARE(fixture.status(), StepConfirmed);
    QVERIFY(fixture.record().contains("\nconfirmed 2031-05-17T20:30:00.002Z\n"));
    QVERIFY(!fixture.record().contains("\nexpected "));
    // Once: neither a second run nor a second reply does anything.
    fixture.step.run(lastButton);
    fixture.reply(EventStep::ConfirmReqI);
    QCOMPARE(fixture.finished.size(), 1);
    QCOMPARE(fixture.link.types(), QByteArray("MST MST BTN TINY"));
}

void TestStep::stepsThatCannotRun_data()
{
    QTest::addColumn<bool>("commandFolder");
    QTest::addColumn<qint64>("late");
    QTest::addColumn<int>("status");
    // There, but not readable: nothing goes out, and nothing counts as done.
    QTest::newRow("a command file that cannot be read") << true << qint64(2) << int(StepFailed);
    QTest::newRow("later than the limit") << false << qint64(11 * 60 * 1000) << int(TooLate);
}

void TestStep::stepsThatCannotRun()
{
    QFETCH(bool, commandFolder);
    QFETCH(qint64, late);
    QFETCH(int, status);
    Fixture fixture(10 * 60 * 1000);
    if (commandFolder)
        QVERIFY(QDir(fixture.folder.path()).mkdir(QStringLiteral("timeout_commands.txt")));
    fixture.clock.freeze(eventMs - 500);
    fixture.step.arm();
    fixture.clock.freeze(eventMs + late);
    bool askedForTheButton = false;
    fixture.step.run([&] {
        askedForTheButton = true;
        return lastButton();
    });
    QCOMPARE(int(fixture.status()), status);
    QVERIFY(!askedForTheButton);
    QVERIFY(fixture.link.mSent.isEmpty());
    QVERIFY2(!fixture.record().contains("\nplanned ") && !fixture.record().contains("\nstarted "),
             fixture.record().constData());
}

void TestStep::confirmationDeadline()
{
    // 300 ms for the answer in this fixture.
    Fixture fixture;
    fixture.clock.freeze(eventMs + 2);
    fixture.step.run(lastButton);
    QVERIFY(fixture.finished.wait(2000));
    QCOMPARE(fixture.status(), StepUnconfirmed);

    // The connection closes first.
    Fixture closed;
    closed.clock.freeze(eventMs + 2);
    closed.step.run(lastButton);
    closed.step.connectionLost();
    QCOMPARE(closed.finished.size(), 1);
    QCOMPARE(closed.status(), StepUnconfirmed);
    QVERIFY(!closed.finished.wait(500));
}

void TestStep::deadlineRunsFromTheLastByte()
{
    // Commands that take longer than the deadline to leave, a little at a
    // time, are not given up; once the last byte has left, the deadline runs.
    Fixture fixture;
    fixture.link.holdOutput();
    fixture.clock.freeze(eventMs + 2);
    fixture.step.run(lastButton);
    const qint64 queued = fixture.link.bytesToWrite();
    QElapsedTimer leaving;
    leaving.start();
    while (leaving.elapsed() < 600) {
        QVERIFY(!fixture.finished.wait(100));
        fixture.link.leave(1);
    }
    QVERIFY(fixture.finished.isEmpty());
    fixture.link.leave(queued);
    QVERIFY(fixture.finished.wait(2000));
    QCOMPARE(fixture.status(), StepUnconfirmed);

    // And a queue that does not move at all for as long ends the step.
    Fixture stuck;
    stuck.link.holdOutput();
    stuck.clock.freeze(eventMs + 2);
    stuck.step.run(lastButton);
    QVERIFY(stuck.finished.wait(2000));
    QCOMPARE(stuck.status(), StepUnconfirmed);
}

void TestStep::stopWhileConfirming()
{
    // 200 ms more after a stop, where ten seconds were left.
    Fixture fixture(0, 10000);
    fixture.clock.freeze(eventMs + 2);
    fixture.step.run(lastButton);
    fixture.step.stopRequested(QStringLiteral("a test"));
    QVERIFY(fixture.finished.wait(2000));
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
    fixture.step.run(lastButton);
    for (const auto &report : reports) {
        const IsAcrPacket acr(report.second < 0 ? 3 : InSim::UCID_HOST, true, quint8(qAbs(report.second)), report.first);
        fixture.step.handlePacket(acr.data());
    }
    QVERIFY(fixture.finished.isEmpty());
    fixture.reply(EventStep::ConfirmReqI);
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
    QTemporaryDir folder;
    FakeLink link;
    TestClock clock;
    RecordStore store(folder.path());
    store.begin(eventInstant, std::nullopt);
    EventStep::Setup setup = setupFor(folder.path(), 0, 300, clock);
    QVERIFY(SessionEffect::fromSetting(expect, &setup.expect));
    EventStep step(setup, link, store, eventInstant);
    QSignalSpy finished(&step, &EventStep::finished);
    QSignalSpy told(&step, &EventStep::adminsToTell);
    QSignalSpy awaiting(&step, &EventStep::awaitingEffect);
    QFile file(folder.filePath(QStringLiteral("timeout_commands.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(commands);
    file.close();
    clock.freeze(eventMs + 2);
    step.run(lastButton);
    auto feed = [&step](const QByteArray &pPacket) { step.handlePacket(pPacket.constData()); };
    for (const QByteArray &event : events) {
        if (event == "reply") {
            feed(QByteArray(IsTinyPacket(InSim::TINY_REPLY, EventStep::ConfirmReqI).data(), IsTinyPacket::Size));
        } else if (event == "race started" || event == "race answered") {
            const IsRstPacket race(event == "race started" ? 0 : 1, 10, 0, "BL1");
            feed(QByteArray(race.data(), IsRstPacket::Size));
        } else if (event == "qualifying started") {
            feed(QByteArray(IsRstPacket(0, 0, 20, "BL1").data(), IsRstPacket::Size));
        } else if (event == "race runs") {
            feed(QByteArray(IsStaPacket(0, IsStaPacket::Race).data(), IsStaPacket::Size));
        } else if (event == "setup screen") {
            feed(QByteArray(IsStaPacket(EffectWatch::StateReqI, IsStaPacket::NoRace).data(), IsStaPacket::Size));
        } else if (event == "race ended") {
            feed(QByteArray(IsTinyPacket(InSim::TINY_REN, 0).data(), IsTinyPacket::Size));
        } else if (event == "state asked") {
            QCOMPARE(link.mSent.last().packet, QByteArray::fromHex("04030307"));
        } else if (event == "refused") {
            feed(QByteArray(IsAcrPacket(InSim::UCID_HOST, true, IsAcrPacket::Rejected, "/laps 99").data(),
                            IsAcrPacket(InSim::UCID_HOST, true, IsAcrPacket::Rejected, "/laps 99").size()));
        } else if (event == "lost") {
            step.connectionLost();
        } else if (event == "stop") {
            step.stopRequested(QStringLiteral("a test"));
        } else if (event == "wait") {
            QVERIFY(finished.wait(3000));
        }
    }
    QCOMPARE(finished.size(), 1);
    QCOMPARE(int(finished.first().first().value<ExitStatus>()), status);
    QCOMPARE(awaiting.size(), expect == "none" ? 0 : 1);
    QCOMPARE(told.size(), effect == "missing" ? 1 : 0);
    QFile record(store.path());
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QByteArray content = record.readAll();
    if (effect.isEmpty())
        QVERIFY2(!content.contains("\neffect ") && !content.contains("\nexpected "), content.constData());
    else if (effect == "time")
        QVERIFY2(content.contains("\neffect 2031-05-17T20:30:00.002Z\n"), content.constData());
    else
        QVERIFY2(content.contains("\neffect " + effect + "\n"), content.constData());
}

void TestStep::recordThatCannotBeKept()
{
    // Without a note of its start a restart could send the commands again:
    // none goes out, and admins in LFS hear it at once.
    Fixture fixture(0, 300, QStringLiteral("no/such/folder"));
    fixture.write(QStringLiteral("timeout_commands.txt"), "/restart\n");
    fixture.clock.freeze(eventMs - 500);
    fixture.step.arm();
    QString reason;
    QVERIFY(!fixture.step.moveTo(eventInstant.addSecs(60), QStringLiteral("Anna"), &reason));
    QVERIFY(!reason.isEmpty());
    QCOMPARE(fixture.step.instant(), eventInstant);
    QVERIFY(!fixture.step.cancel(QStringLiteral("Anna"), &reason));
    fixture.clock.freeze(eventMs + 2);
    fixture.step.run(lastButton);
    QCOMPARE(fixture.status(), RecordUnusable);
    QVERIFY(fixture.link.mSent.isEmpty());
    QCOMPARE(fixture.told.size(), 1);
    QVERIFY2(fixture.told.first().first().toString().contains(QLatin1String("NOT send")),
             qPrintable(fixture.told.first().first().toString()));
}

void TestStep::plannedInAnotherBoot_data()
{
    QTest::addColumn<QByteArray>("boot");
    QTest::addColumn<int>("status");
    // A power cut may have taken the unsynced note of the start with it.
    QTest::newRow("another boot") << QByteArray("boot one-before\n") << int(StepUnconfirmed);
    // A kill leaves the note in the page cache: a plan alone means nothing went.
    QTest::newRow("this boot") << QByteArray("boot this-one\n") << -1;
    QTest::newRow("written before boots were noted") << QByteArray() << -1;
}

void TestStep::plannedInAnotherBoot()
{
    QFETCH(QByteArray, boot);
    QFETCH(int, status);
    qputenv("TARVEL_BOOT_ID", "this-one");
    Fixture fixture;
    fixture.write(QStringLiteral("event_step.ini"),
                  "[event]\ninstant 2031-05-17T20:30:00.000Z\nplanned 2031-05-17T20:30:00.001Z\n" + boot);
    fixture.clock.freeze(eventMs + 5000);
    const Restart restart(fixture);
    qunsetenv("TARVEL_BOOT_ID");
    QCOMPARE(restart.atOnce, status);
}

void TestStep::commandFileWentMissing()
{
    // There at start-up, moved away by a redeploy before the instant: the
    // step is not one without commands, which would count as done.
    Fixture fixture;
    fixture.write(QStringLiteral("timeout_commands.txt"), "/restart\n");
    fixture.step.checkCommandFile();
    QVERIFY(QFile::remove(fixture.folder.filePath(QStringLiteral("timeout_commands.txt"))));
    fixture.clock.freeze(eventMs - 500);
    fixture.step.arm();
    fixture.clock.freeze(eventMs + 2);
    fixture.step.run(lastButton);
    QCOMPARE(fixture.status(), StepFailed);
    QVERIFY(fixture.link.mSent.isEmpty());
    QCOMPARE(fixture.told.size(), 1);
    QVERIFY(fixture.record().contains("\ncommands present\n"));
    QVERIFY(!fixture.record().contains("\nplanned "));

    // The service starts again while the file is still away: the same.
    fixture.clock.freeze(eventMs + 10000);
    Restart early(fixture);
    QCOMPARE(early.atOnce, -1);
    early.step.checkCommandFile();
    early.step.run(lastButton);
    QCOMPARE(early.finished.size(), 1);
    QCOMPARE(early.finished.first().first().value<ExitStatus>(), StepFailed);
    QVERIFY(fixture.link.mSent.isEmpty());

    // Once it is back, the step goes out once.
    fixture.write(QStringLiteral("timeout_commands.txt"), "/restart\n");
    fixture.clock.freeze(eventMs + 20000);
    Restart mended(fixture);
    QCOMPARE(mended.atOnce, -1);
    mended.step.checkCommandFile();
    mended.step.run(lastButton);
    QCOMPARE(fixture.link.types(), QByteArray("MST BTN TINY"));
}

void TestStep::moveOutlivesATakenBackPlan()
{
    // An admin moved the start; the plan for the new instant is taken back
    // when the connection goes: a restart still counts to the moved instant.
    Fixture fixture;
    fixture.clock.freeze(eventMs - 60000);
    QString reason;
    QVERIFY(fixture.step.moveTo(eventInstant.addSecs(10), QStringLiteral("Anna"), &reason));
    fixture.clock.freeze(eventMs + 9500);
    fixture.step.arm();
    QVERIFY(fixture.record().contains("\nplanned 2031-05-17T20:30:10.001Z\n"));
    fixture.step.disarm();
    QVERIFY(!fixture.record().contains("\nplanned "));
    const Restart restart(fixture);
    QCOMPARE(restart.atOnce, -1);
    QCOMPARE(restart.step.instant(), eventInstant.addSecs(10));
    QCOMPARE(restart.step.movedBy(), QStringLiteral("Anna"));
}

QTEST_GUILESS_MAIN(TestStep)
#include "tst_step.moc"
