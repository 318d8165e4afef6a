#include "ProgramSession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

// tarvel-rehearse as an admin runs it: the night of a folder against the
// substitute host it starts, whatever config.ini's server says, with a record
// that the real night never reads.
class TestRehearse : public QObject
{
    Q_OBJECT

private slots:
    void night_data();
    void night();
    void realRunAfterRehearsal();
    void refused_data();
    void refused();
};

namespace {

// The example night takes about fifty minutes of its clock: at 30 times the
// wall's, under two minutes.
constexpr int NightTimeout = 240000;

const QByteArray shortNight = "[timer]\nevent_date 2031-05-17\nevent_time 20:30\n";

struct Rehearsed
{
    int status = -1000;
    QByteArray output;
};

// Runs tarvel-rehearse on pFolder to its end.
Rehearsed rehearse(const QString &pFolder, const QStringList &pArguments, int pTimeoutMs)
{
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("STATE_DIRECTORY"));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&process, SIGNAL(finished(int, QProcess::ExitStatus)));
    process.start(QStringLiteral(TARVEL_REHEARSE), QStringList{pFolder} + pArguments);
    process.closeWriteChannel();
    Rehearsed rehearsed;
    if (!finished.wait(pTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        rehearsed.status = process.exitCode();
    }
    rehearsed.output = process.readAll();
    return rehearsed;
}

void writeFile(const QString &pPath, const QByteArray &pContent)
{
    QFile file(pPath);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(pPath));
    QCOMPARE(file.write(pContent), qint64(pContent.size()));
}

} // namespace

void TestRehearse::night_data()
{
    // The example night's own files, or config.ini with this text and a
    // command file of one line.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("pattern");

    QTest::newRow("the example night at x30")
        << QByteArray() << "2031-05-17 19:28" << "30"
        << "(.*\n)*This is a rehearsal: it connects to the substitute host at 127\\.0\\.0\\.1 port \\d+, not to "
           "127\\.0\\.0\\.1 port 29999,.*\n(.*\n)*"
           "Race 1 \\(race1\\): won by .*; the result is in .*/rehearsal/results/2031-05-17-race1\\.csv\n(.*\n)*"
           "The night ends with status 0:\n"
           "  event: at 2031-05-17 19:30:00 UTC, sent .*: done, pole: .*\n"
           "  race1: at 2031-05-17 19:5\\d:\\d\\d UTC, sent .*: done, won by .*\n"
           "  race2: at 2031-05-17 20:[01]\\d:\\d\\d UTC, sent .*: done\n(.*\n)*";
    // A host that is not there: a run that tried it would end with 2.
    QTest::newRow("a server elsewhere, with a password in a file")
        << QByteArray("[connection]\nserver 192.0.2.1\nport 29999\npass_file secret\n" + shortNight)
        << "2031-05-17 20:29:57" << "3"
        << "(.*\n)*This is a rehearsal: it connects to the substitute host at 127\\.0\\.0\\.1 port \\d+, not to "
           "192\\.0\\.2\\.1 port 29999,.*\n(.*\n)*LFS confirmed the event commands\n(.*\n)*";
    // In the night's zone, which is not the machine's (UTC): read as UTC, the
    // moment would be two hours after the event.
    QTest::newRow("in the night's own zone")
        << QByteArray("[connection]\nserver 127.0.0.1\nport 29999\n" + shortNight + "time_zone Europe/Berlin\n")
        << "2031-05-17 20:29:57" << "3"
        << "(.*\n)*Event at 2031-05-17 20:30:00 .*, in 0:0\\d;.*\n(.*\n)*LFS confirmed the event commands\n(.*\n)*";
}

