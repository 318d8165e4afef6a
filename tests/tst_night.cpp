// The night alone: its steps against a link that records what they send, a
// wall clock the case sets, and LFS's packets fed by hand. One connection for
// the whole night; each step at its time or after the one before; a step that
// fails holds what follows it and the rest goes on; a restart mid-night
// resumes where the record says; a step missed while tarvel was down.
#include "FakeLink.h"
#include "TestClock.h"
#include "config/RunSheet.h"
#include "insim/InSim.h"
#include "insim/IsResPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsTinyPacket.h"
#include "night/Night.h"
#include "record/RecordStore.h"

#include <QCryptographicHash>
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
    plan.start = pStart;
    plan.anchor = pAnchor;
    plan.delayMs = pDelayMs;
    plan.commandFile = pStart == StepPlan::Start::Event ? QStringLiteral("timeout_commands.txt") : pName + QStringLiteral(".txt");
    plan.showBefore = pStart == StepPlan::Start::Event ? -1 : 300;
    plan.definition = "after " + pAnchor.toUtf8();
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

// A night against a fake link in a folder of its own; steps are run by
// setting the clock past their instant and asking the night what is due.
struct Fixture
{
    explicit Fixture(const std::vector<StepPlan> &pPlans)
        : store(folder.path())
    {
        Night::Setup setup;
        setup.commandFolder = folder.path();
        setup.confirmMs = 300;
        setup.stopConfirmMs = 200;
        setup.effectTimeoutMs = 300;
        setup.heldForMs = 300;
        setup.clockUs = [this] { return clock.nowUs(); };
        setup.zone = QTimeZone::utc();
        setup.zoneSet = true;
        setup.plans = pPlans;
        night = std::make_unique<Night>(setup, link, store);
        night->setLastButton([]() -> QByteArray { return QByteArray::fromHex("0c2d01ff") + QByteArray(8, '\0'); });
        finished = std::make_unique<QSignalSpy>(night.get(), &Night::finished);
    }

    void write(const QString &pName, const QByteArray &pContent)
    {
        QFile file(folder.filePath(pName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pContent);
    }

    // Starts the night with the clock at pNowMs, the record as the folder
    // holds it.
    std::optional<ExitStatus> begin(qint64 pNowMs)
    {
        clock.freeze(pNowMs);
        std::optional<RecordStore::Record> record;
        QString problem;
        store.read(&record, &problem);
        store.begin(eventAt, record);
        return night->begin(eventAt);
    }

    // The clock moves to pMs, and what is due runs.
    void at(qint64 pMs)
    {
        clock.freeze(pMs);
        night->runDue();
    }
    void at(const QDateTime &pInstant) { at(pInstant.toMSecsSinceEpoch()); }

    void feed(const char *pData, int pSize) { night->handlePacket(QByteArray(pData, pSize).constData()); }
    void reply() { feed(IsTinyPacket(InSim::TINY_REPLY, EventStep::ConfirmReqI).data(), IsTinyPacket::Size); }
    void raceStarts() { feed(IsRstPacket(0, 5, 0, "BL1").data(), IsRstPacket::Size); }
    void raceResult() { feed(IsResPacket(0, 1).data(), IsResPacket::Size); }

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
    EventStep *step(const char *pName) const { return night->stepNamed(QString::fromLatin1(pName)); }

    QTemporaryDir folder;
    FakeLink link;
    TestClock clock;
    RecordStore store;
    std::unique_ptr<Night> night;
    std::unique_ptr<QSignalSpy> finished;
};

} // namespace

