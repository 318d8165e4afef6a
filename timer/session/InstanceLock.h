#ifndef INSTANCELOCK_H
#define INSTANCELOCK_H

#include "platform/FolderLock.h"
#include "platform/StateLock.h"

#include <QString>

// Keeps a second tarvel away from the folders this one works in, for the whole
// run: the state folder, where the record of the event step is kept (the
// kernel's lock on a file there, which dies with the process, so a file left
// behind never blocks), and the configuration folder, which a service may only
// read (a lock on the folder itself). Two tarvels for one host would both send
// the commands. The session owns it.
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
    ~InstanceLock();

    // When the result is not Locked, pLine is the line for the console.
    Result acquire(QString *pLine);
    // What acquire() would find, without taking the lock or writing a thing:
    // Locked when it would get it.
    Result probe(QString *pLine);

private:
    Q_DISABLE_COPY(InstanceLock)

    bool stateFolderUsable() const;
    QString unusableLine(const QString &pError = QString()) const;
    QString heldLine(const StateLock &pLock) const;
    QString configHeldLine(const FolderLock &pLock) const;

    QString mStateFolder;
    QString mConfigFolder;
    StateLock mStateLock;
    FolderLock mConfigLock;
};

#endif
