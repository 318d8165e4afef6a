// The night alone: its steps against a link that records what they send, a
// wall clock the case sets, and LFS's packets fed by hand through the host
// model, as the session hands them on. One connection for the whole night;
// each step at its time or after the one before, each confirmed by its own
// ping and started from the event loop; a step that fails holds what follows
// it and the rest goes on; each step watches its own session's end; admins'
// moves, holds, skips and cancels; a restart mid-night resumes where the
// record says.
#include "FakeLink.h"
#include "SmallDisk.h"
#include "TestClock.h"
#include "config/RunSheet.h"
#include "host/HostModel.h"
#include "insim/InSim.h"
#include "insim/IsAcrPacket.h"
#include "insim/IsResPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/PacketDecoder.h"
#include "night/Night.h"
#include "night/Recovery.h"
#include "record/RecordStore.h"
#include "report/Console.h"
#include "time/TimeText.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(ExitStatus)

namespace {

const QDateTime eventAt(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC);

StepPlan planOf(const QString &pName, StepPlan::Start pStart, const QString &pAnchor = QString(), qint64 pDelayMs = 0)
{
    StepPlan plan;
    plan.name = pName;
    plan.title = pName.toUpper();
    plan.start = pStart;
    plan.anchor = pAnchor;
    plan.delayMs = pDelayMs;
    plan.commandFile = pStart == StepPlan::Start::Event ? QStringLiteral("timeout_commands.txt") : pName + QStringLiteral(".txt");
    plan.showBefore = pStart == StepPlan::Start::Event ? -1 : 300;
    plan.definition = "after " + pAnchor.toUtf8();
    plan.sends = "commands " + plan.commandFile.toUtf8() + '\n';
    return plan;
}

StepPlan atPlan(const QString &pName, const QTime &pAt, qint32 pLateLimit = 0)
{
    StepPlan plan = planOf(pName, StepPlan::Start::At);
    plan.at = pAt;
    plan.lateLimit = pLateLimit;
    plan.definition = "at " + pAt.toString().toUtf8();
    return plan;
}

QDateTime at(int pHour, int pMinute, int pSecond = 0, int pMs = 0)
{
    return QDateTime(eventAt.date(), QTime(pHour, pMinute, pSecond, pMs), Qt::UTC);
}

// A night against a fake link in a folder of its own (or pFolder); steps
// are run by setting the clock past their instant and letting the event loop
// do what is due.
struct Fixture
{
    explicit Fixture(std::vector<StepPlan> pPlans, const QString &pFolder = QString())
        : store(pFolder.isEmpty() ? folder.path() : pFolder)
        , commands(pFolder.isEmpty() ? folder.path() : pFolder)
        , host([this] { return clock.nowUs(); })
    {
        // Each step's ping has an id of its own, as the run sheet gives them.
        for (size_t index = 0; index < pPlans.size(); ++index)
            pPlans[index].reqI = quint8(index == 0 ? RunSheet::EventReqI : RunSheet::FirstStepReqI + int(index) - 1);
        Night::Setup setup;
        setup.commandFolder = commands;
        setup.confirmMs = 300;
        setup.stopConfirmMs = 200;
        setup.effectTimeoutMs = 300;
        setup.heldForMs = 300;
        setup.clockUs = [this] { return clock.nowUs(); };
        setup.zone = QTimeZone::utc();
        setup.zoneSet = true;
        setup.plans = pPlans;
        night = std::make_unique<Night>(setup, link, store, host);
        night->setLastButton([]() -> QByteArray { return QByteArray::fromHex("0c2d01ff") + QByteArray(8, '\0'); });
        finished = std::make_unique<QSignalSpy>(night.get(), &Night::finished);
        told = std::make_unique<QSignalSpy>(night.get(), &Night::adminsToTell);
        everyone = std::make_unique<QSignalSpy>(night.get(), &Night::everyoneToTell);
    }

