// The InSim link alone against the substitute host in this process: it
// identifies, answers keep-alives, hands on packets, and says how a
// connection ended.
#include "InSimHost.h"
#include "insim/InSim.h"
#include "insim/InSimLink.h"
#include "insim/IsIsiPacket.h"
#include "insim/IsVerPacket.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

// Declared so that a QVariant can hold them: QFETCH takes an Options out of a data row, and a
// spy's recorded argument is read back as an End.
Q_DECLARE_METATYPE(InSimHost::Options)
Q_DECLARE_METATYPE(InSimLink::End)

namespace {

// The host with what it received, and a link to it.
struct Fixture
{
    explicit Fixture(InSimHost::Options pOptions = InSimHost::Options(), InSimLink::Setup pSetup = {})
        : display(&shown)
        , host(withFreePort(pOptions), display)
        , link(withHost(pSetup))
        , answered(&link, &InSimLink::answered)
        , ended(&link, &InSimLink::ended)
        , closed(&link, &InSimLink::closed)
    {
        QObject::connect(&host, &InSimHost::packetReceived, [this](const QByteArray &pPacket) { packets.append(pPacket); });
        link.setEventHandler([this](const HostEvent &pEvent) { handedOn.push_back(pEvent); });
    }

    InSimHost::Options withFreePort(InSimHost::Options pOptions)
    {
        // Port 0 lets the system choose a free port, so no fixed port can clash; withHost() reads
        // back the one it chose.
        pOptions.port = 0;
        return pOptions;
    }

    InSimLink::Setup withHost(InSimLink::Setup pSetup)
    {
        // The host has to listen before its port is asked for, since until then the system has
        // assigned none.
        host.listen(nullptr);
        pSetup.server = "127.0.0.1";
        pSetup.port = host.serverPort();
        return pSetup;
    }

    // Only valid once ended has fired, because last() needs an entry in the spy.
    InSimLink::End end() const { return ended.last().at(0).value<InSimLink::End>(); }

    QString shown;
    QTextStream display;
    InSimHost host;
    InSimLink link;
    QSignalSpy answered;
    QSignalSpy ended;
    QSignalSpy closed;
    QList<QByteArray> packets;
    std::vector<HostEvent> handedOn;
};

} // namespace

class TestLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void identifiesAndHandsOn();
    void endings_data();
    void endings();
    void refusedConnection();
    void closeSendsWhatIsQueued();
};

void TestLink::initTestCase()
{
    // The spies on ended need the type registered at run time to record its argument, so this runs
    // before the first of them is built.
    qRegisterMetaType<InSimLink::End>();
}

void TestLink::identifiesAndHandsOn()
{
    // A second IS_VER, a keep-alive, a TINY_RST that nobody reads, an IS_RES
    // cut to 8 bytes, then the setup screen and a ping's reply after the first
    // IS_VER: LFS has answered once, with what the first IS_VER says, the
    // keep-alive is answered, and only what the second IS_VER and the last two
    // say is handed on, decoded.
    InSimHost::Options options;
    options.password = "pw";
    const IsVerPacket version(0, "0.7G", "S2", 10);
    // In each of these packets the first byte is the length in bytes and the second the type:
    // 04030504 is 4 bytes long, of type 3, with request id 5 and subtype 4.
    options.injectAfterVer = QByteArray(version.data(), IsVerPacket::Size)
        + QByteArray::fromHex("04030000" "04030013" "0823000100000000" "0403000b" "04030504");
    InSimLink::Setup setup;
    setup.pass = "pw";
    Fixture fixture(options, setup);
    fixture.link.open();
    QVERIFY(fixture.answered.wait());
    const HostEvents::Version &answer = fixture.link.version();
    QCOMPARE(QByteArrayList({answer.version, answer.product, QByteArray::number(answer.inSimVer),
                             QByteArray::number(answer.reqI)}),
             QByteArrayList({"0.7F", "S3", "9", "1"}));
    // answered can fire before the injected packets are all read, hence the retry. Once three
    // events are in, the second IS_VER has been handled, so the count of answered below is
    // conclusive.
    QTRY_COMPARE(fixture.handedOn.size(), size_t(3));
    const auto &again = std::get<HostEvents::Version>(fixture.handedOn.at(0));
    QCOMPARE(QByteArrayList({again.version, again.product, QByteArray::number(again.inSimVer)}),
             QByteArrayList({"0.7G", "S2", "10"}));
    QVERIFY(std::holds_alternative<HostEvents::SetupScreen>(fixture.handedOn.at(1)));
    QCOMPARE(std::get<HostEvents::PingReply>(fixture.handedOn.at(2)).reqI, quint8(5));
    QTRY_VERIFY(fixture.packets.contains(QByteArray::fromHex("04030000")));
    QCOMPARE(fixture.answered.size(), 1);
    const IsIsiPacket init(InSimLink::InSimName, "pw");
    // 0x2c is 44, the length of the IS_ISI, followed by type 1 and request id 1, the id that the
    // answer's reqI repeated above. The bytes between these four and AdminOffset are not compared.
    QCOMPARE(fixture.packets.first().mid(0, 4), QByteArray::fromHex("2c010100"));
    QCOMPARE(fixture.packets.first().mid(IsIsiPacket::AdminOffset), QByteArray(init.data() + IsIsiPacket::AdminOffset,
                                                                               IsIsiPacket::Size - IsIsiPacket::AdminOffset));
    QVERIFY(fixture.ended.isEmpty());
}

