/*
 * Keeps the map of connections in step with LFS's join, leave and rename events, and asks once for
 * the full list. clear puts in the host's entry and a leave does not erase it, so it can be found
 * before LFS answers. Signals go out after the map has changed: a slot for joined finds the entry,
 * one for left does not.
 */
#include "host/Roster.h"

#include "insim/InSim.h"
#include "insim/IsTinyPacket.h"
#include "insim/PacketLink.h"
#include "text/LfsText.h"

namespace {

// Not zero, or LFS sends nothing back.
constexpr quint8 RosterReqI = 1;

} // namespace

Roster::Roster()
{
    clear();
}

void Roster::request(PacketLink &pLink)
{
    if (mRequested)
        return;
    mRequested = true;
    const IsTinyPacket ask(InSim::TINY_NCN, RosterReqI);
    pLink.send(ask.data(), IsTinyPacket::Size);
}

void Roster::handle(const HostEvent &pEvent)
{
    if (const auto *joinedNow = std::get_if<HostEvents::ConnectionJoined>(&pEvent)) {
        const bool known = mConnections.count(joinedNow->ucid) > 0;
        // A connection reported again gets its names and admin mark renewed, without a second
        // joined signal.
        Connection &connection = mConnections[joinedNow->ucid];
        connection.userName = joinedNow->userName;
        connection.nickName = joinedNow->nickName;
        connection.admin = joinedNow->ucid == InSim::UCID_HOST || joinedNow->admin;
        if (!known)
            emit joined(joinedNow->ucid);
        // Every IS_NCN says how many connections there are, the host's own
        // included: once that many are known, the list is whole.
        if (mRequested && !mComplete && mConnections.size() >= size_t(joinedNow->total)) {
            // The host's entry counts from the start: with a total of 3, two guests make the list
            // whole.
            mComplete = true;
            emit complete();
        }
    } else if (const auto *leftNow = std::get_if<HostEvents::ConnectionLeft>(&pEvent)) {
        if (leftNow->ucid != InSim::UCID_HOST && mConnections.erase(leftNow->ucid) > 0)
            emit left(leftNow->ucid);
    } else if (const auto *renamed = std::get_if<HostEvents::ConnectionRenamed>(&pEvent)) {
        const auto found = mConnections.find(renamed->ucid);
        // An unknown id is passed over; adding it here would keep its later report from emitting
        // joined.
        if (found != mConnections.end())
            found->second.nickName = renamed->nickName;
    }
}

void Roster::clear()
{
    mConnections.clear();
    mConnections[InSim::UCID_HOST] = {QByteArray(), QByteArray(), true};
    mRequested = false;
    mComplete = false;
}

// The pointer stays valid while others come and go, until this connection leaves or clear runs.
const Roster::Connection *Roster::find(quint8 pUcid) const
{
    const auto found = mConnections.find(pUcid);
    return found == mConnections.end() ? nullptr : &found->second;
}

QString Roster::describe(quint8 pUcid) const
{
    if (pUcid == InSim::UCID_HOST)
        return QStringLiteral("the host");
    const Connection *connection = find(pUcid);
    if (!connection)
        return QStringLiteral("connection %1 (not yet reported by LFS)").arg(pUcid);
    return QStringLiteral("%1 (connection %2)").arg(readableText(connection->userName)).arg(pUcid);
}
