/*
 * Opens the folder read-only and syncs it through that descriptor.
 */
#include "SyncFolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool syncFolder(const QString &pFolder, QString *pError)
{
    const int descriptor = ::open(QFile::encodeName(pFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = descriptor >= 0 && ::fsync(descriptor) == 0;
    // Read errno before the close below, which could overwrite it; a null pError drops the reason.
    if (!synced && pError)
        *pError = QString::fromLocal8Bit(std::strerror(errno));
    if (descriptor >= 0)
        ::close(descriptor);
    return synced;
}
