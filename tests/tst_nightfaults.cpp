// Nights of several steps with the real tarvel against the substitute host,
// both at a fast clock, where the night once went wrong: a confirmation taken
// for the wrong step, a restart that lost the rest of a weekly night, admins'
// times that never ran, a finish taken from a broken packet, a held step whose
// hour began again at every restart, and --check saying otherwise than the run.
#include "ProgramSession.h"

#include "insim/InSim.h"
#include "insim/IsMstPacket.h"
#include "insim/IsMtcPacket.h"
#include "insim/IsResPacket.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

Q_DECLARE_METATYPE(InSimHost::Options)

namespace {

// Both clocks run this much faster than the wall's, unless a case says so: a
// minute of the night passes in 1.5 s, tarvel's 10 s wait for LFS's
// confirmation in a quarter of a second.
constexpr int Speed = 40;
// For cases that wait for many minutes of the night.
constexpr int Fast = 120;

InSimHost::Options hostAt(int pSpeed = Speed)
{
    InSimHost::Options options;
    options.session.speed = pSpeed;
    options.session.lapMs = 30000;
    // Ten seconds of tarvel's clock between keep-alives, at any speed.
    options.keepAliveMs = 10000 / pSpeed;
    options.guests = {{"Anna", true}};
    return options;
}

// config.ini's night: the event step at 20:30 with pTimer's keys, then pSteps;
// Anna may steer it, and every line goes to tarvel.log with tarvel's time.
QByteArray sheet(const QByteArray &pSteps, const QByteArray &pTimer = QByteArray())
{
    return "[timer]\ntimer_string Qualifying in\nevent_date 2031-05-17\nevent_time 20:30\neffect_timeout 5\n" + pTimer
        + pSteps + "[control]\nprefix !\n[log]\nfile tarvel.log\n";
}

QDateTime utc(const QByteArray &pText)
{
    QDateTime instant = QDateTime::fromString(QString::fromLatin1(pText), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    instant.setTimeSpec(Qt::UTC);
    return instant;
}

QByteArray clockOf(const QDateTime &pInstant)
{
    return pInstant.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1();
}

// A clock pRealSeconds of real time before pInstant at pSpeed.
FakeClock clockBefore(const QByteArray &pInstant, int pSpeed, int pRealSeconds = StartLeadSeconds)
{
    return {clockOf(utc(pInstant).addSecs(-qint64(pRealSeconds) * pSpeed)), 0, pSpeed};
}

// Real milliseconds for pSeconds of tarvel's clock at pSpeed, and time to spare.
int realMs(qint64 pSeconds, int pSpeed = Speed)
{
    return int(pSeconds * 1000 / pSpeed) + 3000;
}

// A step's line of the night's summary: "  race1: at 2031-05-17 20:31:00 UTC,
// sent 20:31:00.004, effect 20:31:00.350: done".
struct SummaryLine
{
    bool found = false;
    // Invalid for "at no time".
    QDateTime at;
    // Times of day; invalid for "-".
    QTime sent;
    QTime effect;
    QString state;
};

SummaryLine summaryLine(const QByteArray &pConsole, const QString &pStep)
{
    const QRegularExpression line(QStringLiteral("\n  %1: at (no time|(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) UTC), "
                                                 "sent (-|[\\d:.]+), effect (-|[\\d:.]+): ([^\n]*)\n")
                                      .arg(pStep));
    SummaryLine found;
    QRegularExpressionMatchIterator matches = line.globalMatch(QString::fromUtf8(pConsole));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        found.found = true;
        found.at = match.captured(2).isEmpty() ? QDateTime() : utc(match.captured(2).toLatin1());
        found.sent = QTime::fromString(match.captured(3), QStringLiteral("hh:mm:ss.zzz"));
        found.effect = QTime::fromString(match.captured(4), QStringLiteral("hh:mm:ss.zzz"));
        found.state = match.captured(5);
    }
    return found;
}

// The step went out at its instant, never before it. Its clock runs pSpeed
// times the wall's, so a busy machine's tenth of a second is pSpeed tenths of
// its seconds: within half a second of the wall's is on time, which no step
// waiting for something else (qualifying's end, a reply) would be.
bool sentOnTime(const SummaryLine &pLine, int pSpeed = Speed)
{
    if (!pLine.at.isValid() || !pLine.sent.isValid())
        return false;
    const int late = pLine.at.time().msecsTo(pLine.sent);
    return late >= 0 && late < 500 * pSpeed;
}

// When tarvel.log says a line holding pText was printed (the last such line),
// on tarvel's clock; invalid when none does.
QDateTime loggedAt(const ProgramSession &pSession, const QByteArray &pText)
{
    QFile file(QDir(pSession.path()).filePath(QStringLiteral("tarvel.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QDateTime();
    QDateTime found;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.contains(pText)) {
            // "2031-05-17 20:29:58.123 +00:00 ...", in the zone of the test, UTC.
            found = QDateTime::fromString(QString::fromLatin1(line.left(23)), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
            found.setTimeSpec(Qt::UTC);
        }
    }
    return found;
}

// The index in what the host received of the line pText, from pFrom on; -1
// when it did not come.
int indexOfMessage(const ProgramSession &pSession, const QByteArray &pText, int pFrom = 0)
{
    for (int i = pFrom; i < pSession.mPackets.size(); ++i) {
        const QByteArray &packet = pSession.mPackets.at(i);
        if (quint8(packet.at(InSim::TypeOffset)) == InSim::ISP_MST
            && InSim::textAt(packet.constData(), IsMstPacket::MsgOffset) == pText)
            return i;
    }
    return -1;
}

// A countdown button with pCaption, other than its last one (0:00), between
// the indexes pFrom and pTo of what the host received.
bool countdownShown(const ProgramSession &pSession, const QByteArray &pCaption, int pFrom, int pTo)
{
    for (int i = qMax(0, pFrom); i < pTo && i < pSession.mPackets.size(); ++i) {
        const QByteArray &packet = pSession.mPackets.at(i);
        if (quint8(packet.at(InSim::TypeOffset)) == InSim::ISP_BTN && packet.contains(pCaption)
            && !packet.contains(pCaption + " 0:00"))
            return true;
    }
    return false;
}

// The host's notices (IS_MTC) from the index pFrom of what it received on.
QByteArrayList noticesFrom(const ProgramSession &pSession, int pFrom)
{
    QByteArrayList texts;
    for (int i = pFrom; i < pSession.mPackets.size(); ++i) {
        const QByteArray &packet = pSession.mPackets.at(i);
        if (quint8(packet.at(InSim::TypeOffset)) == InSim::ISP_MTC)
            texts.append(InSim::textAt(packet.constData(), IsMtcPacket::TextOffset));
    }
    return texts;
}

// Where in what tarvel sent the host's first result of a race fell: the
// number of packets the host had received by then; -1 before it.
class FirstFinish
{
public:
    explicit FirstFinish(ProgramSession &pSession)
    {
        QObject::connect(&pSession.host().session(), &RaceSession::send, &mContext,
                         [this, &pSession](const QByteArray &pPackets) {
                             if (mIndex < 0 && pSession.host().session().phase() == RaceSession::Phase::Race
                                 && pPackets.size() == IsResPacket::Size
                                 && quint8(pPackets.at(InSim::TypeOffset)) == InSim::ISP_RES)
                                 mIndex = pSession.mPackets.size();
                         });
    }
    int index() const { return mIndex; }

private:
    QObject mContext;
    int mIndex = -1;
};

// Anna types pLine, and tarvel has answered once its console names her one
// more time.
bool annaTypes(ProgramSession &pSession, const QByteArray &pLine)
{
    const int before = pSession.errorOutput().count("Anna (connection 1) ");
    if (!pSession.host().type("Anna", pLine))
        return false;
    return QTest::qWaitFor([&] { return pSession.errorOutput().count("Anna (connection 1) ") > before; },
                           ProgramTimeout);
}

} // namespace

class TestNightFaults : public QObject
{
    Q_OBJECT

private slots:
    void confirmationsBelongToTheirStep_data();
    void confirmationsBelongToTheirStep();
    void weeklyNightRestarted_data();
    void weeklyNightRestarted();
    void adminGivesAStepItsTime_data();
    void adminGivesAStepItsTime();
    void stepRunByHandTakesItsPlaceInTime();
    void raceRunByHandKeepsItsFinish();
    void laterStepsRunWhileOneIsHeld_data();
    void laterStepsRunWhileOneIsHeld();
    void sessionEndedWhileDown_data();
    void sessionEndedWhileDown();
    void cancelWaitsForTheStepThatIsOut_data();
    void cancelWaitsForTheStepThatIsOut();
    void harmlessChangeAfterAStepRan_data();
    void harmlessChangeAfterAStepRan();
    void checkAgreesWithTheRun_data();
    void checkAgreesWithTheRun();
    void checkInTheMiddleOfTheNight();
    void brokenPacketsAreNoFinish_data();
    void brokenPacketsAreNoFinish();
    void stepAtAfterTheClocksGoBack();
    void heldHourSurvivesARestart();
};

void TestNightFaults::confirmationsBelongToTheirStep_data()
{
    QTest::addColumn<InSimHost::Options>("options");
    QTest::addColumn<QByteArray>("race1");
    QTest::addColumn<QByteArray>("eventCommands");
    QTest::addColumn<QByteArray>("race1Commands");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("race1State");

    // race1 starts the moment the event step is confirmed: what LFS says of
    // race1's commands is race1's, not lost in the event step's reply.
    const QByteArray rightAfter = "[step race1]\nafter event 0\n";
    InSimHost::Options options = hostAt();
    options.rejectedCommands = {"/laps"};
    QTest::newRow("a command of the next step refused")
        << options << rightAfter << QByteArray("/msg hi\n") << QByteArray("/laps 99\n/restart\n") << 4
        << QStringLiteral("confirmed, a command refused (status 4)");
    options = hostAt();
    options.answeredPings = 1;
    QTest::newRow("the next step's ping never answered")
        << options << rightAfter << QByteArray("/msg a\n") << QByteArray("/msg b\n") << 3
        << QStringLiteral("sent, never confirmed (status 3)");
    // race1 starts as the event's race does: that start is the event's, and
    // race1's own /restart does nothing. The host ignores the word as typed,
    // so race1's alone, written in capitals as LFS also takes it.
    options = hostAt();
    options.ignoredCommands = {"/RESTART"};
    QTest::newRow("the next step's race never starts")
        << options << rightAfter << QByteArray("/restart\n") << QByteArray("/RESTART\n") << 11
        << QStringLiteral("confirmed, no effect (status 11)");
    // The event step's reply comes long after tarvel gave up on it, once
    // race1's ping is out: it confirms neither.
    options = hostAt();
    options.lateReplies = true;
    QTest::newRow("a late reply to the step before")
        << options << QByteArray("[step race1]\nat 20:30:30\n") << QByteArray("/msg a\n") << QByteArray("/msg b\n") << 3
        << QStringLiteral("sent, never confirmed (status 3)");
}

void TestNightFaults::confirmationsBelongToTheirStep()
{
    QFETCH(InSimHost::Options, options);
    QFETCH(QByteArray, race1);
    QFETCH(QByteArray, eventCommands);
    QFETCH(QByteArray, race1Commands);
    QFETCH(int, status);
    QFETCH(QString, race1State);
    ProgramSession session(options);
    session.writeConfig(sheet(race1));
    session.writeFile(QStringLiteral("timeout_commands.txt"), eventCommands);
    session.writeFile(QStringLiteral("race1.txt"), race1Commands);
    session.start(clockBefore("2031-05-17 20:30:00", Speed));
    QVERIFY(session.finished(realMs(60)));
    COMPARE_STATUS(session, status);
    QCOMPARE(session.messages(), QByteArray(eventCommands + race1Commands).trimmed().split('\n'));
    const QByteArray console = session.console();
    QVERIFY2(console.contains("The night ends with status " + QByteArray::number(status) + ":\n"), console.constData());
    const SummaryLine line = summaryLine(console, QStringLiteral("race1"));
    QVERIFY2(line.found && line.state == race1State, console.constData());
}

void TestNightFaults::weeklyNightRestarted_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<QByteArray>("restart");
    // Empty: nothing is due, and the run counts down to the next night.
    QTest::addColumn<QByteArray>("race1At");

    const QByteArray weekly = "[timer]\ntimer_string Qualifying in\nevent_time 19:30\n";
    const QByteArray race1 = "[step race1]\nat 19:50\n";
    QTest::newRow("race1 at a time of day")
        << weekly + race1 << QByteArray("2031-05-17 19:30:00") << QByteArray("2031-05-17 19:46:00")
        << QByteArray("2031-05-17 19:50:00");
    QTest::newRow("race1 after qualifying's finish")
        << weekly + "[step race1]\nafter event finish 0\n" << QByteArray("2031-05-17 19:30:00")
        << QByteArray("2031-05-17 19:46:00") << QByteArray("2031-05-17 19:50:00");
    // The restart is further from the event's time than the limit, which is
    // about race1's own time.
    QTest::newRow("with a late limit")
        << weekly + "late_limit 600\n" + race1 << QByteArray("2031-05-17 19:30:00") << QByteArray("2031-05-17 19:46:00")
        << QByteArray("2031-05-17 19:50:00");
    const QByteArray late = "[timer]\ntimer_string Qualifying in\nevent_time 23:30\n[step race1]\nat 00:05\n";
    QTest::newRow("across midnight, restarted before it")
        << late << QByteArray("2031-05-17 23:30:00") << QByteArray("2031-05-17 23:58:00")
        << QByteArray("2031-05-18 00:05:00");
    QTest::newRow("across midnight, restarted after it")
        << late << QByteArray("2031-05-17 23:30:00") << QByteArray("2031-05-18 00:02:00")
        << QByteArray("2031-05-18 00:05:00");
    QTest::newRow("started the next morning")
        << weekly + race1 << QByteArray("2031-05-17 19:30:00") << QByteArray("2031-05-18 09:00:00") << QByteArray();
}

void TestNightFaults::weeklyNightRestarted()
{
    // Stopped once qualifying started, as a service is by a restart, and
    // started again later that night: the night goes on from its record.
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, event);
    QFETCH(QByteArray, restart);
    QFETCH(QByteArray, race1At);
    ProgramSession session(hostAt(Fast));
    session.writeConfig(config + "[log]\nfile tarvel.log\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/qual 20\n/qualify\n");
    session.writeFile(QStringLiteral("race1.txt"), "/msg Race 1\n");
    session.start(clockBefore(event, Fast));
    QTRY_VERIFY_WITH_TIMEOUT(session.errorOutput().contains("Qualifying started"), ProgramTimeout);
    session.signal(SIGTERM);
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 6);
    const QByteArrayList qualifying{"/qual 20", "/qualify"};
    QCOMPARE(session.messages(), qualifying);

    const int buttons = session.buttonTexts().size();
    session.start({restart, 0, Fast});
    if (race1At.isEmpty()) {
        // Last night's race1 is not due: the countdown is to tonight's event.
        QTRY_VERIFY_WITH_TIMEOUT(!session.isRunning() || session.buttonTexts().size() > buttons
                                     || session.messages().size() > qualifying.size(),
                                 ProgramTimeout);
        session.signal(SIGTERM);
        QVERIFY(session.finished());
        COMPARE_STATUS(session, 6);
        QCOMPARE(session.messages(), qualifying);
        return;
    }
    QVERIFY(session.finished(realMs(utc(restart).secsTo(utc(race1At)), Fast)));
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.messages(), qualifying + QByteArrayList{"/msg Race 1"});
    const QByteArray console = session.errorOutput();
    const SummaryLine line = summaryLine(console, QStringLiteral("race1"));
    // At its time of day, or twenty minutes after LFS showed qualifying, a
    // moment after 19:30.
    QVERIFY2(line.at >= utc(race1At) && line.at <= utc(race1At).addSecs(5) && sentOnTime(line, Fast)
                 && line.state == QLatin1String("done"),
             console.constData());
}