    void write(const QString &pName, const QByteArray &pContent)
    {
        QFile file(QDir(commands).filePath(pName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pContent);
    }

    // Starts the night with the clock at pNowMs, the record as the folder
    // holds it, and connects.
    std::optional<ExitStatus> begin(qint64 pNowMs, bool pConnect = true)
    {
        clock.freeze(pNowMs);
        std::optional<RecordStore::Record> record;
        QString problem;
        store.read(&record, &problem);
        store.begin(eventAt, record);
        const std::optional<ExitStatus> ended = night->begin(eventAt);
        if (!ended && pConnect) {
            night->connected();
            settle();
        }
        return ended;
    }
    std::optional<ExitStatus> begin(const QDateTime &pNow, bool pConnect = true)
    {
        return begin(pNow.toMSecsSinceEpoch(), pConnect);
    }

    // What the event loop does next: the night's runs start from it.
    void settle()
    {
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::processEvents();
    }

    // The clock moves to pInstant, and what is due runs.
    void at(const QDateTime &pInstant)
    {
        clock.freeze(pInstant.toMSecsSinceEpoch());
        night->runDue();
        settle();
    }

    void feed(const char *pData)
    {
        const HostEvent event = decodePacket(pData);
        host.handle(event);
        night->handle(event);
    }
    void reply(quint8 pReqI) { feed(IsTinyPacket(InSim::TINY_REPLY, pReqI).data()); }
    void raceStarts() { feed(IsRstPacket(0, 5, 0, "BL1").data()); }
    void qualifyingStarts(quint8 pMinutes = 20) { feed(IsRstPacket(0, 0, pMinutes, "BL1").data()); }
    void raceResult() { feed(IsResPacket(0, 1).data()); }

    QByteArrayList messages() const
    {
        QByteArrayList texts;
        for (const FakeLink::Sent &sent : link.mSent) {
            if (quint8(sent.packet.at(InSim::TypeOffset)) == InSim::ISP_MST)
                texts.append(InSim::textAt(sent.packet.constData(), 4));
        }
        return texts;
    }

    ExitStatus status() const { return finished->last().first().value<ExitStatus>(); }
    NightStep *step(const char *pName) const { return night->stepNamed(QString::fromLatin1(pName)); }
    QByteArray record() const
    {
        QFile file(store.path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    // Qualifying's commands at the event, and qualifying started.
    void startQualifying(const QByteArray &pCommands)
    {
        write(QStringLiteral("timeout_commands.txt"), pCommands);
        write(QStringLiteral("race1.txt"), "/restart\n");
        write(QStringLiteral("race2.txt"), "/restart\n");
        QVERIFY(!begin(eventAt.toMSecsSinceEpoch() - 1000));
        at(eventAt.addMSecs(1));
        reply(RunSheet::EventReqI);
        qualifyingStarts();
        settle();
    }

    QTemporaryDir folder;
    FakeLink link;
    TestClock clock;
    RecordStore store;
    QString commands;
    HostModel host;
    std::unique_ptr<Night> night;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> told;
    std::unique_ptr<QSignalSpy> everyone;
};

// Qualifying at the event, race1 after its finish, race2 after race1's.
std::vector<StepPlan> qualifyingAndTwoRaces(qint64 pRace1DelayMs, qint64 pRace2DelayMs)
{
    return {planOf(QStringLiteral("event"), StepPlan::Start::Event),
            planOf(QStringLiteral("race1"), StepPlan::Start::AfterFinish, QStringLiteral("event"), pRace1DelayMs),
            planOf(QStringLiteral("race2"), StepPlan::Start::AfterFinish, QStringLiteral("race1"), pRace2DelayMs)};
}

// A restart on pLive's record finds every step where the live night has it:
// the same time, and the same end.
void restartAgrees(const Fixture &pLive, const std::vector<StepPlan> &pPlans, const QString &pFolder)
{
    Fixture again(pPlans, pFolder);
    again.begin(pLive.clock.nowUs() / 1000, false);
    for (const StepPlan &plan : pPlans) {
        const QByteArray name = plan.name.toUtf8();
        const NightStep *live = pLive.step(name.constData());
        const NightStep *restarted = again.step(name.constData());
        QVERIFY2(live->hasInstant() == restarted->hasInstant() && live->instant() == restarted->instant(),
                 qPrintable(QStringLiteral("%1 at %2 live, at %3 after a restart")
                                .arg(plan.name, live->instant().toString(Qt::ISODateWithMs),
                                     restarted->instant().toString(Qt::ISODateWithMs))));
        QVERIFY2(live->isDone() == restarted->isDone() && (!live->isDone() || live->outcome() == restarted->outcome()),
                 qPrintable(QStringLiteral("%1 ended %2 live, %3 after a restart")
                                .arg(plan.name)
                                .arg(live->isDone() ? int(live->outcome()) : -1)
                                .arg(restarted->isDone() ? int(restarted->outcome()) : -1)));
    }
}

const QByteArray eventRan = "[event]\ninstant 2031-05-17T20:30:00.000Z\nstarted 2031-05-17T20:30:00.001Z\n"
                            "confirmed 2031-05-17T20:30:00.010Z\n";

} // namespace

class TestNight : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void threeStepsInOrder();
    void aReplyConfirmsOnlyItsOwnStep();
    void failedStepHoldsWhatFollows();
    void restartMidNight();
    void stepMissedWhileDown_data();
    void stepMissedWhileDown();
    void oneStepAtATime();
    void movesStopAtTheNextTimedStep();
    void aTimeForAStepThatHadNone();
    void eachStepWatchesItsOwnSession();
    void aHeldStepHoldsNothingElse();
    void cancelWhileTheCommandsAreOut();
    void aHoldOutlivesARestart();
    void qualifyingEndedWhileDown_data();
    void qualifyingEndedWhileDown();
    void fullDiskAtASessionsEnd();
    void factsTheDiskCouldNotTake();
    void aHeldStepGetsItsTimeAllTheSame();
    void progressLines();
};

void TestNight::initTestCase()
{
    qRegisterMetaType<ExitStatus>();
    qunsetenv("FAKETIME");
}

void TestNight::threeStepsInOrder()
{
    // Chat at the event; a race ten seconds after it was confirmed; a second
    // race ten seconds after the first one's first result.
    Fixture night({planOf(QStringLiteral("event"), StepPlan::Start::Event),
                   planOf(QStringLiteral("race1"), StepPlan::Start::After, QStringLiteral("event"), 10000),
                   planOf(QStringLiteral("race2"), StepPlan::Start::AfterFinish, QStringLiteral("race1"), 10000)});
    night.write(QStringLiteral("timeout_commands.txt"), "/msg welcome\n");
    night.write(QStringLiteral("race1.txt"), "/restart\n");
    night.write(QStringLiteral("race2.txt"), "/msg second\n/restart\n");
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() - 60000));
    QCOMPARE(night.night->next(), night.step("event"));
    QVERIFY(!night.step("race1")->hasInstant());