void TestRehearse::night()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, from);
    QFETCH(QString, speed);
    QFETCH(QString, pattern);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    if (config.isEmpty()) {
        const QDir examples(QStringLiteral(EXAMPLES_DIR "/night"));
        for (const QString &name : examples.entryList(QDir::Files))
            QVERIFY(QFile::copy(examples.filePath(name), folder.filePath(name)));
    } else {
        writeFile(folder.filePath(QStringLiteral("config.ini")), config);
        writeFile(folder.filePath(QStringLiteral("timeout_commands.txt")), "/msg rehearsed\n");
        writeFile(folder.filePath(QStringLiteral("secret")), "s3cret\n");
        QVERIFY(QFile::setPermissions(folder.filePath(QStringLiteral("secret")), QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QFile::setPermissions(folder.filePath(QStringLiteral("config.ini")), QFile::ReadOwner | QFile::WriteOwner));
    }

    const Rehearsed rehearsed = rehearse(folder.path(), {QStringLiteral("--from"), from, QStringLiteral("--speed"), speed},
                                         NightTimeout);
    QVERIFY2(rehearsed.status == 0, rehearsed.output.constData());
    QVERIFY2(matches(rehearsed.output, pattern), rehearsed.output.constData());
    QVERIFY2(!rehearsed.output.contains("s3cret"), rehearsed.output.constData());
    if (!config.isEmpty())
        return;
    // The example night shows race 1's result in chat, and keeps every
    // session's beside the rehearsal's record.
    QVERIFY2(rehearsed.output.contains("message to everyone: Race 1: 1. "), rehearsed.output.constData());
    // Race 2 still runs when the night ends: the rehearsal waits for its result.
    QVERIFY2(rehearsed.output.contains("tarvel stays connected until LFS has sent the result of race2"),
             rehearsed.output.constData());
    for (const QString &name : {QStringLiteral("event"), QStringLiteral("race1"), QStringLiteral("race2")}) {
        QFile csv(folder.filePath(QStringLiteral("rehearsal/results/2031-05-17-%1.csv").arg(name)));
        QVERIFY2(csv.open(QIODevice::ReadOnly), qPrintable(csv.fileName()));
        QVERIFY(csv.readLine().startsWith("position,user_name,nickname,car,plate,laps,total_ms"));
        QVERIFY(csv.readLine().startsWith("1,"));
        QVERIFY(QFile::exists(folder.filePath(QStringLiteral("rehearsal/results/2031-05-17-%1.json").arg(name))));
    }
}

void TestRehearse::realRunAfterRehearsal()
{
    ProgramSession session;
    session.writeConfig(shortNight + "[log]\nfile night.log\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg rehearsed\n");

    const Rehearsed rehearsed = rehearse(session.path(), {QStringLiteral("--from"), QStringLiteral("2031-05-17 20:29:57"),
                                                          QStringLiteral("--speed"), QStringLiteral("3")},
                                         ProgramTimeout);
    QVERIFY2(rehearsed.status == 0, rehearsed.output.constData());
    // config.ini names the host of this session: the rehearsal never reached it.
    QCOMPARE(session.mConnections, 0);
    const QDir folder(session.path());
    QVERIFY(folder.exists(QStringLiteral("rehearsal/event_step.ini")));
    QVERIFY(!folder.exists(QStringLiteral("event_step.ini")));
    // Its lines are kept beside its record, out of the real night's log.
    QVERIFY(folder.exists(QStringLiteral("rehearsal/night.log")));
    QVERIFY(!folder.exists(QStringLiteral("night.log")));

    // The same moment of the same night, for real: nothing of it ran yet.
    session.start(FakeClock{"2031-05-17 20:29:57", 0, 3});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.messages(), QByteArrayList{"/msg rehearsed"});
    QVERIFY(folder.exists(QStringLiteral("event_step.ini")));
    QVERIFY(folder.exists(QStringLiteral("night.log")));
}

void TestRehearse::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");

    // FOLDER stands for the night's folder, which is its real state folder too.
    QTest::newRow("the real state folder") << QStringList{QStringLiteral("--state"), QStringLiteral("FOLDER/.")}
                                           << "--state is .*, the real night's state folder: a rehearsal keeps its "
                                              "record apart\n";
    QTest::newRow("a speed below the wall's") << QStringList{QStringLiteral("--speed"), QStringLiteral("0.5")}
                                              << "--speed wants a number from 1 to 1000, not \"0\\.5\"\n";
    QTest::newRow("a moment without a time") << QStringList{QStringLiteral("--from"), QStringLiteral("2031-05-17")}
                                             << "--from wants \"YYYY-MM-DD HH:MM\", not \"2031-05-17\"\n";
}

void TestRehearse::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    writeFile(folder.filePath(QStringLiteral("config.ini")), "[connection]\nserver 127.0.0.1\nport 29999\n" + shortNight);
    writeFile(folder.filePath(QStringLiteral("timeout_commands.txt")), "/msg rehearsed\n");
    arguments.replaceInStrings(QStringLiteral("FOLDER"), folder.path());

    const Rehearsed rehearsed = rehearse(folder.path(), arguments, ProgramTimeout);
    QCOMPARE(rehearsed.status, 255);
    QVERIFY2(matches(rehearsed.output, QStringLiteral("tarvel-rehearse: ") + line), rehearsed.output.constData());
    // Nothing was started, nothing written.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("config.ini"), QStringLiteral("timeout_commands.txt")}));
}

QTEST_GUILESS_MAIN(TestRehearse)
#include "tst_rehearse.moc"
