#ifndef SERVICENOTIFY_H
#define SERVICENOTIFY_H

#include <QByteArray>
#include <QString>

// Tells the service manager how the program is doing, in systemd's notify
// protocol: one datagram of "KEY=value" lines to the socket $NOTIFY_SOCKET
// names (a leading @ for the abstract namespace). Without that variable (not
// started by systemd with Type=notify, or on Windows) nothing is sent. Never
// waits: a socket that cannot take the message is left alone from then on,
// and pProblem says why the first time (empty otherwise). True when the
// message was sent.
bool notifyService(const QByteArray &pMessage, QString *pProblem);

// Whether a service manager listens at all: where none does, a line kept up to
// date for it is a wake-up for nothing.
bool serviceListens();

#endif
