/*
 * Sends each message as one datagram through a socket opened and closed within the call, to the
 * path read afresh from the environment. The path that failed last is remembered, and later calls
 * with it return false without touching pProblem.
 */
#include "ServiceNotify.h"

#include <QString>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool notifyService(const QByteArray &pMessage, QString *pProblem)
{
    // A socket that failed once is not tried again.
    static QByteArray broken;
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    if (path.isEmpty() || path == broken)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= int(sizeof address.sun_path)) {
        broken = path;
        *pProblem = QStringLiteral("its path is too long to use");
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // An abstract socket's name starts with a zero byte, written as @.
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    // Counts the name's bytes without a closing zero, since every counted byte belongs to an
    // abstract name: "@abc" gives the offset of sun_path plus 4.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
    const int descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool sent = descriptor >= 0
        && ::sendto(descriptor, pMessage.constData(), size_t(pMessage.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr *>(&address), length)
            == pMessage.size();
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    if (descriptor >= 0)
        ::close(descriptor);
    if (!sent) {
        broken = path;
        *pProblem = QString::fromLocal8Bit(std::strerror(error));
    }
    return sent;
}

bool serviceListens()
{
    return !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
}
