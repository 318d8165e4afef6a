// The countdown button alone, writing to a link that records what it is given
// and when, with a wall clock the test sets.
#include "FakeLink.h"
#include "TestClock.h"
#include "countdown/CountdownButton.h"
#include "insim/InSim.h"
#include "insim/IsBfnPacket.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsNcnPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsStaPacket.h"
#include "insim/IsTinyPacket.h"
#include "host/HostModel.h"
#include "insim/PacketDecoder.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const qint64 eventMs = QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC).toMSecsSinceEpoch();
const CountdownButton::Place mainPlace{60, 20, 80, 10};
const CountdownButton::Place lobbyPlace{5, 150, 40, 8};

// A button against a fake link, its clock at the case's disposal.
struct Fixture
{
    explicit Fixture(CountdownButton::Look pLook = look())
        : host([this] { return clock.nowUs(); })
        , button(pLook, link, host.roster(), [this] { return clock.nowUs(); }, eventMs * 1000)
    {
        QObject::connect(&host, &HostModel::placeReported, &button, &CountdownButton::raceStateChanged);
    }

    // A packet from LFS, as the session hands it on: the host model first.
    void feed(const char *pPacket)
    {
        const HostEvent event = decodePacket(pPacket);
        host.handle(event);
        button.handle(event);
    }

    static CountdownButton::Look look()
    {
        CountdownButton::Look look;
        look.caption = "T";
        look.place = mainPlace;
        look.lobbyPlace = mainPlace;
        look.clickId = 239;
        look.interval = 1000;
        look.stateWaitMs = 200;
        return look;
    }

    // "show L,T text" for a button, "hide" for a deletion.
    QStringList events() const
    {
        QStringList events;
        for (const FakeLink::Sent &sent : link.mSent) {
            const QByteArray &packet = sent.packet;
            if (quint8(packet.at(InSim::TypeOffset)) == InSim::ISP_BFN) {
                events.append(QStringLiteral("hide"));
            } else {
                const QByteArray text = packet.mid(IsBtnPacket::TextOffset);
                events.append(QStringLiteral("show %1,%2 %3")
                                  .arg(quint8(packet.at(IsBtnPacket::LOffset)))
                                  .arg(quint8(packet.at(IsBtnPacket::TOffset)))
                                  .arg(QString::fromLatin1(text.left(text.indexOf('\0')))));
            }
        }
        return events;
    }

    FakeLink link;
    TestClock clock;
    HostModel host;
    CountdownButton button;
};

QByteArray state(bool pRacing)
{
    const IsStaPacket packet(0, pRacing ? IsStaPacket::Race : IsStaPacket::NoRace);
    return QByteArray(packet.data(), IsStaPacket::Size);
}

} // namespace

class TestButton : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void refreshesKeepInStepWithTheSeconds();
    void placeFollowsTheRace();
    void firstButtonWaitsForTheRaceState();
    void blinkingPhases();
    void finalButtonWhateverThePhase();
    void refreshPastTheEventMakesTheStepDue();
    void playersWhoHideTheButton();
    void movedEvent();
};

void TestButton::texts_data()
{
    QTest::addColumn<QByteArray>("caption");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("caption and minutes") << QByteArray("Race starts in") << qint64(65000)
                                         << QByteArray("Race starts in 1:05");
    QTest::newRow("hours") << QByteArray("Race starts in") << qint64((2 * 3600 + 5 * 60 + 9) * 1000)
                           << QByteArray("Race starts in 2:05:09");
    // No blank before the time when there is nothing to put before it.
    QTest::newRow("no caption") << QByteArray() << qint64(4000) << QByteArray("0:04");
    QTest::newRow("the caption gives way to hours")
        << QByteArray(221, 'x') << qint64(3600 * 1000) << QByteArray(219, 'x') + " 1:00:00";
}

void TestButton::texts()
{
    QFETCH(QByteArray, caption);
    QFETCH(qint64, remaining);
    QFETCH(QByteArray, text);
    CountdownButton::Look look = Fixture::look();
    look.caption = caption;
    Fixture fixture(look);
    QCOMPARE(fixture.button.text(remaining), text);
}

void TestButton::refreshesKeepInStepWithTheSeconds()
{
    // A wall clock stepped 400 ms between two refreshes (NTP, a resumed
    // machine): the shown seconds go on one by one, neither repeated nor
    // skipped, because every refresh is put back in step.
    CountdownButton::Look look = Fixture::look();
    look.interval = 200;
    Fixture fixture(look);
    fixture.clock.set(eventMs - 3500);
    fixture.button.start();
    QTRY_VERIFY(fixture.link.buttonTexts().contains("T 0:02"));
    fixture.clock.set(fixture.clock.nowMs() + 400);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.link.buttonTexts().contains("T 0:00"), 5000);
    QByteArrayList seconds;
    for (const QByteArray &text : fixture.link.buttonTexts()) {
        if (seconds.isEmpty() || seconds.last() != text)
            seconds.append(text);
    }
    QCOMPARE(seconds, (QByteArrayList{"T 0:03", "T 0:02", "T 0:01", "T 0:00"}));
}

