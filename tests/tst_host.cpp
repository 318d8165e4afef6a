// The substitute host is shipped and listens on a port: what a hostile client
// sends must neither crash it, nor steer the terminal it writes to, nor take
// more than its share. And it plays sessions as LFS does: what a client sees
// of the setup screen, races and qualifying that commands start and end.
#include "InSimHost.h"
#include "insim/InSim.h"
#include "insim/IsAcrPacket.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"
#include "insim/IsMsoPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/IsMtcPacket.h"
#include "insim/IsResPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsStaPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/PacketCatalogue.h"
#include "insim/PacketReader.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The host with what it shows, on a free port.
struct Fixture
{
    // The stream writes straight into shown, so a test reads the host's output from that string
    // without a real terminal.
    Fixture()
        : display(&shown)
        , host(options(), display)
    {
        // The port exists only once the host listens, so this must come before connectClient()
        // asks for it.
        host.listen(nullptr);
    }

    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The port
    // really taken comes from serverPort().
    static InSimHost::Options options()
    {
        InSimHost::Options options;
        options.port = 0;
        return options;
    }

    // Returns while the connection is still being made. Callers wait with waitForConnected() or
    // poll the socket's state, and they own the socket: dropping it closes the connection.
    std::unique_ptr<QTcpSocket> connectClient()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, host.serverPort());
        return socket;
    }

    // The order of these members matters: the stream points at the string and the host is built
    // with the stream, and members are destroyed in reverse, so the host goes first and the string
    // last.
    QString shown;
    QTextStream display;
    InSimHost host;
};

// The packet a client introduces itself with. The tests send it ahead of their own packets, so it
// is the first one counted by their packetReceived spies.
QByteArray init()
{
    // The packet is local, so its bytes are copied into the array rather than referred to.
    const IsIsiPacket packet("Tarvel", QByteArray());
    return QByteArray(packet.data(), IsIsiPacket::Size);
}

// Copies as many bytes as the packet's own size() tells, so it serves packets of variable length,
// such as IS_MST, as well as fixed ones.
template <typename Packet>
QByteArray bytesOf(const Packet &pPacket)
{
    return QByteArray(pPacket.data(), int(pPacket.size()));
}

// A packet from the host in a line, its fields read with the packets' own readers.
QString describe(const char *pPacket)
{
    const quint8 type = quint8(pPacket[InSim::TypeOffset]);
    const int reqI = quint8(pPacket[InSim::ReqIOffset]);
    switch (type) {
    case InSim::ISP_ACR: {
        // Indexed by the result byte. A value outside 1 to 3 falls back to entry 0, so a strange
        // byte shows as "?" instead of reading past the table: 2 gives "rejected", 7 gives "?".
        const char *results[] = {"?", "processed", "rejected", "unknown"};
        const int result = InSim::byteAt(pPacket, IsAcrPacket::ResultOffset);
        // The two texts are filled in by one arg() call. With separate calls, a command containing
        // something like "%3" would itself be taken for a place to fill.
        return QStringLiteral("ACR %1 %2 %3")
            .arg(InSim::byteAt(pPacket, IsAcrPacket::UcidOffset))
            .arg(QString::fromLatin1(InSim::textAt(pPacket, IsAcrPacket::TextOffset)),
                 QLatin1String(results[result >= 1 && result <= 3 ? result : 0]));
    }
    case InSim::ISP_RST:
        return QStringLiteral("RST ReqI %1: RaceLaps %2 QualMins %3 NumP %4 Track %5 Weather %6 Wind %7")
            .arg(reqI)
            .arg(IsRstPacket::raceLaps(pPacket))
            .arg(IsRstPacket::qualMins(pPacket))
            .arg(IsRstPacket::numP(pPacket))
            .arg(QString::fromLatin1(IsRstPacket::track(pPacket)))
            .arg(IsRstPacket::weather(pPacket))
            .arg(IsRstPacket::wind(pPacket));
    case InSim::ISP_STA:
        // Each arg() fills the lowest number still open, so the calls must stay in the order of
        // the numbers. QString reads up to two digits, so %10 is a place of its own and not %1
        // followed by a zero.
        return QStringLiteral("STA ReqI %1: RaceInProg %2 NumP %3 NumConns %4 NumFinished %5 QualMins %6 RaceLaps %7 "
                              "Track %8 Weather %9 Wind %10")
            .arg(reqI)
            .arg(IsStaPacket::raceInProg(pPacket))
            .arg(IsStaPacket::numP(pPacket))
            .arg(InSim::byteAt(pPacket, IsStaPacket::NumConnsOffset))
            .arg(IsStaPacket::numFinished(pPacket))
            .arg(IsStaPacket::qualMins(pPacket))
            .arg(IsStaPacket::raceLaps(pPacket))
            .arg(QString::fromLatin1(IsStaPacket::track(pPacket)))
            .arg(IsStaPacket::weather(pPacket))
            .arg(IsStaPacket::wind(pPacket));
    case InSim::ISP_RES:
        return QStringLiteral("RES ReqI %1: PLID %2 PName %3 TTime %4 BTime %5 LapsDone %6 ResultNum %7 NumRes %8 "
                              "Confirm %9")
            .arg(reqI)
            .arg(IsResPacket::plid(pPacket))
            .arg(QString::fromLatin1(IsResPacket::pName(pPacket)))
            .arg(IsResPacket::tTime(pPacket))
            .arg(IsResPacket::bTime(pPacket))
            .arg(IsResPacket::lapsDone(pPacket))
            .arg(IsResPacket::resultNum(pPacket))
            .arg(IsResPacket::numRes(pPacket))
            .arg(IsResPacket::confirm(pPacket));
    case InSim::ISP_MSO: {
        // The text starts at the offset the packet itself gives, which leaves out what stands
        // before the typed words, so a guest's line compares as "MSO 2: /restart".
        const QByteArray text = InSim::textAt(pPacket, IsMsoPacket::MsgOffset);
        return QStringLiteral("MSO %1: %2")
            .arg(InSim::byteAt(pPacket, IsMsoPacket::UcidOffset))
            .arg(QString::fromLatin1(text.mid(InSim::byteAt(pPacket, IsMsoPacket::TextStartOffset))));
    }
    // The ReqI is added because the tests depend on it: it tells one ping's reply from another's,
    // and 0 marks a TINY_REN that nobody asked for.
    case InSim::ISP_TINY:
        return QString::fromLatin1(packetTypeName(pPacket, false)) + QStringLiteral(" %1").arg(reqI);
    default:
        break;
    }
    // Other packets are told by their name alone, which is how connectClient() recognises
    // "ISP_VER".
    return QString::fromLatin1(packetTypeName(pPacket, false));
}

