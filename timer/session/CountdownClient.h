#ifndef COUNTDOWNCLIENT_H
#define COUNTDOWNCLIENT_H

#include "step/CommandFile.h"
#include "step/EventRecord.h"
#include "session/InstanceLock.h"
#include "report/ServiceStatus.h"
#include "config/Settings.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <functional>

// What a session takes from its surroundings besides the settings, and how
// long it waits for each thing it expects from LFS.
struct SessionSetup
{
    // Where the event record is kept.
    QString stateFolder = EventRecord::defaultFolder();
    // Where config.ini and the command file are: a second tarvel there is
    // refused as well.
    QString commandFolder = QStringLiteral(".");
    // From connectToHost to the connected state.
    int connectMs = 10000;
    // From IS_ISI to IS_VER.
    int answerMs = 10000;
    // LFS sends a keep-alive every 30 s and drops a connection silent for 70 s.
    int silenceMs = 70000;
    // From the last byte of the commands leaving to LFS's reply to the ping;
    // also the longest the commands may wait to leave without a byte going out.
    int confirmMs = 10000;
    // From disconnectFromHost to the closed connection.
    int closeMs = 5000;
    // How long a stop asked for while LFS confirms the commands still waits.
    int stopConfirmMs = 3000;
    // How long the first button waits for LFS to say whether a race runs, when
    // the setup screen has a place of its own.
    int stateWaitMs = 500;
    // The wall clock, in milliseconds since the epoch.
    std::function<qint64()> clock = &QDateTime::currentMSecsSinceEpoch;
};

// The InSim session with one LFS host: identifies itself, answers keep-alives,
// shows the countdown button on every connection once LFS has answered, and at
// the event instant sends the command file, waits until LFS confirms it and
// disconnects. Reconnects when asked to, until the event step has started;
// never runs the step twice, also across restarts (EventRecord), nor beside a
// second tarvel (InstanceLock). Built by main from the settings, of which it
// keeps its own copy.
class CountdownClient : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *InSimName = "Tarvel";

    // How the program ends; main decides the two configuration statuses
    // before a session exists. The unit restarts after 2 only: every other
    // status is final.
    enum ExitStatus {
        StepConfirmed = 0,
        ConfigUnreadable = 1,
        StepFailed = 2,
        EarlierStepUnconfirmed = 3,
        // Stopped (SIGTERM, Ctrl+C) before the event step began.
        StoppedBeforeStep = 6,
        // Another tarvel works in the same folders.
        AnotherInstance = 7,
        // The record of the event step cannot be read or kept.
        RecordUnusable = 8,
        // LFS closed the connection before answering: the admin password.
        PasswordRefused = 9,
        // The event instant passed longer ago than timer.late_limit allows.
        TooLate = 10,
        // The -1 of a configuration mistake, the same on every system.
        ConfigInvalid = 255,
    };

    // A healthy host reads everything at once; more than this waiting to be
    // sent means it has stopped reading.
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;
    // A host that closes the connection this often in a row before answering
    // refuses the password.
    static constexpr int MaxClosesBeforeAnswer = 3;

    explicit CountdownClient(const Settings &pSettings, const SessionSetup &pSetup = SessionSetup());
    ~CountdownClient() override;

    // Meaningful once finished() has been emitted.
    ExitStatus exitStatus() const { return mExitStatus; }

signals:
    // Emitted once, when the session has ended.
    void finished();

public slots:
    void dataReceived();
    void stateChanged(QAbstractSocket::SocketState pState);
    void errorOccured(QAbstractSocket::SocketError pError);
    void run();
    void disconnected();
    void updateTimerButton();
    // A request to stop from outside (pWhat names it: SIGTERM, Ctrl+C): the
    // session ends cleanly, and a second request ends it at once.
    void stop(const QString &pWhat);

private:
    Q_DISABLE_COPY(CountdownClient)

    enum class State {
        Created,
        // From connectToHost to the connected state.
        Connecting,
        // IS_ISI sent, waiting for IS_VER.
        Identifying,
        // The button is shown and refreshed until the event instant.
        Counting,
        // Between two connections, with reconnecting on.
        WaitingToReconnect,
        // The commands went out; waiting for LFS's reply to the ping after them.
        Confirming,
        // The end is decided; waiting for the connection to close.
        Closing,
        Done,
    };

    bool startupStops();
    bool earlierStepFound();
    bool tooLate(qint64 pLate);
    void announce();
    void connectToLfs();
    void handlePacket(const char *pPacket);
    void startCountdown();
    void showCountdown();
    void raceStateChanged(bool pInLobby);
    void armBlinkTimer();
    void blinkTimerFired();
    void armEventTimer();
    void prepareEventStep();
    void eventTimerFired();
    void runEventStep();
    void commandsWritten(qint64 pBytes);
    void writeRecord(const EventRecord::Entry &pEntry, const char *pIfLost);
    void takeBackPlannedRecord();
    void stepConfirmed();
    QDateTime now() const;
    QString hostText() const;
    qint64 remainingTime() const;
    QByteArray composeTimerText(qint64 pRemaining) const;
    QByteArray buttonPacket(const QByteArray &pText) const;
    void sendButton(const QByteArray &pText);
    void deleteButton();
    QByteArray commandPackets(const CommandFile::Loaded &pCommands) const;
    void send(const char *pData, qint64 pSize);
    void checkWriteBacklog();
    void dropConnection(const QString &pReason);
    void connectionEnded();
    void stopSessionTimers();
    void finish(ExitStatus pStatus);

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
    qint32 mReconnect;
    qint64 mBlinkLastMs;
    // 0 for no limit.
    qint64 mLateLimitMs;
    QTimer mTimer;
    // Set by every packet of the current connection other than a keep-alive.
    bool mPacketReceived = false;

    QString mCommandFolder;
    std::function<qint64()> mClock;
    int mStopConfirmMs;
    InstanceLock mLock;
    EventRecord mRecord;
    // The record was written ahead of the step, with the start it plans.
    bool mRecordPrepared = false;
    // A write of the record failed; it is not tried again.
    bool mRecordFailed = false;
    // The command file read ahead of the step, and its packets.
    CommandFile::Loaded mCommands;
    QByteArray mCommandPackets;
    bool mCommandsRead = false;
    State mState = State::Created;
    ExitStatus mExitStatus = StepFailed;
    // What systemd shows, and why the last connection ended.
    ServiceStatus mStatus;
    QString mLastProblem;
    int mClosesBeforeAnswer = 0;
    qint64 mWriteLimit = MaxUnsentBytes;
    QDateTime mStepStarted;
    // Everything of the step has left for the host; the ping's deadline runs.
    bool mStepWritten = false;
    // Where the button is on the screens, or will be shown next: the lobby
    // place on the setup screen between races, else the main one.
    std::array<quint8, 4> mPlace{};
    // LFS has said on this connection whether a race runs.
    bool mRaceStateKnown = false;
    // The countdown button is on the screens of this connection.
    bool mButtonShown = false;
    // In the last stretch the button is shown and hidden in turn.
    bool mBlinking = false;
    QTimer mBlinkTimer;
    QTimer mEventTimer;
    QTimer mConnectTimer;
    QTimer mAnswerTimer;
    QTimer mSilenceTimer;
    QTimer mConfirmTimer;
    QTimer mCloseTimer;
    QTimer mReconnectTimer;
    QTimer mStateWaitTimer;
};

#endif
