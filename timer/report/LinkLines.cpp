/*
 * Puts the state of the connection to LFS into words: the lines for a problem, a short form of
 * them for a status line, and the lines for a connection made or an InSim version that does not
 * match. linkLines chooses by the kind of the problem, and linkProblemWords falls back on its
 * first line where it has no shorter words. Nothing is printed here: the callers get the text.
 */
#include "report/LinkLines.h"

#include "text/LfsText.h"

#include <QDebug>

QString hostText(const QByteArray &pServer, quint16 pPort)
{
    return QStringLiteral("%1 port %2").arg(QString::fromUtf8(pServer)).arg(pPort);
}

QString connectedLine(const QByteArray &pServer, quint16 pPort, int pAttempts)
{
    const QString line = QStringLiteral("Connected to LFS at ") + hostText(pServer, pPort);
    // The count shows from the second attempt on: 1 leaves the line plain, 3 adds "after 3
    // attempts".
    return pAttempts > 1 ? line + QStringLiteral(" after %1 attempts").arg(pAttempts) : line;
}

// Kinds that tarvel itself detects return from the switch with their finished lines, and None with
// an empty list. A socket error leaves the switch, and its lines are put together from Qt's error
// below.
QStringList linkLines(const LinkProblem &pProblem, const QByteArray &pServer, quint16 pPort)
{
    using Kind = LinkProblem::Kind;
    switch (pProblem.kind) {
    case Kind::None:
        return {};
    case Kind::ConnectTimeout:
        // Each arg call fills the lowest numbered place still open, so the values must come in the
        // order of the numbers: seconds, host, port.
        return {QStringLiteral("Could not connect to LFS within %1 s. Host is: %2, port is: %3")
                    .arg(pProblem.seconds)
                    .arg(QString::fromUtf8(pServer))
                    .arg(pPort),
                QStringLiteral("Nothing answered at %1 within %2 s: is that machine on, and does its firewall let TCP "
                               "port %3 through?")
                    .arg(hostText(pServer, pPort))
                    .arg(pProblem.seconds)
                    .arg(pPort)};
    case Kind::AnswerTimeout:
        return {QStringLiteral("LFS did not answer the InSim initialisation within %1 s").arg(pProblem.seconds)};
    case Kind::Silence:
        return {QStringLiteral("Nothing received from LFS for %1 s: the connection is lost").arg(pProblem.seconds)};
    case Kind::BrokenStream:
        return {QStringLiteral("Received a packet size of %1 bytes, below the 4-byte header: the InSim stream is "
                               "broken, closing the connection")
                    .arg(pProblem.size)};
    case Kind::Backlog:
        return {QStringLiteral("LFS stopped reading: %1 bytes wait to be sent, closing the connection").arg(pProblem.bytes)};
    // Unlike the backlog and the broken stream, this line does not speak of closing the
    // connection: it only warns of the packet left unread.
    case Kind::ShortPacket:
        return {QStringLiteral("Warning: LFS sent an %1 of %2 bytes, where one has %3 at least: it is left unread")
                    .arg(QString::fromLatin1(pProblem.packetName))
                    .arg(pProblem.size)
                    .arg(pProblem.least)};
    case Kind::SocketError:
        break;
    }
    // Qt's own name of the error, as the first versions printed it.
    QString error;
    // QDebug writes into the string and is destroyed at the end of the statement, so the text is
    // complete on the next line. It puts a space after each item, and trimmed() takes the last one
    // off.
    QDebug(&error) << "ERROR: " << pProblem.error;
    QStringList lines{error.trimmed()};
    // Whether LFS had answered before decides what a closed connection means: before any answer
    // the admin password is the likely cause. The return keeps out the lines below, which ask
    // whether LFS is started and would mislead when something did accept the connection.
    if (pProblem.error == QAbstractSocket::RemoteHostClosedError) {
        lines.append(pProblem.answered ? QStringLiteral("Server closed connection")
                                       : QStringLiteral("Check host admin password"));
        return lines;
    }
    // Every other socket error gets these three lines. A refused connection and an unknown host
    // then add one more with the remedy; the rest end here.
    lines.append(QStringLiteral("Could not connect to LFS. Is LFS started? Is port opened?"));
    lines.append(QStringLiteral("Port is: %1").arg(pPort));
    lines.append(QStringLiteral("Host is: %1").arg(QString::fromUtf8(pServer)));
    // What the admin can do about it, where the error says.
    if (pProblem.error == QAbstractSocket::ConnectionRefusedError) {
        lines.append(QStringLiteral("LFS refused the connection at %1: is the host running with /insim=%2?")
                         .arg(hostText(pServer, pPort))
                         .arg(pPort));
    } else if (pProblem.error == QAbstractSocket::HostNotFoundError) {
        lines.append(QStringLiteral("There is no host %1: check 'connection.server' in config.ini")
                         .arg(QString::fromUtf8(pServer)));
    }
    return lines;
}

QString linkProblemWords(const LinkProblem &pProblem)
{
    // Only the connect timeout, whose full form takes two long lines, and the socket error, which
    // has Qt's own text, are worded apart.
    switch (pProblem.kind) {
    case LinkProblem::Kind::ConnectTimeout:
        return QStringLiteral("no answer to connecting within %1 s").arg(pProblem.seconds);
    case LinkProblem::Kind::SocketError:
        return pProblem.errorText;
    default:
        // The empty server and port 0 never show, because the kinds that come here do not use them
        // in their lines. value(0) gives an empty text for None, whose list has no first line.
        return linkLines(pProblem, QByteArray(), 0).value(0);
    }
}

QString grantedVersionLine(const QByteArray &pServer, quint16 pPort, int pAsked, const HostEvents::Version &pGranted)
{
    // Either part may be empty: trimmed() removes the space that is then left over, so "0.7F"
    // without a product stays "0.7F". With both empty the line says plain "LFS".
    const QByteArray what = QByteArray(pGranted.version + ' ' + pGranted.product).trimmed();
    const QString lfs = what.isEmpty() ? QStringLiteral("LFS") : QStringLiteral("LFS %1").arg(readableText(what));
    return QStringLiteral("%1 at %2 speaks InSim %3, not the InSim %4 that insim.version asks for, and tarvel does "
                          "not go on in another: set insim.version to what the host speaks, 9 for LFS 0.7A to 0.7F "
                          "or 10 for LFS 0.8B and later, or leave it out")
        .arg(lfs, hostText(pServer, pPort))
        .arg(pGranted.inSimVer)
        .arg(pAsked);
}