// The lines describe() gives, for the table's expectations.
QString acr(const char *pCommand, const char *pResult = "processed", int pUcid = 0)
{
    return QStringLiteral("ACR %1 %2 %3").arg(pUcid).arg(QLatin1String(pCommand), QLatin1String(pResult));
}

// Builds a real packet and passes it through describe(), so an expected line and a received one
// share one format and can differ only in their values. pReqI is 0 for a packet the host sends by
// itself, and otherwise the number of the request it answers.
QString rst(int pRaceLaps, int pQualMins, int pNumP, const char *pTrack = "BL1", int pWeather = 0, int pWind = 0,
            int pReqI = 0)
{
    // Laps are given as the packet's coded byte, not as a count: 5 means 5 laps, but 110 laps are
    // 101 and 2 hours are 192. The temporary packet lives until describe() has returned, so the
    // pointer from data() stays valid.
    return describe(IsRstPacket(quint8(pReqI), quint8(pRaceLaps), quint8(pQualMins), pTrack)
                        .setNumP(quint8(pNumP))
                        .setWeather(quint8(pWeather))
                        .setWind(quint8(pWind))
                        .data());
}

// Three connections: the host, Anna and Bob.
QString sta(int pRaceInProg, int pNumP, int pFinished, int pQualMins, int pRaceLaps, const char *pTrack = "BL1",
            int pWeather = 0, int pWind = 0, int pReqI = 0)
{
    // The number of connections stays 3 whatever the number of drivers, since drivers and
    // connections are counted apart: the row with five drivers still expects NumConns 3.
    return describe(IsStaPacket(quint8(pReqI), quint8(pRaceInProg))
                        .setNumP(quint8(pNumP))
                        .setNumConns(3)
                        .setNumFinished(quint8(pFinished))
                        .setQualMins(quint8(pQualMins))
                        .setRaceLaps(quint8(pRaceLaps))
                        .setTrack(pTrack)
                        .setWeather(quint8(pWeather))
                        .setWind(quint8(pWind))
                        .data());
}

// Times are in milliseconds. pResultNum counts from 0, so the winner has 0, while pNumRes is the
// number of results so far: the second to finish a race has 1 and 2.
QString res(int pPlid, const char *pName, quint32 pTotalMs, quint32 pBestMs, int pLaps, int pResultNum, int pNumRes)
{
    return describe(IsResPacket(0, quint8(pPlid))
                        .setPName(pName)
                        .setTTime(pTotalMs)
                        .setBTime(pBestMs)
                        .setLapsDone(quint16(pLaps))
                        .setResultNum(quint8(pResultNum))
                        .setNumRes(quint8(pNumRes))
                        .setConfirm(IsResPacket::CONF_MENTIONED | IsResPacket::CONF_CONFIRMED)
                        .data());
}

// The line describe() gives for a TINY_REN with ReqI 0. In the expectations it stands before the
// IS_STA that shows the setup screen.
const QString backToSetup = QStringLiteral("TINY_REN 0");

// The host with an admin (Anna) and a guest (Bob) besides its own
// connection, and one client that keeps a line for every packet it is sent
// after IS_VER.
struct SessionFixture
{
    // pLog is not owned: the caller must keep it alive longer than the fixture. Without one, the
    // host is given a null log.
    explicit SessionFixture(const InSimHost::Options &pOptions, QIODevice *pLog = nullptr)
        : display(&shown)
        , host(pOptions, display, pLog)
    {
        host.listen(nullptr);
        // One readyRead can bring several packets, so the lambda runs for each of them and appends
        // in order of arrival. Tests compare the whole list, so this order is part of what they
        // check.
        QObject::connect(&client, &QTcpSocket::readyRead, [this] {
            InSim::readPackets(client, [this](const char *pPacket) { received.append(describe(pPacket)); });
        });
    }

