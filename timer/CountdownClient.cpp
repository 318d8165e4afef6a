#include "CountdownClient.h"

#include "DurationFormat.h"
#include "LfsText.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/PacketReader.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

CountdownClient::CountdownClient(const Settings &pSettings)
    : mServer(pSettings.server)
    , mPort(pSettings.port)
    , mPass(pSettings.pass)
    , mPosHor(pSettings.posHor)
    , mPosVert(pSettings.posVert)
    , mWidth(pSettings.width)
    , mHeight(pSettings.height)
    , mLobbyPosHor(pSettings.lobbyPosHor)
    , mLobbyPosVert(pSettings.lobbyPosVert)
    , mLobbyWidth(pSettings.lobbyWidth)
    , mLobbyHeight(pSettings.lobbyHeight)
    // config.ini is written in UTF-8, LFS reads its own code pages.
    , mTimerString(lfsTextFromConfig(pSettings.timerString, IsBtnPacket::MaxTextLength))
    // Kept in UTC: the same instant, but reading it on every tick then needs no
    // time-zone lookup.
    , mEventDateTime(pSettings.eventDateTime.toUTC())
    , mBlinkShownTime(pSettings.blinkShownTime)
    , mBlinkHiddenTime(pSettings.blinkHiddenTime)
    , mClickId(pSettings.clickId)
    , mInterval(pSettings.interval)
{
    // A coarse timer may fire up to 5% early or late, enough to make the shown
    // seconds skip or repeat on a one-second refresh.
    mTimer.setTimerType(Qt::PreciseTimer);
}

CountdownClient::~CountdownClient() = default;

void CountdownClient::run()
{
    // Wired before connecting: a loopback connection can succeed or be refused
    // within connectToHost itself.
    connect(&mSocket, SIGNAL(readyRead()), this, SLOT(dataReceived()));
    connect(&mSocket, SIGNAL(stateChanged(QAbstractSocket::SocketState)), this,
            SLOT(stateChanged(QAbstractSocket::SocketState)));
    connect(&mSocket, SIGNAL(error(QAbstractSocket::SocketError)), this,
            SLOT(errorOccured(QAbstractSocket::SocketError)));
    connect(&mSocket, SIGNAL(disconnected()), this, SLOT(disconnected()));
    mSocket.connectToHost(QString::fromUtf8(mServer), quint16(mPort), QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
}

void CountdownClient::stateChanged(QAbstractSocket::SocketState pState)
{
    if (pState != QAbstractSocket::ConnectedState)
        return;
    IsIsiPacket init(InSimName, mPass);
    init.setReqI(1);
    send(init.data(), IsIsiPacket::Size);
}

void CountdownClient::dataReceived()
{
    char buffer[InSim::MaxPacketSize];
    const InSim::ReadResult result = InSim::readPackets(mSocket, buffer, [this](const char *pPacket) {
        if (pPacket[InSim::TypeOffset] == InSim::ISP_TINY && pPacket[InSim::SubTOffset] == InSim::TINY_NONE) {
            const IsTinyPacket keepAlive(InSim::TINY_NONE, 0);
            send(keepAlive.data(), IsTinyPacket::Size);
        } else {
            handlePacket(pPacket);
        }
    });
    if (result.badSize >= 0) {
        qDebug() << "Received a packet size of" << result.badSize
                 << "bytes, below the 4-byte header: the InSim stream is broken, closing the connection";
        mSocket.abort();
    }
}

void CountdownClient::handlePacket(const char *pPacket)
{
    mPacketReceived = true;
    if (pPacket[InSim::TypeOffset] != InSim::ISP_VER || mEventReached)
        return;
    const IsTinyPacket rst(InSim::TINY_RST, 1);
    send(rst.data(), IsTinyPacket::Size);
    const IsTinyPacket sst(InSim::TINY_SST, 1);
    send(sst.data(), IsTinyPacket::Size);

    updateTimerButton();
    mTimer.setInterval(mInterval);
    connect(&mTimer, SIGNAL(timeout()), this, SLOT(updateTimerButton()), Qt::UniqueConnection);
    if (mEventReached)
        return;
    // The refreshes start in step with the seconds shown, so that timer
    // jitter at a second's edge cannot make the countdown skip or repeat one.
    const qint64 remaining = mEventDateTime.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch();
    QTimer::singleShot(int(alignedRefreshDelay(remaining, mInterval)), Qt::PreciseTimer, this, [this] {
        if (mEventReached)
            return;
        updateTimerButton();
        if (!mEventReached)
            mTimer.start();
    });
}

void CountdownClient::errorOccured(QAbstractSocket::SocketError pError)
{
    qDebug() << "ERROR: " << pError;
    if (pError == QAbstractSocket::RemoteHostClosedError) {
        if (mPacketReceived)
            qDebug() << "Server closed connection";
        else
            qDebug() << "Check host admin password";
        return;
    }
    qDebug() << "Could not connect to LFS. Is LFS started? Is port opened?";
    qDebug() << "Port is:" << mPort;
    qDebug() << "Host is:" << mServer.constData();
}

void CountdownClient::disconnected()
{
    emit finished();
}

void CountdownClient::updateTimerButton()
{
    if (mEventReached)
        return;
    const QByteArray text = composeTimerText();
    const IsBtnPacket button(text, 1, quint8(mPosHor), quint8(mPosVert), quint8(mWidth), quint8(mHeight),
                             InSim::UCID_ALL, quint8(mClickId));
    send(button.data(), button.size());
}

QByteArray CountdownClient::composeTimerText()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 event = mEventDateTime.toMSecsSinceEpoch();
    qint64 remaining = event - now;
    if (now > event) {
        mEventReached = true;
        mTimer.stop();
        runTimeoutCommands();
        mSocket.disconnectFromHost();
        remaining = 0;
    }
    return mTimerString + ' ' + formatDuration(remaining);
}

void CountdownClient::runTimeoutCommands()
{
    QFile file(QString::fromLatin1(CommandFileName));
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "File timeout_commands.txt not present, not running any commands";
        return;
    }
    // Read as UTF-8 whatever the locale says (a service often runs in the C
    // locale); a byte-order mark still selects UTF-16 or UTF-32.
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line.isEmpty())
            continue;
        const IsMstPacket command(toLfsText(line, IsMstPacket::MaxTextLength));
        send(command.data(), command.size());
    }
}

void CountdownClient::send(const char *pData, qint64 pSize)
{
    // Once the connection has closed there is nobody to tell: a write would
    // only add a warning to the console.
    if (mSocket.isOpen())
        mSocket.write(pData, pSize);
}
