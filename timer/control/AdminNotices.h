#ifndef ADMINNOTICES_H
#define ADMINNOTICES_H

#include <QObject>
#include <QStringList>

class PacketLink;
class Roster;

// Tells the admins in LFS at once what they must act on (the commands were
// not sent, and why), so that a person can type them while the grid waits:
// an IS_MTC to the host's own connection and to each connection LFS counts as
// an admin. When LFS has not yet listed the connections it is asked, and the
// notices reach each admin as LFS names them. Owned by the session.
class AdminNotices : public QObject
{
    Q_OBJECT

public:
    AdminNotices(PacketLink &pLink, Roster &pRoster);

    void tell(const QString &pText);
    // Notices still wait for LFS to name the admins.
    bool isWaiting() const { return !mPending.isEmpty(); }
    // A new connection: what was pending is for another one.
    void clear();

signals:
    // LFS has named every connection; nothing waits any more.
    void delivered();

private:
    Q_DISABLE_COPY(AdminNotices)

    void send(quint8 pUcid, const QString &pText);
    void joined(quint8 pUcid);

    PacketLink &mLink;
    Roster &mRoster;
    QStringList mPending;
};

#endif
