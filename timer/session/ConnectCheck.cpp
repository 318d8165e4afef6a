/*
 * Makes one connection to LFS, asks three things over it, prints what came back and turns the
 * outcome into an exit status. The normal path runs from start() through ask(), handle() and
 * reportAnswers() to the link's closed signal, which becomes finished(). A timeout goes through
 * answersLate() and a broken connection through ended(). Whichever of these decides the outcome
 * first sets mDone, and the later ones then print nothing. checkConnection() runs an event loop
 * around it until finished() comes.
 */
#include "session/ConnectCheck.h"

#include "config/Settings.h"
#include "insim/InSim.h"
#include "insim/IsTinyPacket.h"
#include "report/Console.h"
#include "report/LinkLines.h"
#include "session/SessionSetup.h"
#include "text/LfsText.h"

#include <QEventLoop>

namespace {

QString connectionsText(int pCount)
{
    return pCount == 1 ? QStringLiteral("1 connection") : QStringLiteral("%1 connections").arg(pCount);
}

QString stateText(const HostEvents::GameState &pState)
{
    // These texts start in lower case because reportAnswers() raises the first letter when it
    // builds the sentence.
    const QString track = pState.track.isEmpty() ? QStringLiteral("no track named")
                                                 : QStringLiteral("track %1").arg(readableText(pState.track));
    switch (pState.raceInProg) {
    case HostEvents::GameState::Race:
        return QStringLiteral("a race runs, %1").arg(track);
    case HostEvents::GameState::Qualifying:
        return QStringLiteral("qualifying runs, %1").arg(track);
    // Any state other than a race or qualifying is told as the setup screen.
    default:
        return QStringLiteral("on the setup screen, %1").arg(track);
    }
}

} // namespace

ConnectCheck::ConnectCheck(const InSimLink::Setup &pSetup, QObject *pParent)
    : QObject(pParent)
    , mLink(pSetup)
    , mHasPassword(!pSetup.pass.isEmpty())
{
    mAnswersTimer.setSingleShot(true);
    // The same limit the link gets for its own answer is used again for the three requests; ask()
    // starts it.
    mAnswersTimer.setInterval(pSetup.answerMs);
    connect(&mAnswersTimer, &QTimer::timeout, this, &ConnectCheck::answersLate);
    // Sending from inside the link's delivery of its answer would start the
    // requests in the middle of its work.
    connect(&mLink, &InSimLink::answered, this, &ConnectCheck::ask, Qt::QueuedConnection);
    // The lambda carries the kind of end along in its capture, and ended() runs later from the
    // event loop, once the link is through with its signal.
    connect(&mLink, &InSimLink::ended, this, [this](InSimLink::End pEnd) {
        QMetaObject::invokeMethod(this, [this, pEnd] { ended(pEnd); }, Qt::QueuedConnection);
    });
    connect(&mLink, &InSimLink::closed, this, &ConnectCheck::finished, Qt::QueuedConnection);
    connect(&mLink, &InSimLink::problem, this, [](const LinkProblem &pProblem) {
        // The failures that end the connection get a line of their own once it has ended.
        if (pProblem.kind == LinkProblem::Kind::ShortPacket) {
            for (const QString &line : linkLines(pProblem, QByteArray(), 0))
                printLine(line);
        }
    });
    mLink.setEventHandler([this](const HostEvent &pEvent) { handle(pEvent); });
}

void ConnectCheck::start()
{
    printLine(QStringLiteral("Connecting to LFS at %1 once (--connect): tarvel asks what LFS is, where the game is "
                             "and who is connected, and sends nothing else")
                  .arg(hostText()));
    // Started before the connection opens, so the time reported covers connecting as well as LFS's
    // answer to the initialisation.
    mElapsed.start();
    mLink.open();
}

QString ConnectCheck::hostText() const
{
    // The :: is needed: inside the class the member of the same name hides the function that takes
    // a server and a port.
    return ::hostText(mLink.server(), mLink.port());
}

