// The event step alone, writing to a link that records what it is given, with
// a wall clock the test sets and a folder of its own.
#include "FakeLink.h"
#include "TestClock.h"
#include "WallClockNudge.h"
#include "insim/InSim.h"
#include "insim/IsAcrPacket.h"
#include "insim/IsTinyPacket.h"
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
const QDateTime event = QDateTime::fromMSecsSinceEpoch(eventMs, Qt::UTC);

// A step against a fake link in a folder of its own.
struct Fixture
{
    // 300 ms for the answer, unless the case says otherwise, and 200 ms
    // more after a stop.
    explicit Fixture(qint64 pLateLimitMs = 0, int pConfirmMs = 300)
        : step({folder.path(), folder.path(), pLateLimitMs, pConfirmMs, 200, [this] { return clock.nowUs(); }}, link,
               event)
        , finished(&step, &EventStep::finished)
        , due(&step, &EventStep::due)
    {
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
    EventStep step;
    QSignalSpy finished;
    QSignalSpy due;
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
    QCOMPARE(fixture.record(), QByteArray("(none)"));
    QVERIFY(fixture.finished.isEmpty());
}

void TestStep::stepAndConfirmation()
{
    Fixture fixture;
    fixture.write(QStringLiteral("timeout_commands.txt"), "/msg go\n/restart\n");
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
    QCOMPARE(fixture.record(), QByteArray("(none)"));
}

void TestStep::confirmationDeadline()
{
    // 300 ms for the answer in this fixture.
    Fixture fixture;
    fixture.clock.freeze(eventMs + 2);
    fixture.step.run(lastButton);
    QVERIFY(fixture.finished.wait(2000));
    QCOMPARE(fixture.status(), StepFailed);

    // The connection closes first.
    Fixture closed;
    closed.clock.freeze(eventMs + 2);
    closed.step.run(lastButton);
    closed.step.connectionLost();
    QCOMPARE(closed.finished.size(), 1);
    QCOMPARE(closed.status(), StepFailed);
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
    QCOMPARE(fixture.status(), StepFailed);

    // And a queue that does not move at all for as long ends the step.
    Fixture stuck;
    stuck.link.holdOutput();
    stuck.clock.freeze(eventMs + 2);
    stuck.step.run(lastButton);
    QVERIFY(stuck.finished.wait(2000));
    QCOMPARE(stuck.status(), StepFailed);
}

void TestStep::stopWhileConfirming()
{
    // 200 ms more after a stop, where ten seconds were left.
    Fixture fixture(0, 10000);
    fixture.clock.freeze(eventMs + 2);
    fixture.step.run(lastButton);
    fixture.step.stopRequested(QStringLiteral("a test"));
    QVERIFY(fixture.finished.wait(2000));
    QCOMPARE(fixture.status(), StepFailed);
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
}

void TestStep::whatLfsDidWithTheCommands()
{
    QFETCH(Reports, reports);
    QFETCH(int, status);
    QFETCH(QByteArray, refused);
    Fixture fixture;
    fixture.write(QStringLiteral("timeout_commands.txt"), "/msg go\n/laps 99\n/lapz 5\n");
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

QTEST_GUILESS_MAIN(TestStep)
#include "tst_step.moc"
