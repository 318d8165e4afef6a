#ifndef FILEPRIVACY_H
#define FILEPRIVACY_H

#include <QString>
#include <QStringList>

// Who besides its owner may read a file, for the warning about an admin
// password others can read, as ssh warns about a key before it uses it. Judged,
// as ssh judges, by the file's own permissions: the folders above it may keep
// others out today, but they are changed more easily than a file's mode and do
// not cover the file's other names. Facts only: report/PrivacyLines says them.
struct FileReaders
{
    // False when the file's permissions cannot be read (it is missing):
    // reading the file itself is what reports that.
    bool known = false;
    // The file has a Unix mode and group; false on Windows, where its access
    // control list alone counts.
    bool hasMode = false;
    // Any user of the machine.
    bool everyUser = false;
    // The file's own group, by name (or by number when the system has no
    // name), and whether its members may read the file.
    QString fileGroup;
    bool fileGroupReads = false;
    // Groups and users its access control list names as readers, besides the
    // file's own group: on Unix the POSIX list's named entries, on Windows the
    // group Users.
    QStringList groups;
    QStringList users;
};

// Those besides the owner who may read pPath, through any symbolic link. On
// Unix the mode and the POSIX access control list count; on Windows the file's
// access control list, for the accounts that stand for every user (Everyone,
// Authenticated Users) and the group Users.
FileReaders fileReaders(const QString &pPath);

// Whether the system has a group of this name; false where files have no
// group (Windows).
bool groupExists(const QString &pName);

#endif
