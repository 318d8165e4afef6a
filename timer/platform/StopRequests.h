#ifndef STOPREQUESTS_H
#define STOPREQUESTS_H

#include <QString>

#include <functional>

class QObject;

// Hands every request to stop the program to pHandler, on pContext's thread,
// from its event loop, with the request's name for the console line: SIGTERM
// (systemctl stop, a shutdown), SIGINT (Ctrl+C) and SIGHUP (the terminal
// closed) on Unix; Ctrl+C, Ctrl+Break, the console window closed, log-off and
// shutdown on Windows. Called once, before the event loop runs. False, with
// the reason in pProblem, when one kind of request cannot be watched (on
// Windows, a log-off's or a shutdown's, without its hidden window); the rest
// are watched all the same.
bool watchStopRequests(QObject *pContext, std::function<void(const QString &)> pHandler, QString *pProblem);

#endif