    night.at(eventAt.addMSecs(1));
    QCOMPARE(night.messages(), QByteArrayList{"/msg welcome"});
    night.reply(RunSheet::EventReqI);
    night.settle();
    // No effect awaited: race1 counts from the confirmation.
    QCOMPARE(night.step("race1")->instant(), eventAt.addMSecs(10001));
    QCOMPARE(night.night->next(), night.step("race1"));
    QVERIFY(!night.step("race2")->hasInstant());

    night.at(eventAt.addMSecs(10002));
    night.reply(4);
    QVERIFY(night.step("race1")->isAwaitingEffect());
    night.clock.freeze(eventAt.toMSecsSinceEpoch() + 12000);
    night.raceStarts();
    QVERIFY(night.step("race1")->isDone());
    // Not yet: race2 counts from race1's finish.
    QVERIFY(!night.step("race2")->hasInstant());
    night.clock.freeze(eventAt.toMSecsSinceEpoch() + 200000);
    night.raceResult();
    QCOMPARE(night.step("race2")->instant(), eventAt.addMSecs(210000));

    night.at(eventAt.addMSecs(210001));
    night.reply(5);
    night.raceStarts();
    night.settle();
    QCOMPARE(night.finished->size(), 1);
    QCOMPARE(night.status(), StepConfirmed);
    QCOMPARE(night.messages(), (QByteArrayList{"/msg welcome", "/restart", "/msg second", "/restart"}));
    // The record keeps every step, and when race1's session ended.
    std::optional<RecordStore::Record> record;
    QString problem;
    QVERIFY(night.store.read(&record, &problem) && record);
    QCOMPARE(record->step(QStringLiteral("race1")).ended, eventAt.addMSecs(200000));
    QVERIFY(record->step(QStringLiteral("race2")).effect.isValid());
}

void TestNight::aReplyConfirmsOnlyItsOwnStep()
{
    // race1 is due the moment the event step is confirmed. Its commands go
    // from the event loop, after the reply has been handled, and only the
    // reply to race1's own ping confirms them: LFS's refusal of its /laps
    // counts.
    Fixture night({planOf(QStringLiteral("event"), StepPlan::Start::Event),
                   planOf(QStringLiteral("race1"), StepPlan::Start::After, QStringLiteral("event"), 0)});
    night.write(QStringLiteral("timeout_commands.txt"), "/msg hi\n");
    night.write(QStringLiteral("race1.txt"), "/laps 99\n/restart\n");
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() - 1000));
    night.at(eventAt.addMSecs(1));
    night.reply(RunSheet::EventReqI);
    QCOMPARE(night.messages(), QByteArrayList{"/msg hi"});
    night.settle();
    QCOMPARE(night.messages(), (QByteArrayList{"/msg hi", "/laps 99", "/restart"}));
    QCOMPARE(night.link.mSent.last().packet, QByteArray::fromHex("04030403"));
    const IsAcrPacket refused(InSim::UCID_HOST, true, IsAcrPacket::Rejected, "/laps 99");
    night.feed(refused.data());
    // A second, late answer to the event step's ping is not race1's.
    night.reply(RunSheet::EventReqI);
    QVERIFY(!night.step("race1")->isAwaitingEffect());
    night.reply(4);
    night.raceStarts();
    night.settle();
    QCOMPARE(night.status(), CommandsRefused);

    // A host that answers the first ping only: race1 is never confirmed.
    Fixture silent({planOf(QStringLiteral("event"), StepPlan::Start::Event),
                    planOf(QStringLiteral("race1"), StepPlan::Start::After, QStringLiteral("event"), 0)});
    silent.write(QStringLiteral("race1.txt"), "/msg b\n");
    QVERIFY(!silent.begin(eventAt.toMSecsSinceEpoch() - 1000));
    silent.at(eventAt.addMSecs(1));
    silent.reply(RunSheet::EventReqI);
    silent.settle();
    QVERIFY(silent.finished->wait(2000));
    QCOMPARE(silent.status(), StepUnconfirmed);
}

