#include "StopRequests.h"

#include <QObject>
#include <QPointer>

#include <windows.h>

namespace {

QPointer<QObject> context;
std::function<void(const QString &)> handler;

BOOL WINAPI onConsoleEvent(DWORD pEvent)
{
    QString name;
    switch (pEvent) {
    case CTRL_C_EVENT:
        name = QStringLiteral("Ctrl+C");
        break;
    case CTRL_BREAK_EVENT:
        name = QStringLiteral("Ctrl+Break");
        break;
    case CTRL_CLOSE_EVENT:
        name = QStringLiteral("the console window closing");
        break;
    case CTRL_LOGOFF_EVENT:
        name = QStringLiteral("log-off");
        break;
    case CTRL_SHUTDOWN_EVENT:
        name = QStringLiteral("shutdown");
        break;
    default:
        return FALSE;
    }
    // This runs on a thread of the system's; the program stops on its own.
    QMetaObject::invokeMethod(context.data(), [name] { handler(name); }, Qt::QueuedConnection);
    // For these Windows ends the process as soon as this returns: wait for the
    // program to stop and exit first (Windows gives it five seconds at least).
    if (pEvent == CTRL_CLOSE_EVENT || pEvent == CTRL_LOGOFF_EVENT || pEvent == CTRL_SHUTDOWN_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

void watchStopRequests(QObject *pContext, std::function<void(const QString &)> pHandler)
{
    context = pContext;
    handler = std::move(pHandler);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
