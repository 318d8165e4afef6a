// Admins' verbs as a table: what an admin types, where the night stands, and
// what comes of it: the reply, what everyone is told, what the record keeps,
// and the console's lines in their order. The night is qualifying at 20:30,
// race1 after its finish, race2 after race1's, prizes at 21:30, steered by
// Anna (user anna, connection 1); the verbs come as LFS hands them on.
#include "FakeLink.h"
#include "TestClock.h"
#include "control/AdminControl.h"
#include "control/Verbs.h"
#include "host/HostModel.h"
#include "insim/InSim.h"
#include "insim/IsMsoPacket.h"
#include "insim/IsMtcPacket.h"
#include "insim/IsNcnPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/PacketDecoder.h"
#include "night/Night.h"
#include "record/RecordStore.h"
#include "report/Console.h"
#include "time/TimeText.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QDateTime eventAt(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC);

StepPlan planned(const char *pName, const char *pTitle, StepPlan::Start pStart, const char *pAnchor = "",
                 qint64 pDelayMs = 0)
{
    StepPlan plan;
    plan.name = QString::fromLatin1(pName);
    plan.title = QString::fromLatin1(pTitle);
    plan.start = pStart;
    plan.anchor = QString::fromLatin1(pAnchor);
    plan.delayMs = pDelayMs;
    plan.commandFile = pStart == StepPlan::Start::Event ? QStringLiteral("timeout_commands.txt")
                                                         : plan.name + QStringLiteral(".txt");
    plan.sends = "commands " + plan.commandFile.toUtf8() + '\n';
    return plan;
}

std::vector<StepPlan> leagueNight()
{
    std::vector<StepPlan> plans{planned("event", "Qualifying", StepPlan::Start::Event),
                                planned("race1", "Race 1", StepPlan::Start::AfterFinish, "event", 5 * 60000),
                                planned("race2", "Race 2", StepPlan::Start::AfterFinish, "race1", 10 * 60000),
                                planned("prizes", "Prize-giving", StepPlan::Start::At)};
    plans[3].at = QTime(21, 30);
    for (size_t index = 0; index < plans.size(); ++index)
        plans[index].reqI = quint8(index == 0 ? RunSheet::EventReqI : RunSheet::FirstStepReqI + int(index) - 1);
    return plans;
}