void TestNight::failedStepHoldsWhatFollows()
{
    // race1 does not start: race2 after it is held and, with no word from an
    // admin, skipped; the timed race3 still runs. The night's status is the
    // first step's that went wrong.
    Fixture night({planOf(QStringLiteral("event"), StepPlan::Start::Event),
                   planOf(QStringLiteral("race1"), StepPlan::Start::After, QStringLiteral("event"), 1000),
                   planOf(QStringLiteral("race2"), StepPlan::Start::After, QStringLiteral("race1"), 1000),
                   atPlan(QStringLiteral("race3"), QTime(21, 0))});
    night.write(QStringLiteral("timeout_commands.txt"), "/msg hi\n");
    night.write(QStringLiteral("race1.txt"), "/restart\n");
    night.write(QStringLiteral("race2.txt"), "/restart\n");
    night.write(QStringLiteral("race3.txt"), "/msg last\n");
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() - 1000));
    night.at(eventAt.addMSecs(1));
    night.reply(RunSheet::EventReqI);
    night.at(eventAt.addMSecs(1002));
    night.reply(4);
    // The race never starts: the effect's wait runs out.
    QTRY_VERIFY(night.step("race1")->isDone());
    QVERIFY(night.night->next() == night.step("race3"));
    QVERIFY(night.step("race2")->isHeld());
    QVERIFY(night.record().contains("[step race2]\nheld 2031-05-17T20:30:01.002Z\n"));
    // Held on the night's clock: skipped once that has passed its hold.
    night.at(eventAt.addMSecs(1002 + 299));
    QVERIFY(night.step("race2")->isHeld());
    night.at(eventAt.addMSecs(1002 + 301));
    QVERIFY(night.step("race2")->record().skipped.isValid());
    QCOMPARE(night.step("race2")->record().skipReason, QByteArray(Recovery::SkippedHeld));
    QVERIFY(!night.told->isEmpty());
    QCOMPARE(night.everyone->last().first().toString(), QStringLiteral("RACE2 is skipped"));
    QVERIFY(night.finished->isEmpty());

    night.at(at(21, 0, 0, 1));
    night.reply(6);
    night.settle();
    QCOMPARE(night.finished->size(), 1);
    QCOMPARE(night.status(), EffectNotSeen);
    QCOMPARE(night.messages(), (QByteArrayList{"/msg hi", "/restart", "/msg last"}));
}

void TestNight::restartMidNight()
{
    // The event and race1 ran before; race1's session ended: race2 gets its
    // instant from the record and runs on time; nothing is sent twice.
    Fixture night({planOf(QStringLiteral("event"), StepPlan::Start::Event),
                   planOf(QStringLiteral("race1"), StepPlan::Start::After, QStringLiteral("event"), 1000),
                   planOf(QStringLiteral("race2"), StepPlan::Start::AfterFinish, QStringLiteral("race1"), 60000)});
    night.write(QStringLiteral("race1.txt"), "/restart\n");
    night.write(QStringLiteral("race2.txt"), "/restart\n");
    // As a version before this one wrote it: what it defined was all its keys.
    night.write(QStringLiteral("event_step.ini"),
                eventRan + "[step race1]\nstarted 2031-05-17T20:30:01.010Z\n"
                "confirmed 2031-05-17T20:30:01.020Z\nexpected race\neffect 2031-05-17T20:30:03.000Z\n"
                "ended 2031-05-17T20:40:00.000Z\ndefinition "
                + QCryptographicHash::hash("after event", QCryptographicHash::Sha1).toHex().left(16) + "\n");
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() + 9 * 60000 + 30000));
    QCOMPARE(night.night->next(), night.step("race2"));
    QCOMPARE(night.step("race2")->instant(), eventAt.addSecs(11 * 60));
    QVERIFY(night.messages().isEmpty());
    night.at(eventAt.addMSecs(11 * 60000 + 1));
    night.reply(5);
    night.raceStarts();
    night.settle();
    QCOMPARE(night.status(), StepConfirmed);
    QCOMPARE(night.messages(), QByteArrayList{"/restart"});

    // A step that started and is defined otherwise now, by that version's
    // record, is for a person.
    StepPlan other = planOf(QStringLiteral("race1"), StepPlan::Start::After, QStringLiteral("event"), 5000);
    other.definition = "after event 0:05";
    Fixture changed({planOf(QStringLiteral("event"), StepPlan::Start::Event), other});
    QFile::copy(night.folder.filePath(QStringLiteral("event_step.ini")),
                changed.folder.filePath(QStringLiteral("event_step.ini")));
    QCOMPARE(changed.begin(eventAt.toMSecsSinceEpoch() + 60000), std::optional<ExitStatus>(RecordUnusable));
}

void TestNight::stepMissedWhileDown_data()
{
    QTest::addColumn<int>("minutesLate");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<int>("status");
    // late_limit 600 s.
    QTest::newRow("within its late_limit: late") << 5 << true << int(StepConfirmed);
    QTest::newRow("beyond it: skipped") << 15 << false << int(TooLate);
}