void TestLink::endings_data()
{
    QTest::addColumn<InSimHost::Options>("options");
    QTest::addColumn<int>("silenceMs");
    QTest::addColumn<InSimLink::End>("end");
    QTest::addColumn<bool>("answered");

    // The 70000 ms rows outlast the 10 s that endings() waits, so silence cannot be what ends
    // them. Resetting options before each later row keeps one row's settings out of the next.
    InSimHost::Options options;
    options.password = "right";
    QTest::newRow("closed before the answer: the password") << options << 70000 << InSimLink::End::ClosedBeforeAnswer
                                                            << false;
    options = {};
    // The size byte says 2, less than the 4-byte header. It follows the IS_VER, so answered still
    // fires first.
    options.injectAfterVer = QByteArray::fromHex("02030000");
    QTest::newRow("a packet size below the header") << options << 70000 << InSimLink::End::Ended << true;
    options = {};
    // Here the 300 ms of answerMs run out. The host did not close the connection, so the end is
    // Ended and not ClosedBeforeAnswer.
    options.ignoreInit = true;
    QTest::newRow("no answer") << options << 70000 << InSimLink::End::Ended << false;
    options = {};
    // The host's next keep-alive is a minute away, far beyond the 300 ms of silence this row
    // allows.
    options.keepAliveMs = 60000;
    QTest::newRow("silence") << options << 300 << InSimLink::End::Ended << true;
    options = {};
    // The keep-alives keep coming while the link's replies go unread.
    options.stopReading = true;
    options.floodKeepAlives = true;
    QTest::newRow("a host that stopped reading") << options << 70000 << InSimLink::End::Ended << true;
}

void TestLink::endings()
{
    QFETCH(InSimHost::Options, options);
    QFETCH(int, silenceMs);
    QFETCH(InSimLink::End, end);
    QFETCH(bool, answered);
    InSimLink::Setup setup;
    setup.answerMs = 300;
    setup.silenceMs = silenceMs;
    Fixture fixture(options, setup);
    fixture.link.open();
    QVERIFY(fixture.ended.wait(10000));
    QCOMPARE(fixture.ended.size(), 1);
    QCOMPARE(fixture.end(), end);
    QCOMPARE(fixture.answered.size(), answered ? 1 : 0);
    QVERIFY(!fixture.link.isConnected());
    QVERIFY(fixture.link.lastProblem().kind != LinkProblem::Kind::None);
    // closed belongs to an end asked for through close(); an end that came by itself reports ended
    // alone.
    QVERIFY(fixture.closed.isEmpty());
}

void TestLink::refusedConnection()
{
    quint16 port = 0;
    {
        // The inner scope destroys the server, leaving a port number on which nothing listens any
        // more.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        port = server.serverPort();
    }
    InSimLink::Setup setup;
    setup.server = "127.0.0.1";
    setup.port = port;
    InSimLink link(setup);
    QSignalSpy ended(&link, &InSimLink::ended);
    link.open();
    QVERIFY(ended.wait());
    QCOMPARE(ended.last().at(0).value<InSimLink::End>(), InSimLink::End::Ended);
    QCOMPARE(link.lastProblem().kind, LinkProblem::Kind::SocketError);
    QCOMPARE(link.lastProblem().error, QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(link.lastProblem().errorText, QStringLiteral("Connection refused"));
}

void TestLink::closeSendsWhatIsQueued()
{
    Fixture fixture;
    fixture.link.open();
    QVERIFY(fixture.answered.wait());
    // No event loop runs between send() and close(), so the packet may still be queued when the
    // close begins.
    fixture.link.send(QByteArray::fromHex("08040000" "00000000"));
    fixture.link.close();
    // closed may already have fired inside close(); wait() alone would then wait for a second
    // signal and fail.
    QVERIFY(fixture.closed.size() == 1 || fixture.closed.wait());
    QTRY_VERIFY(fixture.packets.contains(QByteArray::fromHex("08040000" "00000000")));
    QVERIFY(fixture.ended.isEmpty());

    // A host that reads nothing more: the close deadline.
    InSimHost::Options options;
    // The host still answers the IS_ISI, as the wait for answered requires, and stops reading
    // after that.
    options.stopReading = true;
    InSimLink::Setup setup;
    setup.closeMs = 200;
    Fixture stuck(options, setup);
    stuck.link.open();
    QVERIFY(stuck.answered.wait());
    stuck.link.send(QByteArray(4 * 1024 * 1024, '\x04'));
    stuck.link.close();
    // The 3 s leave ample room for the 200 ms deadline.
    QVERIFY(stuck.closed.size() == 1 || stuck.closed.wait(3000));
}

// Runs the tests under a QCoreApplication, which gives the sockets an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
