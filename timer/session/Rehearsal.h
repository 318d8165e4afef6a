#ifndef REHEARSAL_H
#define REHEARSAL_H

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// What a rehearsal (tarvel-rehearse) tells the run it starts: the substitute
// host on this machine to connect to whatever config.ini names, a state
// folder of its own, so that its record never counts for the real night, and
// perhaps a clock of its own, from a chosen instant at a chosen speed. Read
// from the environment at start-up; the systemd unit unsets it, and a service
// never honours it.
struct Rehearsal
{
    static constexpr const char *HostVariable = "TARVEL_REHEARSAL_HOST";
    static constexpr const char *PortVariable = "TARVEL_REHEARSAL_PORT";
    static constexpr const char *StateVariable = "TARVEL_REHEARSAL_STATE";
    // "2031-05-17T19:28:00Z x30 at 2027-01-01T01:07:02.123Z": the rehearsal
    // clock's reading, its speed, and the wall clock's instant of that reading
    // (which may be left out: now).
    static constexpr const char *ClockVariable = "TARVEL_REHEARSAL_CLOCK";
    // A rehearsal's clock runs from once to this many times the wall's speed.
    static constexpr double MaxSpeed = 1000;
    static bool isSpeed(double pSpeed) { return pSpeed >= 1 && pSpeed <= MaxSpeed; }

    // True when the host, port and state variables are set and sound.
    bool on = false;
    QByteArray server;
    quint16 port = 0;
    QString stateFolder;
    // The rehearsal clock's reading now, in microseconds since 1970-01-01
    // UTC; -1 for the wall clock.
    qint64 clockStartUs = -1;
    double speed = 1;
    // Why the variables cannot be honoured (some set and not the others, a
    // host that is not this machine, a port out of range, the real state
    // folder, a clock without the rest or one that cannot be read, a run
    // under systemd's service manager); empty when they can, or when none is
    // set.
    QString problem;

    // The clock's variable as a rehearsal writes it: its clock read pStartUs
    // at pWallUs on the wall clock.
    static QString clockText(qint64 pStartUs, double pSpeed, qint64 pWallUs);

    // The rehearsal pEnvironment asks for, for a run whose record would be
    // kept in pRealStateFolder, read at pWallNowUs on the wall clock.
    static Rehearsal fromEnvironment(const QProcessEnvironment &pEnvironment, const QString &pRealStateFolder,
                                     qint64 pWallNowUs);
    // True when pFolder and pOther are one folder, however each is written.
    static bool isSameFolder(const QString &pFolder, const QString &pOther);
    // The line that says a run is a rehearsal, and where it connects and writes.
    QString line(const QByteArray &pConfigServer, qint32 pConfigPort) const;
};

#endif