void TestNight::stepMissedWhileDown()
{
    QFETCH(int, minutesLate);
    QFETCH(bool, sent);
    QFETCH(int, status);
    Fixture night({planOf(QStringLiteral("event"), StepPlan::Start::Event), atPlan(QStringLiteral("race2"), QTime(21, 0), 600)});
    night.write(QStringLiteral("race2.txt"), "/msg go\n");
    night.write(QStringLiteral("event_step.ini"), eventRan);
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() + (30 + minutesLate) * 60000));
    if (sent)
        night.reply(4);
    night.settle();
    QCOMPARE(night.finished->size(), 1);
    QCOMPARE(int(night.status()), status);
    QCOMPARE(night.messages(), sent ? QByteArrayList{"/msg go"} : QByteArrayList());
    QCOMPARE(night.everyone->size(), sent ? 0 : 1);
    QCOMPARE(night.step("race2")->record().skipped.isValid(), !sent);
}

void TestNight::oneStepAtATime()
{
    // race2's time comes while race1 waits for its race: it runs as soon as
    // race1 is done, late, never beside it.
    Fixture night({planOf(QStringLiteral("event"), StepPlan::Start::Event), atPlan(QStringLiteral("race1"), QTime(20, 40)),
                   atPlan(QStringLiteral("race2"), QTime(20, 40, 1))});
    night.write(QStringLiteral("event_step.ini"), eventRan);
    night.write(QStringLiteral("race1.txt"), "/restart\n");
    night.write(QStringLiteral("race2.txt"), "/msg two\n");
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() + 9 * 60000));
    night.at(at(20, 40, 0, 1));
    night.reply(4);
    night.at(at(20, 40, 5));
    QCOMPARE(night.messages(), QByteArrayList{"/restart"});
    night.raceStarts();
    night.settle();
    QCOMPARE(night.messages(), (QByteArrayList{"/restart", "/msg two"}));
    night.reply(5);
    night.settle();
    QCOMPARE(night.status(), StepConfirmed);
}

void TestNight::movesStopAtTheNextTimedStep()
{
    Fixture night({planOf(QStringLiteral("event"), StepPlan::Start::Event), atPlan(QStringLiteral("race1"), QTime(21, 0))});
    night.write(QStringLiteral("race1.txt"), "/restart\n");
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() - 60000, false));
    QString why;
    QVERIFY(!night.night->moveTo(night.step("event"), eventAt.addSecs(31 * 60), QStringLiteral("Anna"), &why));
    QCOMPARE(why, QStringLiteral("it would pass race1 at 21:00:00"));
    QVERIFY(night.night->moveTo(night.step("event"), eventAt.addSecs(20 * 60), QStringLiteral("Anna"), &why));
    QCOMPARE(night.step("event")->instant(), eventAt.addSecs(20 * 60));
    // A step held has no countdown until it gets a time again.
    QVERIFY(night.night->hold(night.step("event"), QStringLiteral("Anna"), &why));
    QVERIFY(night.step("event")->isHeld());
    night.night->connected();
    night.at(eventAt.addSecs(25 * 60));
    QVERIFY(night.messages().isEmpty());
    QVERIFY(night.night->moveTo(night.step("event"), eventAt.addSecs(26 * 60), QStringLiteral("Anna"), &why));
    QVERIFY(!night.step("event")->isHeld());
    // The plan a second ahead for the moved instant goes with the
    // connection; the move stays for a restart.
    night.at(eventAt.addSecs(26 * 60).addMSecs(-500));
    QVERIFY(night.record().contains("\nplanned 2031-05-17T20:56:00.001Z\n"));
    night.night->disconnected();
    QVERIFY(!night.record().contains("\nplanned "));
    const std::vector<Recovery::StepVerdict> verdicts = [&night] {
        Recovery::Input input;
        input.plans = {planOf(QStringLiteral("event"), StepPlan::Start::Event), atPlan(QStringLiteral("race1"), QTime(21, 0))};
        input.record = night.store.record();
        input.event = eventAt;
        input.now = eventAt.addSecs(25 * 60);
        input.zone = QTimeZone::utc();
        input.zoneSet = true;
        return Recovery::recover(input);
    }();
    QCOMPARE(verdicts.front().instant, eventAt.addSecs(26 * 60));
    QVERIFY(verdicts.front().moved);
    night.night->connected();
    night.at(eventAt.addSecs(26 * 60 + 1));
    QCOMPARE(night.messages().size(), 0);
    QCOMPARE(night.link.types().count("TINY"), 1);
}

void TestNight::aTimeForAStepThatHadNone()
{
    // race1 waits for qualifying's end. An admin's at gives it a time, which
    // it runs at; a hold and a resume do the same for race2, held since
    // race1 is done, and the summary orders both by when they ran.
    Fixture night(qualifyingAndTwoRaces(300000, 60000));
    night.startQualifying("/qualify\n");
    QVERIFY(!night.step("race1")->hasInstant());
    QString why;
    QVERIFY(night.night->moveTo(night.step("race1"), at(20, 45), QStringLiteral("Anna"), &why));
    QCOMPARE(night.night->next(), night.step("race1"));
    night.at(at(20, 44, 59));
    QCOMPARE(night.messages(), QByteArrayList{"/qualify"});
    night.at(at(20, 45, 0, 1));
    QCOMPARE(night.messages(), (QByteArrayList{"/qualify", "/restart"}));
    night.reply(4);
    night.raceStarts();
    night.settle();

    // race2 has no time yet: held, then resumed by a time of its own.
    QVERIFY(night.night->hold(night.step("race2"), QStringLiteral("Anna"), &why));
    night.raceResult();
    night.settle();
    QVERIFY(night.step("race2")->isHeld());
    night.at(at(20, 50));
    QVERIFY(night.night->moveTo(night.step("race2"), at(20, 52), QStringLiteral("Anna"), &why));
    night.at(at(20, 52, 0, 1));
    QCOMPARE(night.messages().size(), 3);
    night.reply(5);
    night.raceStarts();
    night.settle();
    QCOMPARE(night.status(), StepConfirmed);
    QCOMPARE(night.step("race2")->instant(), at(20, 52));
}

