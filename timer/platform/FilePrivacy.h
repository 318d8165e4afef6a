#ifndef FILEPRIVACY_H
#define FILEPRIVACY_H

#include <QString>
#include <QStringList>

// Who besides its owner may read a file, for the warning about an admin
// password others can read, as ssh warns about a key before it uses it. Judged,
// as ssh judges, by the file's own permissions: the folders above it may keep
// others out today, but they are changed more easily than a file's mode and do
// not cover the file's other names.
//
// Empty when only the owner may read pPath, or the owner and the group tarvel,
// in which every instance of the service runs (on Linux, as the file's group
// or in its access control list). Otherwise who else may, for a line people
// read: "every user", "the group staff", "the group staff and the user bob".
// Empty too when the file's permissions cannot be read (it is missing): reading
// the file itself is what reports that.
//
// On Unix the mode and the POSIX access control list count; on Windows the
// file's access control list, for the accounts that stand for every user
// (Everyone, Authenticated Users) and the group Users.
QString readableByOthers(const QString &pPath);

// Those besides the owner who may read a file, as readableByOthers finds them.
struct FileReaders
{
    // Any user of the machine.
    bool everyUser = false;
    // Groups and users, by name (or by number when the system has no name).
    QStringList groups;
    QStringList users;
};

// What readableByOthers says of pReaders: every user outranks the rest, and
// the group tarvel, the service's own, is left out.
QString describeReaders(const FileReaders &pReaders);

// The warning line for pPath, a file that holds the admin password, when
// readableByOthers names anyone, with how to keep it private on this system;
// empty when nobody else may read it, or pPath is empty.
QString passwordWarning(const QString &pPath);
// How to keep pShownPath to those readableByOthers allows, for that line:
// chmod on Unix, the file's Properties on Windows.
QString privacyAdvice(const QString &pShownPath);

#endif