void TestNightFaults::adminGivesAStepItsTime_data()
{
    QTest::addColumn<QByteArrayList>("typed");
    // Empty: a minute after the last line typed.
    QTest::addColumn<QByteArray>("race1At");

    QTest::newRow("at") << QByteArrayList{"!countdown at race1 20:31"} << QByteArray("2031-05-17 20:31:00");
    // Held, race1 waits for an admin, not for qualifying's end.
    QTest::newRow("hold, then resume")
        << QByteArrayList{"!countdown hold race1", "!countdown resume race1 1"} << QByteArray();
    QTest::newRow("hold, then at")
        << QByteArrayList{"!countdown hold race1", "!countdown at race1 20:31"} << QByteArray("2031-05-17 20:31:00");
}

void TestNightFaults::adminGivesAStepItsTime()
{
    // While qualifying runs, and race1 has no time yet, an admin gives it
    // one: it counts down to that time and runs at it.
    QFETCH(QByteArrayList, typed);
    QFETCH(QByteArray, race1At);
    ProgramSession session(hostAt());
    session.writeConfig(sheet("[step race1]\nafter event finish 5\ntimer_string Race 1 in\n"));
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/qual 5\n/qualify\n");
    session.writeFile(QStringLiteral("race1.txt"), "/laps 1\n/restart\n");
    session.start(clockBefore("2031-05-17 20:30:00", Speed));
    QTRY_VERIFY_WITH_TIMEOUT(session.errorOutput().contains("Qualifying started"), ProgramTimeout);
    for (const QByteArray &line : typed)
        QVERIFY(annaTypes(session, line));
    if (typed.first().contains("hold"))
        QVERIFY2(session.errorOutput().contains("Anna (connection 1) held race1"), session.errorOutput().constData());
    const int typedAt = session.mPackets.size();
    const QDateTime lastTyped = loggedAt(session, "Anna (connection 1) ");
    QVERIFY(lastTyped.isValid());
    const QDateTime wanted = race1At.isEmpty() ? lastTyped.addSecs(60) : utc(race1At);

    const bool ran = QTest::qWaitFor([&] { return indexOfMessage(session, "/laps 1") >= 0; },
                                     realMs(lastTyped.secsTo(wanted)));
    QVERIFY2(ran, session.report().constData());
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    const QByteArray console = session.errorOutput();
    const SummaryLine line = summaryLine(console, QStringLiteral("race1"));
    QVERIFY2(line.at.isValid() && qAbs(line.at.secsTo(wanted)) <= 1 && sentOnTime(line) && line.state == QLatin1String("done"),
             console.constData());
    QVERIFY2(countdownShown(session, "Race 1 in", typedAt, indexOfMessage(session, "/laps 1")), session.report().constData());
}

