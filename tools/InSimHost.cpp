/*
 * Plays the LFS host's side of InSim over TCP: it accepts clients, cuts what they send into
 * packets, answers them and carries out their commands on a simulated race session. Input runs
 * from readClient through handlePacket to an answer, which send frames for that client's version;
 * the session's own packets go out through sendToAll. Clients are kept in a map by socket and must
 * be looked up again after anything that may close a connection, since the disconnected handler
 * erases them. Options make the host misbehave on request, and console lines stand in for people
 * typing in the game.
 */
#include "InSimHost.h"

#include "text/LfsText.h"
#include "ScreenFeed.h"
#include "ScreenModel.h"
#include "text/TextUtils.h"
#include "insim/InSim.h"
#include "insim/IsAcrPacket.h"
#include "insim/IsBfnPacket.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"
#include "insim/IsMsoPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/IsMtcPacket.h"
#include "insim/IsNcnPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/IsVerPacket.h"
#include "insim/PacketCatalogue.h"
#include "insim/PacketWriter.h"
#include "time/ProgramClock.h"

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

namespace {

// The host commands LFS knows, which it reports as processed (IS_ACR).
const QByteArrayList knownCommands = {
    "/msg",     "/rcm",     "/rcm_ply", "/rcm_all", "/rcc_ply", "/rcc_all", "/restart", "/qualify", "/end",
    "/names",   "/kick",    "/ban",     "/unban",   "/spec",    "/pitlane", "/p_dt",    "/p_sg",    "/p_30",
    "/p_45",    "/p_clear", "/track",   "/weather", "/wind",    "/laps",    "/hours",   "/qual",    "/cars",
    "/maxguests", "/carsmax", "/carsguest", "/pps", "/vote",   "/select",  "/autokick", "/midrace", "/mustpit",
    "/canreset", "/fcv",    "/cruise",  "/start",   "/axload",  "/axclear", "/clear",   "/reinit",  "/pass",
};

// Copies the bytes out of the packet object, so the result outlives a temporary packet passed in.
template <typename Packet>
QByteArray bytesOf(const Packet &pPacket)
{
    return QByteArray(pPacket.data(), int(pPacket.size()));
}

QString acrResultText(quint8 pResult)
{
    switch (pResult) {
    case IsAcrPacket::Processed:
        return QStringLiteral("processed");
    case IsAcrPacket::Rejected:
        return QStringLiteral("rejected");
    default:
        break;
    }
    return QStringLiteral("unknown");
}

QByteArray tinyPacket(quint8 pSubT, quint8 pReqI)
{
    const IsTinyPacket tiny(pSubT, pReqI);
    return QByteArray(tiny.data(), IsTinyPacket::Size);
}

// The text of a packet's zero-terminated text field.
QByteArray textField(const QByteArray &pPacket, int pOffset)
{
    // A field that starts past the packet's end gives an empty text, and one without a zero byte
    // runs to the end of the packet.
    const QByteArray field = pPacket.mid(pOffset);
    const int end = field.indexOf('\0');
    return end < 0 ? field : field.left(end);
}

ScreenModel::SessionKind screenKind(RaceSession::Phase pPhase)
{
    switch (pPhase) {
    case RaceSession::Phase::Race:
        return ScreenModel::SessionKind::Race;
    case RaceSession::Phase::Qualifying:
        return ScreenModel::SessionKind::Qualifying;
    case RaceSession::Phase::SetupScreen:
        break;
    }
    return ScreenModel::SessionKind::SetupScreen;
}

// The packet's bytes for the log, with the admin password of IS_ISI masked.
QByteArray loggedBytes(QByteArray pPacket)
{
    if (quint8(pPacket.at(InSim::TypeOffset)) == InSim::ISP_ISI && pPacket.size() >= IsIsiPacket::INameOffset)
        pPacket.replace(IsIsiPacket::AdminOffset, IsIsiPacket::TextFieldSize, QByteArray(IsIsiPacket::TextFieldSize, '*'));
    return pPacket.toHex();
}

} // namespace

// What the host keeps for one connection: its socket, the input not yet handled, the output held
// back, timers and counters. The map owns it through a pointer, so references to it hold until its
// entry is erased, which also ends its timers.
struct InSimHost::Client
{
    // Sockets go from the event loop: a client is often dropped from within
    // one of its own socket's signals.
    struct DeleteLater
    {
        void operator()(QTcpSocket *pSocket) const { pSocket->deleteLater(); }
    };

    Client(QTcpSocket *pSocket, int pNumber)
        : socket(pSocket)
        , number(pNumber)
    {
    }

    std::unique_ptr<QTcpSocket, DeleteLater> socket;
    int number;
    // Input read but not yet handled, such as the first bytes of a packet whose rest is still to
    // come.
    QByteArray received;
    // Bytes already framed for the wire that leave one at a time; filled only with splitBytes.
    QByteArray outgoing;
    QTimer keepAlive;
    QTimer idle;
    QTimer trickle;
    int buttons = 0;
    // Counted only while closeAfterPackets is above zero.
    int packets = 0;
    // The ReqI of a ping whose reply waits for the next one (lateReplies).
    int heldPing = -1;
    // The prefix of lines meant for this client, from its IS_ISI.
    char prefix = 0;
    // The InSim version the client declared in its IS_ISI, which the host
    // speaks to it; its Size bytes count 4 bytes from 9 on. Until the IS_ISI
    // is read, its Size byte tells: 44 bytes, or 11 times 4.
    int version = InSim::DefaultVersion;
    // Set at the first byte received; from then on the unit of the Size byte follows version
    // alone.
    bool framingKnown = false;
    // Set by stopReading and stallMs: input is left unread, so that the client's sending backs up.
    bool stalled = false;
    // Being dropped: what it still sends is not looked at.
    bool closing = false;
};