void TestButton::placeFollowsTheRace()
{
    CountdownButton::Look look = Fixture::look();
    look.lobbyPlace = lobbyPlace;
    look.interval = 60000;
    Fixture fixture(look);
    fixture.clock.freeze(eventMs - 60000);
    fixture.feed(state(false).constData());
    fixture.button.start();
    QCOMPARE(fixture.events(), QStringList{QStringLiteral("show 5,150 T 1:00")});

    // A race starts (IS_RST), and LFS goes back to the setup screen (TINY_REN):
    // each time the button goes and comes back at once at its new place.
    const IsRstPacket start(0, 5, 0, "BL1");
    fixture.feed(start.data());
    const IsTinyPacket end(InSim::TINY_REN, 0);
    fixture.feed(end.data());
    // Where it already is, nothing moves.
    fixture.feed(state(false).constData());
    QCOMPARE(fixture.events(), (QStringList{QStringLiteral("show 5,150 T 1:00"), QStringLiteral("hide"),
                                            QStringLiteral("show 60,20 T 1:00"), QStringLiteral("hide"),
                                            QStringLiteral("show 5,150 T 1:00")}));

    // A new connection starts at the main place until LFS says otherwise.
    fixture.button.stop();
    fixture.feed(state(true).constData());
    fixture.link.mSent.clear();
    fixture.button.start();
    QCOMPARE(fixture.events(), QStringList{QStringLiteral("show 60,20 T 1:00")});
}

void TestButton::firstButtonWaitsForTheRaceState()
{
    CountdownButton::Look look = Fixture::look();
    look.lobbyPlace = lobbyPlace;
    look.interval = 60000;
    {
        // LFS answers: the first button goes straight to its place.
        Fixture fixture(look);
        fixture.clock.freeze(eventMs - 60000);
        fixture.button.start();
        QVERIFY(fixture.link.mSent.isEmpty());
        fixture.feed(state(false).constData());
        QCOMPARE(fixture.events(), QStringList{QStringLiteral("show 5,150 T 1:00")});
    }
    {
        // LFS does not say: a moment later, the main place.
        Fixture fixture(look);
        fixture.clock.freeze(eventMs - 60000);
        fixture.button.start();
        QTRY_VERIFY(!fixture.events().isEmpty());
        QCOMPARE(fixture.events().first(), QStringLiteral("show 60,20 T 1:00"));
        // A coarse timer may fire up to 5% early.
        QVERIFY2(fixture.link.mSent.first().atMs >= 190, qPrintable(QString::number(fixture.link.mSent.first().atMs)));
    }
}

void TestButton::blinkingPhases()
{
    // Shown 100 ms (refreshed every 20 ms meanwhile), deleted 150 ms, in turn;
    // timers fire late on a busy machine, never early, so each phase lasts at
    // least its time as the button writes it.
    CountdownButton::Look look = Fixture::look();
    look.interval = 20;
    look.blinkLastMs = 3600 * 1000;
    look.blinkShownMs = 100;
    look.blinkHiddenMs = 150;
    Fixture fixture(look);
    fixture.clock.freeze(eventMs - 60000);
    fixture.button.start();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.events().count(QStringLiteral("hide")) >= 4, 10000);

    QList<double> hides;
    QList<double> showsAfterHide;
    bool hidden = false;
    for (const FakeLink::Sent &sent : fixture.link.mSent) {
        const bool deletion = quint8(sent.packet.at(InSim::TypeOffset)) == InSim::ISP_BFN;
        // Nothing while hidden but the show that ends it.
        if (deletion) {
            QVERIFY(!hidden);
            hides.append(sent.atMs);
        } else if (hidden) {
            showsAfterHide.append(sent.atMs);
        }
        hidden = deletion;
    }
    const double first = fixture.link.mSent.first().atMs;
    QVERIFY2(hides.first() - first >= 99, qPrintable(QString::number(hides.first() - first)));
    for (int i = 0; i < showsAfterHide.size(); ++i) {
        QVERIFY2(showsAfterHide.at(i) - hides.at(i) >= 149, qPrintable(QString::number(showsAfterHide.at(i) - hides.at(i))));
        if (i + 1 < hides.size())
            QVERIFY2(hides.at(i + 1) - showsAfterHide.at(i) >= 99, qPrintable(QString::number(hides.at(i + 1) - showsAfterHide.at(i))));
    }
}

