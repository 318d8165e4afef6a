#include "DurableFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int pError)
{
    return QString::fromLocal8Bit(std::strerror(pError));
}

bool writeAll(int pDescriptor, const QByteArray &pBytes, int *pError)
{
    const char *data = pBytes.constData();
    qint64 left = pBytes.size();
    while (left > 0) {
        const ssize_t written = ::write(pDescriptor, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *pError = written < 0 ? errno : ENOSPC;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// A new file in a folder that belongs to someone else, made by root (an
// admin's run by hand in a service's state folder), is given to the folder's
// owner: the service must still be able to replace and lock what is there.
void giveToFolderOwner(int pDescriptor, const QByteArray &pFolder)
{
    if (::geteuid() != 0)
        return;
    struct stat folder{};
    if (::stat(pFolder.constData(), &folder) == 0 && (folder.st_uid != 0 || folder.st_gid != 0))
        [[maybe_unused]] const int changed = ::fchown(pDescriptor, folder.st_uid, folder.st_gid);
}

bool syncFolderOf(const QByteArray &pFolder, int *pError)
{
    const int folder = ::open(pFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && ::fsync(folder) == 0;
    *pError = synced ? 0 : errno;
    if (folder >= 0)
        ::close(folder);
    return synced;
}

} // namespace

DurableFile::DurableFile(const QString &pPath)
    : mPath(pPath)
{
}

DurableFile::~DurableFile()
{
    close();
}

bool DurableFile::replace(const QByteArray &pContent, bool pKeepOpen, QString *pError, QString *pWarning)
{
    close();
    const QByteArray target = QFile::encodeName(mPath);
    const QByteArray folder = QFile::encodeName(QFileInfo(mPath).absolutePath());
    const QByteArray temporary = target + ".new";
    // Left by a process that died while writing it: only this process writes
    // here, since it holds the folder's lock.
    ::unlink(temporary.constData());
    const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        *pError = systemError(errno);
        return false;
    }
    giveToFolderOwner(descriptor, folder);
    int error = 0;
    bool written = writeAll(descriptor, pContent, &error);
    // fdatasync reports what the disk refused, a full disk among it, which a
    // write into the page cache may not have.
    if (written && ::fdatasync(descriptor) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::close(descriptor);
        ::unlink(temporary.constData());
        *pError = systemError(error);
        return false;
    }
    if (!pKeepOpen && ::close(descriptor) != 0) {
        ::unlink(temporary.constData());
        *pError = systemError(errno);
        return false;
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        error = errno;
        if (pKeepOpen)
            ::close(descriptor);
        ::unlink(temporary.constData());
        *pError = systemError(error);
        return false;
    }
    if (pKeepOpen)
        mHandle = descriptor;
    if (!syncFolderOf(folder, &error))
        *pWarning = QStringLiteral("its folder's entry is not synced to the disk: %1").arg(systemError(error));
    return true;
}

bool DurableFile::append(const QByteArray &pBytes, QString *pError)
{
    if (mHandle == -1) {
        *pError = QStringLiteral("the file is not open");
        return false;
    }
    int error = 0;
    if (writeAll(int(mHandle), pBytes, &error))
        return true;
    *pError = systemError(error);
    return false;
}

void DurableFile::close()
{
    if (mHandle != -1)
        ::close(int(mHandle));
    mHandle = -1;
}

bool DurableFile::remove(QString *pError)
{
    close();
    if (::unlink(QFile::encodeName(mPath).constData()) != 0 && errno != ENOENT) {
        *pError = systemError(errno);
        return false;
    }
    int error = 0;
    if (!syncFolderOf(QFile::encodeName(QFileInfo(mPath).absolutePath()), &error)) {
        *pError = systemError(error);
        return false;
    }
    return true;
}