void TestNightFaults::stepRunByHandTakesItsPlaceInTime()
{
    // An admin skips race0, which holds race1 after its finish; run by hand
    // before it had a time, race1 takes no effect; prizes, later, cannot be
    // sent. The summary lists race1 when it ran, and the night's status is
    // race1's, the first in time that went wrong.
    InSimHost::Options options = hostAt(Fast);
    options.ignoredCommands = {"/restart"};
    ProgramSession session(options);
    session.writeConfig(sheet("[step race0]\nat 20:35\n[step race1]\nafter race0 finish 5\n"
                              "[step prizes]\nat 20:42\nshow_before 0\n"));
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg hi\n");
    session.writeFile(QStringLiteral("race0.txt"), "/restart\n");
    session.writeFile(QStringLiteral("race1.txt"), "/restart\n");
    session.writeFile(QStringLiteral("prizes.txt"), "/msg prizes\n");
    session.start(clockBefore("2031-05-17 20:30:00", Fast));
    QTRY_VERIFY_WITH_TIMEOUT(session.messages().contains("/msg hi"), ProgramTimeout);
    // A redeploy leaves a folder where prizes.txt was.
    QVERIFY(QFile::remove(QDir(session.path()).filePath(QStringLiteral("prizes.txt"))));
    QVERIFY(QDir(session.path()).mkdir(QStringLiteral("prizes.txt")));
    QVERIFY(annaTypes(session, "!countdown skip race0"));
    QTRY_VERIFY_WITH_TIMEOUT(session.errorOutput().contains("race1 is held"), ProgramTimeout);
    QVERIFY(annaTypes(session, "!countdown now race1"));
    QVERIFY(session.finished(realMs(15 * 60, Fast)));
    COMPARE_STATUS(session, 11);
    QCOMPARE(session.messages(), (QByteArrayList{"/msg hi", "/restart"}));
    const QByteArray console = session.errorOutput();
    const SummaryLine race1 = summaryLine(console, QStringLiteral("race1"));
    const SummaryLine prizes = summaryLine(console, QStringLiteral("prizes"));
    QVERIFY2(race1.at.isValid() && prizes.at.isValid() && race1.at < prizes.at && sentOnTime(race1, Fast),
             console.constData());
    QVERIFY2(console.indexOf("\n  race1: ") < console.indexOf("\n  prizes: "), console.constData());
}

