/*
 * Fills the identity through a handle with two queries that must both succeed; otherwise it keeps
 * its defaults, as for a missing file.
 */
#include "FileIdentity.h"

#include <QDir>

#include <windows.h>

// Backup semantics let a folder be opened too, and the full sharing keeps this handle from
// blocking others that read, write or delete.
FileIdentity fileIdentity(const QString &pPath)
{
    FileIdentity identity;
    // Opened for no access at all: only what the file system says of it.
    const HANDLE file = ::CreateFileW(QDir::toNativeSeparators(pPath).toStdWString().c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return identity;
    BY_HANDLE_FILE_INFORMATION information{};
    // Asked for besides the first structure, which carries no change time.
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandle(file, &information)
        && ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        identity.exists = true;
        // The high half counts units of 4 GiB: high 1 and low 5 give 4294967301.
        identity.size = (qint64(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
        // FILETIME ticks are 100 ns.
        identity.modifiedNs = basic.LastWriteTime.QuadPart * 100;
        identity.changedNs = basic.ChangeTime.QuadPart * 100;
        identity.device = information.dwVolumeSerialNumber;
        identity.file = (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    }
    ::CloseHandle(file);
    return identity;
}