// The night, its record in a folder of its own (or where pRecordFolder
// says), Anna's connection, and the console's lines.
struct Fixture
{
    explicit Fixture(const QString &pRecordFolder = QString(), std::vector<StepPlan> pPlans = leagueNight())
        : store(pRecordFolder.isEmpty() ? folder.path() : pRecordFolder)
        , host([this] { return clock.nowUs(); })
    {
        Night::Setup setup;
        setup.commandFolder = folder.path();
        setup.confirmMs = 300;
        setup.effectTimeoutMs = 300;
        setup.clockUs = [this] { return clock.nowUs(); };
        setup.zone = QTimeZone::utc();
        setup.zoneSet = true;
        setup.plans = pPlans;
        night = std::make_unique<Night>(setup, link, store, host);
        night->setLastButton([]() -> QByteArray { return QByteArray::fromHex("0c2d01ff") + QByteArray(8, '\0'); });
        control = std::make_unique<AdminControl>(AdminControl::Setup{'!', "countdown", setup.clockUs}, link,
                                                 host.roster(), *night);
        for (const char *name : {"timeout_commands.txt", "race1.txt", "race2.txt", "prizes.txt"}) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(name) == "timeout_commands.txt" ? "/qual 20\n/qualify\n" : "/restart\n");
        }
        QString error;
        openLogFile(folder.filePath(QStringLiteral("tarvel.log")), &error);
    }

    void feed(const char *pPacket)
    {
        const HostEvent event = decodePacket(pPacket);
        host.handle(event);
        night->handle(event);
        control->handle(event);
    }
    void settle()
    {
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::processEvents();
    }

    // The night as far as pState says: "before" qualifying (20:29), while
    // "qualifying" runs (20:40), or "race1 ran" (its race runs, 20:56).
    void reach(const QByteArray &pState)
    {
        clock.freeze(eventAt.toMSecsSinceEpoch() - 60000);
        store.begin(eventAt, std::nullopt);
        QVERIFY(!night->begin(eventAt));
        night->connected();
        host.roster().request(link);
        feed(IsNcnPacket(1, 1, "anna", "Anna", true, 2).data());
        settle();
        if (pState == "before")
            return;
        clock.freeze(eventAt.toMSecsSinceEpoch() + 1);
        night->runDue();
        settle();
        feed(IsTinyPacket(InSim::TINY_REPLY, RunSheet::EventReqI).data());
        feed(IsRstPacket(0, 0, 20, "BL1").data());
        settle();
        clock.freeze(eventAt.addSecs(10 * 60).toMSecsSinceEpoch());
        if (pState == "qualifying")
            return;
        // Qualifying ends as the race after it starts, at 20:50; race1's
        // commands restart that race five minutes later.
        clock.freeze(eventAt.addSecs(20 * 60).toMSecsSinceEpoch());
        feed(IsRstPacket(0, 5, 0, "BL1").data());
        settle();
        clock.freeze(eventAt.addSecs(25 * 60).toMSecsSinceEpoch());
        night->runDue();
        settle();
        feed(IsTinyPacket(InSim::TINY_REPLY, 4).data());
        feed(IsRstPacket(0, 5, 0, "BL1").data());
        settle();
        clock.freeze(eventAt.addSecs(26 * 60).toMSecsSinceEpoch());
    }

    void type(const QByteArray &pLine)
    {
        link.mSent.clear();
        logAt = log().size();
        feed(IsMsoPacket(1, IsMsoPacket::MSO_PREFIX, "Anna : " + pLine, 7).data());
        settle();
    }

    // "to 1: text" or "to everyone: text" for what went out after the line.
    QStringList messages() const
    {
        QStringList lines;
        for (const FakeLink::Sent &sent : link.mSent) {
            if (quint8(sent.packet.at(InSim::TypeOffset)) != InSim::ISP_MTC)
                continue;
            const quint8 ucid = quint8(sent.packet.at(IsMtcPacket::UcidOffset));
            lines.append((ucid == InSim::UCID_ALL ? QStringLiteral("to everyone: ") : QStringLiteral("to %1: ").arg(ucid))
                         + QString::fromLatin1(InSim::textAt(sent.packet.constData(), IsMtcPacket::TextOffset)));
        }
        return lines;
    }

    QByteArray log() const
    {
        QFile file(folder.filePath(QStringLiteral("tarvel.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The console's lines since the line was typed, without their time.
    QStringList consoleLines() const
    {
        QStringList lines;
        for (const QByteArray &line : log().mid(logAt).split('\n')) {
            if (!line.isEmpty())
                // After the date, the time and the zone.
                lines.append(QString::fromUtf8(line).section(QLatin1Char(' '), 3));
        }
        return lines;
    }

    QTemporaryDir folder;
    FakeLink link;
    TestClock clock;
    RecordStore store;
    HostModel host;
    std::unique_ptr<Night> night;
    std::unique_ptr<AdminControl> control;
    int logAt = 0;
};

} // namespace

class TestVerbs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verbs_data();
    void verbs();
    void nothingChangesUnlessRecorded();
    void noStartIsToldBeforeItIsRecorded();
    void theTableMakesTheLists();
};

void TestVerbs::initTestCase()
{
    qunsetenv("FAKETIME");
    setDisplayZone(QTimeZone::utc());
}

void TestVerbs::verbs_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("messages");
    // What the record says of a step afterwards: "race1 skipped", "race1
    // moved 20:45", "race1 -" for nothing.
    QTest::addColumn<QByteArrayList>("record");
    // The console's first lines, in their order.
    QTest::addColumn<QStringList>("console");

    // Without a step's name, a verb is about the next step that has not run,
    // whether or not it has a time yet.
    QTest::newRow("delay while qualifying runs")
        << QByteArray("qualifying") << QByteArray("!countdown delay 2")
        << QStringList{QStringLiteral("to 1: Nothing changed: race1 has no time to delay yet: give it one with at or resume")}
        << QByteArrayList{"race1 -"} << QStringList();
    QTest::newRow("skip while qualifying runs")
        << QByteArray("qualifying") << QByteArray("!countdown skip")
        << QStringList{QStringLiteral("to everyone: Race 1 is skipped"), QStringLiteral("to 1: Done: race1 is skipped")}
        << QByteArrayList{"race1 skipped", "race2 held"}
        // The admin's line first, then what the skip made of the night.
        << QStringList{QStringLiteral("anna (connection 1) skipped race1: its commands are not sent"),
                       QStringLiteral("race2 is held: race1, which it follows, was skipped. Admins can run it with now or "
                                      "give it a time with at; with no word from them it is skipped in an hour")};
    QTest::newRow("at while qualifying runs")
        << QByteArray("qualifying") << QByteArray("!countdown at 20:45")
        << QStringList{QStringLiteral("to everyone: Race 1 starts at 20:45:00"),
                       QStringLiteral("to 1: Done: race1 is at 2031-05-17 20:45:00 UTC now")}
        << QByteArrayList{"race1 moved 20:45"} << QStringList();
    // cancel takes the rest of the night, whatever has a time.
    QTest::newRow("cancel while qualifying runs")
        << QByteArray("qualifying") << QByteArray("!countdown cancel")
        << QStringList{QStringLiteral("to everyone: The rest of the night is cancelled")}
        << QByteArrayList{"race1 cancelled", "race2 cancelled", "prizes cancelled"} << QStringList();
    // now keeps the night's order.
    QTest::newRow("now for race1 before qualifying")
        << QByteArray("before") << QByteArray("!countdown now race1")
        << QStringList{QStringLiteral("to 1: Nothing changed: event comes before race1 and has not run: skip event "
                                      "first to run race1 now")}
        << QByteArrayList{"race1 -"} << QStringList();
    QTest::newRow("now for race1 while qualifying runs")
        << QByteArray("qualifying") << QByteArray("!countdown now race1")
        << QStringList{QStringLiteral("to 1: Nothing changed: race1 waits for the finish of event's qualifying, which "
                                      "still runs")}
        << QByteArrayList{"race1 -"} << QStringList();
    QTest::newRow("now for prizes while race1 waits")
        << QByteArray("qualifying") << QByteArray("!countdown now prizes")
        << QStringList{QStringLiteral("to 1: Nothing changed: race1 comes before prizes and has not run: skip race1 "
                                      "first to run prizes now")}
        << QByteArrayList{"prizes -"} << QStringList();
    // A time that has just passed today is no step for tomorrow, unless said.
    QTest::newRow("at a time just passed")
        << QByteArray("before") << QByteArray("!countdown at 20:25")
        << QStringList{QStringLiteral("to 1: Nothing changed: 20:25 has passed; `at 20:25 tomorrow` means tomorrow")}
        << QByteArrayList{"event -"} << QStringList();
    QTest::newRow("at a time tomorrow")
        << QByteArray("before") << QByteArray("!countdown at prizes 20:25 tomorrow")
        << QStringList{QStringLiteral("to everyone: Prize-giving moved to 20:25:00 (22:55:00 later)"),
                       QStringLiteral("to 1: Done: prizes is at 2031-05-18 20:25:00 UTC now")}
        << QByteArrayList{"prizes moved 20:25"} << QStringList();
    // A step's name mistyped is said so, with the steps there are.
    QTest::newRow("a step that does not exist")
        << QByteArray("qualifying") << QByteArray("!countdown delay rcae2 2")
        << QStringList{QStringLiteral("to 1: There is no step rcae2: the steps are event, race1, race2, prizes")}
        << QByteArrayList{"race2 -"} << QStringList();
    // A step that is over is answered for itself.
    QTest::newRow("delay for a step that ran")
        << QByteArray("race1 ran") << QByteArray("!countdown delay race1 2")
        << QStringList{QStringLiteral("to 1: race1's commands were sent at 20:55:00")} << QByteArrayList{"race1 -"}
        << QStringList();
    QTest::newRow("now for the event step, which ran")
        << QByteArray("qualifying") << QByteArray("!countdown now event")
        << QStringList{QStringLiteral("to 1: event's commands were sent at 20:30:00")} << QByteArrayList{"event -"}
        << QStringList();
}