void TestNightFaults::raceRunByHandKeepsItsFinish()
{
    // An admin gives race 1 a time in the middle of qualifying, and
    // qualifying's minute ends while race 1 runs: race 2 follows race 1's
    // first finisher, never qualifying's end, so no /restart cuts race 1 short.
    InSimHost::Options options = hostAt();
    // Four laps of 50 s: race 1's winner is in 3:20 after its start.
    options.session.lapMs = 50000;
    ProgramSession session(options);
    const FirstFinish finish(session);
    session.writeConfig(sheet("[step race1]\nafter event finish 5\n[step race2]\nafter race1 finish 2\n"));
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/qual 1\n/qualify\n");
    session.writeFile(QStringLiteral("race1.txt"), "/laps 4\n/restart\n");
    session.writeFile(QStringLiteral("race2.txt"), "/msg Race 2\n/restart\n");
    session.start(clockBefore("2031-05-17 20:30:00", Speed));
    QTRY_VERIFY_WITH_TIMEOUT(session.errorOutput().contains("Qualifying started"), ProgramTimeout);
    QVERIFY(annaTypes(session, "!countdown at race1 20:30:30"));
    QVERIFY(session.finished(realMs(400)));
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.messages(), (QByteArrayList{"/qual 1", "/qualify", "/laps 4", "/restart", "/msg Race 2", "/restart"}));
    const int race2 = indexOfMessage(session, "/msg Race 2");
    QVERIFY2(finish.index() >= 0 && race2 > finish.index(), session.report().constData());
    const QByteArray console = session.errorOutput();
    const SummaryLine race1Line = summaryLine(console, QStringLiteral("race1"));
    const SummaryLine race2Line = summaryLine(console, QStringLiteral("race2"));
    QVERIFY2(race1Line.effect.isValid() && race2Line.at.isValid(), console.constData());
    const int gap = race1Line.effect.secsTo(race2Line.at.time());
    QVERIFY2(gap >= 318 && gap <= 323, console.constData());
}

