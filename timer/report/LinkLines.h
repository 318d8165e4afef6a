#ifndef LINKLINES_H
#define LINKLINES_H

#include "insim/HostEvent.h"
#include "insim/LinkProblem.h"

#include <QStringList>

// The host as lines name it: "10.0.0.5 port 29999".
QString hostText(const QByteArray &pServer, quint16 pPort);

// The console's lines for a problem of the connection to LFS at pServer and
// pPort, as admins have always read them.
QStringList linkLines(const LinkProblem &pProblem, const QByteArray &pServer, quint16 pPort);

// LFS answered: "Connected to LFS at 10.0.0.5 port 29999", and after how
// many attempts when it took more than one.
QString connectedLine(const QByteArray &pServer, quint16 pPort, int pAttempts);

// LFS (pGranted, its answer) speaks another InSim version than pAsked: both,
// what LFS is, and which to choose.
QString grantedVersionLine(const QByteArray &pServer, quint16 pPort, int pAsked, const HostEvents::Version &pGranted);

// A few words of it for systemd's status line: "Connection refused".
QString linkProblemWords(const LinkProblem &pProblem);

#endif
