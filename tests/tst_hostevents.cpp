// What LFS says, decoded once at the link into typed events (a packet shorter
// than its type's layout refused there), and the host model built from them:
// the phase of the game and every race or qualifying, numbered, with the
// moment each finished, across reconnections and restarts.
#include "TestClock.h"
#include "host/HostModel.h"
#include "insim/InSim.h"
#include "insim/IsAcrPacket.h"
#include "insim/IsBfnPacket.h"
#include "insim/IsMsoPacket.h"
#include "insim/IsNcnPacket.h"
#include "insim/IsResPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsStaPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/PacketDecoder.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds packets with the project's packet classes, passes them through decodePacket and checks
// the result as short text. In decoded() a row holds one packet and the text describe() must give
// for its event. In sessions() a row is a small script: the clock is frozen at each event's
// second, the packet is decoded and handed to a HostModel, and the numbered sessions are then
// written out as text and compared. adoptedSession() starts instead from a session the model is
// told about, and checks what later packets do to it.
template <typename Packet>
QByteArray bytesOf(const Packet &pPacket)
{
    // The bytes are copied, so the array outlives the temporary packet that most rows pass in.
    return QByteArray(pPacket.data(), int(pPacket.size()));
}

// The packet cut to pSize bytes, its Size byte saying so.
QByteArray cut(QByteArray pPacket, int pSize)
{
    // The parameter is a copy, so cutting it leaves the caller's packet whole: the table uses the
    // same packets uncut in other rows.
    pPacket.truncate(pSize);
    // The decoder is given only a pointer, so this byte is its one source for the length. Left at
    // the old value, it would make the decoder read past the cut.
    pPacket[InSim::SizeOffset] = char(pSize);
    return pPacket;
}

