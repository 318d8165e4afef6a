// The real tarvel binary against the faults that once lost or repeated the
// night's commands: a full disk under the record, a command file that a
// redeploy moves away, a stop while a long command file is leaving, and a
// restart after midnight of a night that crossed it. Each run is followed by
// the run a service would make next, which must send nothing twice and skip
// nothing that never went.
#include "ProgramSession.h"
#include "SmallDisk.h"

#include "insim/InSim.h"
#include "insim/IsMtcPacket.h"

#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <signal.h>

namespace {

QByteArray contentOf(const QString &pPath)
{
    QFile file(pPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// The notices admins in LFS were sent, host's own connection first.
QByteArrayList noticesTo(const ProgramSession &pSession, quint8 pUcid)
{
    QByteArrayList texts;
    for (const QByteArray &packet : pSession.packetsOfType(InSim::ISP_MTC)) {
        if (quint8(packet.at(IsMtcPacket::UcidOffset)) == pUcid)
            texts.append(InSim::textAt(packet.constData(), IsMtcPacket::TextOffset));
    }
    return texts;
}

const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void fullDisk_data();
    void fullDisk();
    void commandFileMovedAway();
    void stopWhileTheCommandsLeave();
    void dailyNightAcrossMidnight();
};

void TestFaults::fullDisk_data()
{
    QTest::addColumn<bool>("afterThePlan");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("console");
    QTest::addColumn<int>("statusAfter");
    // Full before the plan: without a note of the start nothing goes out, and
    // once there is room again the commands go out once, late.
    QTest::newRow("full before the plan")
        << false << 8
        << QStringLiteral("Warning: cannot write the event record .*/event_step.ini \\(%1\\): it is tried again at the "
                          "instant, and if it fails then the commands are not sent\n"
                          "Cannot note the start in the event record .*/event_step.ini \\(%1\\): the event commands "
                          "were not sent, since a restart could not tell that they had gone out\n")
               .arg(noSpace)
        << 0;
    // Room for the plan and its note of the start, none for a new record:
    // the commands go out and are confirmed, the record still says that they
    // started, and the run after it says that a person must check.
    QTest::newRow("full after the plan")
        << true << 0
        << QStringLiteral("Warning: cannot write the event record .*/event_step.ini \\(%1\\): it still says that the "
                          "step started, but the note may not be on the disk yet\n"
                          "Warning: cannot write the event record .*/event_step.ini \\(%1\\): it still says that the "
                          "step started and not that LFS confirmed it, so a restart ends with status 3\n")
                  .arg(noSpace)
            + confirmedPattern({"/restart"},
                               QStringLiteral("Warning: cannot write the event record .*/event_step.ini \\(%1\\): it still "
                                              "says that LFS confirmed the step, not that it took effect, so a "
                                              "restart ends with status 11\n")
                                       .arg(noSpace)
                                   + raceStarted)
        << 3;
}

void TestFaults::fullDisk()
{
    QFETCH(bool, afterThePlan);
    QFETCH(int, status);
    QFETCH(QString, console);
    QFETCH(int, statusAfter);
    SmallDisk disk(256);
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("skipped: a full disk needs a real small file system, and %1").arg(disk.whyNot())));
    ProgramSession session;
    session.writeConfig(futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    QProcessEnvironment state;
    state.insert(QStringLiteral("STATE_DIRECTORY"), disk.path());
    session.start(FakeClock::eventAfter(StartLeadSeconds + 1), {}, state);
    // Its lock is taken; one page is left for the plan, or none.
    QTRY_VERIFY_WITH_TIMEOUT(!session.buttonTexts().isEmpty(), ProgramTimeout);
    QVERIFY(disk.fill(afterThePlan ? 1 : 0));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, status);
    const QByteArray output = session.console();
    QVERIFY2(matches(output, console), output.constData());
    const QString record = QDir(disk.path()).filePath(QStringLiteral("event_step.ini"));
    if (afterThePlan) {
        QCOMPARE(session.messages(), QByteArrayList{"/restart"});
        // Never empty, never cut.
        const QByteArray content = contentOf(record);
        QVERIFY2(content.contains("\nplanned 2031-05-17T20:30:00.001Z\n") && content.contains("\nstarted "),
                 content.constData());
    } else {
        QVERIFY(session.messages().isEmpty());
        QCOMPARE(noticesTo(session, InSim::UCID_HOST),
                 QByteArrayList{"tarvel did NOT send the commands: its record cannot be written. Type them"});
        QVERIFY(!QFile::exists(record));
    }

    disk.free();
    session.start({"2031-05-17 20:30:05"}, {}, state);
    QVERIFY(session.finished());
    COMPARE_STATUS(session, statusAfter);
    QCOMPARE(session.messages(), QByteArrayList{"/restart"});
}