void TestNight::eachStepWatchesItsOwnSession()
{
    // An admin gives race1 a time in the middle of qualifying. Qualifying's
    // end (the race's start) is not race1's: race2, after race1's finish,
    // waits for race1's first result, and no /restart goes into race1 before
    // it. Run by now instead, race1 would cut qualifying: refused.
    Fixture night(qualifyingAndTwoRaces(300000, 120000));
    night.startQualifying("/qual 20\n/qualify\n");
    night.clock.freeze(at(20, 34).toMSecsSinceEpoch());
    QString why;
    QVERIFY(!night.night->runNow(night.step("race1"), &why));
    QCOMPARE(why, QStringLiteral("race1 waits for the finish of event's qualifying, which still runs"));
    QVERIFY(night.night->moveTo(night.step("race1"), at(20, 35), QStringLiteral("Anna"), &why));
    night.at(at(20, 35, 0, 1));
    night.reply(4);
    night.raceStarts();
    night.settle();
    QVERIFY(night.step("race1")->isDone());
    QVERIFY(!night.step("race2")->hasInstant());
    // Qualifying's twenty minutes come and go.
    night.at(at(20, 51));
    QVERIFY(!night.step("race2")->hasInstant());
    QCOMPARE(night.messages(), (QByteArrayList{"/qual 20", "/qualify", "/restart"}));
    night.clock.freeze(at(20, 53).toMSecsSinceEpoch());
    night.raceResult();
    night.settle();
    QCOMPARE(night.step("race2")->instant(), at(20, 55));
    // race1 ran at 20:35, so it is the night's second step, whatever its
    // after said.
    QCOMPARE(night.step("race1")->instant(), at(20, 35));
}

void TestNight::aHeldStepHoldsNothingElse()
{
    // race1 is held; prizes at 21:00 still runs at its time, and race1 takes
    // a new time after it.
    Fixture night({planOf(QStringLiteral("event"), StepPlan::Start::Event), atPlan(QStringLiteral("race1"), QTime(20, 50)),
                   atPlan(QStringLiteral("prizes"), QTime(21, 0))});
    night.write(QStringLiteral("event_step.ini"), eventRan);
    night.write(QStringLiteral("race1.txt"), "/restart\n");
    night.write(QStringLiteral("prizes.txt"), "/msg prizes\n");
    QVERIFY(!night.begin(at(20, 40)));
    QString why;
    QVERIFY(night.night->hold(night.step("race1"), QStringLiteral("Anna"), &why));
    night.settle();
    // Players see race1 held; the one to run is prizes, whose own button
    // comes with its commands.
    QCOMPARE(night.night->next(), night.step("race1"));
    std::vector<NightStep *> ran;
    QObject::connect(night.night.get(), &Night::aboutToRun, [&ran](NightStep *pStep) { ran.push_back(pStep); });
    night.at(at(21, 0, 0, 1));
    QCOMPARE(ran, std::vector<NightStep *>{night.step("prizes")});
    QCOMPARE(night.messages(), QByteArrayList{"/msg prizes"});
    night.reply(5);
    night.settle();
    QVERIFY(night.night->moveTo(night.step("race1"), at(21, 5), QStringLiteral("Anna"), &why));
    night.at(at(21, 5, 0, 1));
    QCOMPARE(night.messages(), (QByteArrayList{"/msg prizes", "/restart"}));
    night.reply(4);
    night.raceStarts();
    night.settle();
    QCOMPARE(night.status(), StepConfirmed);
}

void TestNight::cancelWhileTheCommandsAreOut()
{
    // race1's commands are out and it waits for its race: a cancel takes the
    // rest of the night, and the night ends once race1 has.
    Fixture night({planOf(QStringLiteral("event"), StepPlan::Start::Event), atPlan(QStringLiteral("race1"), QTime(20, 50)),
                   atPlan(QStringLiteral("prizes"), QTime(21, 0))});
    night.write(QStringLiteral("event_step.ini"), eventRan);
    night.write(QStringLiteral("race1.txt"), "/restart\n");
    QVERIFY(!night.begin(at(20, 40)));
    night.at(at(20, 50, 0, 1));
    night.reply(4);
    QVERIFY(night.step("race1")->isAwaitingEffect());
    QString why;
    QVERIFY(night.night->cancel(QStringLiteral("Anna"), &why));
    night.settle();
    QVERIFY(night.finished->isEmpty());
    night.raceStarts();
    night.settle();
    QCOMPARE(night.finished->size(), 1);
    QCOMPARE(night.status(), CancelledByAdmin);
    QCOMPARE(night.step("race1")->outcome(), StepConfirmed);
    QVERIFY(night.step("race1")->record().effect.isValid());
    QVERIFY(night.step("prizes")->record().cancelled.isValid());
    QVERIFY(!night.step("race1")->record().cancelled.isValid());
}