    // The flag beside each guest says whether he is an admin. With the host's own connection as 0,
    // Anna gets 1 and Bob 2, the numbers the expected ACR and MSO lines carry. A higher speed
    // shortens sessions: the 2 s load takes 20 ms at 100.
    static InSimHost::Options options(double pSpeed)
    {
        InSimHost::Options options;
        options.port = 0;
        options.guests = {{"Anna", true}, {"Bob", false}};
        options.session.speed = pSpeed;
        return options;
    }

    // A failed check here leaves only this function, not the test that called it. Callers
    // therefore have to look at QTest::currentTestFailed() before they go on.
    void connectClient()
    {
        client.connectToHost(QHostAddress::LocalHost, host.serverPort());
        QVERIFY(client.waitForConnected());
        // The ReqI must not be 0, as it is what asks the host for the IS_VER awaited below.
        const IsIsiPacket identify = IsIsiPacket("Tarvel", QByteArray()).setReqI(1);
        client.write(QByteArray(identify.data(), IsIsiPacket::Size));
        QTRY_COMPARE(received, QStringList{QStringLiteral("ISP_VER")});
        // The greeting is dropped so that the expectations begin with the first packet the test
        // itself causes.
        received.clear();
    }

    // Only queues the bytes: they leave once the event loop runs, in one of the waiting macros or
    // in roundTrip(). Their order is kept, which is what makes a ping a marker for all sent before
    // it.
    void send(const QByteArray &pPacket) { client.write(pPacket); }

    // Waits for the answer to a ping: the host has handled everything sent
    // before it, and what it sent at once has arrived.
    void roundTrip()
    {
        // A fresh number for each ping keeps an earlier reply from passing for this one. It
        // travels in a single byte, so one fixture has room for 255 pings.
        const QString reply = QStringLiteral("TINY_REPLY %1").arg(++pings);
        send(bytesOf(IsTinyPacket(InSim::TINY_PING, quint8(pings))));
        QTRY_VERIFY2(received.contains(reply), qPrintable(received.join(QLatin1Char('\n'))));
        // The reply is taken out again, so pings leave no trace in the list that is compared with
        // the expected packets.
        received.removeOne(reply);
    }

    // As in Fixture, the string and the stream come before the host that writes to them, so they
    // outlive it.
    QString shown;
    QTextStream display;
    InSimHost host;
    QTcpSocket client;
    QStringList received;
    // Raised before use, so the first ping carries 1: a ReqI of 0 would ask for no reply.
    int pings = 0;
};

} // namespace

// QtTest runs each private slot as a test, and a slot named with _data first fills the table for
// the test of the same name, which then runs once for each row.
class TestHost : public QObject
{
    Q_OBJECT

private slots:
    void shortButtonIsIgnored();
    void controlCharactersAreShownEscaped_data();
    void controlCharactersAreShownEscaped();
    void connectionsAreLimited();
    void messagesAreShown_data();
    void messagesAreShown();
    void sessionsFollowCommands_data();
    void sessionsFollowCommands();
    void sessionsAreLogged_data();
    void sessionsAreLogged();
};

void TestHost::shortButtonIsIgnored()
{
    Fixture fixture;
    // The host lives in the test's own thread, so it handles packets only while the event loop
    // runs, here inside QTRY_COMPARE. The spy must exist before that to count from the first
    // packet.
    QSignalSpy received(&fixture.host, &InSimHost::packetReceived);
    auto client = fixture.connectClient();
    QVERIFY(client->waitForConnected());
    // Size 8: only the first bytes of the fixed part, then a keep-alive
    // answer, which must still be handled.
    client->write(init() + QByteArray::fromHex("082d01ff00000000") + QByteArray::fromHex("04030000"));
    // Three packets: the introduction, the short button and the keep-alive. The short one counts
    // as received too, so the count shows that reading went on after it, and the text below shows
    // what was done with it.
    QTRY_COMPARE(received.count(), 3);
    QVERIFY2(fixture.shown.contains(QStringLiteral("IS_BTN of 8 bytes, shorter than its 12 bytes before the text: "
                                                   "ignored")),
             qPrintable(fixture.shown));
    QVERIFY2(fixture.shown.contains(QStringLiteral("keep-alive answered")), qPrintable(fixture.shown));
    // A button that was taken would be shown with these words, so their absence proves the short
    // one was dropped and not merely complained about.
    QVERIFY(!fixture.shown.contains(QStringLiteral("button for connection")));
}

void TestHost::controlCharactersAreShownEscaped_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");

    // Each control byte must come out as a backslash, an x and two hex digits, so byte 0x1b
    // becomes the four visible characters \x1b. The rows cover a command, chat, and two messages
    // that come from the session, because each is worded in a different place.
    QTest::newRow("terminal escape") << QByteArray("/msg \x1b[2Jgone") << QStringLiteral("command: /msg \\x1b[2Jgone");
    QTest::newRow("bell and carriage return") << QByteArray("hi\x07\rthere") << QStringLiteral("chat: hi\\x07\\x0dthere");
    QTest::newRow("a session's command") << QByteArray("/restart \x1b[2J")
                                         << QStringLiteral("/restart \\x1b[2J: the track loads for 2 s");
    // Here the client's text comes back inside an error message, in quotes, which is one more way
    // for it to reach the display.
    QTest::newRow("a value the session refuses")
        << QByteArray("/wind \x1b[2J") << QStringLiteral("/wind wants 0 (none), 1 (low) or 2 (high), not \"\\x1b[2J\"");
}

