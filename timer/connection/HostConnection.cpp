#include "connection/HostConnection.h"

#include "host/HostModel.h"
#include "insim/InSim.h"
#include "insim/IsTinyPacket.h"
#include "report/Console.h"
#include "report/LinkLines.h"
#include "time/ProgramClock.h"

HostConnection::HostConnection(const Setup &pSetup, HostModel &pHost)
    : mSetup(pSetup)
    , mLink(pSetup.link)
    , mHost(pHost)
{
    mReconnectTimer.setSingleShot(true);
    mReconnectTimer.setInterval(ProgramClock::timerMs(qint64(mSetup.reconnect) * 1000));
    connect(&mReconnectTimer, &QTimer::timeout, this, [this] {
        if (mWanted)
            open();
    });
    connect(&mLink, &InSimLink::answered, this, &HostConnection::answered);
    connect(&mLink, &InSimLink::problem, this, [this](const LinkProblem &pProblem) {
        for (const QString &line : linkLines(pProblem, mLink.server(), mLink.port()))
            printLine(line);
    });
    connect(&mLink, &InSimLink::ended, this, &HostConnection::ended);
    connect(&mLink, &InSimLink::closed, this, &HostConnection::closed);
}

QString HostConnection::hostText() const
{
    return ::hostText(mLink.server(), mLink.port());
}

void HostConnection::open()
{
    mWanted = true;
    mReady = false;
    ++mAttempts;
    mHost.connectionLost();
    mLink.open();
}

void HostConnection::close(int pDeadlineMs)
{
    mWanted = false;
    mReady = false;
    mReconnectTimer.stop();
    mLink.close(pDeadlineMs);
}

void HostConnection::abort()
{
    mWanted = false;
    mReady = false;
    mReconnectTimer.stop();
    mLink.abort();
}

void HostConnection::answered()
{
    if (mLink.grantsAnotherVersion()) {
        printLine(grantedVersionLine(mLink.server(), mLink.port(), mLink.declaredVersion(), mLink.version()));
        mWanted = false;
        mReconnectTimer.stop();
        mLink.abort();
        // The first answer tells of a setting to mend; a later one of a host
        // that changed under the night, which is given up as if lost.
        const ExitStatus status = mEverAnswered ? StepFailed : ConfigInvalid;
        QMetaObject::invokeMethod(this, [this, status] { emit gaveUp(status); }, Qt::QueuedConnection);
        return;
    }
    mEverAnswered = true;
    mClosesBeforeAnswer = 0;
    mReady = true;
    // Before what the night does on it, and after any "Reconnecting in": the
    // last line never says tarvel waits while it is connected.
    printLine(connectedLine(mLink.server(), mLink.port(), mAttempts));
    mAttempts = 0;
    // Where the game is (IS_STA) and whether a race runs (IS_RST), for the
    // button's place.
    const IsTinyPacket rst(InSim::TINY_RST, InSimLink::SessionReqI);
    mLink.send(rst.data(), IsTinyPacket::Size);
    const IsTinyPacket sst(InSim::TINY_SST, InSimLink::SessionReqI);
    mLink.send(sst.data(), IsTinyPacket::Size);
    // Who may steer the countdown: LFS lists the connections and their rights.
    if (mSetup.askConnections)
        mHost.roster().request(mLink);
    emit ready();
}

void HostConnection::ended(InSimLink::End pEnd)
{
    mReady = false;
    mHost.connectionLost();
    if (pEnd == InSimLink::End::ClosedBeforeAnswer)
        ++mClosesBeforeAnswer;
    else
        mClosesBeforeAnswer = 0;
    emit lost();
    if (!mWanted)
        return;
    // A wrong password never gets better by itself: the service must not try
    // again every few seconds for ever.
    const bool passwordRefused = mClosesBeforeAnswer >= (mSetup.reconnect > 0 ? MaxClosesBeforeAnswer : 1);
    if (passwordRefused && mSetup.reconnect > 0) {
        printLine(QStringLiteral("LFS closed the connection before answering %1 times in a row: giving up")
                      .arg(mClosesBeforeAnswer));
    } else if (!passwordRefused && mSetup.reconnect > 0) {
        printLine(QStringLiteral("Reconnecting in %1 s").arg(mSetup.reconnect));
        emit reconnecting(mSetup.reconnect, linkProblemWords(mLink.lastProblem()));
        mReconnectTimer.start();
        return;
    }
    mWanted = false;
    emit gaveUp(passwordRefused ? PasswordRefused : StepFailed);
}
