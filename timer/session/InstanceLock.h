#ifndef INSTANCELOCK_H
#define INSTANCELOCK_H

#include <QLockFile>
#include <QString>

// Keeps a second tarvel away from the folders this one works in, for the whole
// run: the state folder, where the record of the event step is kept (a lock
// file there, which also proves that the record can be written), and the
// configuration folder, which a service may only read (a lock on the folder
// itself). Two tarvels for one host would both send the commands.
class InstanceLock
{
public:
    static constexpr const char *FileName = "tarvel.lock";

    enum Result {
        Locked,
        HeldByAnother,
        // No lock file, and so no record, can be written there.
        StateFolderUnusable,
    };

    InstanceLock(const QString &pStateFolder, const QString &pConfigFolder);

    // When the result is not Locked, pLine is the line for the console.
    Result acquire(QString *pLine);

private:
    Q_DISABLE_COPY(InstanceLock)

    QString mStateFolder;
    QString mConfigFolder;
    QLockFile mStateLock;
};

#endif