// Connects the session's signals before it hands over the first connections, so that whatever
// updateConnections sets off already reaches the handlers. The host itself is the first
// connection; the guests from the options follow with ids from mNextUcid.
InSimHost::InSimHost(const Options &pOptions, QTextStream &pDisplay, QIODevice *pLog)
    : mOptions(pOptions)
    , mDisplay(pDisplay)
    , mLog(pLog)
    , mSession(pOptions.session)
{
    connect(&mServer, &QTcpServer::newConnection, this, &InSimHost::acceptClients);
    connect(&mSession, &RaceSession::send, this, &InSimHost::sendToAll);
    connect(&mSession, &RaceSession::said, this, [this](const QString &pLine) {
        showHost(pLine);
        if (mScreen)
            mScreen->addSessionLine({ProgramClock::nowUs() / 1000, pLine});
    });
    connect(&mSession, &RaceSession::changed, this, &InSimHost::showSession);
    connect(&mSession, &RaceSession::changed, this, [this] {
        // Settings typed for the next start change nothing that runs.
        const QString description = mSession.description();
        if (description != mLoggedSession) {
            mLoggedSession = description;
            logEvent("SESSION", description.toUtf8());
        }
    });
    mConnections.push_back({InSim::UCID_HOST, "host", true});
    for (const Options::Guest &guest : mOptions.guests)
        mConnections.push_back({mNextUcid++, guest.name, guest.admin});
    updateConnections();
}

InSimHost::~InSimHost()
{
    // Nothing of a closing socket may reach a host that is half destroyed, and
    // no event loop may run to delete them later.
    for (auto &client : mClients) {
        // Cut off first: deleting a connected socket could otherwise emit disconnected, whose
        // handler erases from the map this loop walks.
        client.second->socket->disconnect(this);
        // release() takes the socket from its deleter, which would only schedule the deletion.
        delete client.second->socket.release();
    }
}

bool InSimHost::listen(QString *pError)
{
    if (mServer.listen(mOptions.address, mOptions.port)) {
        // A restart listens again on the port picked now.
        mOptions.port = mServer.serverPort();
        return true;
    }
    if (pError)
        *pError = mServer.errorString();
    return false;
}

quint16 InSimHost::serverPort() const
{
    return mServer.serverPort();
}

void InSimHost::acceptClients()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = mServer.nextPendingConnection()) {
        // The client owns its socket, not the server.
        socket->setParent(nullptr);
        if (mClients.size() >= size_t(MaxClients)) {
            mDisplay << clockText()
                     << "  refusing a connection from " << socket->peerAddress().toString() << ": " << MaxClients
                     << " clients are connected\n";
            mDisplay.flush();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto client = std::make_unique<Client>(socket, mNextClientNumber++);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // What one client sends waits here at most this long before it is read.
        socket->setReadBufferSize(MaxPendingInput);

        // The handlers below capture the socket as the key to the map, not a pointer to the
        // client, so a client already erased is simply not found.
        client->keepAlive.setInterval(mOptions.keepAliveMs);
        connect(&client->keepAlive, &QTimer::timeout, this, [this, socket] {
            if (Client *found = clientOf(socket)) {
                show(*found, QStringLiteral("keep-alive sent"));
                send(*found, tinyPacket(InSim::TINY_NONE, 0));
            }
        });
        client->keepAlive.start();

        // Single-shot, and started afresh by readClient when bytes arrive. Nothing restarts it
        // while a client is stalled, so a stall longer than the timeout ends in closing the
        // connection.
        client->idle.setSingleShot(true);
        client->idle.setInterval(mOptions.idleTimeoutMs);
        connect(&client->idle, &QTimer::timeout, this, [this, socket] {
            dropClient(socket, QStringLiteral("nothing received for %1 s, closing the connection")
                                   .arg(mOptions.idleTimeoutMs / 1000.0));
        });
        client->idle.start();

        // Set up for each client, but started only by send when splitBytes is on.
        client->trickle.setInterval(1);
        connect(&client->trickle, &QTimer::timeout, this, [this, socket] {
            if (Client *found = clientOf(socket))
                sendNextByte(*found);
        });

        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readClient(socket); });
        // Here a client leaves the map, whether the host or the other side closed the connection;
        // dropClient only starts the closing. Erasing the entry ends the timers and leaves the
        // socket to deleteLater, as this runs within the socket's own signal.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            const auto found = mClients.find(socket);
            if (found == mClients.end())
                return;
            show(*found->second, QStringLiteral("disconnected"));
            logEvent("DISCONNECT", QByteArray::number(found->second->number));
            mClients.erase(found);
            emit clientDisconnected();
        });

        Client &added = *mClients.emplace(socket, std::move(client)).first->second;
        show(added, QStringLiteral("connected from %1 port %2")
                        .arg(socket->peerAddress().toString())
                        .arg(socket->peerPort()));
        logEvent("CONNECT", QByteArray::number(added.number));
        emit clientConnected();
        // Counted from the first client's arrival and armed once, so later clients do not schedule
        // another race.
        if (mOptions.raceAfterMs > 0 && !mRaceScheduled) {
            mRaceScheduled = true;
            QTimer::singleShot(mOptions.raceAfterMs, this, &InSimHost::startRace);
        }
        // mRestarted is shared with restartAfterButtons, so the two options together bring about
        // one restart at most, whichever comes first.
        if (mOptions.closeAfterMs > 0 && !mRestarted) {
            mRestarted = true;
            QTimer::singleShot(mOptions.closeAfterMs, this, &InSimHost::restart);
        }
        // 0 closes each new connection before anything is read from it. A positive count is dealt
        // with in handlePacket, and a negative one closes nothing.
        if (mOptions.closeAfterPackets == 0)
            dropClient(socket, QStringLiteral("closing the connection as asked"));
    }
}