void TestHost::controlCharactersAreShownEscaped()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    Fixture fixture;
    QSignalSpy received(&fixture.host, &InSimHost::packetReceived);
    auto client = fixture.connectClient();
    QVERIFY(client->waitForConnected());
    const IsMstPacket message(text);
    client->write(init() + QByteArray(message.data(), int(message.size())));
    // The introduction and the message. Once both are counted, the display can be read.
    QTRY_COMPARE(received.count(), 2);
    QVERIFY2(fixture.shown.contains(shown), qPrintable(fixture.shown));
    // Finding the escaped line is not enough, as the raw bytes could still appear elsewhere in the
    // output. This looks through everything shown.
    QVERIFY(!fixture.shown.contains(QLatin1Char('\x1b')) && !fixture.shown.contains(QLatin1Char('\x07')));
}

void TestHost::connectionsAreLimited()
{
    Fixture fixture;
    QSignalSpy connected(&fixture.host, &InSimHost::clientConnected);
    // Holds the sockets until the end of the test. Letting one go would close its connection and
    // make room for the one too many.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // One more than allowed: with a limit of 8, nine clients try.
    for (int i = 0; i < InSimHost::MaxClients + 1; ++i)
        clients.push_back(fixture.connectClient());
    // Takes the sockets by reference, so each poll of QTRY_COMPARE sees their present state. The
    // result is made an int because QCOMPARE wants both sides to be of the same type.
    auto inState = [&clients](QAbstractSocket::SocketState pState) {
        return int(std::count_if(clients.begin(), clients.end(),
                                 [pState](const std::unique_ptr<QTcpSocket> &pClient) { return pClient->state() == pState; }));
    };
    // The one too many is closed at once; the others stay.
    QTRY_COMPARE(inState(QAbstractSocket::UnconnectedState), 1);
    // With the refused client gone, the other eight must be fully connected, none still on its
    // way.
    QCOMPARE(inState(QAbstractSocket::ConnectedState), InSimHost::MaxClients);
    // The refused client must not be announced either: clientConnected comes for the admitted ones
    // only.
    QCOMPARE(connected.count(), InSimHost::MaxClients);
    QVERIFY2(fixture.shown.contains(QStringLiteral(": 8 clients are connected")), qPrintable(fixture.shown));
}

void TestHost::messagesAreShown_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("shown");

    // The colour code ^3 must be gone from what is shown, and UCID_ALL must read as "everyone" and
    // not as a number.
    const IsMtcPacket everyone("^3Race starts in 5:00", InSim::UCID_ALL, 0, 0);
    QTest::newRow("to everyone") << QByteArray(everyone.data(), int(everyone.size()))
                                 << QStringLiteral("message to everyone: Race starts in 5:00");
    // ^E switches to the Central European code page, so byte 0xe8 after it reads as č, where the
    // Latin one would give è. In this literal a letter from a to f right after an escape would
    // become part of it, so take care when changing the text.
    const IsMtcPacket one("Z\xe1vod ^Eza\xe8\xedn\xe1", 3, 0, 0);
    QTest::newRow("to one connection") << QByteArray(one.data(), int(one.size()))
                                       << QStringLiteral("message to connection 3: Závod začíná");
    // The packet gives its own size as 6 in its first byte, two bytes short of where the text
    // would begin, so there is no text to read.
    QTest::newRow("too short") << QByteArray::fromHex("060e00000000")
                               << QStringLiteral("IS_MTC of 6 bytes, shorter than its 8 bytes before the text: ignored");
}

void TestHost::messagesAreShown()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, shown);
    Fixture fixture;
    QSignalSpy received(&fixture.host, &InSimHost::packetReceived);
    auto client = fixture.connectClient();
    QVERIFY(client->waitForConnected());
    client->write(init() + packet);
    // The short packet counts as received as well, so all rows wait for the same two.
    QTRY_COMPARE(received.count(), 2);
    QVERIFY2(fixture.shown.contains(shown), qPrintable(fixture.shown));
}

