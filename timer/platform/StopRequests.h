#ifndef STOPREQUESTS_H
#define STOPREQUESTS_H

#include <QString>

#include <functional>

class QObject;

// Hands every request to stop the program to pHandler, on pContext's thread,
// from its event loop, with the request's name for the console line: SIGTERM
// (systemctl stop, a shutdown), SIGINT (Ctrl+C) and SIGHUP (the terminal
// closed) on Unix; Ctrl+C, Ctrl+Break, the console window closed, log-off and
// shutdown on Windows. Called once, before the event loop runs.
void watchStopRequests(QObject *pContext, std::function<void(const QString &)> pHandler);

#endif
