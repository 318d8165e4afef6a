#ifndef INSIMHOST_H
#define INSIMHOST_H

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <map>
#include <memory>

class QIODevice;
class QTcpServer;
class QTcpSocket;
class QTextStream;

// A stand-in for the InSim side of an LFS host: checks the admin password of
// IS_ISI, answers with IS_VER, sends keep-alives, drops silent clients, and
// shows the buttons and typed lines it receives. It can also misbehave on
// purpose, for tests. Owns its server and its client connections.
class InSimHost : public QObject
{
    Q_OBJECT

public:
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
    };

    // pDisplay receives the lines for a person, pLog (optional) one line per
    // packet received for programs.
    InSimHost(const Options &pOptions, QTextStream &pDisplay, QIODevice *pLog = nullptr);
    ~InSimHost() override;

    bool listen(QString *pError);
    quint16 serverPort() const;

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
    void show(const Client &pClient, const QString &pLine);

    Options mOptions;
    QTextStream &mDisplay;
    QIODevice *mLog;
    QTcpServer *mServer;
    std::map<QTcpSocket *, std::unique_ptr<Client>> mClients;
    int mNextClientNumber = 1;
};

#endif