void TestHost::sessionsFollowCommands_data()
{
    // An empty "shown" means that only the packets are checked. "sent" must list all packets after
    // the greeting, in order, apart from the replies to pings.
    QTest::addColumn<double>("speed");
    QTest::addColumn<int>("drivers");
    QTest::addColumn<QByteArrayList>("ignored");
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("shown");

    // Steps: "/..." a command from the client (IS_MST), "console LINE" a line
    // of the host's console, "sst N" and "rst N" TINY_SST and TINY_RST with
    // ReqI N, "wait TEXT" until a packet that starts so has come, "idle"
    // until the session has nothing planned any more. At the
    // speed of 100 a race of 5 laps lasts 3 s and the load 20 ms, at 1000 a
    // lap takes 60 ms.
    const int everyone = -1;
    const QByteArrayList none;
    // The wait is needed: without it /end would arrive while the track still loads and stop the
    // load, as the row for that case shows. The -1 for drivers puts all three connections on the
    // grid.
    QTest::newRow("/restart at the setup screen")
        << 100.0 << everyone << none << QByteArrayList{"/restart", "wait STA", "/end"}
        << QStringList{acr("/restart"), rst(5, 0, 3), sta(1, 3, 0, 0, 5), acr("/end"), backToSetup, sta(0, 0, 0, 0, 5)}
        << QStringLiteral("race started: 5 laps of BL1, 3 drivers: IS_RST and IS_STA sent");
    // The wait names RaceInProg 2 because /qual 10 already brings an IS_STA with RaceInProg 0,
    // which a plain "wait STA" would take.
    QTest::newRow("/qualify once qualifying minutes are set")
        << 100.0 << everyone << none << QByteArrayList{"/qual 10", "/qualify", "wait STA ReqI 0: RaceInProg 2", "/end"}
        << QStringList{acr("/qual 10"), sta(0, 0, 0, 10, 5), acr("/qualify"), rst(0, 10, 3), sta(2, 3, 0, 10, 5),
                       acr("/end"), backToSetup, sta(0, 0, 0, 10, 5)}
        << QStringLiteral("qualifying started: 10 minutes of BL1, 3 drivers: IS_RST and IS_STA sent");
    QTest::newRow("/qualify without qualifying minutes")
        << 100.0 << everyone << none << QByteArrayList{"/qualify"} << QStringList{acr("/qualify")}
        << QStringLiteral("/qualify: no qualifying time is set (/qual N), nothing happens");
    QTest::newRow("/end at the setup screen")
        << 100.0 << everyone << none << QByteArrayList{"/end"} << QStringList{acr("/end")}
        << QStringLiteral("/end: already on the setup screen, nothing sent");
    // Runs at normal speed so that the load lasts 2 s and /end surely comes in the middle of it.
    // At 100 it would have only 20 ms.
    QTest::newRow("/end while the track loads")
        << 1.0 << everyone << none << QByteArrayList{"/restart", "/end"} << QStringList{acr("/restart"), acr("/end")}
        << QStringLiteral("/end: the load stops and the setup screen stays: nothing sent");
    // The second wait is for IS_RST because no IS_STA follows: nothing it tells has changed. Waits
    // look only past the last match, so the first race's IS_RST is not found again.
    QTest::newRow("/restart in a race: a new IS_RST, IS_STA unchanged")
        << 100.0 << everyone << none << QByteArrayList{"/restart", "wait STA", "/restart", "wait RST", "/end"}
        << QStringList{acr("/restart"), rst(5, 0, 3), sta(1, 3, 0, 0, 5), acr("/restart"), rst(5, 0, 3), acr("/end"),
                       backToSetup, sta(0, 0, 0, 0, 5)}
        << QStringLiteral("race started: 5 laps of BL1, 3 drivers: IS_RST sent, IS_STA unchanged");
    // RaceInProg goes from 2 to 1, so this time IS_STA does change and is sent. It keeps the 10
    // qualifying minutes as a setting, while the race's IS_RST has 0.
    QTest::newRow("/restart after qualifying: a race, IS_STA again")
        << 100.0 << everyone << none
        << QByteArrayList{"/qual 10", "/qualify", "wait STA ReqI 0: RaceInProg 2", "/restart", "wait STA ReqI 0: RaceInProg 1",
                       "/end"}
        << QStringList{acr("/qual 10"), sta(0, 0, 0, 10, 5), acr("/qualify"), rst(0, 10, 3), sta(2, 3, 0, 10, 5),
                       acr("/restart"), rst(5, 0, 3), sta(1, 3, 0, 10, 5), acr("/end"), backToSetup,
                       sta(0, 0, 0, 10, 5)}
        << QString();
    QTest::newRow("/laps 10, then /restart")
        << 100.0 << everyone << none << QByteArrayList{"/laps 10", "/restart", "wait STA ReqI 0: RaceInProg 1", "/end"}
        << QStringList{acr("/laps 10"), sta(0, 0, 0, 0, 10), acr("/restart"), rst(10, 0, 3), sta(1, 3, 0, 0, 10),
                       acr("/end"), backToSetup, sta(0, 0, 0, 0, 10)}
        << QStringLiteral("/laps 10: next race 10 laps: IS_STA sent");
    // From 100 laps on the byte counts in tens: 110 laps are 100 + (110 - 100) / 10 = 101. The
    // second /wind 2 is answered but changes nothing, so no IS_STA follows it.
    QTest::newRow("/laps=110, track, weather and wind")
        << 100.0 << everyone << none
        << QByteArrayList{"/laps=110", "/track so4r", "/weather 3", "/wind=2", "/wind 2", "/restart",
                       "wait STA ReqI 0: RaceInProg 1", "/end"}
        << QStringList{acr("/laps=110"), sta(0, 0, 0, 0, 101), acr("/track so4r"), sta(0, 0, 0, 0, 101, "SO4R"),
                       acr("/weather 3"), sta(0, 0, 0, 0, 101, "SO4R", 3), acr("/wind=2"),
                       sta(0, 0, 0, 0, 101, "SO4R", 3, 2), acr("/wind 2"), acr("/restart"), rst(101, 0, 3, "SO4R", 3, 2),
                       sta(1, 3, 0, 0, 101, "SO4R", 3, 2), acr("/end"), backToSetup, sta(0, 0, 0, 0, 101, "SO4R", 3, 2)}
        << QStringLiteral("/wind 2: next wind 2: IS_STA unchanged, nothing sent");
    // The two packets differ on purpose: IS_STA already has the 10 laps of the next race, while
    // the IS_RST asked for with ReqI 7 still tells the 5 laps of the one running.
    QTest::newRow("a setting in a race is for the next one")
        << 100.0 << everyone << none << QByteArrayList{"/restart", "wait STA", "/laps 10", "rst 7", "/end"}
        << QStringList{acr("/restart"), rst(5, 0, 3), sta(1, 3, 0, 0, 5), acr("/laps 10"), sta(1, 3, 0, 0, 10),
                       rst(5, 0, 3, "BL1", 0, 0, 7), acr("/end"), backToSetup, sta(0, 0, 0, 0, 10)}
        << QString();
    // Hours are coded from 190 up, so 2 hours are 192. 105 laps are refused as only tens are
    // possible above 100, and a refused value brings a "rejected" answer and no IS_STA.
    QTest::newRow("/hours, and values LFS cannot take")
        << 100.0 << everyone << none << QByteArrayList{"/hours 2", "/wind 5", "/laps 105", "/track BL1-long", "/qual"}
        << QStringList{acr("/hours 2"), sta(0, 0, 0, 0, 192), acr("/wind 5", "rejected"), acr("/laps 105", "rejected"),
                       acr("/track BL1-long", "rejected"), acr("/qual", "rejected")}
        << QStringLiteral("/laps wants a number of laps: 0 (practice) to 99, or 100 to 1000 in tens, not \"105\": "
                          "rejected");
    // The commands still count as processed, although no session starts with an empty grid.
    QTest::newRow("--drivers 0")
        << 100.0 << 0 << none << QByteArrayList{"/restart", "/qual 5", "/qualify"}
        << QStringList{acr("/restart"), acr("/qual 5"), sta(0, 0, 0, 5, 5), acr("/qualify")}
        << QStringLiteral("/restart: nobody on the grid, nothing happens");
    // An ignored command is still answered as processed, so a client cannot tell from IS_ACR that
    // nothing will follow. /end then finds the setup screen.
    QTest::newRow("--ignore /restart")
        << 100.0 << everyone << QByteArrayList{"/restart"} << QByteArrayList{"/restart", "/end"}
        << QStringList{acr("/restart"), acr("/end")} << QStringLiteral("/restart ignored, as asked");
    // A lap takes the first driver 60 s and each further one 0.5 s more, so two laps give 120000,
    // 121000 and 122000 ms. Each finish sends IS_RES and then IS_STA with NumFinished one higher.
    QTest::newRow("a race to its finish")
        << 1000.0 << everyone << none << QByteArrayList{"/laps 2", "/restart"}
        << QStringList{acr("/laps 2"), sta(0, 0, 0, 0, 2), acr("/restart"), rst(2, 0, 3), sta(1, 3, 0, 0, 2),
                       res(1, "host", 120000, 60000, 2, 0, 1), sta(1, 3, 1, 0, 2),
                       res(2, "Anna", 121000, 60500, 2, 1, 2), sta(1, 3, 2, 0, 2),
                       res(3, "Bob", 122000, 61000, 2, 2, 3), sta(1, 3, 3, 0, 2)}
        << QStringLiteral("race finished: every driver is in; it stays on the track until /end, /restart or /qualify");
    // Drivers beyond the connections get made-up names by their number. The fifth laps in 60 + 4 x
    // 0.5 = 62 s, shown as 1:02.000.
    QTest::newRow("five drivers, more than the connections")
        << 1000.0 << 5 << none << QByteArrayList{"/laps 1", "/restart"}
        << QStringList{acr("/laps 1"), sta(0, 0, 0, 0, 1), acr("/restart"), rst(1, 0, 5), sta(1, 5, 0, 0, 1),
                       res(1, "host", 60000, 60000, 1, 0, 1), sta(1, 5, 1, 0, 1),
                       res(2, "Anna", 60500, 60500, 1, 1, 2), sta(1, 5, 2, 0, 1),
                       res(3, "Bob", 61000, 61000, 1, 2, 3), sta(1, 5, 3, 0, 1),
                       res(4, "Driver 4", 61500, 61500, 1, 3, 4), sta(1, 5, 4, 0, 1),
                       res(5, "Driver 5", 62000, 62000, 1, 4, 5), sta(1, 5, 5, 0, 1)}
        << QStringLiteral("driver 5 (Driver 5) finished 5th, 1 lap in 1:02.000: IS_RES and IS_STA sent");
    // Laps get 0.1 s faster each time. The host's three add up to 60000 + 59900 + 59800 = 179700
    // ms, just inside the 180000 of 3 minutes, while Anna's third would end at 181200, so only the
    // host has one. NumRes stops at 3 as drivers are counted once, and no IS_STA comes since
    // nobody finishes.
    QTest::newRow("qualifying, its results and its end")
        << 1000.0 << everyone << none << QByteArrayList{"/qual 3", "/qualify"}
        << QStringList{acr("/qual 3"), sta(0, 0, 0, 3, 5), acr("/qualify"), rst(0, 3, 3), sta(2, 3, 0, 3, 5),
                       res(1, "host", 60000, 60000, 1, 0, 1), res(2, "Anna", 60500, 60500, 1, 1, 2),
                       res(3, "Bob", 61000, 61000, 1, 2, 3), res(1, "host", 119900, 59900, 2, 0, 3),
                       res(2, "Anna", 120900, 60400, 2, 1, 3), res(3, "Bob", 121900, 60900, 2, 2, 3),
                       res(1, "host", 179700, 59800, 3, 0, 3)}
        << QStringLiteral("qualifying over after 3 minutes: nothing sent");
    // Both races of the night end alike, so their packets are written once. The IS_STA lines keep
    // the 1 qualifying minute that stays set.
    const QStringList finishes{res(1, "host", 60000, 60000, 1, 0, 1), sta(1, 3, 1, 1, 1),
                               res(2, "Anna", 60500, 60500, 1, 1, 2), sta(1, 3, 2, 1, 1),
                               res(3, "Bob", 61000, 61000, 1, 2, 3), sta(1, 3, 3, 1, 1)};
    // No results come from this qualifying: the fastest lap takes 60000 ms, exactly the length of
    // the session, and such a lap no longer counts. "idle" lets each session run out before the
    // next command.
    QTest::newRow("a night: qualifying, a race, and a second race after the first finished")
        << 1000.0 << everyone << none
        << QByteArrayList{"/qual 1", "/laps 1", "/qualify", "idle", "/restart", "idle", "/restart", "idle", "/end"}
        << QStringList{acr("/qual 1"), sta(0, 0, 0, 1, 5), acr("/laps 1"), sta(0, 0, 0, 1, 1), acr("/qualify"),
                       rst(0, 1, 3), sta(2, 3, 0, 1, 1), acr("/restart"), rst(1, 0, 3), sta(1, 3, 0, 1, 1)}
               + finishes + QStringList{acr("/restart"), rst(1, 0, 3), sta(1, 3, 0, 1, 1)} + finishes
               + QStringList{acr("/end"), backToSetup, sta(0, 0, 0, 1, 1)}
        << QStringLiteral("qualifying over after 1 minute: nothing sent");
    // At the setup screen "rst 6" gets no packet at all. The wait names ReqI 0 because the answer
    // to "sst 5" is an IS_STA too.
    QTest::newRow("TINY_SST always, TINY_RST only while a session runs")
        << 100.0 << everyone << none << QByteArrayList{"sst 5", "rst 6", "/restart", "wait STA ReqI 0", "sst 7", "rst 8", "/end"}
        << QStringList{sta(0, 0, 0, 0, 5, "BL1", 0, 0, 5), acr("/restart"), rst(5, 0, 3), sta(1, 3, 0, 0, 5),
                       sta(1, 3, 0, 0, 5, "BL1", 0, 0, 7), rst(5, 0, 3, "BL1", 0, 0, 8), acr("/end"), backToSetup,
                       sta(0, 0, 0, 0, 5)}
        << QStringLiteral("race asked: none runs");
    // A guest's command is only chat and starts nothing, while the admin's is answered with her
    // connection number, 1. What is typed without a name counts as the host's, 0.
    QTest::newRow("typed at the host by an admin, and by a guest")
        << 100.0 << everyone << none
        << QByteArrayList{"console Bob: /restart", "console Anna: /restart", "wait STA", "console /end"}
        << QStringList{QStringLiteral("MSO 2: /restart"), acr("/restart", "processed", 1), rst(5, 0, 3), sta(1, 3, 0, 0, 5),
                       acr("/end"), backToSetup, sta(0, 0, 0, 0, 5)}
        << QStringLiteral("Anna typed /restart: IS_ACR sent to every client: processed");
    // No IS_ACR, as no command was typed, and no load either, so "console l" can follow without a
    // wait.
    QTest::newRow("the console's r and l: a race at once, and its end")
        << 100.0 << everyone << none << QByteArrayList{"console r", "console l"}
        << QStringList{rst(5, 0, 3), sta(1, 3, 0, 0, 5), backToSetup, sta(0, 0, 0, 0, 5)}
        << QStringLiteral("back to the setup screen: TINY_REN and IS_STA sent");
}

