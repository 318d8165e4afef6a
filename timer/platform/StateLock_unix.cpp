#include "StateLock.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Never through a link: root running tarvel by hand in a folder that a
// service may write must not truncate, or give away, the file a link names.
constexpr int OpenFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
constexpr mode_t CreateMode = 0644;
// How many times the lock is tried while its holder keeps letting go of it
// between F_SETLK and F_GETLK.
constexpr int LockAttempts = 3;

using FileId = std::pair<dev_t, ino_t>;

// A process's POSIX locks never keep the process itself out, and closing any
// descriptor of a file drops every lock it has on it. The files this process
// holds are known here, so that a second lock on one of them is refused
// without opening a second descriptor.
std::mutex heldMutex;
std::set<FileId> &heldFiles()
{
    static std::set<FileId> files;
    return files;
}

bool heldHere(const QByteArray &pPath)
{
    struct stat file{};
    if (::stat(pPath.constData(), &file) != 0)
        return false;
    const std::lock_guard<std::mutex> guard(heldMutex);
    return heldFiles().count({file.st_dev, file.st_ino}) > 0;
}

QString systemError(int pError)
{
    return qt_error_string(pError);
}

// The classic lock over the whole file, however long it grows: only this one
// names its holder through F_GETLK, where /proc/locks is hidden.
struct flock wholeFile()
{
    struct flock range{};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    return range;
}

// Whether another process holds a lock on the file, and which (0 when the
// kernel does not say); false, with errno, when it cannot be asked.
bool askHolder(int pDescriptor, bool *pHeld, qint64 *pHolder)
{
    struct flock range = wholeFile();
    if (::fcntl(pDescriptor, F_GETLK, &range) != 0)
        return false;
    *pHeld = range.l_type != F_UNLCK;
    *pHolder = *pHeld && range.l_pid > 0 ? qint64(range.l_pid) : 0;
    return true;
}

// A lock file is a plain file with one name: anything else was put there by
// someone, and a person must look.
QString oddFile(int pDescriptor, struct stat *pFile)
{
    if (::fstat(pDescriptor, pFile) != 0)
        return systemError(errno);
    if (!S_ISREG(pFile->st_mode))
        return QStringLiteral("it is not a plain file");
    if (pFile->st_nlink != 1)
        return QStringLiteral("it has %1 names (hard links)").arg(qulonglong(pFile->st_nlink));
    return QString();
}

// Root may run tarvel by hand in a service's state folder: the file is given
// the folder's owner and group, so that the service can still open and lock it.
void keepFolderOwner(int pDescriptor, const struct stat &pFile, const QString &pPath)
{
    struct stat folder{};
    if (::stat(QFile::encodeName(QFileInfo(pPath).absolutePath()).constData(), &folder) != 0)
        return;
    if (folder.st_uid == pFile.st_uid && folder.st_gid == pFile.st_gid)
        return;
    // Where the system refuses (a network file system that maps root to
    // nobody), the lock holds all the same.
    const int given = ::fchown(pDescriptor, folder.st_uid, folder.st_gid);
    Q_UNUSED(given)
}

StateLock failed(int pDescriptor, const QString &pError)
{
    StateLock lock;
    lock.error = pError;
    ::close(pDescriptor);
    return lock;
}

StateLock heldByAnother(int pDescriptor, qint64 pHolder)
{
    StateLock lock;
    lock.result = StateLock::HeldByAnother;
    lock.holder = pHolder;
    if (pDescriptor >= 0)
        ::close(pDescriptor);
    return lock;
}

} // namespace

StateLock lockStateFile(const QString &pPath)
{
    const QByteArray path = QFile::encodeName(pPath);
    if (heldHere(path))
        return heldByAnother(-1, ::getpid());
    // The one descriptor of the file for the whole run.
    const int descriptor = ::open(path.constData(), OpenFlags | O_CREAT, CreateMode);
    if (descriptor < 0) {
        StateLock lock;
        lock.error = systemError(errno);
        return lock;
    }
    struct stat file{};
    const QString odd = oddFile(descriptor, &file);
    if (!odd.isEmpty())
        return failed(descriptor, odd);
    for (int attempt = 1;; ++attempt) {
        struct flock range = wholeFile();
        if (::fcntl(descriptor, F_SETLK, &range) == 0)
            break;
        const int error = errno;
        if (error != EAGAIN && error != EACCES)
            return failed(descriptor, systemError(error));
        bool held = true;
        qint64 holder = 0;
        // A holder that let go between the two calls leaves the lock free.
        if (askHolder(descriptor, &held, &holder) && !held && attempt < LockAttempts)
            continue;
        return heldByAnother(descriptor, holder);
    }

    if (::geteuid() == 0)
        keepFolderOwner(descriptor, file, pPath);
    // The process id is only for the line a second tarvel prints; a file
    // that cannot take it cannot take the record either.
    const QByteArray process = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(descriptor, 0) != 0
        || ::pwrite(descriptor, process.constData(), size_t(process.size()), 0) != ssize_t(process.size())) {
        return failed(descriptor, systemError(errno));
    }
    {
        const std::lock_guard<std::mutex> guard(heldMutex);
        heldFiles().insert({file.st_dev, file.st_ino});
    }
    StateLock lock;
    lock.result = StateLock::Locked;
    lock.handle = descriptor;
    return lock;
}

StateLock probeStateFile(const QString &pPath)
{
    const QByteArray path = QFile::encodeName(pPath);
    if (heldHere(path))
        return heldByAnother(-1, ::getpid());
    // Opened as a run opens it, so that what a run cannot open fails here too.
    const int descriptor = ::open(path.constData(), OpenFlags);
    if (descriptor < 0) {
        StateLock lock;
        if (errno == ENOENT)
            lock.result = StateLock::Free;
        else
            lock.error = systemError(errno);
        return lock;
    }
    struct stat file{};
    const QString odd = oddFile(descriptor, &file);
    if (!odd.isEmpty())
        return failed(descriptor, odd);
    bool held = false;
    qint64 holder = 0;
    if (!askHolder(descriptor, &held, &holder))
        return failed(descriptor, systemError(errno));
    if (held)
        return heldByAnother(descriptor, holder);
    ::close(descriptor);
    StateLock lock;
    lock.result = StateLock::Free;
    return lock;
}

void unlockStateFile(StateLock &pLock)
{
    if (pLock.handle < 0)
        return;
    const int descriptor = int(pLock.handle);
    struct stat file{};
    if (::fstat(descriptor, &file) == 0) {
        const std::lock_guard<std::mutex> guard(heldMutex);
        heldFiles().erase({file.st_dev, file.st_ino});
    }
    ::close(descriptor);
    pLock.handle = -1;
}