InSimHost::Client *InSimHost::clientOf(QTcpSocket *pSocket)
{
    const auto found = mClients.find(pSocket);
    return found == mClients.end() ? nullptr : found->second.get();
}

// Cuts the received bytes into packets and hands them on, keeping an unfinished one for the next
// arrival. With sizes counted in fours, 10 bytes that hold two 4-byte packets and the start of a
// third give two calls of handlePacket, and the last 2 bytes stay in received.
void InSimHost::readClient(QTcpSocket *pSocket)
{
    Client *client = clientOf(pSocket);
    // A stalled client's bytes stay in the socket; the timer that ends a stall calls this method
    // again.
    if (!client || client->stalled || client->closing)
        return;
    client->idle.start();
    client->received += pSocket->readAll();
    // Handling a packet may close the connection and forget the client, so it
    // is looked up again after each one.
    int start = 0;
    while (client && !client->stalled && !client->closing && client->received.size() > start) {
        const int sizeByte = quint8(client->received.at(start));
        // The first Size byte settles the unit: 11 stands for an IS_ISI of 44 bytes counted in
        // fours, while 44 counts bytes and leaves the default version.
        if (!client->framingKnown) {
            client->framingKnown = true;
            if (sizeByte * 4 == IsIsiPacket::Size)
                client->version = InSim::Version9;
        }
        const int size = sizeByte * InSim::sizeUnit(client->version);
        // A Size of 0 would leave start where it is and the loop without an end, and the type of a
        // packet shorter than its header could not be relied on.
        if (size < InSim::HeaderSize) {
            dropClient(pSocket, QStringLiteral("received a packet size of %1, closing the connection").arg(sizeByte));
            return;
        }
        if (client->received.size() - start < size)
            break;
        // Handled and logged with its Size in bytes, as the program keeps packets.
        QByteArray packet = client->received.mid(start, size);
        // The Size is capped because 255 units of four bytes make 1020, which the one byte cannot
        // hold.
        packet[InSim::SizeOffset] = char(qMin(size, InSim::MaxPacketSize));
        start += size;
        handlePacket(*client, packet);
        client = clientOf(pSocket);
    }
    // Handled packets are cut off in one go after the loop. What remains is an unfinished packet,
    // or whatever came behind the one that stalled the client.
    if (client)
        client->received.remove(0, start);
}

