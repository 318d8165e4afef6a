/*
 * Fills the identity from a single stat call, whose failure for whatever reason reads as a missing
 * file.
 */
#include "FileIdentity.h"

#include <QFile>

#include <sys/stat.h>

FileIdentity fileIdentity(const QString &pPath)
{
    FileIdentity identity;
    struct stat file{};
    if (::stat(QFile::encodeName(pPath).constData(), &file) != 0)
        return identity;
    identity.exists = true;
    identity.size = file.st_size;
    // Seconds and the nanosecond remainder join into one count: 2 s and 5 ns give 2000000005.
    identity.modifiedNs = qint64(file.st_mtim.tv_sec) * 1000000000 + file.st_mtim.tv_nsec;
    identity.changedNs = qint64(file.st_ctim.tv_sec) * 1000000000 + file.st_ctim.tv_nsec;
    identity.device = quint64(file.st_dev);
    identity.file = quint64(file.st_ino);
    return identity;
}
