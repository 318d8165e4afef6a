// The system's wall-clock timer alone, on the system's own clock: it wakes at
// the instant and never before it, once; a stop or a new start takes the wait
// back; a clock set while it waits ends the wait; and without the system's
// timer a precise Qt timer waits instead.
#include "WallClockNudge.h"
#include "time/InstantTimer.h"
#include "platform/WallClock.h"

#include <QSignalSpy>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// When the timer said the instant was reached, on the wall clock.
struct Watch
{
    explicit Watch(InstantTimer &pTimer)
        : reached(&pTimer, &InstantTimer::reached)
        , clockSet(&pTimer, &InstantTimer::clockSet)
    {
        QObject::connect(&pTimer, &InstantTimer::reached, [this] { reachedAtUs = wallClockUs(); });
    }

    QSignalSpy reached;
    QSignalSpy clockSet;
    qint64 reachedAtUs = 0;
};

} // namespace

class TestInstantTimer : public QObject
{
    Q_OBJECT

private slots:
    void reachesTheInstant_data();
    void reachesTheInstant();
    void stopAndStartAgain();
    void clockSetEndsTheWait();
    void withoutTheSystemTimer();
};

void TestInstantTimer::reachesTheInstant_data()
{
    QTest::addColumn<qint64>("aheadUs");
    QTest::newRow("already past") << qint64(-5000);
    QTest::newRow("now") << qint64(0);
    QTest::newRow("in a millisecond") << qint64(1000);
    QTest::newRow("in 300.5 ms") << qint64(300500);
}

void TestInstantTimer::reachesTheInstant()
{
    QFETCH(qint64, aheadUs);
    InstantTimer timer;
    Watch watch(timer);
    const qint64 instantUs = wallClockUs() + aheadUs;
    timer.start(instantUs);
    QVERIFY(timer.isActive());
    QVERIFY(watch.reached.wait(5000));
    QVERIFY2(watch.reachedAtUs >= instantUs, qPrintable(QStringLiteral("%1 us early").arg(instantUs - watch.reachedAtUs)));
    QVERIFY(!timer.isActive());
    // Once.
    QVERIFY(!watch.reached.wait(100));
    QVERIFY(watch.clockSet.isEmpty());
}

void TestInstantTimer::stopAndStartAgain()
{
    InstantTimer timer;
    Watch watch(timer);
    timer.start(wallClockUs() + 50000);
    timer.stop();
    QVERIFY(!timer.isActive());
    QVERIFY(!watch.reached.wait(300));

    // A start replaces the one before it: the earlier instant wakes nothing.
    timer.start(wallClockUs() + 20000);
    const qint64 laterUs = wallClockUs() + 300000;
    timer.start(laterUs);
    QVERIFY(watch.reached.wait(5000));
    QVERIFY2(watch.reachedAtUs >= laterUs, qPrintable(QStringLiteral("%1 us early").arg(laterUs - watch.reachedAtUs)));
    QVERIFY(!watch.reached.wait(100));
}

void TestInstantTimer::clockSetEndsTheWait()
{
    InstantTimer timer;
    Watch watch(timer);
    timer.start(wallClockUs() + 60 * 1000000LL);
    QString whyNot;
    if (!nudgeWallClock(&whyNot))
        QSKIP(qPrintable(whyNot));
    QVERIFY(watch.clockSet.wait(5000));
    QVERIFY(!timer.isActive());
    QVERIFY(watch.reached.isEmpty());

    // Stopped, it has nothing to tell.
    QVERIFY(nudgeWallClock(&whyNot));
    QVERIFY(!watch.clockSet.wait(200));
    QCOMPARE(watch.clockSet.size(), 1);
}

void TestInstantTimer::withoutTheSystemTimer()
{
#ifdef Q_OS_UNIX
    // With no descriptor to spare, the system gives no timer.
    rlimit limits{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    rlimit none = limits;
    none.rlim_cur = 0;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none), 0);
    InstantTimer timer;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limits), 0);

    Watch watch(timer);
    const qint64 instantUs = wallClockUs() + 200500;
    timer.start(instantUs);
    QVERIFY(watch.reached.wait(5000));
    QVERIFY2(watch.reachedAtUs >= instantUs, qPrintable(QStringLiteral("%1 us early").arg(instantUs - watch.reachedAtUs)));
    QVERIFY(!timer.isActive());
#else
    QSKIP("only a Unix process can be kept from the system's timer, by its limit of descriptors");
#endif
}

QTEST_GUILESS_MAIN(TestInstantTimer)
#include "tst_instanttimer.moc"
