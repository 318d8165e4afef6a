#ifndef INSIMLINK_H
#define INSIMLINK_H

#include "insim/HostEvent.h"
#include "insim/InSim.h"
#include "insim/LinkProblem.h"
#include "insim/PacketLink.h"

#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <set>

// One InSim connection to LFS at a time: the socket, the initialisation
// (IS_ISI, which LFS answers with IS_VER), the keep-alives, the deadlines for
// connecting, for the answer and for silence, the limit on output a host
// leaves unread, and the polite close. It knows nothing of countdowns: it says
// when LFS has answered, decodes every other packet once into what it says
// (HostEvent) and hands that on, and tells its owner what went wrong
// (LinkProblem) and when a connection ended; it prints nothing. Owned by the
// connection.
class InSimLink : public PacketLink
{
    Q_OBJECT

public:
    static constexpr const char *InSimName = "Tarvel";
    // The request id of the initialisation; LFS answers a request with the
    // same id.
    static constexpr quint8 SessionReqI = 1;
    // A healthy host reads everything at once; more than this waiting to be
    // sent means it has stopped reading.
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;

    struct Setup
    {
        QByteArray server;
        quint16 port = 0;
        QByteArray pass;
        // Lines typed in LFS that start with it come to the program alone
        // (IS_MSO); 0 for none.
        char prefix = 0;
        // From connectToHost to the connected state.
        int connectMs = 10000;
        // From IS_ISI to IS_VER.
        int answerMs = 10000;
        // LFS sends a keep-alive every 30 s and drops a connection silent for 70 s.
        int silenceMs = 70000;
        // From disconnectFromHost to the closed connection.
        int closeMs = 5000;
        // The InSim version declared in IS_ISI, and spoken both ways (see
        // InSim::sizeUnit): 0, 9 or 10.
        int version = InSim::DefaultVersion;
    };

    // How a connection ended that nobody asked to close.
    enum class End {
        // LFS closed it before answering the initialisation: usually the
        // admin password.
        ClosedBeforeAnswer,
        // It could not be made, or it broke, was closed by the host after its
        // answer, or was given up (silence, a broken stream, unread output).
        Ended,
    };

    explicit InSimLink(const Setup &pSetup, QObject *pParent = nullptr);
    ~InSimLink() override;

    // Makes a connection and identifies; answered() or ended() follows.
    void open();
    // Sends what is queued, then closes; closed() follows, at the latest
    // after the close deadline (pDeadlineMs when not negative).
    void close(int pDeadlineMs = -1);
    // Closes at once; closed() follows when a connection was open.
    void abort();
    // Connected, whether or not LFS has answered yet.
    bool isConnected() const;
    // What went wrong last, for a status line.
    const LinkProblem &lastProblem() const { return mLastProblem; }
    // What LFS said of itself in the answer; empty until it answers, and when
    // its IS_VER was too short to say it.
    const HostEvents::Version &version() const { return mVersion; }
    const QByteArray &server() const { return mSetup.server; }
    int declaredVersion() const { return mSetup.version; }
    // From InSim 9 on both sides must speak the same version, or packets are
    // read wrong: true when LFS answered with another than the one declared.
    bool grantsAnotherVersion() const
    {
        return mSetup.version != InSim::DefaultVersion && mVersion.inSimVer != mSetup.version;
    }
    quint16 port() const { return mSetup.port; }
    // Who is handed what every packet but keep-alives and the answer says,
    // while connected; a packet nobody reads, or one too short for its type,
    // is not handed on. A call rather than a signal: LFS can send millions of
    // packets a second, and a signal's dispatch would cost more than all the
    // handling.
    void setEventHandler(std::function<void(const HostEvent &)> pHandler) { mEventHandler = std::move(pHandler); }

    void send(const char *pData, qint64 pSize) override;
    using PacketLink::send;
    void flush() override;
    qint64 bytesToWrite() const override;
    void allowQueued() override;

signals:
    // LFS answered the initialisation (its first IS_VER).
    void answered();
    // A connection ended, or could not be made, without close() or abort().
    void ended(InSimLink::End pEnd);
    // Something went wrong, whether or not the connection goes with it.
    void problem(const LinkProblem &pProblem);
    // A close() or abort() has finished.
    void closed();

public slots:
    void dataReceived();
    void stateChanged(QAbstractSocket::SocketState pState);
    void errorOccured(QAbstractSocket::SocketError pError);
    void disconnected();

private:
    Q_DISABLE_COPY(InSimLink)

    enum class State {
        Idle,
        // From connectToHost to the connected state.
        Connecting,
        // IS_ISI sent, waiting for IS_VER.
        Identifying,
        Answered,
        // close() asked for; waiting for the connection to close.
        Closing,
    };

    bool reading() const { return mState == State::Identifying || mState == State::Answered; }
    void report(const LinkProblem &pProblem);
    void dropConnection(const LinkProblem &pProblem);
    void connectionEnded();
    void checkWriteBacklog();
    void refusedShort(const char *pPacket);
    void stopTimers();

    Setup mSetup;
    QTcpSocket mSocket;
    State mState = State::Idle;
    // Set by every packet of the current connection other than a keep-alive.
    bool mPacketReceived = false;
    bool mClosedBeforeAnswer = false;
    LinkProblem mLastProblem;
    HostEvents::Version mVersion;
    std::function<void(const HostEvent &)> mEventHandler;
    // Types of packet this connection sent too short to be read.
    std::set<quint8> mShortTypesSeen;
    qint64 mWriteLimit = MaxUnsentBytes;
    bool mBacklogCheckQueued = false;
    QTimer mConnectTimer;
    QTimer mAnswerTimer;
    QTimer mSilenceTimer;
    QTimer mCloseTimer;
};

#endif
