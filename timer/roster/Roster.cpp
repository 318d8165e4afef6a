/*
 * Turns LFS's connection packets into a map from connection id to names and admin flag. request()
 * sends the question; its answers and later changes arrive through handlePacket(), which alters
 * the map before it emits, so a slot on joined() finds the entry filled and one on left() finds it
 * gone. clear() leaves just the host and lowers both flags.
 */
#include "roster/Roster.h"

#include "insim/InSim.h"
#include "insim/IsNcnPacket.h"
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

void Roster::handlePacket(const char *pPacket)
{
    const quint8 size = quint8(pPacket[InSim::SizeOffset]);
    switch (quint8(pPacket[InSim::TypeOffset])) {
    case InSim::ISP_NCN: {
        if (size < IsNcnPacket::Size)
            return;
        const quint8 ucid = quint8(pPacket[IsNcnPacket::UcidOffset]);
        // Looked up before operator[], which creates a missing entry. A repeated IS_NCN thus
        // refreshes the names without a second joined(), and the host, seeded by clear(), never
        // causes one.
        const bool known = mConnections.count(ucid) > 0;
        Connection &connection = mConnections[ucid];
        connection.userName = InSim::textAt(pPacket, IsNcnPacket::UNameOffset).left(IsNcnPacket::NameFieldSize);
        connection.nickName = InSim::textAt(pPacket, IsNcnPacket::PNameOffset).left(IsNcnPacket::NameFieldSize);
        connection.admin = ucid == InSim::UCID_HOST || pPacket[IsNcnPacket::AdminOffset] != 0;
        if (!known)
            emit joined(ucid);
        // Every IS_NCN says how many connections there are, the host's own
        // included: once that many are known, the list is whole.
        if (mRequested && !mComplete && mConnections.size() >= size_t(quint8(pPacket[IsNcnPacket::TotalOffset]))) {
            // With a total of 3, entries 0, 4 and 7 are enough. The flag keeps later joins from
            // emitting again.
            mComplete = true;
            emit complete();
        }
        return;
    }
    case InSim::ISP_CNL: {
        if (size < IsCnlPacket::Size)
            return;
        const quint8 ucid = quint8(pPacket[IsCnlPacket::UcidOffset]);
        if (ucid != InSim::UCID_HOST && mConnections.erase(ucid) > 0)
            emit left(ucid);
        return;
    }
    case InSim::ISP_CPR: {
        if (size < IsCprPacket::Size)
            return;
        // find() rather than operator[]: an entry made by a rename would count towards the total
        // and suppress joined().
        const auto found = mConnections.find(quint8(pPacket[IsCprPacket::UcidOffset]));
        if (found != mConnections.end())
            found->second.nickName = InSim::textAt(pPacket, IsCprPacket::PNameOffset).left(IsNcnPacket::NameFieldSize);
        return;
    }
    default:
        return;
    }
}

void Roster::clear()
{
    mConnections.clear();
    mConnections[InSim::UCID_HOST] = {QByteArray(), QByteArray(), true};
    mRequested = false;
    mComplete = false;
}

// The pointer leads into the map: it outlasts other joins, but not this connection's leaving or
// clear().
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
