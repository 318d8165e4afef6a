// Whole nights with the real tarvel against the substitute host, both at a
// fast clock: qualifying, a race after it and a second race after the first
// finished, on one connection; a restart in the middle of the night; a step
// that does not take effect while the rest of the night goes on.
#include "ProgramSession.h"

#include "insim/InSim.h"

#include <QRegularExpression>
#include <QtTest>

#include <signal.h>

namespace {

// Both clocks run this much faster than the wall's.
constexpr int Speed = 20;

// Qualifying of a minute at the event, race 1 ten seconds after it finished,
// race 2 ten seconds after race 1's first result; races of one lap.
const QByteArray night = "[timer]\ntimer_string Qualifying in\nevent_date 2031-05-17\nevent_time 20:30\n"
                         "[step race1]\nafter event finish 0:10\ntimer_string Race 1 in\n"
                         "[step race2]\nafter race1 finish 0:10\ntimer_string Race 2 in\n";

InSimHost::Options fastHost()
{
    InSimHost::Options options;
    options.session.speed = Speed;
    options.session.lapMs = 30000;
    // tarvel's 70 s of silence pass in 3.5 s of the wall's.
    options.keepAliveMs = 500;
    return options;
}

void writeNight(ProgramSession &pSession, const QByteArray &pExtra = QByteArray())
{
    pSession.writeConfig(night + pExtra);
    pSession.writeFile(QStringLiteral("timeout_commands.txt"), "/qual 1\n/qualify\n");
    pSession.writeFile(QStringLiteral("race1.txt"), "/laps 1\n/restart\n");
    pSession.writeFile(QStringLiteral("race2.txt"), "/msg Race 2\n/restart\n");
}

const QByteArrayList allCommands{"/qual 1", "/qualify", "/laps 1", "/restart", "/msg Race 2", "/restart"};

} // namespace

class TestNights : public QObject
{
    Q_OBJECT

private slots:
    void threeStepsOnOneConnection();
    void restartInTheMiddle();
    void aStepWithoutEffect();
};

void TestNights::threeStepsOnOneConnection()
{
    ProgramSession session(fastHost());
    writeNight(session);
    session.start(FakeClock::eventAfter(StartLeadSeconds, Speed));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.mConnections, 1);
    QCOMPARE(session.messages(), allCommands);
    const QByteArray console = session.console();
    QVERIFY2(matches(console, QStringLiteral("(.*\n)*Qualifying started at .*: 1 driver, 1 minutes, BL1\n(.*\n)*"
                                             "race1: The race started at .*\n(.*\n)*race2: The race started at .*\n"
                                             "The night ends with status 0:\n"
                                             "  event: at 2031-05-17 20:30:00 UTC, sent .*: done, pole: .*\n"
                                             "  race1: at 2031-05-17 20:31:1\\d UTC, sent .*: done, won by .*\n"
                                             "  race2: at 2031-05-17 20:31:[45]\\d UTC, sent .*: done\n")),
             console.constData());
    // Between the steps the button is the next step's.
    const QByteArrayList texts = session.buttonTexts();
    QVERIFY(texts.contains("Qualifying in 0:00") && texts.contains("Race 1 in 0:00") && texts.contains("Race 2 in 0:00"));
}

void TestNights::restartInTheMiddle()
{
    // Killed once race 1 has started; the run after it resumes the night:
    // nothing goes twice, and race 2 still comes after race 1's finish.
    ProgramSession session(fastHost());
    writeNight(session);
    session.start(FakeClock::eventAfter(StartLeadSeconds, Speed));
    const QString record = session.path() + QStringLiteral("/event_step.ini");
    QTRY_VERIFY_WITH_TIMEOUT(session.errorOutput().contains("race1: The race started"), ProgramTimeout);
    session.kill();
    QCOMPARE(session.messages(), allCommands.mid(0, 4));

    // The clock goes on from the race's start.
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromLatin1(file.readAll());
    const QRegularExpressionMatch effect =
        QRegularExpression(QStringLiteral("\\[step race1\\][^\\[]*\neffect (\\S+)\n")).match(content);
    QVERIFY2(effect.hasMatch(), qPrintable(content));
    const QDateTime raceStarted = QDateTime::fromString(effect.captured(1), Qt::ISODateWithMs);
    session.start({raceStarted.addSecs(5).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1(), 0, Speed});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.messages(), allCommands);
    const QByteArray console = session.errorOutput();
    QVERIFY2(console.contains("The event step for 2031-05-17 20:30:00 UTC already ran")
                 && console.contains("race1: The step for 2031-05-17 20:31:1")
                 && console.contains("race2: The race started at"),
             console.constData());
}

void TestNights::aStepWithoutEffect()
{
    // LFS takes /qualify and does nothing: qualifying is reported, race 1
    // after its finish is held, and race 3 at its own time still runs. The
    // night ends with qualifying's status once race 1 is skipped by an admin.
    InSimHost::Options options = fastHost();
    options.ignoredCommands = {"/qualify"};
    options.guests = {{"Anna", true}};
    ProgramSession session(options);
    session.writeConfig("[timer]\nevent_date 2031-05-17\nevent_time 20:30\neffect_timeout 2\n"
                        "[step race1]\nafter event finish 0:10\n[step race3]\nat 20:31\n[control]\nprefix !\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/qualify\n");
    session.writeFile(QStringLiteral("race1.txt"), "/restart\n");
    session.writeFile(QStringLiteral("race3.txt"), "/msg Race 3\n");
    session.start(FakeClock::eventAfter(StartLeadSeconds, Speed));
    QTRY_VERIFY_WITH_TIMEOUT(session.errorOutput().contains("race1 is held"), ProgramTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(session.messages().contains("/msg Race 3"), ProgramTimeout);
    session.host().type("Anna", "!countdown skip race1");
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 11);
    QCOMPARE(session.messages(), (QByteArrayList{"/qualify", "/msg Race 3"}));
    const QByteArray console = session.errorOutput();
    QVERIFY2(matches(console, QStringLiteral("(.*\n)*Qualifying did not start within 2 s of LFS confirming the commands: "
                                             "LFS shows the setup screen\n"
                                             "race1 is held: event, which it follows, did not take effect .*\n(.*\n)*"
                                             "Anna \\(connection 1\\) skipped race1: its commands are not sent\n"
                                             "The night ends with status 11:\n(.*\n)*")),
             console.constData());
    // The admins heard it in LFS at once.
    bool told = false;
    for (const QByteArray &packet : session.packetsOfType(InSim::ISP_MTC))
        told = told || packet.contains("did not start");
    QVERIFY(told);
}

QTEST_GUILESS_MAIN(TestNights)
#include "tst_nights.moc"
