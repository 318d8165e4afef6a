#include "session/Rehearsal.h"

#include <QTemporaryDir>
#include <QtTest>

// What the environment of a rehearsal's run makes of it: all three variables
// or none, this machine's host only, and never the real state folder.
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
    QTest::addColumn<bool>("on");
    // A word the line that refuses it must hold; empty when nothing is refused.
    QTest::addColumn<QString>("problem");

    QTest::newRow("none: a real run") << "" << "" << "" << false << "";
    QTest::newRow("all three") << "127.0.0.1" << "40000" << "REAL/rehearsal" << true << "";
    QTest::newRow("IPv6 loopback") << "::1" << "40000" << "REAL/rehearsal" << true << "";
    QTest::newRow("host alone") << "127.0.0.1" << "" << "" << false << "without TARVEL_REHEARSAL_PORT and";
    QTest::newRow("no state folder") << "127.0.0.1" << "40000" << "" << false << "without TARVEL_REHEARSAL_STATE";
    QTest::newRow("state folder alone") << "" << "" << "REAL/rehearsal" << false << "TARVEL_REHEARSAL_STATE is set";
    QTest::newRow("another machine") << "192.0.2.1" << "40000" << "REAL/rehearsal" << false << "192.0.2.1";
    QTest::newRow("a name, not an address") << "localhost" << "40000" << "REAL/rehearsal" << false << "localhost";
    QTest::newRow("port 0") << "127.0.0.1" << "0" << "REAL/rehearsal" << false << "TARVEL_REHEARSAL_PORT";
    QTest::newRow("port too high") << "127.0.0.1" << "65536" << "REAL/rehearsal" << false << "65536";
    QTest::newRow("the real state folder") << "127.0.0.1" << "40000" << "REAL" << false << "real night";
    QTest::newRow("the real one, spelled otherwise") << "127.0.0.1" << "40000" << "REAL/./sub/../" << false
                                                     << "real night";
}

void TestRehearsal::fromEnvironment()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, state);
    QFETCH(bool, on);
    QFETCH(QString, problem);

    QTemporaryDir real;
    QVERIFY(real.isValid());
    QVERIFY(QDir(real.path()).mkdir(QStringLiteral("sub")));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TARVEL_REHEARSAL_HOST"), host);
    environment.insert(QStringLiteral("TARVEL_REHEARSAL_PORT"), port);
    environment.insert(QStringLiteral("TARVEL_REHEARSAL_STATE"), state.replace(QLatin1String("REAL"), real.path()));

    const Rehearsal rehearsal = Rehearsal::fromEnvironment(environment, real.path());
    QCOMPARE(rehearsal.on, on);
    if (problem.isEmpty())
        QCOMPARE(rehearsal.problem, QString());
    else
        QVERIFY2(rehearsal.problem.contains(problem), qPrintable(rehearsal.problem));
    if (on) {
        QCOMPARE(rehearsal.server, host.toLatin1());
        QCOMPARE(rehearsal.port, quint16(port.toUInt()));
        QCOMPARE(rehearsal.stateFolder, state);
    }
}

QTEST_GUILESS_MAIN(TestRehearsal)
#include "tst_rehearsal.moc"
