// The countdown's pieces that need no connection: when its timers fire, how
// the command file becomes messages, and the record of an event step.
#include "CommandFile.h"
#include "CountdownTiming.h"
#include "EventRecord.h"

#include <QTemporaryDir>
#include <QtTest>

class TestCountdown : public QObject
{
    Q_OBJECT

private slots:
    void refreshAlignment_data();
    void refreshAlignment();
    void eventStepDelay_data();
    void eventStepDelay();
    void commandMessages_data();
    void commandMessages();
    void eventRecordRoundTrip();
    void eventRecordProblems_data();
    void eventRecordProblems();
    void eventRecordFolder();
};

void TestCountdown::refreshAlignment_data()
{
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<qint32>("interval");
    QTest::addColumn<qint64>("delay");

    QTest::newRow("mid-second") << qint64(65500) << 1000 << qint64(510);
    QTest::newRow("just before a change") << qint64(65001) << 1000 << qint64(11);
    QTest::newRow("on a change") << qint64(65000) << 1000 << qint64(10);
    QTest::newRow("first button just showed the new second") << qint64(65990) << 1000 << qint64(1000);
    QTest::newRow("first button 5 ms after the change") << qint64(65995) << 1000 << qint64(1005);
    QTest::newRow("100 ms: within one interval") << qint64(65500) << 100 << qint64(10);
    QTest::newRow("100 ms: never a repeat at once") << qint64(65495) << 100 << qint64(105);
    QTest::newRow("250 ms") << qint64(65500) << 250 << qint64(10);
    QTest::newRow("500 ms") << qint64(65300) << 500 << qint64(310);
    QTest::newRow("700 ms") << qint64(65500) << 700 << qint64(510);
    QTest::newRow("1500 ms: no second button at once") << qint64(65990) << 1500 << qint64(1000);
    QTest::newRow("2000 ms") << qint64(65500) << 2000 << qint64(510);
    QTest::newRow("7000 ms") << qint64(65500) << 7000 << qint64(510);
    QTest::newRow("1 ms") << qint64(65500) << 1 << qint64(1);
}

void TestCountdown::refreshAlignment()
{
    QFETCH(qint64, remaining);
    QFETCH(qint32, interval);
    QFETCH(qint64, delay);
    QCOMPARE(alignedRefreshDelay(remaining, interval), delay);

    const qint64 period = qMin(interval, 1000);
    // Never sooner than 10 ms (it would repeat the first button), never later
    // than one period after that.
    QVERIFY(delay >= qMin<qint64>(10, period) && delay < period + 10);
    if (1000 % period == 0 && period >= 10) {
        // Some refresh lands 10 ms after a shown second changed: it shows the
        // new second, and so would a refresh that came up to 980 ms late.
        const qint64 phase = ((remaining - delay - 990) % period + period) % period;
        QCOMPARE(phase, qint64(0));
    }
}

void TestCountdown::eventStepDelay_data()
{
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<qint64>("delay");

    QTest::newRow("passed") << qint64(-5) << qint64(0);
    QTest::newRow("now: the step wants the clock past it") << qint64(0) << qint64(1);
    QTest::newRow("999 ms") << qint64(999) << qint64(1000);
    QTest::newRow("just at the preparation") << PrepareLead << PrepareLead + 1;
    QTest::newRow("3 s: the preparation first") << qint64(3000) << qint64(3000) - PrepareLead;
    QTest::newRow("a week, in pieces") << qint64(7) * 24 * 3600 * 1000 << MaxEventWait;
}

void TestCountdown::eventStepDelay()
{
    QFETCH(qint64, remaining);
    QFETCH(qint64, delay);
    QCOMPARE(::eventStepDelay(remaining), delay);
}