void ConnectCheck::ask()
{
    // This call was queued, so the connection may have gone between LFS's answer and now.
    if (mDone || !mLink.isConnected())
        return;
    mAnswerMs = mElapsed.elapsed();
    // The run would stop here, with the same line.
    if (mLink.grantsAnotherVersion()) {
        // Set before the link closes, so that the end this causes is not reported as a second
        // failure. finished() follows from the link's closed signal.
        mDone = true;
        fail(ConfigInvalid, grantedVersionLine(mLink.server(), mLink.port(), mLink.declaredVersion(), mLink.version()));
        const IsTinyPacket close(InSim::TINY_CLOSE, 0);
        mLink.send(close.data(), IsTinyPacket::Size);
        mLink.close();
        return;
    }
    // One timer covers all three requests together, not each of them.
    mAnswersTimer.start();
    const IsTinyPacket state(InSim::TINY_SST, StateReqI);
    mLink.send(state.data(), IsTinyPacket::Size);
    mRoster.request(mLink);
    // A further request would have to be sent before this ping, or the report could be printed
    // without its answer.
    const IsTinyPacket ping(InSim::TINY_PING, DoneReqI);
    mLink.send(ping.data(), IsTinyPacket::Size);
}

void ConnectCheck::handle(const HostEvent &pEvent)
{
    // Once the outcome is decided the roster and the state stay as they are, so the queued report
    // describes the moment of the ping's reply.
    if (mDone)
        return;
    mRoster.handle(pEvent);
    if (const auto *state = std::get_if<HostEvents::GameState>(&pEvent)) {
        // LFS also sends its state unasked whenever it changes: the latest counts.
        mState = *state;
    } else if (const auto *reply = std::get_if<HostEvents::PingReply>(&pEvent)) {
        // A reply with another id does not end the check; it is not the one that was sent behind
        // the requests.
        if (reply->reqI == DoneReqI) {
            // Set here and not in the queued report: a timeout or an end of the connection that
            // comes in between must not give a verdict of its own.
            mDone = true;
            // Not from inside the link's delivery: the report closes the link.
            QMetaObject::invokeMethod(this, &ConnectCheck::reportAnswers, Qt::QueuedConnection);
        }
    }
}

void ConnectCheck::reportAnswers()
{
    mAnswersTimer.stop();
    const HostEvents::Version &version = mLink.version();
    // trimmed() removes the space left at the end when LFS names a version but no product.
    const QString what = version.version.isEmpty()
        ? QStringLiteral("LFS")
        : QStringLiteral("LFS %1 %2").arg(readableText(version.version), readableText(version.product)).trimmed();
    // The password itself is never shown.
    printLine(QStringLiteral("%1 answered at %2 in %3 ms, InSim version %4; %5")
                  .arg(what, hostText())
                  .arg(mAnswerMs)
                  .arg(version.inSimVer)
                  .arg(!mHasPassword ? QStringLiteral("it asked for no admin password")
                                              : QStringLiteral("the admin password was accepted")));
    int guests = 0;
    int admins = 0;
    for (const auto &[ucid, connection] : mRoster.connections()) {
        // The host's own connection is neither counted nor looked at for admin rights: the host
        // and two players, one of them an admin, give "2 connections" and "1 of them an admin".
        if (ucid == InSim::UCID_HOST)
            continue;
        ++guests;
        if (connection.admin)
            ++admins;
    }
    // The ping's reply alone ends the wait, so the state can still be empty here and needs words
    // of its own.
    const QString state = mState ? stateText(*mState) : QStringLiteral("LFS did not say where the game is");
    printLine(QStringLiteral("%1%2; %3 besides the host's own, %4")
                  .arg(state.left(1).toUpper(), state.mid(1), connectionsText(guests),
                       admins == 0   ? QStringLiteral("no admin among them")
                       : admins == 1 ? QStringLiteral("1 of them an admin")
                                     : QStringLiteral("%1 of them admins").arg(admins)));
    // LFS is told of the goodbye before the link closes. The status is still StepConfirmed, its
    // first value, because fail() was not called on this path.
    const IsTinyPacket close(InSim::TINY_CLOSE, 0);
    mLink.send(close.data(), IsTinyPacket::Size);
    mLink.close();
}

void ConnectCheck::answersLate()
{
    if (mDone)
        return;
    // Set before abort(), so an end that the link reports because of it is ignored by ended().
    mDone = true;
    fail(StepFailed, QStringLiteral("LFS at %1 answered the initialisation but not the requests for its state and "
                                    "connections within %2 s")
                         .arg(hostText())
                         .arg(mAnswersTimer.interval() / 1000.0));
    mLink.abort();
    emit finished();
}