// Logs and announces the packet, then answers it by type. The client may be gone once dropClient
// or restart has been called, so each branch that calls them returns without touching pClient
// again; a new branch must do the same. Types and sub-types without a branch of their own reach
// the line at the bottom, which only names them.
void InSimHost::handlePacket(Client &pClient, const QByteArray &pPacket)
{
    // Stamped with the system's time in a rehearsal too, unlike the lines on the display, which
    // follow ProgramClock.
    if (mLog) {
        mLog->write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' '
                    + packetTypeName(pPacket.constData(), false) + ' ' + loggedBytes(pPacket) + '\n');
    }
    emit packetReceived(pPacket);
    // The packet that reaches the limit is still logged and signalled, but not answered.
    if (mOptions.closeAfterPackets > 0 && ++pClient.packets == mOptions.closeAfterPackets) {
        dropClient(pClient.socket.get(), QStringLiteral("closing the connection as asked"));
        return;
    }
    if (mScreen)
        feedScreen(*mScreen, pPacket, ProgramClock::nowUs() / 1000);

    switch (quint8(pPacket.at(InSim::TypeOffset))) {
    case InSim::ISP_ISI:
        answerInit(pClient, pPacket);
        return;
    case InSim::ISP_BTN: {
        // The fields below are read at fixed offsets, so a packet that ends before them must stop
        // here.
        if (pPacket.size() < IsBtnPacket::TextOffset) {
            show(pClient, QStringLiteral("IS_BTN of %1 bytes, shorter than its %2 bytes before the text: ignored")
                              .arg(pPacket.size())
                              .arg(IsBtnPacket::TextOffset));
            return;
        }
        show(pClient, QStringLiteral("button for connection %1, click id %2, at %3,%4 size %5x%6: %7")
                          .arg(quint8(pPacket.at(IsBtnPacket::UcidOffset)))
                          .arg(quint8(pPacket.at(IsBtnPacket::ClickIdOffset)))
                          .arg(quint8(pPacket.at(IsBtnPacket::LOffset)))
                          .arg(quint8(pPacket.at(IsBtnPacket::TOffset)))
                          .arg(quint8(pPacket.at(IsBtnPacket::WOffset)))
                          .arg(quint8(pPacket.at(IsBtnPacket::HOffset)))
                          .arg(readableText(textField(pPacket, IsBtnPacket::TextOffset))));
        // Counted for each client on its own and compared for equality, so a client meets each
        // limit once. When both limits are the same number, closing comes before restarting.
        ++pClient.buttons;
        if (mOptions.closeAfterButtons > 0 && pClient.buttons == mOptions.closeAfterButtons) {
            dropClient(pClient.socket.get(), QStringLiteral("closing the connection as asked"));
        } else if (mOptions.restartAfterButtons > 0 && pClient.buttons == mOptions.restartAfterButtons
                   && !mRestarted) {
            mRestarted = true;
            restart();
        }
        return;
    }
    case InSim::ISP_MST: {
        // Chat and commands both arrive as IS_MST; the leading slash alone tells them apart.
        const QByteArray text = textField(pPacket, IsMstPacket::MsgOffset);
        show(pClient, (text.startsWith('/') ? QStringLiteral("command: ") : QStringLiteral("chat: "))
                          + readableText(text));
        if (text.startsWith('/'))
            answerCommand(pClient, text);
        return;
    }
    case InSim::ISP_MTC: {
        if (pPacket.size() < IsMtcPacket::TextOffset) {
            show(pClient, QStringLiteral("IS_MTC of %1 bytes, shorter than its %2 bytes before the text: ignored")
                              .arg(pPacket.size())
                              .arg(IsMtcPacket::TextOffset));
            return;
        }
        const quint8 ucid = quint8(pPacket.at(IsMtcPacket::UcidOffset));
        show(pClient, (ucid == InSim::UCID_ALL ? QStringLiteral("message to everyone: ")
                                               : QStringLiteral("message to connection %1: ").arg(ucid))
                          + readableText(textField(pPacket, IsMtcPacket::TextOffset)));
        return;
    }
    case InSim::ISP_TINY:
        if (pPacket.at(InSim::SubTOffset) == InSim::TINY_NONE) {
            show(pClient, QStringLiteral("keep-alive answered"));
            return;
        }
        if (pPacket.at(InSim::SubTOffset) == InSim::TINY_CLOSE) {
            // LFS ends the program's connection at its request.
            dropClient(pClient.socket.get(), QStringLiteral("closing the connection, as the client asked"));
            return;
        }
        if (pPacket.at(InSim::SubTOffset) == InSim::TINY_PING) {
            answerPing(pClient, quint8(pPacket.at(InSim::ReqIOffset)));
            return;
        }
        // Must stand before the normal answer to the same sub-type, which would otherwise take the
        // request.
        if (pPacket.at(InSim::SubTOffset) == InSim::TINY_SST && mOptions.ignoreStateRequests) {
            show(pClient, QStringLiteral("state asked, not answered, as asked"));
            return;
        }
        if (pPacket.at(InSim::SubTOffset) == InSim::TINY_SST) {
            const RaceSession::Phase phase = mSession.phase();
            show(pClient, phase == RaceSession::Phase::Race         ? QStringLiteral("state asked: IS_STA sent (a race runs)")
                          : phase == RaceSession::Phase::Qualifying ? QStringLiteral("state asked: IS_STA sent (qualifying runs)")
                                                                    : QStringLiteral("state asked: IS_STA sent (on the setup screen)"));
            sendState(pClient, quint8(pPacket.at(InSim::ReqIOffset)));
            return;
        }
        if (pPacket.at(InSim::SubTOffset) == InSim::TINY_NCN) {
            show(pClient, QStringLiteral("connections asked: %1 IS_NCN sent").arg(mConnections.size()));
            answerConnections(pClient, quint8(pPacket.at(InSim::ReqIOffset)));
            return;
        }
        if (pPacket.at(InSim::SubTOffset) == InSim::TINY_RES) {
            // Each driver's result so far, with the request's id, as LFS answers.
            const std::vector<QByteArray> results = mSession.results();
            show(pClient, QStringLiteral("results asked: %1 IS_RES sent").arg(results.size()));
            // Copied one by one, since the request's id is written into each before it is sent.
            for (QByteArray result : results) {
                result[InSim::ReqIOffset] = pPacket.at(InSim::ReqIOffset);
                send(pClient, result);
            }
            return;
        }
        if (pPacket.at(InSim::SubTOffset) == InSim::TINY_RST) {
            // LFS answers with IS_RST only while a race or qualifying runs.
            if (mSession.isRunning()) {
                show(pClient, QStringLiteral("race asked: IS_RST sent"));
                sendRaceStart(pClient, quint8(pPacket.at(InSim::ReqIOffset)));
            } else {
                show(pClient, QStringLiteral("race asked: none runs"));
            }
            return;
        }
        break;
    case InSim::ISP_BFN:
        if (pPacket.size() < IsBfnPacket::Size) {
            show(pClient, QStringLiteral("IS_BFN of %1 bytes, shorter than its %2: ignored")
                              .arg(pPacket.size())
                              .arg(IsBfnPacket::Size));
            return;
        }
        if (quint8(pPacket.at(InSim::SubTOffset)) == IsBfnPacket::BFN_DEL_BTN) {
            show(pClient, QStringLiteral("button deleted (hidden) for connection %1, click id %2")
                              .arg(quint8(pPacket.at(IsBfnPacket::UcidOffset)))
                              .arg(quint8(pPacket.at(IsBfnPacket::ClickIdOffset))));
            return;
        }
        break;
    default:
        break;
    }
    show(pClient, QStringLiteral("received ") + QString::fromLatin1(packetTypeName(pPacket.constData(), true)));
}

