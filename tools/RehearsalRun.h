#ifndef REHEARSALRUN_H
#define REHEARSALRUN_H

#include "InSimHost.h"

#include <QDateTime>
#include <QProcess>
#include <QString>

class QTextStream;

// One rehearsal of an admin's night: the substitute host on a free port of
// this machine, and the real tarvel in the admin's folder under libfaketime,
// told to connect to that host alone and to keep its record in a state folder
// of its own. Owns the host and tarvel's process; ends when tarvel does.
class RehearsalRun : public QObject
{
    Q_OBJECT

public:
    struct Plan
    {
        // The admin's folder, where config.ini and the command files are.
        QString folder;
        // Where the rehearsal's record is kept, never the real night's.
        QString stateFolder;
        // The moment tarvel's clock starts at; invalid for now.
        QDateTime from;
        // How much faster than the wall's the night runs.
        double speed = 1;
        // The admin password of config.ini, which the host asks for as LFS does.
        QByteArray password;
        QString tarvel;
        // libfaketime, needed when the clock is shifted or fast.
        QString libfaketime;
    };

    RehearsalRun(const Plan &pPlan, QTextStream &pDisplay);

    // Starts the host, then tarvel; false, with the reason in pError, when either cannot start.
    bool start(QString *pError);
    // tarvel's exit status once it has ended.
    int exitStatus() const { return mExitStatus; }
    // A line of the host's console: chat typed by the host or a player.
    void consoleLine(const QString &pLine) { mHost.consoleLine(pLine); }

    // What libfaketime is told: the start in the local time it reads, and the speed.
    static QString fakeTime(const QDateTime &pFrom, double pSpeed);

signals:
    void finished();

private:
    static InSimHost::Options hostOptions(const Plan &pPlan);
    QProcessEnvironment tarvelEnvironment() const;

    Plan mPlan;
    InSimHost mHost;
    QProcess mTarvel;
    int mExitStatus = 0;
};

#endif