void TestNightFaults::laterStepsRunWhileOneIsHeld_data()
{
    QTest::addColumn<bool>("noQualifying");
    QTest::addColumn<QByteArray>("race1");
    // What holds race1: an admin's line, or else qualifying that does not start.
    QTest::addColumn<QByteArray>("hold");
    QTest::addColumn<QByteArray>("release");
    QTest::addColumn<int>("status");

    QTest::newRow("held by an admin, resumed")
        << false << QByteArray("at 20:30:40") << QByteArray("!countdown hold race1")
        << QByteArray("!countdown resume race1 0:20") << 0;
    QTest::newRow("held by an admin, given a time")
        << false << QByteArray("at 20:30:40") << QByteArray("!countdown hold race1")
        << QByteArray("!countdown at race1 20:31:30") << 0;
    QTest::newRow("held after qualifying did not start, resumed")
        << true << QByteArray("after event finish 0:10") << QByteArray() << QByteArray("!countdown resume race1 0:20") << 11;
    QTest::newRow("held after qualifying did not start, given a time")
        << true << QByteArray("after event finish 0:10") << QByteArray() << QByteArray("!countdown at race1 20:31:30")
        << 11;
}

void TestNightFaults::laterStepsRunWhileOneIsHeld()
{
    // Prizes at 20:31 come after race1 in the night's order: race1 held does
    // not hold prizes, and an admin can still give race1 a time after it.
    QFETCH(bool, noQualifying);
    QFETCH(QByteArray, race1);
    QFETCH(QByteArray, hold);
    QFETCH(QByteArray, release);
    QFETCH(int, status);
    InSimHost::Options options = hostAt();
    if (noQualifying)
        options.ignoredCommands = {"/qualify"};
    ProgramSession session(options);
    session.writeConfig(sheet("[step race1]\n" + race1 + "\n[step prizes]\nat 20:31\nshow_before 0\n"));
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/qual 1\n/qualify\n");
    session.writeFile(QStringLiteral("race1.txt"), "/msg Race 1\n");
    session.writeFile(QStringLiteral("prizes.txt"), "/msg prizes\n");
    session.start(clockBefore("2031-05-17 20:30:00", Speed));
    if (hold.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(session.errorOutput().contains("race1 is held"), ProgramTimeout);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(session.errorOutput().contains("Qualifying started"), ProgramTimeout);
        QVERIFY(annaTypes(session, hold));
    }
    const bool prizesSent = QTest::qWaitFor([&] { return indexOfMessage(session, "/msg prizes") >= 0; }, realMs(60));
    QVERIFY2(prizesSent, session.report().constData());
    QVERIFY(annaTypes(session, release));
    QVERIFY(session.finished(realMs(60)));
    COMPARE_STATUS(session, status);
    QCOMPARE(session.messages(), (QByteArrayList{"/qual 1", "/qualify", "/msg prizes", "/msg Race 1"}));
    const QByteArray console = session.errorOutput();
    const SummaryLine prizes = summaryLine(console, QStringLiteral("prizes"));
    const SummaryLine race1Line = summaryLine(console, QStringLiteral("race1"));
    QVERIFY2(prizes.at == utc("2031-05-17 20:31:00") && sentOnTime(prizes), console.constData());
    QVERIFY2(sentOnTime(race1Line) && race1Line.state == QLatin1String("done"), console.constData());
}