// Takes in the client's name, prefix and version, then answers with IS_VER unless an option or the
// password prevents it. The order matters: ignoreInit is tested before the password, so a host
// told to be silent is silent to a wrong password too, and the version is settled before send,
// which frames the answer by it.
void InSimHost::answerInit(Client &pClient, const QByteArray &pPacket)
{
    // The fields below are read at fixed offsets, so nothing but the full size will do.
    if (pPacket.size() != IsIsiPacket::Size) {
        dropClient(pClient.socket.get(), QStringLiteral("IS_ISI of %1 bytes, closing the connection").arg(pPacket.size()));
        return;
    }
    const QByteArray name = textField(pPacket, IsIsiPacket::INameOffset).left(IsIsiPacket::MaxTextLength);
    const QByteArray password = textField(pPacket, IsIsiPacket::AdminOffset).left(IsIsiPacket::MaxTextLength);
    pClient.prefix = pPacket.at(IsIsiPacket::PrefixOffset);
    // A client framed by 4 bytes speaks the version it declares (9 at least);
    // one framed by bytes is answered in bytes whatever it declares, as LFS
    // reads it as a program of an older InSim.
    const int declared = quint8(pPacket.at(IsIsiPacket::InSimVerOffset));
    if (pClient.version >= InSim::Version9)
        pClient.version = qMax(declared, int(InSim::Version9));
    const QString spoken = pClient.version >= InSim::Version9 ? QStringLiteral(", InSim %1").arg(pClient.version)
                                                              : QString();
    show(pClient, pClient.prefix ? QStringLiteral("IS_ISI from \"%1\"%2, prefix %3")
                                       .arg(readableText(name), spoken, readableText(QByteArray(1, pClient.prefix)))
                                 : QStringLiteral("IS_ISI from \"%1\"%2").arg(readableText(name), spoken));
    if (mOptions.ignoreInit) {
        show(pClient, QStringLiteral("not answering IS_ISI, as asked"));
        return;
    }
    if (password != mOptions.password) {
        dropClient(pClient.socket.get(), QStringLiteral("wrong admin password, closing the connection"));
        return;
    }
    if (mOptions.closeBeforeVer) {
        dropClient(pClient.socket.get(), QStringLiteral("closing the connection before IS_VER, as asked"));
        return;
    }
    const quint8 reqI = quint8(pPacket.at(InSim::ReqIOffset));
    // A request id of 0 asks for no IS_VER. The options that take effect after it, such as
    // stopReading and floodKeepAlives, are then not applied either.
    if (reqI == 0)
        return;
    // LFS grants the version a client of InSim 9 or later asks for; the
    // others learn the one it speaks.
    const int granted = mOptions.grantedVersion >= 0 && pClient.number >= mOptions.grantedFromClient
                        ? mOptions.grantedVersion
                        : pClient.version >= InSim::Version9 ? pClient.version
                                                             : int(InSim::Version9);
    // As the LFS that speaks it would name itself.
    const IsVerPacket version(reqI, granted >= InSim::Version10 ? "0.8B" : "0.7F", "S3", quint8(granted));
    QByteArray answer(version.data(), IsVerPacket::Size);
    if (mOptions.coalesce) {
        // Several packets in one write: the client must frame them itself.
        answer += tinyPacket(InSim::TINY_NONE, 0);
    }
    // Joined to IS_VER in one call, so that without splitBytes they share a single write.
    send(pClient, answer + mOptions.injectAfterVer);
    QTcpSocket *socket = pClient.socket.get();
    if (mOptions.stopReading) {
        // The flag keeps readClient from reading, and the buffer of one byte keeps Qt from reading
        // ahead, so the system's buffers fill up and the client's writes get stuck.
        pClient.stalled = true;
        socket->setReadBufferSize(1);
        show(pClient, QStringLiteral("not reading any more, as asked"));
    }
    if (mOptions.floodKeepAlives) {
        show(pClient, QStringLiteral("sending keep-alives without pause, as asked"));
        floodKeepAlives(socket);
    }
    if (mOptions.stallMs > 0) {
        pClient.stalled = true;
        pClient.socket->setReadBufferSize(1);
        show(pClient, QStringLiteral("not reading for %1 ms").arg(mOptions.stallMs));
        // With the socket as context, the timer is dropped when the socket is deleted. Reading is
        // resumed by hand, since bytes that came in during the stall need not bring another
        // readyRead.
        QTimer::singleShot(mOptions.stallMs, socket, [this, socket] {
            Client *client = clientOf(socket);
            if (!client)
                return;
            client->stalled = false;
            socket->setReadBufferSize(MaxPendingInput);
            show(*client, QStringLiteral("reading again"));
            readClient(socket);
        });
    }
}

// With lateReplies the id of a ping waits in heldPing until the next ping. Pings 5 and 6 give no
// reply when 5 arrives; when 6 arrives the reply to 5 goes out and 6 is held in its turn.
void InSimHost::answerPing(Client &pClient, quint8 pReqI)
{
    if (mOptions.lateReplies) {
        if (pClient.heldPing >= 0) {
            show(pClient, QStringLiteral("the ping before answered late, as asked"));
            send(pClient, tinyPacket(InSim::TINY_REPLY, quint8(pClient.heldPing)));
        }
        pClient.heldPing = -1;
    }
    // The count runs over all clients and does not start again with a new connection: with a limit
    // of 2, the third ping and those after it go unanswered. A negative limit means none.
    const bool beyond = mOptions.answeredPings >= 0 && mPingsAnswered >= mOptions.answeredPings;
    if (mOptions.ignorePings || beyond) {
        show(pClient, QStringLiteral("ping not answered, as asked"));
        return;
    }
    // A held ping counts as answered now, though its reply leaves later or, if no other ping
    // comes, not at all.
    ++mPingsAnswered;
    if (mOptions.lateReplies) {
        show(pClient, QStringLiteral("ping answered once the next one comes, as asked"));
        pClient.heldPing = pReqI;
        return;
    }
    show(pClient, QStringLiteral("ping answered"));
    send(pClient, tinyPacket(InSim::TINY_REPLY, pReqI));
}

// Turns packets from the program's form, with Size in bytes, into the framing of this client's
// version. With splitBytes they join the end of a queue that the trickle timer empties, so their
// order is kept.
void InSimHost::send(Client &pClient, const QByteArray &pBytes)
{
    const QByteArray wire = InSim::wirePackets(pBytes.constData(), pBytes.size(), pClient.version);
    if (!mOptions.splitBytes) {
        pClient.socket->write(wire);
        return;
    }
    pClient.outgoing += wire;
    if (!pClient.trickle.isActive())
        pClient.trickle.start();
}

