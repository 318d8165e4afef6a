#ifndef FILEIDENTITY_H
#define FILEIDENTITY_H

#include <QString>

// What tells one version of a file from another without reading it: its size,
// its modification and change times, and which file it is (device and inode
// on Unix, volume and file index on Windows). A copy that kept the
// modification time still has another change time, or is another file.
struct FileIdentity
{
    bool exists = false;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 device = 0;
    quint64 file = 0;

    bool operator==(const FileIdentity &pOther) const
    {
        return exists == pOther.exists && size == pOther.size && modifiedNs == pOther.modifiedNs
            && changedNs == pOther.changedNs && device == pOther.device && file == pOther.file;
    }
    bool operator!=(const FileIdentity &pOther) const { return !(*this == pOther); }
};

// The file at pPath as it is now, links followed; exists is false when there
// is none.
FileIdentity fileIdentity(const QString &pPath);

#endif