// What an event says, in a few words.
QByteArray describe(const HostEvent &pEvent)
{
    using namespace HostEvents;
    // A session has either minutes or laps, and isQualifying() picks which is printed: 20 minutes
    // of qualifying on AS3, asked for with request 1, reads "started reqI 1 qualifying 20 AS3".
    if (const auto *started = std::get_if<SessionStarted>(&pEvent)) {
        return "started reqI " + QByteArray::number(started->reqI) + (started->isQualifying() ? " qualifying " : " race ")
            + QByteArray::number(started->isQualifying() ? started->qualMins : started->raceLaps) + ' ' + started->track;
    }
    if (std::get_if<SetupScreen>(&pEvent))
        return "setup screen";
    if (const auto *state = std::get_if<GameState>(&pEvent)) {
        return "state " + QByteArray::number(state->raceInProg) + " finished " + QByteArray::number(state->finished)
            + " players " + QByteArray::number(state->players);
    }
    if (const auto *result = std::get_if<DriverResult>(&pEvent))
        return "result of " + QByteArray::number(result->plid) + ' ' + result->userName;
    if (const auto *reply = std::get_if<PingReply>(&pEvent))
        return "reply " + QByteArray::number(reply->reqI);
    if (const auto *report = std::get_if<CommandReport>(&pEvent))
        return "report " + QByteArray::number(report->result) + ' ' + report->text;
    // Only the text from textStart on is shown, which checks the offset too: in the chat row the
    // name and its separator take 7 characters, and what is left is "!countdown".
    if (const auto *line = std::get_if<ChatLine>(&pEvent))
        return "chat from " + QByteArray::number(line->ucid) + ": " + line->message.mid(line->textStart);
    if (const auto *joined = std::get_if<ConnectionJoined>(&pEvent))
        return "joined " + QByteArray::number(joined->ucid) + ' ' + joined->userName + (joined->admin ? " admin" : "");
    if (const auto *left = std::get_if<ConnectionLeft>(&pEvent))
        return "left " + QByteArray::number(left->ucid);
    if (const auto *renamed = std::get_if<ConnectionRenamed>(&pEvent))
        return "renamed " + QByteArray::number(renamed->ucid) + ' ' + renamed->nickName;
    if (const auto *cleared = std::get_if<ButtonsCleared>(&pEvent))
        return "buttons cleared by " + QByteArray::number(cleared->ucid);
    if (const auto *requested = std::get_if<ButtonsRequested>(&pEvent))
        return "buttons asked for by " + QByteArray::number(requested->ucid);
    // Whatever no branch above matched ends here. An event type added without a branch of its own
    // would also read as refused, and a row expecting a refusal could then pass by mistake.
    return "refused";
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name. adoptedSession() has no table and runs once.
class TestHostEvents : public QObject
{
    Q_OBJECT

private slots:
    void decoded_data();
    void decoded();
    void sessions_data();
    void sessions();
    void adoptedSession();
};

void TestHostEvents::decoded_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QByteArray>("event");

    // These three packets serve twice: whole in the rows just below, and cut short in the refusal
    // rows further down, so that length is the only difference between accepted and refused.
    const QByteArray race = bytesOf(IsRstPacket(0, 5, 0, "BL1"));
    const QByteArray state = bytesOf(IsStaPacket(0, IsStaPacket::Race).setNumFinished(1).setNumP(2));
    const QByteArray result = bytesOf(IsResPacket(0, 7).setUName("anna"));
    QTest::newRow("a race starts") << race << QByteArray("started reqI 0 race 5 BL1");
    QTest::newRow("qualifying, as asked") << bytesOf(IsRstPacket(1, 0, 20, "AS3")) << QByteArray("started reqI 1 qualifying 20 AS3");
    QTest::newRow("the setup screen") << bytesOf(IsTinyPacket(InSim::TINY_REN, 0)) << QByteArray("setup screen");
    QTest::newRow("a state") << state << QByteArray("state 1 finished 1 players 2");
    QTest::newRow("a result") << result << QByteArray("result of 7 anna");
    QTest::newRow("a ping's reply") << bytesOf(IsTinyPacket(InSim::TINY_REPLY, 4)) << QByteArray("reply 4");
    QTest::newRow("a command's report") << bytesOf(IsAcrPacket(0, true, IsAcrPacket::Rejected, "/laps 99"))
                                        << QByteArray("report 2 /laps 99");
    QTest::newRow("a chat line") << bytesOf(IsMsoPacket(3, IsMsoPacket::MSO_PREFIX, "Anna : !countdown", 7))
                                 << QByteArray("chat from 3: !countdown");
    QTest::newRow("a join") << bytesOf(IsNcnPacket(0, 2, "anna", "^1Anna", true, 3)) << QByteArray("joined 2 anna admin");
    QTest::newRow("a leave") << bytesOf(IsCnlPacket(2, 2)) << QByteArray("left 2");
    QTest::newRow("a new nickname") << bytesOf(IsCprPacket(2, "Ann")) << QByteArray("renamed 2 Ann");
    QTest::newRow("Shift+I") << bytesOf(IsBfnPacket(IsBfnPacket::BFN_USER_CLEAR, 2, 0)) << QByteArray("buttons cleared by 2");
    QTest::newRow("buttons asked for") << bytesOf(IsBfnPacket(IsBfnPacket::BFN_REQUEST, 2, 0))
                                       << QByteArray("buttons asked for by 2");
    // Shorter than its layout: nothing of it may be read.
    QTest::newRow("an IS_RES of 4 bytes") << cut(result, 4) << QByteArray("refused");
    QTest::newRow("an IS_RES of 8 bytes") << cut(result, 8) << QByteArray("refused");
    QTest::newRow("an IS_STA of 16 bytes") << cut(state, 16) << QByteArray("refused");
    QTest::newRow("an IS_RST of 24 bytes") << cut(race, 24) << QByteArray("refused");
    QTest::newRow("an IS_ACR without its text") << cut(bytesOf(IsAcrPacket(0, true, 1, "/x")), 8) << QByteArray("refused");
    // Nobody reads these.
    QTest::newRow("a keep-alive's kin") << bytesOf(IsTinyPacket(InSim::TINY_RST, 1)) << QByteArray("refused");
    // The same packet type as the two button rows above with another subtype, so the type alone
    // must not decide what the event is.
    QTest::newRow("a button deleted") << bytesOf(IsBfnPacket(IsBfnPacket::BFN_DEL_BTN, 2, 0)) << QByteArray("refused");
}

void TestHostEvents::decoded()
{
    QFETCH(QByteArray, packet);
    QFETCH(QByteArray, event);
    // A failure shows both texts, which is why the event is compared as words and not as a
    // variant.
    QCOMPARE(describe(decodePacket(packet.constData())), event);
}

