#ifndef INSIMHOST_H
#define INSIMHOST_H

#include "RaceSession.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <map>
#include <memory>
#include <vector>

class QIODevice;
class QTcpSocket;
class QTextStream;
class ScreenModel;

// A stand-in for the InSim side of an LFS host: checks the admin password of
// IS_ISI, answers with IS_VER and pings with their replies, sends keep-alives,
// drops silent clients, plays sessions (RaceSession: the setup screen, races
// and qualifying that typed commands start and end), and shows the buttons,
// their deletion and the typed lines it receives. It can also misbehave on
// purpose, for tests. Owns its server and its session, and each client owns
// its socket and timers.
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
        // The same restart after the first client's Nth button (0: never): a
        // schedule that follows the client, however fast its clock runs.
        int restartAfterButtons = 0;
        // Never answer IS_ISI.
        bool ignoreInit = false;
        // The InSim version IS_VER grants whatever the client asks for; -1:
        // the one a client of InSim 9 or later asks for, 9 to the others.
        int grantedVersion = -1;
        // The first client, counted from 1, that grantedVersion applies to.
        int grantedFromClient = 1;
        // Never answer TINY_PING.
        bool ignorePings = false;
        // Answer only the first N pings of all clients together; -1: every one.
        int answeredPings = -1;
        // Answer a ping only when the client's next one arrives, as a host
        // that lags far behind: its last ping is never answered.
        bool lateReplies = false;
        // Never answer TINY_SST.
        bool ignoreStateRequests = false;
        // Stop reading for good once IS_VER is sent.
        bool stopReading = false;
        // Send keep-alives without pause once IS_VER is sent.
        bool floodKeepAlives = false;
        // Start a race this long after the first client connected (0: never),
        // and end it raceForMs later (0: never).
        int raceAfterMs = 0;
        int raceForMs = 0;
        // Connections besides the host's own, with ids from 1 on.
        struct Guest
        {
            QByteArray name;
            bool admin = false;
        };
        QList<Guest> guests;
        // /commands answered with IS_ACR as rejected; every other one it knows
        // as processed, the rest as unknown.
        QList<QByteArray> rejectedCommands;
        // /commands answered with IS_ACR as processed that then do nothing, as
        // when a host setting or a vote keeps LFS from carrying them out.
        QList<QByteArray> ignoredCommands;
        // The session's settings, drivers and clock.
        RaceSession::Options session;
        // The log also gets a line for each change of the session and for
        // each client that connects or disconnects, so that a program reading
        // it can tell what ran on the host when a packet came.
        bool logSessions = false;
    };

    // pDisplay receives the lines for a person, pLog (optional) one line per
    // packet received for programs.
    InSimHost(const Options &pOptions, QTextStream &pDisplay, QIODevice *pLog = nullptr);
    ~InSimHost() override;

    bool listen(QString *pError);
    quint16 serverPort() const;
    // True while a restart keeps the host from listening.
    bool isDown() const { return mDown; }

    // A race starts at once, without a load (IS_RST and IS_STA to every
    // client), unless a race or qualifying runs; or the one that runs ends with
    // the return to the setup screen (TINY_REN and IS_STA), as in LFS.
    void startRace();
    void endRace();
    bool isRacing() const { return mSession.isRunning(); }
    const RaceSession &session() const { return mSession; }

    // Closes every client's connection, as LFS does when it quits.
    void closeClients(const QString &pReason);

    // A guest joins (IS_NCN to every client) or leaves (IS_CNL); false when
    // the name is taken, or not there.
    bool addGuest(const QByteArray &pName, bool pAdmin);
    bool removeGuest(const QByteArray &pName);
    // pWho ("host" or a guest's name) types pText in LFS: "/o ..." typed by
    // the host goes to every client (MSO_O); any other /command of the host or
    // an admin is carried out and reported to every client (IS_ACR); a line
    // that starts with a client's prefix goes to that client alone (IS_MSO,
    // MSO_PREFIX); any other line is chat (MSO_USER). False for an unknown name.
    bool type(const QByteArray &pWho, const QByteArray &pText);
    // pWho presses Shift+I: the InSim buttons go from their screen
    // (BFN_USER_CLEAR to every client), or come back (BFN_REQUEST).
    bool hideButtons(const QByteArray &pWho, bool pHide);
    // A line of the host's console: "r", "l", "/COMMAND" (typed by the host),
    // "join [admin] NAME", "leave NAME", "hide NAME", "show NAME" or
    // "NAME: TEXT". False, with the reason shown, for a line it does not
    // understand.
    bool consoleLine(const QString &pLine);

    // What the clients show players and the race state go to pScreen too
    // (not owned; nullptr: nowhere).
    void setScreen(ScreenModel *pScreen);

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
    // TINY_REPLY to a TINY_PING, unless the options say otherwise.
    void answerPing(Client &pClient, quint8 pReqI);
    void send(Client &pClient, const QByteArray &pBytes);
    void sendNextByte(Client &pClient);
    void dropClient(QTcpSocket *pSocket, const QString &pReason);
    void sendState(Client &pClient, quint8 pReqI);
    void sendRaceStart(Client &pClient, quint8 pReqI);
    void restart();
    void floodKeepAlives(QTcpSocket *pSocket);
    // The time of day for the display, hh:mm:ss.zzz.
    QString clockText();
    void show(const Client &pClient, const QString &pLine);
    void showHost(const QString &pLine);
    void sendToAll(const QByteArray &pPacket);
    void answerConnections(Client &pClient, quint8 pReqI);
    // IS_ACR's result for a /command, what the session is to do once it is
    // reported (kind Other: nothing), and a line to show then (or none).
    quint8 judgeCommand(const QByteArray &pCommand, RaceSession::Command &pAction, QString &pNote);
    void answerCommand(Client &pClient, const QByteArray &pCommand);
    // Hands the session the connections; true when IS_STA went out for it.
    bool updateConnections();
    void showSession();
    // A line of the log other than a packet's, when logSessions asks for it.
    void logEvent(const QByteArray &pKind, const QByteArray &pText);

    struct Connection
    {
        quint8 ucid = 0;
        QByteArray name;
        bool admin = false;
    };
    const Connection *connectionNamed(const QByteArray &pName) const;

    Options mOptions;
    QTextStream &mDisplay;
    // The local time's offset from UTC, and the minute it was taken in.
    qint64 mOffsetMinute = -1;
    int mOffsetSeconds = 0;
    QIODevice *mLog;
    ScreenModel *mScreen = nullptr;
    QTcpServer mServer;
    std::map<QTcpSocket *, std::unique_ptr<Client>> mClients;
    int mNextClientNumber = 1;
    bool mDown = false;
    bool mRestarted = false;
    // The host's own connection first, then the guests.
    std::vector<Connection> mConnections;
    quint8 mNextUcid = 1;
    bool mRaceScheduled = false;
    int mPingsAnswered = 0;
    // The session as the log last said it.
    QString mLoggedSession;
    RaceSession mSession;
};

#endif
