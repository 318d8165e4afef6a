#include "insim/InSimLink.h"

#include "insim/IsIsiPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/PacketCatalogue.h"
#include "insim/PacketDecoder.h"
#include "insim/PacketReader.h"
#include "insim/PacketWriter.h"
#include "time/ProgramClock.h"


namespace {

// Qt reads at most this much ahead of the framing.
constexpr qint64 ReadBufferSize = 64 * 1024;

} // namespace

InSimLink::InSimLink(const Setup &pSetup, QObject *pParent)
    : PacketLink(pParent)
    , mSetup(pSetup)
{
    mSocket.setReadBufferSize(ReadBufferSize);
    const std::pair<QTimer *, int> deadlines[] = {
        {&mConnectTimer, mSetup.connectMs},
        {&mAnswerTimer, mSetup.answerMs},
        {&mSilenceTimer, mSetup.silenceMs},
        {&mCloseTimer, mSetup.closeMs},
    };
    for (const auto &[timer, interval] : deadlines) {
        timer->setSingleShot(true);
        timer->setInterval(ProgramClock::timerMs(interval));
    }
    connect(&mConnectTimer, &QTimer::timeout, this, [this, seconds = mSetup.connectMs / 1000.0] {
        if (mState != State::Connecting)
            return;
        LinkProblem late;
        late.kind = LinkProblem::Kind::ConnectTimeout;
        late.seconds = seconds;
        report(late);
        mSocket.abort();
    });
    connect(&mAnswerTimer, &QTimer::timeout, this, [this, seconds = mSetup.answerMs / 1000.0] {
        if (mState != State::Identifying)
            return;
        LinkProblem unanswered;
        unanswered.kind = LinkProblem::Kind::AnswerTimeout;
        unanswered.seconds = seconds;
        dropConnection(unanswered);
    });
    connect(&mSilenceTimer, &QTimer::timeout, this, [this, seconds = mSetup.silenceMs / 1000.0] {
        if (!reading())
            return;
        LinkProblem silent;
        silent.kind = LinkProblem::Kind::Silence;
        silent.seconds = seconds;
        dropConnection(silent);
    });
    connect(&mCloseTimer, &QTimer::timeout, this, [this] {
        if (mState != State::Closing)
            return;
        mSocket.abort();
        // abort() reports the disconnection; this is only in case it did not.
        if (mState == State::Closing) {
            mState = State::Idle;
            emit closed();
        }
    });
    // Wired before connecting: a loopback connection can succeed or be refused
    // within connectToHost itself.
    connect(&mSocket, SIGNAL(readyRead()), this, SLOT(dataReceived()));
    connect(&mSocket, SIGNAL(stateChanged(QAbstractSocket::SocketState)), this,
            SLOT(stateChanged(QAbstractSocket::SocketState)));
    connect(&mSocket, SIGNAL(error(QAbstractSocket::SocketError)), this,
            SLOT(errorOccured(QAbstractSocket::SocketError)));
    connect(&mSocket, SIGNAL(disconnected()), this, SLOT(disconnected()));
    connect(&mSocket, &QTcpSocket::bytesWritten, this, &PacketLink::bytesWritten);
}

InSimLink::~InSimLink()
{
    // The socket goes last and reports its closing as it goes: nothing of it
    // may reach a link whose other members are gone.
    mSocket.disconnect(this);
}

