#ifndef FOLDERLOCK_H
#define FOLDERLOCK_H

#include <QString>

// The lock that keeps two tarvels away from the same folder, held from
// lockFolder() until unlockFolder() or the end of the process, whatever way
// it ends. It needs no write access: a service may only read its
// configuration folder.
struct FolderLock
{
    enum Result {
        Locked,
        // Another process holds it; holder is its process id, 0 when the
        // system does not tell.
        HeldByAnother,
        // The folder cannot be locked; error says why.
        Failed,
    };
    Result result = Failed;
    qint64 holder = 0;
    QString error;
    // What the system holds the lock by, while Locked.
    qintptr handle = -1;
};

FolderLock lockFolder(const QString &pFolder);
void unlockFolder(FolderLock &pLock);

#endif
