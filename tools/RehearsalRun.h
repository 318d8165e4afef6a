#ifndef REHEARSALRUN_H
#define REHEARSALRUN_H

#include "InSimHost.h"
#include "ScreenModel.h"
#include "ScreenPage.h"

#include <QDateTime>
#include <QProcess>
#include <QString>

class QTextStream;

// One rehearsal of an admin's night: the substitute host on a free port of
// this machine, and the real tarvel in the admin's folder, told to connect to
// that host alone, to keep its record in a state folder of its own and to run
// on a rehearsal clock from the chosen moment at the chosen speed. Owns the
// host and tarvel's process; ends when tarvel does.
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
    };

    RehearsalRun(const Plan &pPlan, QTextStream &pDisplay);

    // Starts the host and the picture of the players' screens, then tarvel;
    // false, with the reason in pError, when one cannot start.
    bool start(QString *pError);
    // The picture of what players see, which a browser opens.
    QString screenPagePath() const { return mScreenPage.pagePath(); }
    // tarvel's exit status once it has ended.
    int exitStatus() const { return mExitStatus; }
    // A line of the host's console: chat typed by the host or a player.
    void consoleLine(const QString &pLine) { mHost.consoleLine(pLine); }

signals:
    void finished();

private:
    static InSimHost::Options hostOptions(const Plan &pPlan);
    QProcessEnvironment tarvelEnvironment() const;

    Plan mPlan;
    // Before the host, so that it goes after it and the page's last state
    // says that the host ended.
    ScreenModel mScreen;
    ScreenPage mScreenPage;
    InSimHost mHost;
    QProcess mTarvel;
    int mExitStatus = 0;
};

#endif
