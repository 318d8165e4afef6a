#include "session/Rehearsal.h"

#include <QTemporaryDir>
#include <QtTest>

// What the environment of a rehearsal's run makes of it: all three variables
// or none, this machine's host only, never the real state folder, a clock
// only with the rest, and nothing of it in a service.
class TestRehearsal : public QObject
{
    Q_OBJECT

private slots:
    void fromEnvironment_data();
    void fromEnvironment();
};

void TestRehearsal::fromEnvironment_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    // REAL stands for the real night's state folder.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("clock");
    // Run as systemd's service, which the manager tells with NOTIFY_SOCKET.
    QTest::addColumn<bool>("service");
    QTest::addColumn<bool>("on");
    // A word the line that refuses it must hold; empty when nothing is refused.
    QTest::addColumn<QString>("problem");

    QTest::newRow("none: a real run") << "" << "" << "" << "" << false << false << "";
    QTest::newRow("all three") << "127.0.0.1" << "40000" << "REAL/rehearsal" << "" << false << true << "";
    QTest::newRow("IPv6 loopback") << "::1" << "40000" << "REAL/rehearsal" << "" << false << true << "";
    QTest::newRow("host alone") << "127.0.0.1" << "" << "" << "" << false << false << "without TARVEL_REHEARSAL_PORT and";
    QTest::newRow("no state folder") << "127.0.0.1" << "40000" << "" << "" << false << false << "without TARVEL_REHEARSAL_STATE";
    QTest::newRow("state folder alone") << "" << "" << "REAL/rehearsal" << "" << false << false << "TARVEL_REHEARSAL_STATE is set";
    QTest::newRow("another machine") << "192.0.2.1" << "40000" << "REAL/rehearsal" << "" << false << false << "192.0.2.1";
    QTest::newRow("a name, not an address") << "localhost" << "40000" << "REAL/rehearsal" << "" << false << false << "localhost";
    QTest::newRow("port 0") << "127.0.0.1" << "0" << "REAL/rehearsal" << "" << false << false << "TARVEL_REHEARSAL_PORT";
    QTest::newRow("port too high") << "127.0.0.1" << "65536" << "REAL/rehearsal" << "" << false << false << "65536";
    QTest::newRow("the real state folder") << "127.0.0.1" << "40000" << "REAL" << "" << false << false << "real night";
    QTest::newRow("the real one, spelled otherwise") << "127.0.0.1" << "40000" << "REAL/./sub/../" << "" << false << false
                                                     << "real night";
    QTest::newRow("with a clock") << "127.0.0.1" << "40000" << "REAL/rehearsal" << "2031-05-17T19:28:00Z x30"
                                  << false << true << "";
    QTest::newRow("a clock at its offset") << "127.0.0.1" << "40000" << "REAL/rehearsal"
                                           << "2031-05-17T21:28:00.000+02:00 x2.5" << false << true << "";
    QTest::newRow("a clock read two seconds ago") << "127.0.0.1" << "40000" << "REAL/rehearsal"
                                                  << "2031-05-17T19:28:00Z x30 at 2027-01-01T01:07:00.123Z" << false
                                                  << true << "";
    QTest::newRow("a clock read at no time") << "127.0.0.1" << "40000" << "REAL/rehearsal"
                                             << "2031-05-17T19:28:00Z x30 at soon" << false << false
                                             << "TARVEL_REHEARSAL_CLOCK";
    QTest::newRow("a clock alone") << "" << "" << "" << "2031-05-17T19:28:00Z x30" << false << false
                                   << "without TARVEL_REHEARSAL_HOST";
    // The machine's local time would move the night by its offset.
    QTest::newRow("a clock without its zone") << "127.0.0.1" << "40000" << "REAL/rehearsal"
                                              << "2031-05-17T19:28:00 x30" << false << false << "in UTC";
    QTest::newRow("a clock without a speed") << "127.0.0.1" << "40000" << "REAL/rehearsal"
                                             << "2031-05-17T19:28:00Z" << false << false << "TARVEL_REHEARSAL_CLOCK";
    QTest::newRow("a clock too fast") << "127.0.0.1" << "40000" << "REAL/rehearsal" << "2031-05-17T19:28:00Z x5000"
                                      << false << false << "x5000";
    QTest::newRow("a clock slower than the wall's") << "127.0.0.1" << "40000" << "REAL/rehearsal"
                                                    << "2031-05-17T19:28:00Z x0.5" << false << false << "x0.5";
    QTest::newRow("in a service") << "127.0.0.1" << "40000" << "REAL/rehearsal" << "" << true << false
                                  << "a service never rehearses";
    QTest::newRow("a clock in a service") << "" << "" << "" << "2031-05-17T19:28:00Z x30" << true << false
                                          << "TARVEL_REHEARSAL_CLOCK is set in a run under systemd";
    QTest::newRow("a service, no rehearsal") << "" << "" << "" << "" << true << false << "";
}

void TestRehearsal::fromEnvironment()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, state);
    QFETCH(QString, clock);
    QFETCH(bool, service);
    QFETCH(bool, on);
    QFETCH(QString, problem);

    QTemporaryDir real;
    QVERIFY(real.isValid());
    QVERIFY(QDir(real.path()).mkdir(QStringLiteral("sub")));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TARVEL_REHEARSAL_HOST"), host);
    environment.insert(QStringLiteral("TARVEL_REHEARSAL_PORT"), port);
    environment.insert(QStringLiteral("TARVEL_REHEARSAL_STATE"), state.replace(QLatin1String("REAL"), real.path()));
    environment.insert(QStringLiteral("TARVEL_REHEARSAL_CLOCK"), clock);
    if (service)
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), QStringLiteral("/run/systemd/notify"));

    // The rows' wall clock: 2027-01-01 01:07:02.123 UTC.
    const qint64 nowUs = qint64(1798765622123) * 1000;
    const Rehearsal rehearsal = Rehearsal::fromEnvironment(environment, real.path(), nowUs);
    QCOMPARE(rehearsal.on, on);
    if (problem.isEmpty())
        QCOMPARE(rehearsal.problem, QString());
    else
        QVERIFY2(rehearsal.problem.contains(problem), qPrintable(rehearsal.problem));
    if (on) {
        QCOMPARE(rehearsal.server, host.toLatin1());
        QCOMPARE(rehearsal.port, quint16(port.toUInt()));
        QCOMPARE(rehearsal.stateFolder, state);
        // 2031-05-17 19:28:00 UTC, a minute later at x30 when the wall's clock read so two seconds ago, or the
        // wall clock.
        const qint64 startUs = clock.contains(QLatin1String(" at ")) ? qint64(1936812540) * 1000000 : qint64(1936812480) * 1000000;
        QCOMPARE(rehearsal.clockStartUs, clock.isEmpty() ? qint64(-1) : startUs);
        QCOMPARE(rehearsal.speed, clock.isEmpty() ? 1.0 : clock.endsWith(QLatin1String("x2.5")) ? 2.5 : 30.0);
    }
}

QTEST_GUILESS_MAIN(TestRehearsal)
#include "tst_rehearsal.moc"
