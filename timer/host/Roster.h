#ifndef ROSTER_H
#define ROSTER_H

#include "insim/HostEvent.h"

#include <QByteArray>
#include <QObject>

#include <map>

class PacketLink;

// The connections to the LFS host as LFS reports them (in answer to TINY_NCN,
// then IS_NCN for each join, IS_CNL for each leave, IS_CPR for a new
// nickname): their ids, names, and whether LFS counts them as admins. The
// host's own connection, 0, is always there and always an admin. Kept by the
// session for one InSim connection at a time.
class Roster : public QObject
{
    Q_OBJECT

public:
    struct Connection
    {
        // Names in LFS's text form, as LFS sent them.
        QByteArray userName;
        QByteArray nickName;
        bool admin = false;
    };

    Roster();

    // Asks LFS for every connection, once per InSim connection; later calls
    // do nothing until clear().
    void request(PacketLink &pLink);
    bool isRequested() const { return mRequested; }
    // LFS has named every connection it counts since it was asked.
    bool isComplete() const { return mComplete; }
    void handle(const HostEvent &pEvent);
    // A new InSim connection: LFS tells everything anew.
    void clear();

    // nullptr for a connection LFS has not reported.
    const Connection *find(quint8 pUcid) const;
    const std::map<quint8, Connection> &connections() const { return mConnections; }
    // For console lines: "host", or the user name and connection id.
    QString describe(quint8 pUcid) const;

signals:
    void joined(quint8 pUcid);
    void left(quint8 pUcid);
    // LFS has named every connection it counts, once per request.
    void complete();

private:
    std::map<quint8, Connection> mConnections;
    bool mRequested = false;
    bool mComplete = false;
};

#endif