void TestNight::aHoldOutlivesARestart()
{
    // The event took no effect: race1 after it is held, and the record says
    // since when. A restart keeps that moment: race1 is skipped when the
    // hold began the time before, and the admins in LFS hear of the hold on
    // the new connection.
    const std::vector<StepPlan> plans{planOf(QStringLiteral("event"), StepPlan::Start::Event),
                                      planOf(QStringLiteral("race1"), StepPlan::Start::AfterFinish, QStringLiteral("event"), 0)};
    Fixture first(plans);
    first.write(QStringLiteral("race1.txt"), "/restart\n");
    first.write(QStringLiteral("event_step.ini"),
                eventRan + "expected qualifying\neffect missing\n");
    QVERIFY(!first.begin(eventAt.addSecs(60)));
    QVERIFY(first.step("race1")->isHeld());
    QVERIFY2(first.record().contains("[step race1]\nheld 2031-05-17T20:31:00.000Z\nheld_why event, which it follows, "
                                     "did not take effect (confirmed, no effect (status 11))\n"),
             first.record().constData());

    Fixture restarted(plans, first.folder.path());
    QVERIFY(!restarted.begin(eventAt.addSecs(60).addMSecs(200)));
    QCOMPARE(restarted.step("race1")->heldSince(), eventAt.addSecs(60));
    QCOMPARE(restarted.told->size(), 1);
    QVERIFY(restarted.told->first().first().toString().startsWith(QLatin1String("race1 is held: event")));
    restarted.at(eventAt.addSecs(60).addMSecs(250));
    QVERIFY(restarted.step("race1")->isWaiting());
    restarted.at(eventAt.addSecs(60).addMSecs(301));
    QVERIFY(restarted.step("race1")->isDone());
    QCOMPARE(restarted.step("race1")->record().skipReason, QByteArray(Recovery::SkippedHeld));
    QCOMPARE(restarted.status(), EffectNotSeen);
}

void TestNight::qualifyingEndedWhileDown_data()
{
    QTest::addColumn<int>("lateLimit");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<int>("status");
    // Its end was 20:31 (the start plus its minute); race1 was due at 20:31:30.
    QTest::newRow("no late_limit: at once") << 0 << true << int(StepConfirmed);
    QTest::newRow("late_limit 60: missed") << 60 << false << int(TooLate);
}

void TestNight::qualifyingEndedWhileDown()
{
    QFETCH(int, lateLimit);
    QFETCH(bool, sent);
    QFETCH(int, status);
    StepPlan race1 = planOf(QStringLiteral("race1"), StepPlan::Start::AfterFinish, QStringLiteral("event"), 30000);
    race1.lateLimit = lateLimit;
    race1.expect = SessionEffect::Kind::None;
    Fixture night({planOf(QStringLiteral("event"), StepPlan::Start::Event), race1});
    night.write(QStringLiteral("race1.txt"), "/msg go\n");
    night.write(QStringLiteral("event_step.ini"),
                eventRan + "expected qualifying\neffect 2031-05-17T20:30:00.020Z\nqual_mins 1\n");
    // tarvel comes back at 20:40; LFS went back to the setup screen meanwhile.
    QVERIFY(!night.begin(at(20, 40)));
    QCOMPARE(night.step("race1")->instant(), eventAt.addMSecs(90020));
    if (sent) {
        QCOMPARE(night.messages(), QByteArrayList{"/msg go"});
        night.reply(4);
        night.settle();
    }
    QCOMPARE(night.finished->size(), 1);
    QCOMPARE(int(night.status()), status);
    QCOMPARE(night.messages().isEmpty(), !sent);
}

void TestNight::fullDiskAtASessionsEnd()
{
    // The state folder is full when race1's race finishes: race2 still gets
    // its time, and when it comes, the plan that cannot be written keeps its
    // commands back, with the admins told at once (status 8). One warning,
    // not one a millisecond.
    SmallDisk disk(256);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.whyNot()));
    Fixture night({planOf(QStringLiteral("event"), StepPlan::Start::Event),
                   planOf(QStringLiteral("race2"), StepPlan::Start::AfterFinish, QStringLiteral("event"), 60000)},
                  disk.path());
    night.write(QStringLiteral("timeout_commands.txt"), "/restart\n");
    night.write(QStringLiteral("race2.txt"), "/restart\n");
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() - 1000));
    night.at(eventAt.addMSecs(1));
    night.reply(RunSheet::EventReqI);
    night.raceStarts();
    night.settle();
    QVERIFY(night.step("event")->isDone());
    QVERIFY(disk.fill());
    night.clock.freeze(eventAt.addSecs(120).toMSecsSinceEpoch());
    night.raceResult();
    night.settle();
    QCOMPARE(night.step("race2")->instant(), eventAt.addSecs(180));
    night.at(eventAt.addSecs(180).addMSecs(1));
    QCOMPARE(night.messages(), QByteArrayList{"/restart"});
    QVERIFY(night.step("race2")->isDone());
    QCOMPARE(night.step("race2")->outcome(), RecordUnusable);
    QVERIFY(!night.told->isEmpty());
    QVERIFY(night.told->last().first().toString().contains(QLatin1String("NOT send")));
    disk.free();
}

