/*
 * Sends each notice to the admins known now and, while the roster is incomplete, keeps it for
 * those who join until the roster reports itself complete.
 */
#include "control/AdminNotices.h"

#include "insim/InSim.h"
#include "insim/IsMtcPacket.h"
#include "insim/PacketLink.h"
#include "host/Roster.h"
#include "text/LfsText.h"

AdminNotices::AdminNotices(PacketLink &pLink, Roster &pRoster)
    : mLink(pLink)
    , mRoster(pRoster)
{
    connect(&mRoster, &Roster::joined, this, &AdminNotices::joined);
    connect(&mRoster, &Roster::complete, this, [this] {
        if (mPending.isEmpty())
            return;
        // Emptied before the signal, so that a slot asking isWaiting() already gets false.
        mPending.clear();
        emit delivered();
    });
}

void AdminNotices::tell(const QString &pText)
{
    for (const auto &connection : mRoster.connections()) {
        if (connection.second.admin)
            send(connection.first, pText);
    }
    if (!mRoster.isComplete()) {
        // Stored before the request, so joined finds the text whenever an admin is named.
        mPending.append(pText);
        mRoster.request(mLink);
    }
}

void AdminNotices::clear()
{
    mPending.clear();
}

void AdminNotices::joined(quint8 pUcid)
{
    const Roster::Connection *connection = mRoster.find(pUcid);
    if (!connection || !connection->admin)
        return;
    // The texts stay in mPending after sending, because the next admin to be named needs them too.
    for (const QString &text : mPending)
        send(pUcid, text);
}

void AdminNotices::send(quint8 pUcid, const QString &pText)
{
    const IsMtcPacket message(toLfsText(pText, IsMtcPacket::MaxTextLength), pUcid, 0, IsMtcPacket::SND_SYSMESSAGE);
    mLink.send(message.data(), message.size());
}