void TestCountdown::commandMessages_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArrayList>("messages");

    QTest::newRow("empty file") << QByteArray() << QByteArrayList();
    QTest::newRow("LF, empty line skipped") << QByteArray("a\n\nb\n") << QByteArrayList{"a", "b"};
    QTest::newRow("CR LF") << QByteArray("a\r\n\r\nb\r\n") << QByteArrayList{"a", "b"};
    QTest::newRow("lone CR stays") << QByteArray("a\rb\n") << QByteArrayList{"a\rb"};
    QTest::newRow("last line without line end") << QByteArray("a\nb") << QByteArrayList{"a", "b"};
    QTest::newRow("spaces kept") << QByteArray("   \n") << QByteArrayList{"   "};
    QTest::newRow("long ASCII line cut") << QByteArray(100, 'x') << QByteArrayList{QByteArray(63, 'x')};
    QTest::newRow("UTF-8 in LFS code pages")
        << QByteArray("/msg D\xc3\xa9part\n/msg \xd0\xa1\xd1\x82\xd0\xb0\xd1\x80\xd1\x82\n")
        << QByteArrayList{"/msg D\xe9part", "/msg ^C\xd1\xf2\xe0\xf0\xf2"};
    QTest::newRow("UTF-8 byte-order mark dropped") << QByteArray("\xef\xbb\xbf/end\n") << QByteArrayList{"/end"};
    QTest::newRow("UTF-16 with byte-order mark")
        << QByteArray("\xff\xfe/\0e\0n\0d\0\r\0\n\0\xe9\0", 16) << QByteArrayList{"/end", "\xe9"};
    QTest::newRow("Windows-1250 line sent as it is")
        << QByteArray("/msg ^EZ\xe1vod za\xe8\xedn\xe1\n/msg ok\n")
        << QByteArrayList{"/msg ^EZ\xe1vod za\xe8\xedn\xe1", "/msg ok"};
    QTest::newRow("Windows-1252 line cut at 63 bytes")
        << QByteArray("/msg ") + QByteArray("\xe9").repeated(70) << QByteArrayList{"/msg " + QByteArray(58, '\xe9')};
}

void TestCountdown::commandMessages()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArrayList, messages);
    QCOMPARE(CommandFile::messages(content, 63), messages);
}

void TestCountdown::eventRecordRoundTrip()
{
    QTemporaryDir dir;
    const EventRecord record(dir.path());
    QCOMPARE(record.path(), dir.filePath(QStringLiteral("event_step.ini")));
    QString problem;
    QVERIFY(!record.read(&problem));
    QVERIFY(problem.isEmpty());

    const QDateTime event(QDate(2031, 5, 17), QTime(19, 30), Qt::UTC);
    const QDateTime started = event.addMSecs(3);
    QVERIFY(record.write({event, started, QDateTime()}, &problem));
    std::optional<EventRecord::Entry> read = record.read(&problem);
    QVERIFY(read);
    QCOMPARE(read->event, event);
    QCOMPARE(read->started, started);
    QVERIFY(!read->confirmed.isValid());

    const QDateTime confirmed = started.addMSecs(12);
    QVERIFY(record.write({event, started, confirmed}, &problem));
    read = record.read(&problem);
    QVERIFY(read);
    QCOMPARE(read->confirmed, confirmed);
    QVERIFY(problem.isEmpty());

    QFile file(record.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY2(content.contains("instant 2031-05-17T19:30:00.000Z\nstarted 2031-05-17T19:30:00.003Z\n"
                              "confirmed 2031-05-17T19:30:00.015Z\n"),
             content.constData());
}

void TestCountdown::eventRecordProblems_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no start") << QByteArray("[event]\ninstant 2031-05-17T19:30:00.000Z\n");
    QTest::newRow("not a time") << QByteArray("[event]\ninstant soon\nstarted 2031-05-17T19:30:00.000Z\n");
}

void TestCountdown::eventRecordProblems()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const EventRecord record(dir.path());
    QFile file(record.path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QString problem;
    QVERIFY(!record.read(&problem));
    QCOMPARE(problem, QStringLiteral("it holds no event instant and start"));
}

void TestCountdown::eventRecordFolder()
{
    // systemd names the service's state folder, several separated like PATH.
    qputenv("STATE_DIRECTORY", QDir::listSeparator() == QLatin1Char(';') ? "C:/state/one;C:/state/two"
                                                                         : "/var/lib/tarvel/one:/var/lib/tarvel/two");
    const QString first = EventRecord::defaultFolder();
    qunsetenv("STATE_DIRECTORY");
    QVERIFY2(first.endsWith(QLatin1String("/one")), qPrintable(first));
    QCOMPARE(EventRecord::defaultFolder(), QDir::currentPath());

    // A folder that cannot take the record: the reason comes back.
    QTemporaryDir dir;
    const EventRecord record(dir.filePath(QStringLiteral("no/such/folder")));
    QString error;
    QVERIFY(!record.write({QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc(), QDateTime()}, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestCountdown)
#include "tst_countdown.moc"
