// The rehearsal clock: before it starts the program reads the wall clock and
// waits as long as each wait says; once started it runs from its instant at
// its speed, and every wait (a Qt timer, the instant of a step's last second)
// is over when that much of its time has passed, and not before.
#include "platform/WallClock.h"
#include "time/InstantTimer.h"
#include "time/ProgramClock.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <limits>

class TestProgramClock : public QObject
{
    Q_OBJECT

private slots:
    void wallClockBeforeARehearsal();
    void waitsAtSpeed_data();
    void waitsAtSpeed();
    void instantOnTheRehearsalClock();
};

namespace {

// 2031-05-17 19:28:00 UTC.
constexpr qint64 StartUs = 1936812480LL * 1000000;
constexpr double Speed = 30;

} // namespace

void TestProgramClock::wallClockBeforeARehearsal()
{
    QVERIFY(!ProgramClock::isRehearsal());
    const qint64 before = wallClockUs();
    const qint64 now = ProgramClock::nowUs();
    QVERIFY(now >= before && now <= wallClockUs());
    // Today's waits, to the millisecond.
    QCOMPARE(ProgramClock::timerMs(0), 0);
    QCOMPARE(ProgramClock::timerMs(999), 999);
    QCOMPARE(ProgramClock::timerMs(70000), 70000);
    QCOMPARE(ProgramClock::timerMs(-5), 0);
    QCOMPARE(ProgramClock::timerMs(qint64(1) << 40), std::numeric_limits<int>::max());

    // Every case after this one runs on the rehearsal clock.
    ProgramClock::startRehearsal(StartUs, Speed);
    QVERIFY(ProgramClock::isRehearsal());
    QCOMPARE(ProgramClock::speed(), Speed);
    const qint64 started = ProgramClock::nowUs();
    QVERIFY2(started >= StartUs && started < StartUs + 1000000, qPrintable(QString::number(started - StartUs)));
}

void TestProgramClock::waitsAtSpeed_data()
{
    QTest::addColumn<qint64>("waitMs");
    QTest::addColumn<int>("timerMs");
    QTest::newRow("nothing") << qint64(0) << 0;
    QTest::newRow("under a thirtieth, rounded up") << qint64(10) << 1;
    QTest::newRow("a refresh") << qint64(1000) << 34;
    QTest::newRow("LFS's silence") << qint64(70000) << 2334;
    QTest::newRow("an hour held") << qint64(3600000) << 120000;
}

void TestProgramClock::waitsAtSpeed()
{
    QFETCH(qint64, waitMs);
    QFETCH(int, timerMs);
    QVERIFY(ProgramClock::isRehearsal());
    QCOMPARE(ProgramClock::timerMs(waitMs), timerMs);
    // An hour's wait is the same sum; the test waits no two minutes for it.
    if (waitMs == 0 || timerMs > 3000)
        return;

    // A Qt timer started with it is over when that much of the rehearsal's
    // time has passed, in about a thirtieth of it on the wall's.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QSignalSpy fired(&timer, &QTimer::timeout);
    QElapsedTimer wall;
    wall.start();
    const qint64 startUs = ProgramClock::nowUs();
    timer.start(ProgramClock::timerMs(waitMs));
    QVERIFY(fired.wait(int(waitMs / Speed) + 5000));
    const qint64 passedUs = ProgramClock::nowUs() - startUs;
    QVERIFY2(passedUs >= waitMs * 1000 - 1000, qPrintable(QString::number(passedUs)));
    // Thirty times faster leaves room for any load: the wall's wait is still
    // shorter than the wait itself.
    if (waitMs >= 1000)
        QVERIFY2(wall.elapsed() < waitMs, qPrintable(QString::number(wall.elapsed())));
}

void TestProgramClock::instantOnTheRehearsalClock()
{
    QVERIFY(ProgramClock::isRehearsal());
    // The system's timer counts on the wall clock, which is a night away: the
    // instant is the rehearsal's, three seconds ahead on its clock.
    InstantTimer timer;
    qint64 reachedUs = 0;
    connect(&timer, &InstantTimer::reached, [&reachedUs] { reachedUs = ProgramClock::nowUs(); });
    QSignalSpy reached(&timer, &InstantTimer::reached);
    const qint64 instantUs = ProgramClock::nowUs() + 3000000;
    timer.start(instantUs);
    QVERIFY(reached.wait(5000));
    QCOMPARE(reached.count(), 1);
    QVERIFY2(reachedUs >= instantUs, qPrintable(QString::number(reachedUs - instantUs)));
    QVERIFY2(reachedUs < instantUs + 2000000, qPrintable(QString::number(reachedUs - instantUs)));
}

QTEST_GUILESS_MAIN(TestProgramClock)
#include "tst_programclock.moc"