void TestButton::finalButtonWhateverThePhase()
{
    // Hidden for a minute from 50 ms on; the last button goes out at once,
    // and nothing follows it.
    CountdownButton::Look look = Fixture::look();
    look.blinkLastMs = 10000;
    look.blinkShownMs = 50;
    look.blinkHiddenMs = 60000;
    look.interval = 20;
    Fixture fixture(look);
    fixture.clock.freeze(eventMs - 300);
    fixture.button.start();
    QTRY_VERIFY(fixture.events().contains(QStringLiteral("hide")));
    QVERIFY(!fixture.button.isShown());
    const QByteArray last = fixture.button.finalButton();
    QCOMPARE(last.mid(IsBtnPacket::TextOffset, 7), QByteArray("T 0:00\0", 7));
    QVERIFY(fixture.button.isShown());
    const int sent = fixture.link.mSent.size();
    QSignalSpy refreshed(&fixture.button, &CountdownButton::refreshed);
    QVERIFY(!refreshed.wait(300));
    QCOMPARE(fixture.link.mSent.size(), sent);
    // Gone from the screens when asked, once.
    fixture.button.remove();
    fixture.button.remove();
    QCOMPARE(fixture.events().mid(sent), QStringList{QStringLiteral("hide")});
}

void TestButton::refreshPastTheEventMakesTheStepDue()
{
    // The refreshes read the wall clock: one that finds it past the event
    // sends no button but says the step is due.
    CountdownButton::Look look = Fixture::look();
    look.interval = 20;
    Fixture fixture(look);
    fixture.clock.freeze(eventMs - 3599 * 1000);
    QSignalSpy due(&fixture.button, &CountdownButton::eventPassed);
    fixture.button.start();
    QTRY_VERIFY(fixture.link.buttonTexts().size() >= 2);
    fixture.clock.set(eventMs + 5);
    QVERIFY(due.wait());
    QVERIFY(fixture.link.buttonTexts().last().startsWith("T 59:59"));
}

void TestButton::playersWhoHideTheButton()
{
    // Connections 0 (the host), 1, 2 and 3; the player of 2 presses Shift+I.
    CountdownButton::Look look = Fixture::look();
    look.interval = 60000;
    Fixture fixture(look);
    for (quint8 ucid : {1, 2, 3}) {
        const IsNcnPacket joined(0, ucid, "P" + QByteArray::number(ucid), "P", false, 4);
        fixture.feed(joined.data());
    }
    fixture.clock.freeze(eventMs - 60000);
    fixture.button.start();
    auto ucids = [&fixture](int pFrom) {
        QList<int> found;
        for (const FakeLink::Sent &sent : fixture.link.mSent.mid(pFrom))
            found.append(quint8(sent.packet.at(quint8(sent.packet.at(InSim::TypeOffset)) == InSim::ISP_BTN
                                                   ? IsBtnPacket::UcidOffset
                                                   : IsBfnPacket::UcidOffset)));
        return found;
    };
    QCOMPARE(ucids(0), QList<int>{255});

    // No button goes to 2 until it asks; the others get one each.
    const IsBfnPacket clear(IsBfnPacket::BFN_USER_CLEAR, 2, 0);
    fixture.feed(clear.data());
    QVERIFY(fixture.button.isHiddenBy(2));
    int seen = fixture.link.mSent.size();
    fixture.button.setEventUs(eventMs * 1000);
    QCOMPARE(ucids(seen), (QList<int>{0, 1, 3}));
    // A newcomer gets it at once; deletions go one by one as well.
    seen = fixture.link.mSent.size();
    const IsNcnPacket newcomer(0, 4, "P4", "P", false, 5);
    fixture.feed(newcomer.data());
    fixture.button.connectionJoined(4);
    QCOMPARE(ucids(seen), QList<int>{4});
    seen = fixture.link.mSent.size();
    fixture.button.remove();
    QCOMPARE(fixture.link.types().split(' ').mid(seen), (QByteArrayList{"BFN", "BFN", "BFN", "BFN"}));
    QCOMPARE(ucids(seen), (QList<int>{0, 1, 3, 4}));

    // Asking again brings it back at once, and everyone shares one button.
    fixture.button.setEventUs(eventMs * 1000);
    seen = fixture.link.mSent.size();
    const IsBfnPacket request(IsBfnPacket::BFN_REQUEST, 2, 0);
    fixture.feed(request.data());
    QCOMPARE(ucids(seen), QList<int>{2});
    QVERIFY(!fixture.button.isHiddenBy(2));
    fixture.feed(clear.data());
    const QByteArray last = fixture.button.finalButton();
    // The last button too: one each but 2.
    QList<int> lastUcids;
    for (int at = 0; at < last.size(); at += quint8(last.at(at)))
        lastUcids.append(quint8(last.at(at + IsBtnPacket::UcidOffset)));
    QCOMPARE(lastUcids, (QList<int>{0, 1, 3, 4}));
}

void TestButton::movedEvent()
{
    // An admin moves the start: the button shows the new time at once.
    CountdownButton::Look look = Fixture::look();
    look.interval = 60000;
    Fixture fixture(look);
    fixture.clock.freeze(eventMs - 60000);
    fixture.button.start();
    fixture.button.setEventUs((eventMs + 120000) * 1000);
    QCOMPARE(fixture.link.buttonTexts(), (QByteArrayList{"T 1:00", "T 3:00"}));
}

QTEST_GUILESS_MAIN(TestButton)
#include "tst_button.moc"
