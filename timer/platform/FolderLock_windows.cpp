#include "FolderLock.h"

#include <QDir>
#include <QLockFile>

#include <memory>
#include <vector>

FolderLock lockFolder(const QString &pFolder)
{
    // Windows cannot lock a folder itself; a lock file in it does the same.
    // Kept until the process ends.
    static std::vector<std::unique_ptr<QLockFile>> held;
    auto file = std::make_unique<QLockFile>(QDir(pFolder).filePath(QStringLiteral("tarvel-folder.lock")));
    file->setStaleLockTime(0);
    FolderLock lock;
    if (file->tryLock(0)) {
        lock.result = FolderLock::Locked;
        held.push_back(std::move(file));
        return lock;
    }
    if (file->error() == QLockFile::LockFailedError) {
        lock.result = FolderLock::HeldByAnother;
        file->getLockInfo(&lock.holder, nullptr, nullptr);
        return lock;
    }
    // A folder it may only read is still this process's: nothing better can
    // be done there, and the state folder's lock still holds.
    lock.result = file->error() == QLockFile::PermissionError ? FolderLock::Locked : FolderLock::Failed;
    lock.error = QStringLiteral("cannot create a lock file in it");
    return lock;
}