void TestVerbs::verbs()
{
    QFETCH(QByteArray, state);
    QFETCH(QByteArray, line);
    QFETCH(QStringList, messages);
    QFETCH(QByteArrayList, record);
    QFETCH(QStringList, console);
    Fixture fixture;
    fixture.reach(state);
    const RecordStore::Record before = fixture.store.record();
    fixture.type(line);
    QCOMPARE(fixture.messages(), messages);
    for (const QByteArray &expected : record) {
        const QList<QByteArray> words = expected.split(' ');
        const QString name = QString::fromLatin1(words.first());
        const StepRecord entry = fixture.store.step(name);
        if (words.at(1) == "-") {
            const StepRecord earlier = before.step(name);
            QVERIFY2(entry.moved == earlier.moved && entry.skipped == earlier.skipped && entry.held == earlier.held
                         && entry.cancelled == earlier.cancelled,
                     expected.constData());
        } else if (words.at(1) == "skipped") {
            QVERIFY2(entry.skipped.isValid() && entry.skippedBy == QStringLiteral("anna (connection 1)"), expected.constData());
        } else if (words.at(1) == "held") {
            QVERIFY2(entry.held.isValid(), expected.constData());
        } else if (words.at(1) == "cancelled") {
            QVERIFY2(entry.cancelled.isValid(), expected.constData());
        } else if (words.at(1) == "moved") {
            QCOMPARE(entry.moved.time(), QTime::fromString(QString::fromLatin1(words.at(2)), QStringLiteral("HH:mm")));
        }
    }
    const QStringList lines = fixture.consoleLines();
    QCOMPARE(lines.mid(0, console.size()), console);
}