void InSimLink::open()
{
    mState = State::Connecting;
    mPacketReceived = false;
    mShortTypesSeen.clear();
    mClosedBeforeAnswer = false;
    mVersion = HostEvents::Version();
    mWriteLimit = MaxUnsentBytes;
    mConnectTimer.start();
    mSocket.connectToHost(QString::fromUtf8(mSetup.server), mSetup.port, QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
}

void InSimLink::close(int pDeadlineMs)
{
    stopTimers();
    if (mSocket.state() != QAbstractSocket::ConnectedState) {
        mState = State::Idle;
        mSocket.abort();
        emit closed();
        return;
    }
    // What is still queued leaves before the connection closes, unless the
    // host takes too long to read it.
    mState = State::Closing;
    mCloseTimer.start(ProgramClock::timerMs(pDeadlineMs >= 0 ? pDeadlineMs : mSetup.closeMs));
    mSocket.disconnectFromHost();
}

void InSimLink::abort()
{
    const bool wasClosing = mState == State::Closing;
    stopTimers();
    mState = State::Idle;
    mSocket.abort();
    if (wasClosing)
        emit closed();
}

bool InSimLink::isConnected() const
{
    return mSocket.state() == QAbstractSocket::ConnectedState;
}

void InSimLink::send(const char *pData, qint64 pSize)
{
    // Once the connection is closing there is nobody to tell: a write would
    // only add a warning to the console.
    if (mSocket.state() != QAbstractSocket::ConnectedState)
        return;
    if (InSim::sizeUnit(mSetup.version) == 1)
        mSocket.write(pData, pSize);
    else
        mSocket.write(InSim::wirePackets(pData, pSize, mSetup.version));
    if (mSocket.bytesToWrite() > mWriteLimit && !mBacklogCheckQueued) {
        // From the event loop: the writer is still in the middle of its work.
        mBacklogCheckQueued = true;
        QMetaObject::invokeMethod(this, &InSimLink::checkWriteBacklog, Qt::QueuedConnection);
    }
}

void InSimLink::flush()
{
    mSocket.flush();
}

qint64 InSimLink::bytesToWrite() const
{
    return mSocket.bytesToWrite();
}

void InSimLink::allowQueued()
{
    mWriteLimit = mSocket.bytesToWrite() + MaxUnsentBytes;
}

void InSimLink::stateChanged(QAbstractSocket::SocketState pState)
{
    if (mState != State::Connecting)
        return;
    if (pState == QAbstractSocket::ConnectedState) {
        mConnectTimer.stop();
        // A small packet goes out at once rather than waiting for the host to
        // acknowledge the one before it.
        mSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        mState = State::Identifying;
        mAnswerTimer.start();
        mSilenceTimer.start();
        IsIsiPacket init(InSimName, mSetup.pass);
        init.setReqI(SessionReqI);
        init.setPrefix(quint8(mSetup.prefix));
        init.setInSimVer(quint8(mSetup.version));
        send(init.data(), IsIsiPacket::Size);
    } else if (pState == QAbstractSocket::UnconnectedState) {
        // The attempt failed (an established connection ends in disconnected()).
        // Qt reports the error after this state change on some paths and
        // before it on others: conclude once both have been told.
        mConnectTimer.stop();
        QMetaObject::invokeMethod(this, &InSimLink::connectionEnded, Qt::QueuedConnection);
    }
}

void InSimLink::refusedShort(const char *pPacket)
{
    const quint8 type = quint8(pPacket[InSim::TypeOffset]);
    const int least = leastPacketSize(type);
    const int size = InSim::packetSize(pPacket);
    // Once a type on each connection: a host that keeps sending them is not
    // told of a line at a time.
    if (least == 0 || size >= least || mShortTypesSeen.count(type))
        return;
    mShortTypesSeen.insert(type);
    LinkProblem cut;
    cut.kind = LinkProblem::Kind::ShortPacket;
    cut.packetName = packetTypeName(pPacket, false);
    cut.size = size;
    cut.least = least;
    emit problem(cut);
}

void InSimLink::dataReceived()
{
    if (!reading()) {
        mSocket.readAll();
        return;
    }
    bool framed = false;
    const InSim::ReadResult result = InSim::readPackets(mSocket, [this, &framed](const char *pPacket) {
        // Handling a packet may have closed the connection; what follows it
        // is not read.
        if (!reading())
            return;
        framed = true;
        const quint8 type = quint8(pPacket[InSim::TypeOffset]);
        if (type == InSim::ISP_TINY && pPacket[InSim::SubTOffset] == InSim::TINY_NONE) {
            const IsTinyPacket keepAlive(InSim::TINY_NONE, 0);
            send(keepAlive.data(), IsTinyPacket::Size);
            return;
        }
        mPacketReceived = true;
        if (mState == State::Identifying && type == InSim::ISP_VER) {
            // Only the first IS_VER of a connection counts.
            mAnswerTimer.stop();
            mState = State::Answered;
            const HostEvent answer = decodePacket(pPacket);
            if (const auto *version = std::get_if<HostEvents::Version>(&answer))
                mVersion = *version;
            emit answered();
        } else if (mEventHandler) {
            const HostEvent event = decodePacket(pPacket);
            if (!std::holds_alternative<std::monostate>(event))
                mEventHandler(event);
            else
                refusedShort(pPacket);
        }
    }, InSim::sizeUnit(mSetup.version));
    if (!reading())
        return;
    if (result.badSize >= 0) {
        LinkProblem broken;
        broken.kind = LinkProblem::Kind::BrokenStream;
        broken.size = result.badSize;
        dropConnection(broken);
        return;
    }
    // Once a pass rather than once a packet: restarting a timer is not cheap.
    if (framed && mSilenceTimer.isActive())
        mSilenceTimer.start();
    checkWriteBacklog();
}

void InSimLink::checkWriteBacklog()
{
    mBacklogCheckQueued = false;
    if (!reading() || mSocket.bytesToWrite() <= mWriteLimit)
        return;
    // Qt hands the queue to the system from its event loop; give it the chance
    // now before blaming the host.
    mSocket.flush();
    if (!reading() || mSocket.bytesToWrite() <= mWriteLimit)
        return;
    LinkProblem backlog;
    backlog.kind = LinkProblem::Kind::Backlog;
    backlog.bytes = mSocket.bytesToWrite();
    dropConnection(backlog);
}

void InSimLink::report(const LinkProblem &pProblem)
{
    mLastProblem = pProblem;
    emit problem(pProblem);
}

void InSimLink::dropConnection(const LinkProblem &pProblem)
{
    report(pProblem);
    // Reports the disconnection, which ends the connection.
    mSocket.abort();
}

void InSimLink::errorOccured(QAbstractSocket::SocketError pError)
{
    if (mState == State::Idle || mState == State::Closing)
        return;
    LinkProblem failed;
    failed.kind = LinkProblem::Kind::SocketError;
    failed.error = pError;
    failed.errorText = mSocket.errorString();
    failed.answered = mPacketReceived;
    if (pError == QAbstractSocket::RemoteHostClosedError && !mPacketReceived)
        mClosedBeforeAnswer = true;
    report(failed);
}

void InSimLink::disconnected()
{
    if (reading()) {
        connectionEnded();
    } else if (mState == State::Closing) {
        mCloseTimer.stop();
        mState = State::Idle;
        emit closed();
    }
}

void InSimLink::connectionEnded()
{
    if (mState != State::Connecting && !reading())
        return;
    stopTimers();
    mState = State::Idle;
    emit ended(mClosedBeforeAnswer ? End::ClosedBeforeAnswer : End::Ended);
}

void InSimLink::stopTimers()
{
    for (QTimer *timer : {&mConnectTimer, &mAnswerTimer, &mSilenceTimer, &mCloseTimer})
        timer->stop();
}
