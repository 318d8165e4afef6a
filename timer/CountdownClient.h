#ifndef COUNTDOWNCLIENT_H
#define COUNTDOWNCLIENT_H

#include "Settings.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

// The InSim session with one LFS host: identifies itself, answers keep-alives,
// shows the countdown button on every connection once LFS has answered, and
// when the event time has passed sends the command file and disconnects.
// Built by main from the settings, of which it keeps its own copy.
class CountdownClient : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *InSimName = "Tarvel";
    static constexpr const char *CommandFileName = "timeout_commands.txt";

    explicit CountdownClient(const Settings &pSettings);
    ~CountdownClient() override;

signals:
    void finished();

public slots:
    void dataReceived();
    void stateChanged(QAbstractSocket::SocketState pState);
    void errorOccured(QAbstractSocket::SocketError pError);
    void run();
    void disconnected();
    void updateTimerButton();

private:
    Q_DISABLE_COPY(CountdownClient)

    void handlePacket(const char *pPacket);
    QByteArray composeTimerText();
    void runTimeoutCommands();
    void send(const char *pData, qint64 pSize);

    QTcpSocket mSocket;
    QByteArray mServer;
    qint32 mPort;
    QByteArray mPass;
    qint32 mPosHor;
    qint32 mPosVert;
    qint32 mWidth;
    qint32 mHeight;
    qint32 mLobbyPosHor;
    qint32 mLobbyPosVert;
    qint32 mLobbyWidth;
    qint32 mLobbyHeight;
    QByteArray mTimerString;
    QDateTime mEventDateTime;
    qint32 mBlinkShownTime;
    qint32 mBlinkHiddenTime;
    qint32 mClickId;
    qint32 mInterval;
    QTimer mTimer;
    bool mPacketReceived = false;
    // Set by the event step, which must run once only: the commands may end or
    // restart a race.
    bool mEventReached = false;
};

#endif