void TestHost::sessionsFollowCommands()
{
    QFETCH(double, speed);
    QFETCH(int, drivers);
    QFETCH(QByteArrayList, ignored);
    QFETCH(QByteArrayList, steps);
    QFETCH(QStringList, sent);
    QFETCH(QString, shown);

    InSimHost::Options options = SessionFixture::options(speed);
    options.session.drivers = drivers;
    options.ignoredCommands = ignored;
    SessionFixture fixture(options);
    fixture.connectClient();
    // connectClient() can fail without ending this function, and going on would only bury the real
    // cause under later failures.
    if (QTest::currentTestFailed())
        return;
    // Index of the first packet no wait has used yet, so that successive waits match successive
    // packets.
    int seen = 0;
    for (const QByteArray &bytes : qAsConst(steps)) {
        const QString step = QString::fromLatin1(bytes);
        // All after the first space, further spaces included: "console Bob: /restart" gives "Bob:
        // /restart".
        const QString argument = step.section(QLatin1Char(' '), 1);
        if (step.startsWith(QLatin1Char('/'))) {
            fixture.send(bytesOf(IsMstPacket(bytes)));
        } else if (step.startsWith(QLatin1String("console "))) {
            // Called on the host directly, not through the socket, so it would overtake commands
            // that were sent but not yet handled.
            QVERIFY(fixture.host.consoleLine(argument));
        } else if (step.startsWith(QLatin1String("sst ")) || step.startsWith(QLatin1String("rst "))) {
            const quint8 subType = step.startsWith(QLatin1String("sst ")) ? InSim::TINY_SST : InSim::TINY_RST;
            fixture.send(bytesOf(IsTinyPacket(subType, quint8(argument.toInt()))));
        } else if (step == QLatin1String("idle")) {
            // What was sent before has been handled, and what it planned has happened.
            fixture.roundTrip();
            QTRY_VERIFY(!fixture.host.session().hasPlans());
        } else if (step.startsWith(QLatin1String("wait "))) {
            // Copies seen, which changes only after the wait, but refers to the fixture, so each
            // poll looks at the packets that have come by then.
            auto found = [&fixture, &argument, seen] {
                for (int index = seen; index < fixture.received.size(); ++index) {
                    if (fixture.received.at(index).startsWith(argument))
                        return index;
                }
                return -1;
            };
            QTRY_VERIFY2(found() >= 0, qPrintable(fixture.received.join(QLatin1Char('\n'))));
            // Asking again gives the same index, as new packets are only added at the end.
            seen = found() + 1;
        } else {
            // A misspelt step fails the row instead of being passed over.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
    // Everything sent has been handled, then whatever was planned has
    // happened, and what it sent has arrived.
    fixture.roundTrip();
    // The macro gives up after 5 s by default, so sessions left to run out need a high speed: 3
    // minutes of qualifying take 180 ms at 1000.
    QTRY_VERIFY(!fixture.host.session().hasPlans());
    fixture.roundTrip();
    QCOMPARE(fixture.received, sent);
    if (!shown.isEmpty())
        QVERIFY2(fixture.shown.contains(shown), qPrintable(fixture.shown));
}

void TestHost::sessionsAreLogged_data()
{
    QTest::addColumn<bool>("logSessions");
    QTest::newRow("packets alone") << false;
    QTest::newRow("with the sessions") << true;
}

void TestHost::sessionsAreLogged()
{
    // A program reading the log tells from it what ran on the host when each
    // packet came; without the option the log holds packets alone, as always.
    QFETCH(bool, logSessions);
    // Declared before the fixture, so it is still there while the host is being destroyed.
    QBuffer log;
    QVERIFY(log.open(QIODevice::WriteOnly));
    InSimHost::Options options = SessionFixture::options(100);
    options.logSessions = logSessions;
    auto fixture = std::make_unique<SessionFixture>(options, &log);
    fixture->connectClient();
    if (QTest::currentTestFailed())
        return;
    fixture->send(bytesOf(IsMstPacket("/laps 1")));
    fixture->send(bytesOf(IsMstPacket("/restart")));
    // Every driver in: the last result of the race.
    auto lastResult = [&fixture] {
        for (const QString &packet : qAsConst(fixture->received)) {
            if (packet.startsWith(QLatin1String("RES ")) && packet.contains(QLatin1String("NumRes 3")))
                return true;
        }
        return false;
    };
    // NumRes grows by one with each driver in, so 3 appears first with the last of the three.
    QTRY_VERIFY2(lastResult(), qPrintable(fixture->received.join(QLatin1Char('\n'))));
    // The IS_STA that follows the last result, and what the host logs with it, may still be due.
    fixture->roundTrip();
    fixture->client.disconnectFromHost();
    // Made after the disconnect call and still in time: the host notices the closed connection
    // only when the event loop runs, which is in wait().
    QSignalSpy gone(&fixture->host, &InSimHost::clientDisconnected);
    QVERIFY(gone.wait());

    QStringList events;
    for (const QByteArray &line : log.data().split('\n')) {
        // A line of the log is a number, a kind and the rest, separated by spaces. The empty piece
        // after the last line break is skipped below.
        const QList<QByteArray> fields = line.split(' ');
        if (line.isEmpty() || fields.size() < 3)
            continue;
        // toLongLong() gives 0 for text that is not a number, so this catches a missing time as
        // well as a zero one.
        QVERIFY2(fields.at(0).toLongLong() > 0, line.constData());
        // Lines of packets are left out, and the time is cut off because it differs from run to
        // run: the length of the first field plus one space.
        if (fields.at(1) == "SESSION" || fields.at(1) == "CONNECT" || fields.at(1) == "DISCONNECT")
            events.append(QString::fromUtf8(line.mid(fields.at(0).size() + 1)));
    }
    // The third finish has no "3 finished" line of its own: the state changes to "Race finished"
    // at once.
    const QStringList expected{
        QStringLiteral("CONNECT 1"),
        QStringLiteral("SESSION Setup screen (lobby): no race runs; next race: 1 lap of BL1"),
        QStringLiteral("SESSION Setup screen (lobby): loading a race of 1 lap of BL1"),
        QStringLiteral("SESSION Race: 1 lap of BL1, 3 drivers, 0 finished"),
        QStringLiteral("SESSION Race: 1 lap of BL1, 3 drivers, 1 finished"),
        QStringLiteral("SESSION Race: 1 lap of BL1, 3 drivers, 2 finished"),
        QStringLiteral("SESSION Race finished: 1 lap of BL1, 3 drivers in"),
        QStringLiteral("DISCONNECT 1"),
    };
    // Without the option even the lines for connecting and disconnecting must be missing, so the
    // list has to be empty.
    if (!logSessions) {
        QCOMPARE(events, QStringList());
        return;
    }
    QCOMPARE(events, expected);
}

// Sockets and timers need an application object with an event loop but no window, so the test runs
// without a display.
QTEST_GUILESS_MAIN(TestHost)
#include "tst_host.moc"