void TestNightFaults::sessionEndedWhileDown_data()
{
    QTest::addColumn<QByteArray>("race1Extra");
    QTest::addColumn<int>("status");

    // Its instant, qualifying's end and half a minute, passed while tarvel
    // was down: it runs at once, or, beyond its late limit, not at all.
    QTest::newRow("no late limit") << QByteArray() << 0;
    QTest::newRow("beyond race1's late limit") << QByteArray("late_limit 60\n") << 10;
}

void TestNightFaults::sessionEndedWhileDown()
{
    QFETCH(QByteArray, race1Extra);
    QFETCH(int, status);
    // The host plays qualifying faster than tarvel's clock runs, so that it
    // is over on both while tarvel is down.
    InSimHost::Options options = hostAt();
    options.session.speed = 3 * Speed;
    ProgramSession session(options);
    session.writeConfig(sheet("[step race1]\nafter event finish 0:30\n" + race1Extra));
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/qual 1\n/qualify\n");
    session.writeFile(QStringLiteral("race1.txt"), "/msg Race 1\n");
    // Six times as fast as tarvel's clock, in this run.
    session.start(clockBefore("2031-05-17 20:30:00", Speed / 2));
    QTRY_VERIFY_WITH_TIMEOUT(session.errorOutput().contains("Qualifying started"), ProgramTimeout);
    // Over on the host's clock, most of the minute to go on tarvel's.
    QTRY_VERIFY_WITH_TIMEOUT(session.host().session().description().startsWith(QLatin1String("Qualifying over")),
                             ProgramTimeout);
    session.kill();

    // Nine minutes later; a slower clock, so that the restart's own seconds
    // are few.
    constexpr int Slow = 10;
    session.start({"2031-05-17 20:39:30", 0, Slow});
    QVERIFY(session.finished(realMs(60, Slow)));
    COMPARE_STATUS(session, status);
    const QByteArray console = session.errorOutput();
    const SummaryLine line = summaryLine(console, QStringLiteral("race1"));
    // Qualifying started a moment after 20:30:00 and lasted a minute.
    QVERIFY2(line.at.isValid() && line.at >= utc("2031-05-17 20:31:30") && line.at <= utc("2031-05-17 20:31:32"),
             console.constData());
    if (status == 0) {
        QCOMPARE(session.messages(), (QByteArrayList{"/qual 1", "/qualify", "/msg Race 1"}));
        QVERIFY2(line.sent.isValid() && line.sent < QTime(20, 39, 50), console.constData());
    } else {
        QCOMPARE(session.messages(), (QByteArrayList{"/qual 1", "/qualify"}));
        QVERIFY2(!line.sent.isValid(), console.constData());
    }
}

void TestNightFaults::cancelWaitsForTheStepThatIsOut_data()
{
    QTest::addColumn<QByteArray>("race2");
    QTest::newRow("race2 at a time of day") << QByteArray("at 20:35");
    QTest::newRow("race2 after race1's finish") << QByteArray("after race1 finish 1");
}

void TestNightFaults::cancelWaitsForTheStepThatIsOut()
{
    // An admin cancels the night while race1's race loads: race1's commands
    // are out, so the night waits for its outcome and cancels the rest.
    QFETCH(QByteArray, race2);
    InSimHost::Options options = hostAt();
    // The track loads for 0.6 s of the wall's, 24 s of tarvel's clock.
    options.session.speed = 0.5;
    ProgramSession session(options);
    session.writeConfig(sheet("[step race1]\nat 20:30:20\neffect_timeout 60\n[step race2]\n" + race2 + "\n"));
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg hi\n");
    session.writeFile(QStringLiteral("race1.txt"), "/laps 1\n/restart\n");
    session.writeFile(QStringLiteral("race2.txt"), "/msg Race 2\n/restart\n");
    session.start(clockBefore("2031-05-17 20:30:00", Speed));
    QTRY_VERIFY_WITH_TIMEOUT(session.messages().contains("/restart"), ProgramTimeout);
    QVERIFY(annaTypes(session, "!countdown cancel"));
    QVERIFY(session.finished(realMs(60)));
    COMPARE_STATUS(session, 5);
    QCOMPARE(session.messages(), (QByteArrayList{"/msg hi", "/laps 1", "/restart"}));
    const QByteArray console = session.errorOutput();
    QVERIFY2(console.contains("The night ends with status 5:\n"), console.constData());
    const SummaryLine race1 = summaryLine(console, QStringLiteral("race1"));
    QVERIFY2(sentOnTime(race1) && race1.effect.isValid() && race1.state == QLatin1String("done"), console.constData());
    QVERIFY2(summaryLine(console, QStringLiteral("race2")).state == QLatin1String("cancelled (status 5)"),
             console.constData());
}

