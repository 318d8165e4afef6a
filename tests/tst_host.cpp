// The substitute host is shipped and listens on a port: what a hostile client
// sends must neither crash it, nor steer the terminal it writes to, nor take
// more than its share.
#include "InSimHost.h"
#include "insim/InSim.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/IsMtcPacket.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The host with what it shows, on a free port.
struct Fixture
{
    Fixture()
        : display(&shown)
        , host(options(), display)
    {
        host.listen(nullptr);
    }

    static InSimHost::Options options()
    {
        InSimHost::Options options;
        options.port = 0;
        return options;
    }

    std::unique_ptr<QTcpSocket> connectClient()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, host.serverPort());
        return socket;
    }

    QString shown;
    QTextStream display;
    InSimHost host;
};

QByteArray init()
{
    const IsIsiPacket packet("Tarvel", QByteArray());
    return QByteArray(packet.data(), IsIsiPacket::Size);
}

} // namespace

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
};

void TestHost::shortButtonIsIgnored()
{
    Fixture fixture;
    QSignalSpy received(&fixture.host, &InSimHost::packetReceived);
    auto client = fixture.connectClient();
    QVERIFY(client->waitForConnected());
    // Size 8: only the first bytes of the fixed part, then a keep-alive
    // answer, which must still be handled.
    client->write(init() + QByteArray::fromHex("082d01ff00000000") + QByteArray::fromHex("04030000"));
    QTRY_COMPARE(received.count(), 3);
    QVERIFY2(fixture.shown.contains(QStringLiteral("IS_BTN of 8 bytes, shorter than its 12 bytes before the text: "
                                                   "ignored")),
             qPrintable(fixture.shown));
    QVERIFY2(fixture.shown.contains(QStringLiteral("keep-alive answered")), qPrintable(fixture.shown));
    QVERIFY(!fixture.shown.contains(QStringLiteral("button for connection")));
}

void TestHost::controlCharactersAreShownEscaped_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("terminal escape") << QByteArray("/msg \x1b[2Jgone") << QStringLiteral("command: /msg \\x1b[2Jgone");
    QTest::newRow("bell and carriage return") << QByteArray("hi\x07\rthere") << QStringLiteral("chat: hi\\x07\\x0dthere");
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
    QTRY_COMPARE(received.count(), 2);
    QVERIFY2(fixture.shown.contains(shown), qPrintable(fixture.shown));
    QVERIFY(!fixture.shown.contains(QLatin1Char('\x1b')) && !fixture.shown.contains(QLatin1Char('\x07')));
}

void TestHost::connectionsAreLimited()
{
    Fixture fixture;
    QSignalSpy connected(&fixture.host, &InSimHost::clientConnected);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < InSimHost::MaxClients + 1; ++i)
        clients.push_back(fixture.connectClient());
    auto inState = [&clients](QAbstractSocket::SocketState pState) {
        return int(std::count_if(clients.begin(), clients.end(),
                                 [pState](const std::unique_ptr<QTcpSocket> &pClient) { return pClient->state() == pState; }));
    };
    // The one too many is closed at once; the others stay.
    QTRY_COMPARE(inState(QAbstractSocket::UnconnectedState), 1);
    QCOMPARE(inState(QAbstractSocket::ConnectedState), InSimHost::MaxClients);
    QCOMPARE(connected.count(), InSimHost::MaxClients);
    QVERIFY2(fixture.shown.contains(QStringLiteral(": 8 clients are connected")), qPrintable(fixture.shown));
}

void TestHost::messagesAreShown_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("shown");

    const IsMtcPacket everyone("^3Race starts in 5:00", InSim::UCID_ALL, 0, 0);
    QTest::newRow("to everyone") << QByteArray(everyone.data(), int(everyone.size()))
                                 << QStringLiteral("message to everyone: Race starts in 5:00");
    const IsMtcPacket one("Z\xe1vod ^Eza\xe8\xedn\xe1", 3, 0, 0);
    QTest::newRow("to one connection") << QByteArray(one.data(), int(one.size()))
                                       << QStringLiteral("message to connection 3: Závod začíná");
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
    QTRY_COMPARE(received.count(), 2);
    QVERIFY2(fixture.shown.contains(shown), qPrintable(fixture.shown));
}

QTEST_GUILESS_MAIN(TestHost)
#include "tst_host.moc"