void TestHostEvents::sessions_data()
{
    // An event reads "second what details". "50 state race 1" is a state packet 50 seconds in,
    // with a race running and one finisher; sessions() turns each of these scripts into packets.
    QTest::addColumn<QByteArrayList>("events");
    QTest::addColumn<QByteArrayList>("sessions");

    // "N race|qualifying from T to T|running", T the second of the test's
    // clock at which it happened; "-" for a start tarvel did not see.
    QTest::newRow("a race finishes with its first result")
        << QByteArrayList{"0 race", "10 result", "20 result", "30 end"} << QByteArrayList{"1 race from 0 to 10"};
    // The result at 10 must leave the session open, where the same result in a race would finish
    // it; only the end at 30 does.
    QTest::newRow("a result in qualifying is a lap")
        << QByteArrayList{"0 qualifying 20", "10 result", "30 end"} << QByteArrayList{"1 qualifying from 0 to 30"};
    // One packet does both jobs at second 300: it finishes session 1 and opens session 2, so no
    // gap lies between them.
    QTest::newRow("the next session ends the one before")
        << QByteArrayList{"0 qualifying 20", "300 race"} << QByteArrayList{"1 qualifying from 0 to 300", "2 race from 300 to running"};
    QTest::newRow("a restart in a race is a new race")
        << QByteArrayList{"0 race", "100 race"} << QByteArrayList{"1 race from 0 to 100", "2 race from 100 to running"};
    // A count of 0 finishers at 40 changes nothing; the first count above 0, at 50, is the finish.
    QTest::newRow("finishers in a state") << QByteArrayList{"0 race", "40 state race 0", "50 state race 1"}
                                          << QByteArrayList{"1 race from 0 to 50"};
    QTest::newRow("the setup screen in a state") << QByteArrayList{"0 race", "40 state setup"}
                                                 << QByteArrayList{"1 race from 0 to 40"};
    // "answer" differs from "race" only in its request id, 1 instead of 0. Taken for a real start,
    // it would finish session 1 at 40 and open a second one.
    QTest::newRow("an answer to TINY_RST is no new session")
        << QByteArrayList{"0 race", "40 answer race"} << QByteArrayList{"1 race from 0 to running"};
    // The start was not seen, so startedUs stays 0 and prints as "-", yet the finish is still
    // timed.
    QTest::newRow("connected in the middle of a race")
        << QByteArrayList{"0 state race 0", "40 result"} << QByteArrayList{"1 race from - to 40"};
    // Back after a lost connection: the same session, as far as anyone can
    // tell, unless LFS shows another or its end.
    QTest::newRow("back, the same race") << QByteArrayList{"0 race", "10 lost", "20 state race 0"}
                                         << QByteArrayList{"1 race from 0 to running"};
    QTest::newRow("back, its winner in") << QByteArrayList{"0 race", "10 lost", "20 state race 2"}
                                         << QByteArrayList{"1 race from 0 to 20"};
    // When the race really ended is unknown, so it is closed at 20, when the state showed
    // something else, and the qualifying found there has no known start.
    QTest::newRow("back, qualifying instead")
        << QByteArrayList{"0 race", "10 lost", "20 state qualifying 0"}
        << QByteArrayList{"1 race from 0 to 20", "2 qualifying from - to running"};
    // The answer at 20 shows a race and keeps session 1 open; the state at 30 shows none and
    // finishes it.
    QTest::newRow("back at the setup screen") << QByteArrayList{"0 race", "10 lost", "20 answer race", "30 state setup"}
                                              << QByteArrayList{"1 race from 0 to 30"};
}