void TestNightFaults::harmlessChangeAfterAStepRan_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("removeCommands");

    const QByteArray caption = "timer_string Race 1 in\n";
    QTest::newRow("race1's caption") << caption << QByteArray("timer_string First race in\n") << false;
    QTest::newRow("race1's announcements") << caption << caption + "announce 60 10\n" << false;
    QTest::newRow("race1's command file removed") << caption << caption << true;
}

void TestNightFaults::harmlessChangeAfterAStepRan()
{
    // race1 ran; its caption, announcements or command file change before
    // the restart: none of it matters to a step that is over, and race2 goes.
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, removeCommands);
    ProgramSession session(hostAt());
    const QByteArray steps = "[step race1]\nat 20:30:20\n" + before + "[step race2]\nat 20:30:40\n";
    session.writeConfig(sheet(steps));
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg hi\n");
    session.writeFile(QStringLiteral("race1.txt"), "/msg Race 1\n");
    session.writeFile(QStringLiteral("race2.txt"), "/msg Race 2\n");
    session.start(clockBefore("2031-05-17 20:30:00", Speed));
    QTRY_VERIFY_WITH_TIMEOUT(session.messages().contains("/msg Race 1"), ProgramTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(session.errorOutput().contains("race1: LFS confirmed"), ProgramTimeout);
    session.signal(SIGTERM);
    QVERIFY(session.finished());

    session.writeConfig(sheet(QByteArray(steps).replace(before, after)));
    if (removeCommands)
        QVERIFY(QFile::remove(QDir(session.path()).filePath(QStringLiteral("race1.txt"))));
    session.start({"2031-05-17 20:30:30", 0, Speed});
    QVERIFY(session.finished(realMs(60)));
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.messages(), (QByteArrayList{"/msg hi", "/msg Race 1", "/msg Race 2"}));
}

void TestNightFaults::checkAgreesWithTheRun_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("eventCommands");
    // What stands where timeout_commands.txt is: a file, a folder, a named pipe.
    QTest::addColumn<char>("kind");
    QTest::addColumn<QByteArray>("clock");
    QTest::addColumn<int>("status");

    QTest::newRow("the event's command file a folder")
        << QByteArray() << QByteArray() << 'd' << QByteArray("2031-05-17 20:29:00") << 12;
    QTest::newRow("the event's command file a named pipe")
        << QByteArray() << QByteArray() << 'p' << QByteArray("2031-05-17 20:29:00") << 12;
    QTest::newRow("the event step took no effect")
        << QByteArray("[event]\ninstant 2031-05-17T20:30:00.000Z\nstarted 2031-05-17T20:30:00.002Z\nconfirmed "
                      "2031-05-17T20:30:00.009Z\nexpected race\neffect missing\n")
        << QByteArray("/restart\n") << 'f' << QByteArray("2031-05-17 20:30:10") << 11;
}

void TestNightFaults::checkAgreesWithTheRun()
{
    // --check ends with the status the run ends with, and neither hangs.
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, eventCommands);
    QFETCH(char, kind);
    QFETCH(QByteArray, clock);
    QFETCH(int, status);
    ProgramSession session(hostAt());
    session.writeConfig(sheet("[step race1]\nat 20:30:20\n"));
    session.writeFile(QStringLiteral("race1.txt"), "/msg Race 1\n");
    const QString commands = QDir(session.path()).filePath(QStringLiteral("timeout_commands.txt"));
    if (kind == 'd')
        QVERIFY(QDir(session.path()).mkdir(QStringLiteral("timeout_commands.txt")));
    else if (kind == 'p')
        QCOMPARE(::mkfifo(QFile::encodeName(commands).constData(), 0600), 0);
    else
        session.writeFile(QStringLiteral("timeout_commands.txt"), eventCommands);
    if (!record.isEmpty())
        session.writeFile(QStringLiteral("event_step.ini"), record);

    session.start({clock, 0, Speed}, {QStringLiteral("--check")});
    QVERIFY2(session.finished(realMs(10)), "tarvel --check did not end");
    const int checked = session.exitCode();
    const QByteArray checkOutput = session.errorOutput();

    session.start({clock, 0, Speed});
    QVERIFY2(session.finished(realMs(180)), "tarvel did not end");
    COMPARE_STATUS(session, status);
    QVERIFY2(checked == status, QByteArray("--check ended with " + QByteArray::number(checked) + ":\n" + checkOutput).constData());
}

void TestNightFaults::checkInTheMiddleOfTheNight()
{
    // The event step ran and took effect: --check says so, and nothing of
    // its commands going out again.
    ProgramSession session(hostAt());
    session.writeConfig(sheet("[step race1]\nat 20:31\n"));
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    session.writeFile(QStringLiteral("race1.txt"), "/msg Race 1\n");
    session.writeFile(QStringLiteral("event_step.ini"),
                      "[event]\ninstant 2031-05-17T20:30:00.000Z\nstarted 2031-05-17T20:30:00.002Z\nconfirmed "
                      "2031-05-17T20:30:00.009Z\nexpected race\neffect 2031-05-17T20:30:01.500Z\n");
    session.start({"2031-05-17 20:30:30"}, {QStringLiteral("--check")});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    const QByteArray output = session.errorOutput();
    QVERIFY2(!output.contains("would send the commands as soon as LFS answers"), output.constData());
}

