#ifndef INSIMHOST_H
#define INSIMHOST_H

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <map>
#include <memory>

class QIODevice;
class QTcpSocket;
class QTextStream;

// A stand-in for the InSim side of an LFS host: checks the admin password of
// IS_ISI, answers with IS_VER and pings with their replies, sends keep-alives,
// drops silent clients, and shows the buttons and typed lines it receives. It
// can also misbehave on purpose, for tests. Owns its server, and each client
// owns its socket and timers.
class InSimHost : public QObject
{
    Q_OBJECT

public:
    // LFS itself takes 8 InSim programs at a time.
    static constexpr int MaxClients = 8;
    // Bytes of one client's input read ahead of the packets handled.
    static constexpr qint64 MaxPendingInput = 64 * 1024;

    struct Options
    {
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 29999;
        QByteArray password;
        int keepAliveMs = 30000;
        int idleTimeoutMs = 70000;
        // Misbehaviour for tests.
        bool closeBeforeVer = false;
        bool splitBytes = false;
        bool coalesce = false;
        QByteArray injectAfterVer;
        int closeAfterButtons = 0;
        // Close after this many packets from the client, 0 as soon as it connects; -1 never.
        int closeAfterPackets = -1;
        int stallMs = 0;
        // Close the first client this long after it connected (0: never), then
        // stop listening for downMs and listen again on the same port: a restart.
        int closeAfterMs = 0;
        int downMs = 0;
        // Never answer IS_ISI.
        bool ignoreInit = false;
        // Never answer TINY_PING.
        bool ignorePings = false;
        // Stop reading for good once IS_VER is sent.
        bool stopReading = false;
        // Send keep-alives without pause once IS_VER is sent.
        bool floodKeepAlives = false;
    };

    // pDisplay receives the lines for a person, pLog (optional) one line per
    // packet received for programs.
    InSimHost(const Options &pOptions, QTextStream &pDisplay, QIODevice *pLog = nullptr);
    ~InSimHost() override;

    bool listen(QString *pError);
    quint16 serverPort() const;
    // True while a restart keeps the host from listening.
    bool isDown() const { return mDown; }

signals:
    void clientConnected();
    void packetReceived(const QByteArray &pPacket);
    void clientDisconnected();

private slots:
    void acceptClients();

private:
    struct Client;

    Client *clientOf(QTcpSocket *pSocket);
    void readClient(QTcpSocket *pSocket);
    void handlePacket(Client &pClient, const QByteArray &pPacket);
    void answerInit(Client &pClient, const QByteArray &pPacket);
    void send(Client &pClient, const QByteArray &pBytes);
    void sendNextByte(Client &pClient);
    void dropClient(QTcpSocket *pSocket, const QString &pReason);
    void restart();
    void floodKeepAlives(QTcpSocket *pSocket);
    void show(const Client &pClient, const QString &pLine);

    Options mOptions;
    QTextStream &mDisplay;
    QIODevice *mLog;
    QTcpServer mServer;
    std::map<QTcpSocket *, std::unique_ptr<Client>> mClients;
    int mNextClientNumber = 1;
    bool mDown = false;
    bool mRestarted = false;
};

#endif