void TestHostEvents::sessions()
{
    QFETCH(QByteArrayList, events);
    QFETCH(QByteArrayList, sessions);
    TestClock clock;
    const qint64 zeroMs = QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC).toMSecsSinceEpoch();
    clock.freeze(zeroMs);
    // The model reads the clock through a reference, so the clock is declared first and destroyed
    // last.
    HostModel host([&clock] { return clock.nowUs(); });
    QSignalSpy finished(&host, &HostModel::sessionFinished);
    const auto feed = [&host](const QByteArray &pPacket) { host.handle(decodePacket(pPacket.constData())); };
    for (const QByteArray &event : events) {
        const QByteArrayList words = event.split(' ');
        // The clock is moved before the packet is fed, because the model takes the time while it
        // handles the event.
        clock.freeze(zeroMs + words.first().toInt() * 1000);
        const QByteArray what = words.value(1);
        if (what == "race")
            feed(bytesOf(IsRstPacket(0, 5, 0, "BL1")));
        else if (what == "qualifying")
            feed(bytesOf(IsRstPacket(0, 0, quint8(words.value(2).toInt()), "BL1")));
        else if (what == "answer")
            feed(bytesOf(IsRstPacket(1, 5, 0, "BL1")));
        else if (what == "result")
            feed(bytesOf(IsResPacket(0, 1)));
        else if (what == "end")
            feed(bytesOf(IsTinyPacket(InSim::TINY_REN, 0)));
        else if (what == "lost")
            host.connectionLost();
        else if (what == "state") {
            // A word other than the two phases, such as "setup", means no race. A missing fourth
            // word reads as empty and gives 0 finishers.
            const quint8 running = words.value(2) == "race" ? IsStaPacket::Race
                                   : words.value(2) == "qualifying" ? IsStaPacket::Qualifying
                                                                    : IsStaPacket::NoRace;
            feed(bytesOf(IsStaPacket(0, running).setNumFinished(quint8(words.value(3).toInt()))));
        }
    }
    QByteArrayList described;
    // Sessions are numbered from 1 without gaps, so the first number that has no session ends the
    // walk.
    for (quint32 number = 1; host.session(number); ++number) {
        const HostModel::Session &session = *host.session(number);
        // From the model's microseconds back to the script's seconds: a finish 10,000,000 µs after
        // the zero point becomes 10,000 ms and then "10".
        const auto second = [zeroMs](qint64 pUs) { return QByteArray::number((pUs / 1000 - zeroMs) / 1000); };
        described.append(QByteArray::number(session.number)
                         + (session.phase == HostModel::Phase::Qualifying ? " qualifying" : " race") + " from "
                         + (session.startedUs ? second(session.startedUs) : QByteArray("-")) + " to "
                         + (session.finished ? second(session.finishedUs) : QByteArray("running")));
    }
    QCOMPARE(described, sessions);
    // Only scripts that end in a race state say how many have finished: "20 state race 2" expects
    // 2.
    if (events.last().contains("state race"))
        QCOMPARE(host.finishedPlayers(), events.last().split(' ').last().toInt());
    // One signal for each finished session, neither missed nor repeated: the first row has two
    // results and an end, but expects a single signal.
    QCOMPARE(finished.size(), int(std::count_if(sessions.begin(), sessions.end(),
                                                [](const QByteArray &pLine) { return !pLine.endsWith("running"); })));
}

void TestHostEvents::adoptedSession()
{
    // A restart knows from its record that qualifying of 10 minutes started
    // at 20:30: over at 20:40 when tarvel is back at 20:45, still running at
    // 20:35 until LFS says otherwise.
    TestClock clock;
    const qint64 startMs = QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC).toMSecsSinceEpoch();
    clock.freeze(startMs + 15 * 60000);
    HostModel late([&clock] { return clock.nowUs(); });
    // The start goes in as microseconds and the length as minutes; the number that comes back is
    // the key for looking the session up.
    const quint32 over = late.adopt(HostModel::Phase::Qualifying, startMs * 1000, 10);
    QVERIFY(late.session(over)->finished);
    // The finish is worked out from start and length, 20:40, and is not the moment of adoption,
    // 20:45.
    QCOMPARE(late.session(over)->finishedUs, (startMs + 10 * 60000) * 1000);

    clock.freeze(startMs + 5 * 60000);
    // A fresh model, since the clock has just been turned back ten minutes.
    HostModel early([&clock] { return clock.nowUs(); });
    const quint32 running = early.adopt(HostModel::Phase::Qualifying, startMs * 1000, 10);
    QVERIFY(!early.session(running)->finished);
    // Adopting a session says nothing about what LFS is doing now, so the phase stays unknown
    // until the first packet.
    QCOMPARE(early.phase(), HostModel::Phase::Unknown);
    early.handle(decodePacket(bytesOf(IsStaPacket(1, IsStaPacket::Qualifying)).constData()));
    QVERIFY(!early.session(running)->finished);
    // The state is matched to the adopted session: the current number is the one adopt() gave, and
    // no second session was opened.
    QCOMPARE(early.current()->number, running);
    early.handle(decodePacket(bytesOf(IsTinyPacket(InSim::TINY_REN, 0)).constData()));
    QVERIFY(early.session(running)->finished);
}

QTEST_GUILESS_MAIN(TestHostEvents)
#include "tst_hostevents.moc"