void TestNightFaults::brokenPacketsAreNoFinish_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Each packet's Size holds less than its type does: none says that a
    // driver finished.
    QTest::newRow("an IS_RES of 4 bytes") << QByteArray::fromHex("04230000");
    QTest::newRow("an IS_RES of 8 bytes") << QByteArray::fromHex("0823000100000000");
    // RaceInProg 1 and NumFinished 1, where a whole IS_STA has 28 bytes.
    QTest::newRow("an IS_STA of 16 bytes") << QByteArray::fromHex("100500000000803f0000000002020101");
}

void TestNightFaults::brokenPacketsAreNoFinish()
{
    QFETCH(QByteArray, bytes);
    InSimHost::Options options = hostAt();
    // Ten seconds into race 1 of two laps, a minute.
    options.session.raceInjection = bytes;
    options.session.raceInjectionAtMs = 10000;
    ProgramSession session(options);
    const FirstFinish finish(session);
    session.writeConfig(sheet("[step race1]\nat 20:30:10\n[step race2]\nafter race1 finish 0:05\n"));
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg hi\n");
    session.writeFile(QStringLiteral("race1.txt"), "/laps 2\n/restart\n");
    session.writeFile(QStringLiteral("race2.txt"), "/msg Race 2\n/restart\n");
    session.start(clockBefore("2031-05-17 20:30:00", Speed));
    QVERIFY(session.finished(realMs(150)));
    COMPARE_STATUS(session, 0);
    QVERIFY2(session.mShown.contains(QStringLiteral("bytes sent to every client in the race, as asked")),
             qPrintable(session.mShown));
    QCOMPARE(session.messages(), (QByteArrayList{"/msg hi", "/laps 2", "/restart", "/msg Race 2", "/restart"}));
    QVERIFY2(finish.index() >= 0 && indexOfMessage(session, "/msg Race 2") > finish.index(), session.report().constData());
    const QByteArray console = session.errorOutput();
    const SummaryLine race1 = summaryLine(console, QStringLiteral("race1"));
    const SummaryLine race2 = summaryLine(console, QStringLiteral("race2"));
    QVERIFY2(race1.effect.isValid() && race2.at.isValid(), console.constData());
    const int gap = race1.effect.secsTo(race2.at.time());
    QVERIFY2(gap >= 64 && gap <= 67, console.constData());
}

void TestNightFaults::stepAtAfterTheClocksGoBack()
{
    // Saturday 19:30 summer time to Sunday 19:00 winter time is 24.5 hours:
    // still the next day's 19:00 on the league's clock.
    ProgramSession session;
    session.writeConfig("[timer]\ntimer_string Qualifying in\ntime_zone Europe/London\nevent_date 2031-10-25\n"
                        "event_time 19:30\n[step late]\nat 19:00\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg hi\n");
    session.writeFile(QStringLiteral("late.txt"), "/msg late\n");
    session.start({"2031-10-25 12:00:00"}, {QStringLiteral("--check")});
    QVERIFY(session.finished());
    const QByteArray output = session.errorOutput();
    COMPARE_STATUS(session, 0);
    QVERIFY2(!output.contains("late: 0:00 after 's session started"), output.constData());
    QVERIFY2(matches(output, QStringLiteral("(.*\n)*  late: [^\n]*2031-10-26 19:00:00[^\n]*\n(.*\n)*")), output.constData());
}

void TestNightFaults::heldHourSurvivesARestart()
{
    // race1 is held once qualifying did not start; tarvel is restarted 40
    // minutes later: the admins hear again that race1 is held, and it is
    // skipped an hour after the hold began.
    InSimHost::Options options = hostAt(Fast);
    options.ignoredCommands = {"/qualify"};
    ProgramSession session(options);
    session.writeConfig(sheet("[step race1]\nafter event finish 0:10\n"));
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/qual 1\n/qualify\n");
    session.writeFile(QStringLiteral("race1.txt"), "/msg Race 1\n");
    session.start(clockBefore("2031-05-17 20:30:00", Speed));
    QTRY_VERIFY_WITH_TIMEOUT(session.errorOutput().contains("race1 is held"), ProgramTimeout);
    const QDateTime heldAt = loggedAt(session, "race1 is held");
    QVERIFY(heldAt.isValid());
    int restarted = 0;
    const auto told = [&] {
        for (const QByteArray &notice : noticesFrom(session, restarted)) {
            if (notice.contains("race1") && notice.contains("held"))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(told(), ProgramTimeout);
    session.signal(SIGTERM);
    QVERIFY(session.finished());

    restarted = session.mPackets.size();
    session.start({clockOf(heldAt.addSecs(40 * 60)), 0, Fast});
    QVERIFY2(QTest::qWaitFor(told, realMs(60, Fast)), session.report().constData());
    const bool skipped = QTest::qWaitFor([&] { return session.errorOutput().contains("race1 is skipped"); },
                                         realMs(25 * 60, Fast));
    QVERIFY2(skipped, session.report().constData());
    const QDateTime skippedAt = loggedAt(session, "race1 is skipped");
    QVERIFY2(qAbs(heldAt.secsTo(skippedAt) - 3600) <= 60, qPrintable(skippedAt.toString(Qt::ISODate)));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 11);
    QCOMPARE(session.messages(), (QByteArrayList{"/qual 1", "/qualify"}));
}

QTEST_GUILESS_MAIN(TestNightFaults)
#include "tst_nightfaults.moc"