class TestNight : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void threeStepsInOrder();
    void failedStepHoldsWhatFollows();
    void restartMidNight();
    void stepMissedWhileDown_data();
    void stepMissedWhileDown();
    void oneStepAtATime();
    void movesStopAtTheNextTimedStep();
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
    night.night->connected();
    QVERIFY(!night.step("race1")->hasInstant());

    night.at(eventAt.addMSecs(1));
    QCOMPARE(night.messages(), QByteArrayList{"/msg welcome"});
    night.reply();
    // No effect awaited: race1 counts from the confirmation.
    QCOMPARE(night.step("race1")->instant(), eventAt.addMSecs(10001));
    QCOMPARE(night.night->next(), night.step("race1"));
    QVERIFY(!night.step("race2")->hasInstant());

    night.at(eventAt.addMSecs(10002));
    night.reply();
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
    night.reply();
    night.raceStarts();
    QCOMPARE(night.finished->size(), 1);
    QCOMPARE(night.status(), StepConfirmed);
    QCOMPARE(night.messages(), (QByteArrayList{"/msg welcome", "/restart", "/msg second", "/restart"}));
    // The record keeps every step, and when race1's session ended.
    std::optional<RecordStore::Record> record;
    QString problem;
    QVERIFY(night.store.read(&record, &problem) && record);
    QCOMPARE(record->step(QStringLiteral("race1")).ended, eventAt.addMSecs(200000));
    QVERIFY(record->step(QStringLiteral("race2")).effect.isValid());
    QVERIFY(record->isFinished());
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
    QSignalSpy told(night.night.get(), &Night::adminsToTell);
    QSignalSpy everyone(night.night.get(), &Night::everyoneToTell);
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() - 1000));
    night.night->connected();
    night.at(eventAt.addMSecs(1));
    night.reply();
    night.at(eventAt.addMSecs(1002));
    night.reply();
    // The race never starts: the effect's wait runs out.
    QTRY_VERIFY(night.step("race1")->isDone());
    QVERIFY(night.night->next() == night.step("race3"));
    QTRY_VERIFY(night.step("race2")->record().skipped.isValid());
    QCOMPARE(night.step("race2")->record().skipReason, QByteArray(EventStep::SkippedHeld));
    QVERIFY(!told.isEmpty());
    QCOMPARE(everyone.last().first().toString(), QStringLiteral("race2 is skipped"));
    QVERIFY(night.finished->isEmpty());

    night.at(QDateTime(QDate(2031, 5, 17), QTime(21, 0, 0, 1), Qt::UTC));
    night.reply();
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
    night.write(QStringLiteral("event_step.ini"),
                "[event]\ninstant 2031-05-17T20:30:00.000Z\nstarted 2031-05-17T20:30:00.001Z\n"
                "confirmed 2031-05-17T20:30:00.010Z\n[step race1]\nstarted 2031-05-17T20:30:01.010Z\n"
                "confirmed 2031-05-17T20:30:01.020Z\nexpected race\neffect 2031-05-17T20:30:03.000Z\n"
                "ended 2031-05-17T20:40:00.000Z\ndefinition " + QCryptographicHash::hash("after event", QCryptographicHash::Sha1).toHex().left(16) + "\n");
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() + 9 * 60000 + 30000));
    QCOMPARE(night.night->next(), night.step("race2"));
    QCOMPARE(night.step("race2")->instant(), eventAt.addSecs(11 * 60));
    night.night->connected();
    QVERIFY(night.messages().isEmpty());
    night.at(eventAt.addMSecs(11 * 60000 + 1));
    night.reply();
    night.raceStarts();
    QCOMPARE(night.status(), StepConfirmed);
    QCOMPARE(night.messages(), QByteArrayList{"/restart"});

    // A step that started and is defined otherwise now is for a person.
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
    night.write(QStringLiteral("event_step.ini"), "[event]\ninstant 2031-05-17T20:30:00.000Z\nstarted "
                                                  "2031-05-17T20:30:00.001Z\nconfirmed 2031-05-17T20:30:00.010Z\n");
    QSignalSpy everyone(night.night.get(), &Night::everyoneToTell);
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() + (30 + minutesLate) * 60000));
    night.night->connected();
    if (sent)
        night.reply();
    QCOMPARE(night.finished->size(), 1);
    QCOMPARE(int(night.status()), status);
    QCOMPARE(night.messages(), sent ? QByteArrayList{"/msg go"} : QByteArrayList());
    QCOMPARE(everyone.size(), sent ? 0 : 1);
    QCOMPARE(night.step("race2")->record().skipped.isValid(), !sent);
}

void TestNight::oneStepAtATime()
{
    // race2's time comes while race1 waits for its race: it runs as soon as
    // race1 is done, late, never beside it.
    Fixture night({planOf(QStringLiteral("event"), StepPlan::Start::Event), atPlan(QStringLiteral("race1"), QTime(20, 40)),
                   atPlan(QStringLiteral("race2"), QTime(20, 40, 1))});
    night.write(QStringLiteral("event_step.ini"), "[event]\ninstant 2031-05-17T20:30:00.000Z\nstarted "
                                                  "2031-05-17T20:30:00.001Z\nconfirmed 2031-05-17T20:30:00.010Z\n");
    night.write(QStringLiteral("race1.txt"), "/restart\n");
    night.write(QStringLiteral("race2.txt"), "/msg two\n");
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() + 9 * 60000));
    night.night->connected();
    night.at(QDateTime(QDate(2031, 5, 17), QTime(20, 40, 0, 1), Qt::UTC));
    night.reply();
    night.at(QDateTime(QDate(2031, 5, 17), QTime(20, 40, 5), Qt::UTC));
    QCOMPARE(night.messages(), QByteArrayList{"/restart"});
    night.raceStarts();
    QCOMPARE(night.messages(), (QByteArrayList{"/restart", "/msg two"}));
    night.reply();
    QCOMPARE(night.status(), StepConfirmed);
}

void TestNight::movesStopAtTheNextTimedStep()
{
    Fixture night({planOf(QStringLiteral("event"), StepPlan::Start::Event), atPlan(QStringLiteral("race1"), QTime(21, 0))});
    night.write(QStringLiteral("race1.txt"), "/restart\n");
    QVERIFY(!night.begin(eventAt.toMSecsSinceEpoch() - 60000));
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
    night.at(eventAt.addSecs(26 * 60 + 1));
    QCOMPARE(night.messages().size(), 0);
    QCOMPARE(night.link.types().count("TINY"), 1);
}

QTEST_GUILESS_MAIN(TestNight)
#include "tst_night.moc"
