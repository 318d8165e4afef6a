// Announcements of the start in chat at lead times before it, against a link
// that records them and a clock the test sets.
#include "FakeLink.h"
#include "TestClock.h"
#include "countdown/Announcements.h"
#include "insim/InSim.h"
#include "insim/IsMtcPacket.h"

#include <QtTest>

namespace {

const qint64 eventMs = QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC).toMSecsSinceEpoch();

struct Fixture
{
    explicit Fixture(const std::vector<int> &pLeads)
        : announcements("Race starts in", pLeads, link, [this] { return clock.nowUs(); }, eventMs * 1000)
    {
    }

    // The texts announced, each to everyone with a system message's sound.
    QByteArrayList texts() const
    {
        QByteArrayList texts;
        for (const FakeLink::Sent &sent : link.mSent) {
            if (quint8(sent.packet.at(IsMtcPacket::UcidOffset)) != InSim::UCID_ALL
                || sent.packet.at(IsMtcPacket::SoundOffset) != 2)
                texts.append("(not to everyone, or not a system message)");
            const QByteArray text = sent.packet.mid(IsMtcPacket::TextOffset);
            texts.append(text.left(text.indexOf('\0')));
        }
        return texts;
    }

    FakeLink link;
    TestClock clock;
    Announcements announcements;
};

} // namespace

class TestAnnouncements : public QObject
{
    Q_OBJECT

private slots:
    void eachLeadTimeOnce();
    void passedMomentsAreSkipped();
    void movedStart();
};

void TestAnnouncements::eachLeadTimeOnce()
{
    Fixture fixture({1, 3, 2});
    fixture.clock.set(eventMs - 3300);
    fixture.announcements.start();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.texts(), (QByteArrayList{"Race starts in 0:03", "Race starts in 0:02",
                                                               "Race starts in 0:01"}),
                              6000);
    // A connection lost and made again announces nothing twice.
    fixture.announcements.stop();
    fixture.announcements.start();
    QTest::qWait(0);
    QCOMPARE(fixture.texts().size(), 3);
    QCOMPARE(Fixture({600}).announcements.text(600), QByteArray("Race starts in 10:00"));
}

void TestAnnouncements::passedMomentsAreSkipped()
{
    // Started 1.5 s before the event, or connected only then: the 3 s and 2 s
    // announcements are over, not late.
    Fixture fixture({3, 2, 1});
    fixture.clock.set(eventMs - 1500);
    fixture.announcements.start();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.texts(), QByteArrayList{"Race starts in 0:01"}, 5000);
}

void TestAnnouncements::movedStart()
{
    // Started after the 60 s moment, which is over; moved two seconds later,
    // the lead times count from the new instant and 60 s comes after all.
    Fixture fixture({60});
    fixture.clock.freeze(eventMs - 59000);
    fixture.announcements.start();
    fixture.announcements.setEventUs((eventMs + 2000) * 1000);
    fixture.clock.set(eventMs - 59000);
    QCOMPARE(fixture.texts().size(), 0);
    QTRY_COMPARE(fixture.texts(), QByteArrayList{"Race starts in 1:00"});
}

QTEST_GUILESS_MAIN(TestAnnouncements)
#include "tst_announcements.moc"
