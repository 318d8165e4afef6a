#ifndef LINKPROBLEM_H
#define LINKPROBLEM_H

#include <QAbstractSocket>
#include <QByteArray>

// What went wrong on the connection to LFS, as the link saw it: the facts,
// from which the lines people read are made elsewhere. A value the link hands
// its owner as it happens, and keeps as the last one.
struct LinkProblem
{
    enum class Kind {
        None,
        // connectToHost got no answer within seconds.
        ConnectTimeout,
        // IS_ISI got no IS_VER within seconds.
        AnswerTimeout,
        // Nothing from LFS for seconds.
        Silence,
        // A Size byte below the header (size): no longer InSim.
        BrokenStream,
        // More than the limit waits to be sent (bytes): LFS stopped reading.
        Backlog,
        // The socket's own error; answered tells whether LFS had answered.
        SocketError,
        // A packet of a type that is read, shorter than its layout: it is
        // left unread (name, size, least).
        ShortPacket,
    };

    Kind kind = Kind::None;
    double seconds = 0;
    qint64 bytes = 0;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    // The socket's description of its error, in Qt's words.
    QString errorText;
    bool answered = false;
    QByteArray packetName;
    int size = 0;
    int least = 0;
};

#endif
