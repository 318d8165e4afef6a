#include "StopRequests.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler may only write to a descriptor; the event loop reads the
// other end.
int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int pSignal)
{
    const int saved = errno;
    const char number = char(pSignal);
    // A full pipe already holds a request.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
    errno = saved;
}

QString signalName(int pSignal)
{
    switch (pSignal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(pSignal);
    }
}

} // namespace

bool watchStopRequests(QObject *pContext, std::function<void(const QString &)> pHandler, QString *pProblem)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        *pProblem = QStringLiteral("no socket pair for the signals (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, pContext);
    QObject::connect(notifier, &QSocketNotifier::activated, pContext, [pHandler] {
        char number = 0;
        if (::read(signalPipe[0], &number, 1) == 1)
            pHandler(signalName(number));
    });
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on as if nothing had happened.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return true;
}
