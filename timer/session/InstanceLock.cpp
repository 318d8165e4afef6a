#include "session/InstanceLock.h"

#include "platform/FolderLock.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString anotherTarvel(qint64 pProcess, const QString &pWhere)
{
    const QString who = pProcess > 0 ? QStringLiteral("Another tarvel (process %1)").arg(pProcess)
                                     : QStringLiteral("Another tarvel");
    return who + QStringLiteral(" is running %1: this one stops, so that the commands cannot go out twice")
                     .arg(pWhere);
}

} // namespace

InstanceLock::InstanceLock(const QString &pStateFolder, const QString &pConfigFolder)
    : mStateFolder(QDir(pStateFolder).absolutePath())
    , mConfigFolder(QDir(pConfigFolder).absolutePath())
    , mStateLock(QDir(pStateFolder).filePath(QString::fromLatin1(FileName)))
{
    // A lock is stale only when its process is gone: its age says nothing, and
    // under a shifted clock it would say nonsense.
    mStateLock.setStaleLockTime(0);
}

InstanceLock::Result InstanceLock::acquire(QString *pLine)
{
    const QString stateFolder = QDir::toNativeSeparators(mStateFolder);
    if (!mStateLock.tryLock(0)) {
        if (mStateLock.error() == QLockFile::LockFailedError) {
            qint64 process = 0;
            mStateLock.getLockInfo(&process, nullptr, nullptr);
            *pLine = anotherTarvel(process, QStringLiteral("with the state folder %1").arg(stateFolder));
            return HeldByAnother;
        }
        const QFileInfo folder(mStateFolder);
        const QString reason = !folder.isDir() ? QStringLiteral("there is no such folder")
            : !folder.isWritable()             ? QStringLiteral("it is not writable")
                                               : QStringLiteral("no file can be created there");
        *pLine = QStringLiteral("Cannot keep the record of the event step in %1 (%2): tarvel stops, since without "
                                "it the commands could go out twice")
                     .arg(stateFolder, reason);
        return StateFolderUnusable;
    }
    const FolderLock config = lockFolder(mConfigFolder);
    if (config.result == FolderLock::HeldByAnother) {
        *pLine = anotherTarvel(config.holder, QStringLiteral("in %1").arg(QDir::toNativeSeparators(mConfigFolder)));
        return HeldByAnother;
    }
    // A folder that cannot be locked at all (an odd file system) is read all
    // the same; the state folder's lock still holds.
    return Locked;
}