void ConnectCheck::ended(InSimLink::End pEnd)
{
    mAnswersTimer.stop();
    // After the last answer the report is on its way, and it says the rest.
    if (mDone)
        return;
    mDone = true;
    // A close before the initialisation was answered is taken as a refused password, and the
    // wording depends on whether one was sent.
    if (pEnd == InSimLink::End::ClosedBeforeAnswer) {
        fail(PasswordRefused,
             !mHasPassword
                 ? QStringLiteral("LFS at %1 closed the connection before answering: it wants the admin password, "
                                  "and config.ini gives none (connection.pass)")
                       .arg(hostText())
                 : QStringLiteral("LFS at %1 closed the connection before answering: the admin password in config.ini "
                                  "(connection.pass) is not the host's")
                       .arg(hostText()));
        emit finished();
        return;
    }
    const LinkProblem &problem = mLink.lastProblem();
    const QString port = QString::number(mLink.port());
    QString line;
    // The particular socket errors must be tested before the plain SocketError branch further
    // down, which would otherwise take them all.
    if (problem.kind == LinkProblem::Kind::SocketError && problem.error == QAbstractSocket::ConnectionRefusedError) {
        line = QStringLiteral("LFS refused the connection at %1: is the host running with /insim=%2?").arg(hostText(), port);
    } else if (problem.kind == LinkProblem::Kind::SocketError && problem.error == QAbstractSocket::HostNotFoundError) {
        line = QStringLiteral("There is no host \"%1\" (connection.server): %2")
                   .arg(QString::fromUtf8(mLink.server()), problem.errorText);
    } else if (problem.kind == LinkProblem::Kind::SocketError && problem.error == QAbstractSocket::RemoteHostClosedError) {
        line = QStringLiteral("LFS at %1 closed the connection before it said where the game is and who is connected")
                   .arg(hostText());
    } else if (problem.kind == LinkProblem::Kind::SocketError) {
        line = QStringLiteral("Could not connect to LFS at %1: %2").arg(hostText(), problem.errorText);
    } else if (problem.kind == LinkProblem::Kind::ConnectTimeout) {
        line = QStringLiteral("No answer from %1 within %2 s: is the address right, and does no firewall keep port %3 "
                              "closed?")
                   .arg(hostText())
                   .arg(problem.seconds)
                   .arg(port);
    } else if (problem.kind == LinkProblem::Kind::AnswerTimeout) {
        line = QStringLiteral("%1 took the connection but did not answer the InSim initialisation within %2 s: is it "
                              "the port LFS was given with /insim=%3?")
                   .arg(hostText())
                   .arg(problem.seconds)
                   .arg(port);
    } else {
        // value(0) gives an empty text when linkLines() has nothing to say, and the general
        // sentence then stands in, so the failure does not end without a line.
        line = linkLines(problem, mLink.server(), mLink.port()).value(0);
        if (line.isEmpty())
            line = QStringLiteral("The connection to LFS at %1 ended").arg(hostText());
    }
    fail(StepFailed, line);
    emit finished();
}

// Notes the status and prints its reason, no more: the caller sets mDone and sees to the link and
// finished(). No line should be printed between this one and the end, since checkConnection()
// refers to "the line above".
void ConnectCheck::fail(ExitStatus pStatus, const QString &pLine)
{
    mStatus = pStatus;
    printLine(pLine);
}

ExitStatus checkConnection(const Settings &pSettings, ExitStatus pChecked, const SessionSetup &pSetup)
{
    InSimLink::Setup setup;
    setup.server = pSettings.server;
    setup.port = quint16(pSettings.port);
    setup.pass = pSettings.pass;
    setup.version = pSettings.inSimVersion;
    setup.connectMs = pSetup.connectMs;
    setup.answerMs = pSetup.answerMs;
    setup.silenceMs = pSetup.silenceMs;
    setup.closeMs = pSetup.closeMs;
    ConnectCheck check(setup);
    QEventLoop loop;
    QObject::connect(&check, &ConnectCheck::finished, &loop, &QEventLoop::quit);
    // Queued so that start() runs inside the loop. If finished() came before exec(), quit() would
    // have no running loop to end and the wait would never stop.
    QMetaObject::invokeMethod(&check, &ConnectCheck::start, Qt::QueuedConnection);
    loop.exec();
    if (check.status() != StepConfirmed)
        printLine(QStringLiteral("The check ends with status %1, as the line above says").arg(int(check.status())));
    // A failed connection outranks what the check found before; with a good connection pChecked is
    // passed on unchanged, even when it is itself a failure.
    return check.status() != StepConfirmed ? check.status() : pChecked;
}