// Sends one byte for each tick of the 1 ms timer, so a packet of 4 bytes needs four ticks and may
// reach the client in as many reads. The timer stops on the tick after the last byte, and send
// starts it again.
void InSimHost::sendNextByte(Client &pClient)
{
    if (pClient.outgoing.isEmpty()) {
        pClient.trickle.stop();
        return;
    }
    pClient.socket->write(pClient.outgoing.left(1));
    // Flushed at once, or Qt could gather several bytes into one write.
    pClient.socket->flush();
    pClient.outgoing.remove(0, 1);
}

// Starts the closing; what was already written to the socket is still sent first. With nothing
// left to write, the socket may emit disconnected within disconnectFromHost, and the handler then
// erases the client, so callers must not use a Client reference after this call. The closing flag
// covers the time until then: readClient and sendToAll pass the client over.
void InSimHost::dropClient(QTcpSocket *pSocket, const QString &pReason)
{
    const auto found = mClients.find(pSocket);
    if (found == mClients.end())
        return;
    show(*found->second, pReason);
    found->second->closing = true;
    pSocket->disconnectFromHost();
}

// Does nothing while a race or qualifying runs, so neither the scheduled start nor a typed r
// disturbs a session under way.
void InSimHost::startRace()
{
    if (mSession.isRunning())
        return;
    mSession.startRace();
    if (mOptions.raceForMs > 0)
        QTimer::singleShot(mOptions.raceForMs, this, &InSimHost::endRace);
}

void InSimHost::endRace()
{
    // Tested when the timer fires, because a command may have ended the session before that.
    if (mSession.isRunning())
        mSession.end();
}

void InSimHost::sendState(Client &pClient, quint8 pReqI)
{
    send(pClient, mSession.statePacket(pReqI));
}

void InSimHost::sendRaceStart(Client &pClient, quint8 pReqI)
{
    send(pClient, mSession.startPacket(pReqI));
}

// Writes a line in the layout of the packet lines, but only when logSessions asks for it, so that
// a log can also hold packets alone.
void InSimHost::logEvent(const QByteArray &pKind, const QByteArray &pText)
{
    if (mLog && mOptions.logSessions)
        mLog->write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + pKind + ' ' + pText + '\n');
}

void InSimHost::showSession()
{
    if (mScreen)
        mScreen->setSession(screenKind(mSession.phase()), mSession.description());
}

// Null detaches the screen. A new one is first given the session and the guests that are already
// there, because later changes reach it one at a time. The host's own connection is left out.
void InSimHost::setScreen(ScreenModel *pScreen)
{
    mScreen = pScreen;
    if (!mScreen)
        return;
    showSession();
    for (const Connection &connection : mConnections) {
        if (connection.ucid != InSim::UCID_HOST)
            mScreen->setConnection(connection.ucid, readableText(connection.name), connection.admin);
    }
}

void InSimHost::closeClients(const QString &pReason)
{
    // The sockets are copied first: dropClient may run the disconnected handler at once, which
    // erases from mClients and would break a loop over it.
    std::vector<QTcpSocket *> sockets;
    for (const auto &client : mClients)
        sockets.push_back(client.first);
    for (QTcpSocket *socket : sockets)
        dropClient(socket, pReason);
}

// Imitates a host that goes down: clients are dropped and the port is closed, and after downMs it
// listens again on the port that listen() remembered. The session and the guests live on through
// it. If listening fails there is no second try, and mDown stays set.
void InSimHost::restart()
{
    mDown = true;
    closeClients(QStringLiteral("closing the connection: the host restarts"));
    mServer.close();
    mDisplay << "tarvel-host down for " << mOptions.downMs / 1000.0 << " s\n";
    mDisplay.flush();
    QTimer::singleShot(mOptions.downMs, this, [this] {
        QString error;
        if (!listen(&error)) {
            mDisplay << "tarvel-host cannot listen again: " << error << '\n';
            mDisplay.flush();
            return;
        }
        mDown = false;
        mDisplay << "tarvel-host listening again on port " << serverPort() << '\n';
        mDisplay.flush();
    });
}

void InSimHost::floodKeepAlives(QTcpSocket *pSocket)
{
    // Keeps its own queue short, so that only the client's side grows.
    static const QByteArray keepAlives = tinyPacket(InSim::TINY_NONE, 0).repeated(16 * 1024);
    Client *client = clientOf(pSocket);
    if (!client)
        return;
    const QByteArray burst = InSim::wirePackets(keepAlives.constData(), keepAlives.size(), client->version);
    // A burst is added only while less than one is waiting, so the queue stays under two bursts
    // however slowly the client reads.
    if (pSocket->bytesToWrite() < burst.size())
        pSocket->write(burst);
    // The chain ends by itself: the timer goes with the socket, and a client no longer in the map
    // stops it above.
    QTimer::singleShot(1, pSocket, [this, pSocket] { floodKeepAlives(pSocket); });
}

QString InSimHost::clockText()
{
    // Local time costs a look at the zone's file each time; its offset is
    // taken once a minute instead, so a flood of lines stays cheap to show.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(ProgramClock::nowUs() / 1000, Qt::UTC);
    const qint64 minute = now.toSecsSinceEpoch() / 60;
    if (minute != mOffsetMinute) {
        mOffsetMinute = minute;
        mOffsetSeconds = now.toLocalTime().offsetFromUtc();
    }
    // The offset is added to a time that still counts as UTC, which makes it show local digits:
    // with 3600 s, 19:30:00 reads 20:30:00.
    return now.addSecs(mOffsetSeconds).toString(QStringLiteral("hh:mm:ss.zzz"));
}

