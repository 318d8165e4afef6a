#ifndef REHEARSAL_H
#define REHEARSAL_H

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// What a rehearsal (tarvel-rehearse) tells the run it starts: the substitute
// host on this machine to connect to whatever config.ini names, and a state
// folder of its own, so that its record never counts for the real night. Read
// from the environment at start-up; the systemd unit unsets it.
struct Rehearsal
{
    static constexpr const char *HostVariable = "TARVEL_REHEARSAL_HOST";
    static constexpr const char *PortVariable = "TARVEL_REHEARSAL_PORT";
    static constexpr const char *StateVariable = "TARVEL_REHEARSAL_STATE";

    // True when all three variables are set and sound.
    bool on = false;
    QByteArray server;
    quint16 port = 0;
    QString stateFolder;
    // Why the variables cannot be honoured (some set and not the others, a
    // host that is not this machine, a port out of range, the real state
    // folder); empty when they can, or when none is set.
    QString problem;

    // The rehearsal pEnvironment asks for, for a run whose record would be
    // kept in pRealStateFolder.
    static Rehearsal fromEnvironment(const QProcessEnvironment &pEnvironment, const QString &pRealStateFolder);
    // The line that says a run is a rehearsal, and where it connects and writes.
    QString line(const QByteArray &pConfigServer, qint32 pConfigPort) const;
};

#endif
