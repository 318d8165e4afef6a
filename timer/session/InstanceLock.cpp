/*
 * Takes two locks in a fixed order, the state folder's file and then the configuration folder, and
 * words the console line when one cannot be had. acquire() keeps both in members until the
 * destructor lets them go; probe() walks the same order with local locks and keeps neither. A
 * state folder that cannot be locked is an error, while for the configuration folder only another
 * holder counts.
 */
#include "session/InstanceLock.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString anotherTarvel(qint64 pProcess, const QString &pWhere)
{
    // Zero or less means that no process number is known, and the line leaves it out.
    const QString who = pProcess > 0 ? QStringLiteral("Another tarvel (process %1)").arg(pProcess)
                                     : QStringLiteral("Another tarvel");
    return who + QStringLiteral(" is running %1: this one stops, so that the commands cannot go out twice")
                     .arg(pWhere);
}

} // namespace

// Made absolute here, so that a later change of the working directory cannot point the locks and
// the messages elsewhere.
InstanceLock::InstanceLock(const QString &pStateFolder, const QString &pConfigFolder)
    : mStateFolder(QDir(pStateFolder).absolutePath())
    , mConfigFolder(QDir(pConfigFolder).absolutePath())
{
}

// Runs also when acquire() failed or was never called, so both functions must accept a lock that
// holds nothing.
InstanceLock::~InstanceLock()
{
    unlockFolder(mConfigLock);
    unlockStateFile(mStateLock);
}

InstanceLock::Result InstanceLock::acquire(QString *pLine)
{
    // A lock file that is already there proves nothing: the record needs a
    // folder that takes new files.
    if (!stateFolderUsable()) {
        *pLine = unusableLine();
        return StateFolderUnusable;
    }
    mStateLock = lockStateFile(QDir(mStateFolder).filePath(QString::fromLatin1(FileName)));
    if (mStateLock.result == StateLock::HeldByAnother) {
        *pLine = heldLine(mStateLock);
        return HeldByAnother;
    }
    if (mStateLock.result != StateLock::Locked) {
        *pLine = unusableLine(mStateLock.error);
        return StateFolderUnusable;
    }
    // The state lock is already held here. If this one is held by another, the state lock is not
    // given back until the destructor runs.
    mConfigLock = lockFolder(mConfigFolder);
    if (mConfigLock.result == FolderLock::HeldByAnother) {
        *pLine = configHeldLine(mConfigLock);
        return HeldByAnother;
    }
    // A folder that cannot be locked at all (an odd file system) is read all
    // the same; the state folder's lock still holds.
    return Locked;
}

InstanceLock::Result InstanceLock::probe(QString *pLine)
{
    if (!stateFolderUsable()) {
        *pLine = unusableLine();
        return StateFolderUnusable;
    }
    // A probe reports Free where the real lock reports Locked, hence the different test below.
    const StateLock state = probeStateFile(QDir(mStateFolder).filePath(QString::fromLatin1(FileName)));
    if (state.result == StateLock::HeldByAnother) {
        *pLine = heldLine(state);
        return HeldByAnother;
    }
    if (state.result != StateLock::Free) {
        *pLine = unusableLine(state.error);
        return StateFolderUnusable;
    }
    // The folder's own lock is taken and let go at once: it writes nothing.
    FolderLock config = lockFolder(mConfigFolder);
    // Let go before the result is looked at, so that no return below can leave the folder locked.
    unlockFolder(config);
    if (config.result == FolderLock::HeldByAnother) {
        *pLine = configHeldLine(config);
        return HeldByAnother;
    }
    return Locked;
}

bool InstanceLock::stateFolderUsable() const
{
    const QFileInfo folder(mStateFolder);
    return folder.isDir() && folder.isWritable();
}

// The first reason that fits wins: a missing folder is not writable either, so it is tested first.
// With a usable folder, an error "disk full" gives "tarvel.lock: disk full".
QString InstanceLock::unusableLine(const QString &pError) const
{
    const QFileInfo folder(mStateFolder);
    const QString reason = !folder.isDir() ? QStringLiteral("there is no such folder")
        : !folder.isWritable()             ? QStringLiteral("it is not writable")
        : pError.isEmpty()                 ? QStringLiteral("no file can be created there")
                                           : QStringLiteral("%1: %2").arg(QString::fromLatin1(FileName), pError);
    // Both texts go into one arg() call, so a "%2" in the folder's name is not taken for a place
    // to fill.
    return QStringLiteral("Cannot keep the record of the event step in %1 (%2): tarvel stops, since without it the "
                          "commands could go out twice")
        .arg(QDir::toNativeSeparators(mStateFolder), reason);
}

QString InstanceLock::heldLine(const StateLock &pLock) const
{
    return anotherTarvel(pLock.holder,
                         QStringLiteral("with the state folder %1").arg(QDir::toNativeSeparators(mStateFolder)));
}

QString InstanceLock::configHeldLine(const FolderLock &pLock) const
{
    return anotherTarvel(pLock.holder, QStringLiteral("in %1").arg(QDir::toNativeSeparators(mConfigFolder)));
}