void InSimHost::show(const Client &pClient, const QString &pLine)
{
    mDisplay << clockText() << "  client "
             << pClient.number << ": " << pLine << '\n';
    mDisplay.flush();
}

void InSimHost::showHost(const QString &pLine)
{
    mDisplay << clockText() << "  host: " << pLine << '\n';
    mDisplay.flush();
}

// send frames the packet anew for each client, since two clients may speak different versions.
void InSimHost::sendToAll(const QByteArray &pPacket)
{
    for (const auto &client : mClients) {
        if (!client.second->closing)
            send(*client.second, pPacket);
    }
}

// Names are compared byte for byte, colour codes and case included. The pointer leads into
// mConnections and must not be used after a connection is added or removed.
const InSimHost::Connection *InSimHost::connectionNamed(const QByteArray &pName) const
{
    for (const Connection &connection : mConnections) {
        if (connection.name == pName)
            return &connection;
    }
    return nullptr;
}

void InSimHost::answerConnections(Client &pClient, quint8 pReqI)
{
    for (const Connection &connection : mConnections) {
        const IsNcnPacket ncn(pReqI, connection.ucid, connection.name, connection.name, connection.admin,
                              quint8(mConnections.size()));
        send(pClient, bytesOf(ncn));
    }
}

// Decides what IS_ACR reports and what the session is to do, without doing it. rejectedCommands is
// tested first, then ignoredCommands, which are reported as processed though nothing follows, then
// what RaceSession can parse, and last the list of known words. pAction is set only for a command
// that was parsed, and otherwise stays as the caller made it.
quint8 InSimHost::judgeCommand(const QByteArray &pCommand, RaceSession::Command &pAction, QString &pNote)
{
    const QByteArray word = RaceSession::wordOf(pCommand);
    if (mOptions.rejectedCommands.contains(word))
        return IsAcrPacket::Rejected;
    if (mOptions.ignoredCommands.contains(word)) {
        pNote = readableText(pCommand) + QStringLiteral(" ignored, as asked");
        return IsAcrPacket::Processed;
    }
    const RaceSession::Command parsed = RaceSession::parse(pCommand);
    if (parsed.kind == RaceSession::Command::Invalid) {
        pNote = parsed.error + QStringLiteral(": rejected");
        return IsAcrPacket::Rejected;
    }
    if (parsed.kind != RaceSession::Command::Other) {
        pAction = parsed;
        return IsAcrPacket::Processed;
    }
    // Commands that LFS knows but the session does not act on count as processed. The list is in
    // lower case, so the word is lowered to match.
    return knownCommands.contains(word.toLower()) ? IsAcrPacket::Processed : IsAcrPacket::UnknownCommand;
}

// The answer goes to the asking client alone, while type() reports a command typed in the game to
// all clients. The action runs last because it may send packets of its own.
void InSimHost::answerCommand(Client &pClient, const QByteArray &pCommand)
{
    RaceSession::Command action;
    QString note;
    const quint8 result = judgeCommand(pCommand, action, note);
    show(pClient, QStringLiteral("IS_ACR sent: %1 %2").arg(readableText(pCommand), acrResultText(result)));
    // Programs speak for the host. LFS reports a command before its effects follow.
    send(pClient, bytesOf(IsAcrPacket(InSim::UCID_HOST, true, result, pCommand)));
    if (!note.isEmpty())
        showHost(note);
    mSession.run(action);
}

// Passes the names to the session, the host's first. The result tells whether the session sent its
// state because of them, which addGuest and removeGuest mention in their lines.
bool InSimHost::updateConnections()
{
    QByteArrayList names;
    for (const Connection &connection : mConnections)
        names.append(connection.name);
    return mSession.setConnections(names);
}

bool InSimHost::addGuest(const QByteArray &pName, bool pAdmin)
{
    // Console lines find a connection by its name, so a second guest of the same name, or one
    // called host, is refused.
    if (pName.isEmpty() || connectionNamed(pName))
        return false;
    const Connection guest{mNextUcid++, pName, pAdmin};
    // Added before the packet is built, so that the total in IS_NCN counts the newcomer.
    mConnections.push_back(guest);
    sendToAll(bytesOf(IsNcnPacket(0, guest.ucid, pName, pName, pAdmin, quint8(mConnections.size()))));
    // Comes after IS_NCN, so that clients know the newcomer before a changed state reaches them.
    const bool stateSent = updateConnections();
    showHost(QStringLiteral("%1 %2 joined as connection %3: %4")
                 .arg(pAdmin ? QStringLiteral("admin") : QStringLiteral("guest"), readableText(pName))
                 .arg(guest.ucid)
                 .arg(stateSent ? QStringLiteral("IS_NCN and IS_STA sent") : QStringLiteral("IS_NCN sent")));
    if (mScreen)
        mScreen->setConnection(guest.ucid, readableText(pName), pAdmin);
    return true;
}

bool InSimHost::removeGuest(const QByteArray &pName)
{
    const Connection *guest = connectionNamed(pName);
    // The host's own connection has to stay: console lines that start with a slash are typed in
    // its name.
    if (!guest || guest->ucid == InSim::UCID_HOST)
        return false;
    // Copied, because guest points into mConnections and is no longer valid after the erase.
    const quint8 ucid = guest->ucid;
    mConnections.erase(mConnections.begin() + (guest - mConnections.data()));
    // Built after the erase, so the total counts those who remain.
    sendToAll(bytesOf(IsCnlPacket(ucid, quint8(mConnections.size()))));
    const bool stateSent = updateConnections();
    showHost(QStringLiteral("%1 (connection %2) left: %3")
                 .arg(readableText(pName))
                 .arg(ucid)
                 .arg(stateSent ? QStringLiteral("IS_CNL and IS_STA sent") : QStringLiteral("IS_CNL sent")));
    if (mScreen)
        mScreen->removeConnection(ucid);
    return true;
}