void TestVerbs::nothingChangesUnlessRecorded()
{
    // The record's folder is gone: now, skip and cancel are refused, and
    // nobody is told of a start or a skip that did not happen.
    Fixture fixture(QStringLiteral("/nonexistent/tarvel"));
    fixture.reach("qualifying");
    for (const QByteArray &line : {QByteArray("!countdown at race1 20:45"), QByteArray("!countdown skip race1"),
                                   QByteArray("!countdown cancel"), QByteArray("!countdown hold race2")}) {
        fixture.type(line);
        const QStringList messages = fixture.messages();
        QVERIFY2(messages.size() == 1 && messages.first().startsWith(QLatin1String("to 1: Nothing changed")),
                 qPrintable(messages.join(QLatin1Char('\n'))));
        QVERIFY(fixture.night->stepNamed(QStringLiteral("race1"))->isWaiting());
        QVERIFY(!fixture.night->stepNamed(QStringLiteral("race1"))->hasInstant());
        QVERIFY(!fixture.night->stepNamed(QStringLiteral("race2"))->isHeld());
    }
}

void TestVerbs::noStartIsToldBeforeItIsRecorded()
{
    // A night of one step, whose now writes nothing before the run: the
    // start cannot be noted, so no command leaves and nobody hears of it.
    Fixture fixture(QStringLiteral("/nonexistent/tarvel"), {leagueNight().front()});
    fixture.reach("before");
    QSignalSpy everyone(fixture.night.get(), &Night::everyoneToTell);
    fixture.type("!countdown now");
    QCOMPARE(fixture.messages(), QStringList());
    QCOMPARE(everyone.count(), 0);
    QVERIFY(fixture.night->eventStep()->isDone());
    QCOMPARE(fixture.night->eventStep()->outcome(), RecordUnusable);
    for (const FakeLink::Sent &sent : fixture.link.mSent)
        QVERIFY(quint8(sent.packet.at(InSim::TypeOffset)) != InSim::ISP_MST);
    // With a record, everyone hears of it as it starts.
    Fixture recorded(QString(), {leagueNight().front()});
    recorded.reach("before");
    QSignalSpy told(recorded.night.get(), &Night::everyoneToTell);
    recorded.type("!countdown now");
    QCOMPARE(told.count(), 1);
    QCOMPARE(told.first().first().toString(), QStringLiteral("Starting now"));
    QVERIFY(recorded.night->eventStep()->startedAt().isValid());
}

void TestVerbs::theTableMakesTheLists()
{
    // The usage reply, the names and the help's lines are the table's rows,
    // and the reply reads as it always has.
    Fixture fixture;
    fixture.reach("before");
    fixture.type("!countdown frobnicate");
    QCOMPARE(fixture.messages(),
             QStringList{QStringLiteral("to 1: Use: !countdown status | delay 2 | at 20:45 | now | skip | hold | resume | "
                                        "cancel; a step's name may follow the verb")});
    QStringList names;
    for (const QString &line : verbHelpLines())
        names.append(line.trimmed().section(QLatin1Char(' '), 0, 0));
    QCOMPARE(names.join(QStringLiteral(" | ")), verbNames());
    QCOMPARE(verbNames(), QStringLiteral("status | delay | at | now | skip | hold | resume | cancel"));
}

QTEST_GUILESS_MAIN(TestVerbs)
#include "tst_verbs.moc"