void TestFaults::commandFileMovedAway()
{
    // There at start-up, moved away by a redeploy before the instant: not a
    // step without commands, which would count as done and never send them.
    ProgramSession session;
    session.writeConfig(futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    session.start(FakeClock::eventAfter(StartLeadSeconds + 1));
    QTRY_VERIFY_WITH_TIMEOUT(!session.buttonTexts().isEmpty(), ProgramTimeout);
    const QString commands = session.path() + QStringLiteral("/timeout_commands.txt");
    QVERIFY(QFile::rename(commands, commands + QStringLiteral(".away")));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 2);
    QVERIFY(session.messages().isEmpty());
    QCOMPARE(noticesTo(session, InSim::UCID_HOST),
             QByteArrayList{"tarvel did NOT send the commands: timeout_commands.txt cannot be read"});
    QVERIFY(session.console().endsWith("Cannot read timeout_commands.txt (it was there when the step was planned, and "
                                       "is missing now): the event commands were not sent\n"));

    // The service's restart, while the redeploy still runs: the same.
    session.start({"2031-05-17 20:30:05"});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 2);
    QVERIFY(session.messages().isEmpty());
    QVERIFY2(session.errorOutput().contains("Warning: timeout_commands.txt is missing, but the step had it when it was "
                                            "planned: unless it is back by the event time, the commands are not sent\n"),
             session.errorOutput().constData());

    // Back in place: the commands go out once.
    QVERIFY(QFile::rename(commands + QStringLiteral(".away"), commands));
    session.start({"2031-05-17 20:30:15"});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.messages(), QByteArrayList{"/restart"});
}

void TestFaults::stopWhileTheCommandsLeave()
{
    // A long command file to a host that has stopped reading, and a stop:
    // the truth is how many lines had left, and a step that started.
    InSimHost::Options options;
    options.stallMs = 5000;
    ProgramSession session(options);
    session.writeConfig(pastEvent);
    // Joined once: appending to one array a line at a time copies it whole
    // each time under AddressSanitizer, for minutes.
    QByteArrayList lines;
    for (int i = 0; i < 100000; ++i)
        lines.append("/msg line " + QByteArray::number(i));
    session.writeFile(QStringLiteral("timeout_commands.txt"), lines.join('\n') + '\n');
    session.start();
    QTRY_VERIFY_WITH_TIMEOUT(session.errorOutput().contains("Sending the commands"), ProgramTimeout);
    session.signal(SIGTERM);
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 3);
    const QByteArray output = withoutLateLine(session.console());
    static const QRegularExpression said(
        QStringLiteral("^Stopped by SIGTERM at .* while the event commands leave for LFS: waiting 3 s for its answer\n"
                       "Stopped by SIGTERM while the commands were leaving: (\\d+) of the 100000 command line\\(s\\) "
                       "had left for LFS\n")
        + QRegularExpression::escape(QString::fromLatin1(uncheckedLine)) + QStringLiteral("$"));
    const QRegularExpressionMatch match = said.match(QString::fromUtf8(output));
    QVERIFY2(match.hasMatch(), output.constData());
    const int gone = match.captured(1).toInt();
    QVERIFY2(gone < 100000, output.constData());
    // The host reads what had left once it reads again: never more.
    QVERIFY2(session.messages().size() <= gone,
             qPrintable(QStringLiteral("%1 arrived, %2 said").arg(session.messages().size()).arg(gone)));

    // Started: no restart sends any of it again.
    session.start();
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 3);
    QVERIFY(session.messages().size() <= gone);
}

void TestFaults::dailyNightAcrossMidnight()
{
    // Every night at 23:59; an admin moved tonight's to 00:00:30, and tarvel
    // starts again at 00:00:10: it is still tonight's, not tomorrow's.
    ProgramSession session;
    session.writeConfig("[timer]\ntimer_string Race starts in\nevent_time 23:59\nlate_limit 600\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    session.writeFile(QStringLiteral("event_step.ini"), "[event]\ninstant 2031-05-17T23:59:00.000Z\nmoved "
                                                        "2031-05-18T00:00:30.000Z\nmoved_by Anna\n");
    // Twenty seconds of tarvel's clock pass in two.
    session.start({"2031-05-18 00:00:10", 0, 10});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.messages(), QByteArrayList{"/restart"});
    const QByteArray output = session.errorOutput();
    QVERIFY2(matches(output, QStringLiteral("The start of 2031-05-17 23:59:00 UTC was moved to 2031-05-18 00:00:30 UTC "
                                            "by Anna from inside LFS\nEvent at 2031-05-18 00:00:30 UTC, in 0:[12]\\d; "
                                            "(.*\n)*")
                                 + confirmedPattern({"/restart"}, raceStarted)),
             output.constData());
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