// Plays a line typed in the game. It takes the first way that fits: /o from the host, a command
// from the host or an admin, a line that starts with some client's prefix, or plain chat. A slash
// line from a guest who is no admin is not judged as a command and goes on to the last two.
// Returns false only for an unknown name.
bool InSimHost::type(const QByteArray &pWho, const QByteArray &pText)
{
    const Connection *who = connectionNamed(pWho);
    if (!who)
        return false;
    // Tested before the commands, which would otherwise claim the line for its slash. mid(3) drops
    // the "/o " and leaves the message.
    if (who->ucid == InSim::UCID_HOST && pText.startsWith("/o ")) {
        showHost(QStringLiteral("host typed %1: IS_MSO (MSO_O) sent").arg(readableText(pText)));
        sendToAll(bytesOf(IsMsoPacket(InSim::UCID_HOST, IsMsoPacket::MSO_O, pText.mid(3))));
        return true;
    }
    if (pText.startsWith('/') && (who->ucid == InSim::UCID_HOST || who->admin)) {
        RaceSession::Command action;
        QString note;
        const quint8 result = judgeCommand(pText, action, note);
        showHost(QStringLiteral("%1 typed %2: IS_ACR sent to every client: %3")
                     .arg(readableText(who->name), readableText(pText), acrResultText(result)));
        sendToAll(bytesOf(IsAcrPacket(who->ucid, true, result, pText)));
        if (!note.isEmpty())
            showHost(note);
        mSession.run(action);
        return true;
    }
    // LFS puts the name before the line, and says where the line starts.
    const QByteArray lead = "^7" + who->name + " ^7: ";
    // Several clients may have the same prefix, and then each of them gets the line. One match is
    // enough to keep it from the others, as it is no longer chat.
    bool prefixed = false;
    for (const auto &client : mClients) {
        if (client.second->prefix && pText.startsWith(client.second->prefix) && !client.second->closing) {
            prefixed = true;
            show(*client.second, QStringLiteral("%1 typed %2: IS_MSO (MSO_PREFIX) sent to this client alone")
                                     .arg(readableText(who->name), readableText(pText)));
            // The size of the lead tells where the typed text starts: for the name host, "^7host
            // ^7: " takes 11 bytes, so the text begins at 11.
            send(*client.second, bytesOf(IsMsoPacket(who->ucid, IsMsoPacket::MSO_PREFIX, lead + pText,
                                                     quint8(lead.size()))));
        }
    }
    if (!prefixed) {
        showHost(QStringLiteral("%1 says: %2").arg(readableText(who->name), readableText(pText)));
        sendToAll(bytesOf(IsMsoPacket(who->ucid, IsMsoPacket::MSO_USER, lead + pText, quint8(lead.size()))));
    }
    return true;
}

bool InSimHost::hideButtons(const QByteArray &pWho, bool pHide)
{
    const Connection *who = connectionNamed(pWho);
    if (!who)
        return false;
    showHost(QStringLiteral("%1 pressed Shift+I: %2").arg(readableText(who->name),
                                                          pHide ? QStringLiteral("buttons hidden (BFN_USER_CLEAR sent)")
                                                                : QStringLiteral("buttons asked for (BFN_REQUEST sent)")));
    const IsBfnPacket bfn(pHide ? IsBfnPacket::BFN_USER_CLEAR : IsBfnPacket::BFN_REQUEST, who->ucid, 0);
    // Sent to all clients, as the packet names the connection and not the client whose buttons are
    // meant.
    sendToAll(bytesOf(bfn));
    if (mScreen)
        mScreen->setButtonsHidden(who->ucid, pHide);
    return true;
}

// Turns a console line into an action and tells whether it was accepted. The first match wins and
// NAME: TEXT comes last, so a line such as "hide a: b" hides the buttons of a guest called "a: b"
// and is not chat.
bool InSimHost::consoleLine(const QString &pLine)
{
    const QString line = pLine.trimmed();
    const QByteArray words = line.toUtf8();
    bool done = false;
    if (line == QLatin1String("r")) {
        startRace();
        // Counts as done even when startRace finds a session already running.
        done = true;
    } else if (line == QLatin1String("l")) {
        endRace();
        done = true;
    } else if (words.startsWith('/')) {
        done = type("host", words);
    } else if (words.startsWith("join admin ")) {
        // Tested before the plain join, which would match as well and add a guest called "admin
        // NAME".
        done = addGuest(words.mid(11).trimmed(), true);
    } else if (words.startsWith("join ")) {
        done = addGuest(words.mid(5).trimmed(), false);
    } else if (words.startsWith("leave ")) {
        done = removeGuest(words.mid(6).trimmed());
    } else if (words.startsWith("hide ")) {
        done = hideButtons(words.mid(5).trimmed(), true);
    } else if (words.startsWith("show ")) {
        done = hideButtons(words.mid(5).trimmed(), false);
    } else if (words.contains(": ")) {
        const int colon = words.indexOf(": ");
        // The name is trimmed, but the text is kept as typed: in "host: hello" the colon is at 4,
        // which gives host and, from 6 on, hello.
        done = type(words.left(colon).trimmed(), words.mid(colon + 2));
    }
    // An empty line brings no help text, though the result is still false.
    if (!done && !line.isEmpty()) {
        showHost(QStringLiteral("cannot do \"%1\": r, l, /COMMAND, join [admin] NAME, leave NAME, hide NAME, show "
                                "NAME, or NAME: TEXT (NAME host or a guest)")
                     .arg(line));
    }
    return done;
}
