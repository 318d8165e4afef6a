#include "FolderLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The process holding a flock() on the file with this device and inode, from
// the system's table of locks; 0 when it is not there or cannot be read.
qint64 lockHolder(const struct stat &pFile)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the device in hex.
    const QByteArray device = QByteArray::number(major(pFile.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(pFile.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(qulonglong(pFile.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 5 && fields.at(1) == "FLOCK" && fields.at(5) == device)
            return fields.at(4).toLongLong();
    }
    return 0;
}

} // namespace

FolderLock lockFolder(const QString &pFolder)
{
    FolderLock lock;
    // The lock lives as long as the descriptor.
    const int descriptor = ::open(QFile::encodeName(pFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        lock.error = QString::fromLocal8Bit(std::strerror(errno));
        return lock;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        lock.result = FolderLock::Locked;
        lock.handle = descriptor;
        return lock;
    }
    const int error = errno;
    if (error == EWOULDBLOCK) {
        lock.result = FolderLock::HeldByAnother;
        struct stat folder{};
        if (::fstat(descriptor, &folder) == 0)
            lock.holder = lockHolder(folder);
    } else {
        lock.error = QString::fromLocal8Bit(std::strerror(error));
    }
    ::close(descriptor);
    return lock;
}

void unlockFolder(FolderLock &pLock)
{
    if (pLock.handle >= 0)
        ::close(int(pLock.handle));
    pLock.handle = -1;
}
