#ifndef HOSTCONNECTION_H
#define HOSTCONNECTION_H

#include "insim/InSimLink.h"
#include "report/ExitStatus.h"

#include <QObject>
#include <QTimer>

class HostModel;

// The connection to the LFS host for the whole night: the InSim link and
// reconnecting between steps. On every connection LFS answers it asks where
// the game is (TINY_RST, TINY_SST) and, with admins' commands on, who is
// connected; the host model, which it tells when a connection begins and
// ends, keeps what LFS says. What the night does on it is the session's.
// Owned by the session.
class HostConnection : public QObject
{
    Q_OBJECT

public:
    // A host that closes the connection this often in a row before answering
    // refuses the password.
    static constexpr int MaxClosesBeforeAnswer = 3;

    struct Setup
    {
        InSimLink::Setup link;
        // Seconds between attempts; 0: one attempt, and a lost connection ends
        // the night.
        qint32 reconnect = 0;
        // Ask LFS for the connections on every connection.
        bool askConnections = false;
    };

    HostConnection(const Setup &pSetup, HostModel &pHost);

    InSimLink &link() { return mLink; }
    QString hostText() const;
    qint32 reconnectSeconds() const { return mSetup.reconnect; }

    // Connects, and keeps connecting after a loss until close() or abort().
    void open();
    // Sends what is queued, then closes; closed() follows, at the latest
    // after pDeadlineMs when it is not negative.
    void close(int pDeadlineMs = -1);
    void abort();
    bool isReady() const { return mReady; }
    bool isConnected() const { return mLink.isConnected(); }

signals:
    // LFS answered on a new connection.
    void ready();
    // A connection ended or could not be made; reconnecting(), or gaveUp(),
    // follows unless the session closes first.
    void lost();
    void reconnecting(qint32 pSeconds, const QString &pProblem);
    // No more attempts: the password (PasswordRefused), no reconnecting
    // (StepFailed), or another InSim version than insim.version asks for
    // (ConfigInvalid at the first answer, StepFailed at a later one).
    void gaveUp(ExitStatus pStatus);
    void closed();

private:
    Q_DISABLE_COPY(HostConnection)

    void answered();
    void ended(InSimLink::End pEnd);

    Setup mSetup;
    InSimLink mLink;
    HostModel &mHost;
    bool mWanted = false;
    bool mReady = false;
    int mClosesBeforeAnswer = 0;
    // LFS answered on a connection of this run, in the version asked for.
    bool mEverAnswered = false;
    // Attempts since LFS last answered, for the line that says it did.
    int mAttempts = 0;
    QTimer mReconnectTimer;
};

#endif