void TestNight::factsTheDiskCouldNotTake()
{
    // The disk is full as the race starts, so the record cannot say so; it
    // has room again by the race's finish, whose note carries the start: a
    // restart then finds race1 due after that finish, not held for a start
    // that never came.
    SmallDisk disk(256);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.whyNot()));
    const std::vector<StepPlan> plans{
        planOf(QStringLiteral("event"), StepPlan::Start::Event),
        planOf(QStringLiteral("race1"), StepPlan::Start::AfterFinish, QStringLiteral("event"), 60000)};
    Fixture night(plans, disk.path());
    night.write(QStringLiteral("timeout_commands.txt"), "/restart\n");
    night.write(QStringLiteral("race1.txt"), "/restart\n");
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() - 1000));
    night.at(eventAt.addMSecs(1));
    night.reply(RunSheet::EventReqI);
    QVERIFY(disk.fill());
    night.raceStarts();
    night.settle();
    QVERIFY(night.step("event")->isDone());
    QVERIFY(!night.store.step(QStringLiteral("event")).effect.isValid());
    disk.free();
    night.clock.freeze(eventAt.addSecs(120).toMSecsSinceEpoch());
    night.raceResult();
    night.settle();
    QVERIFY(night.store.step(QStringLiteral("event")).effect.isValid());
    QCOMPARE(night.step("race1")->instant(), eventAt.addSecs(180));
    restartAgrees(night, plans, disk.path());
}

void TestNight::aHeldStepGetsItsTimeAllTheSame()
{
    // race1 is held before qualifying's finish gives it a time: it gets the
    // time all the same and stays held, and once skipped it has the time a
    // restart finds for it.
    const std::vector<StepPlan> plans{
        planOf(QStringLiteral("event"), StepPlan::Start::Event),
        planOf(QStringLiteral("race1"), StepPlan::Start::AfterFinish, QStringLiteral("event"), 60000)};
    Fixture night(plans);
    night.write(QStringLiteral("timeout_commands.txt"), "/restart\n");
    night.write(QStringLiteral("race1.txt"), "/restart\n");
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() - 1000));
    night.at(eventAt.addMSecs(1));
    night.reply(RunSheet::EventReqI);
    night.raceStarts();
    night.settle();
    QString why;
    QVERIFY(night.night->hold(night.step("race1"), QStringLiteral("Anna"), &why));
    night.clock.freeze(eventAt.addSecs(120).toMSecsSinceEpoch());
    night.raceResult();
    night.settle();
    QCOMPARE(night.step("race1")->instant(), eventAt.addSecs(180));
    QVERIFY(night.step("race1")->isHeld());
    restartAgrees(night, plans, night.folder.path());
    QVERIFY(night.night->skip(night.step("race1"), QStringLiteral("Anna"), &why));
    night.settle();
    QCOMPARE(night.step("race1")->instant(), eventAt.addSecs(180));
    restartAgrees(night, plans, night.folder.path());
}

QTEST_GUILESS_MAIN(TestNight)
void TestNight::progressLines()
{
    // Qualifying runs; an admin starts a race by hand at 20:40, which ends
    // qualifying and gives race1 its time; that race finishes at 20:42.
    Fixture night(qualifyingAndTwoRaces(5 * 60000, 10 * 60000));
    setDisplayZone(QTimeZone("Europe/Prague"));
    const QString log = night.folder.filePath(QStringLiteral("tarvel.log"));
    QString error;
    QVERIFY2(openLogFile(log, &error), qPrintable(error));
    night.startQualifying("/qual 20\n/qualify\n");
    QTRY_VERIFY(night.step("event")->isDone());
    night.clock.freeze(at(20, 40).toMSecsSinceEpoch());
    night.raceStarts();
    night.clock.freeze(at(20, 42).toMSecsSinceEpoch());
    night.raceResult();
    setDisplayZone(QTimeZone::systemTimeZone());
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArrayList lines;
    // Each line after its local date, time and offset.
    for (const QByteArray &line : file.readAll().split('\n'))
        lines.append(line.mid(line.indexOf(' ', line.indexOf(' ', line.indexOf(' ') + 1) + 1) + 1));
    const QByteArrayList expected{"Qualifying finished at 22:40:00: race1 is at 22:45:00 UTC+02:00",
                                  "LFS started a race that no step asked for (BL1)",
                                  "The race that no step asked for ended at 22:42:00"};
    QCOMPARE(lines.mid(lines.size() - 4, 3), expected);
}

#include "tst_night.moc"
