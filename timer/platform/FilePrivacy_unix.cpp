#include "FilePrivacy.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// The POSIX access control list as Linux hands it out in the attribute
// system.posix_acl_access, little-endian, present only where the list says more
// than the mode:
//   offset 0  u32  version (2)
//   then one entry per 8 bytes:
//   offset 0  u16  tag (whose entry: the owner, a named user, the file's group,
//                  a named group, the mask, every other user)
//   offset 2  u16  permissions (4 read, 2 write, 1 execute)
//   offset 4  u32  the named user's or group's id
constexpr int AclHeaderSize = 4;
constexpr int AclVersionOffset = 0;
constexpr quint32 AclVersion = 2;
constexpr int AclEntrySize = 8;
constexpr int AclTagOffset = 0;
constexpr int AclPermOffset = 2;
constexpr int AclIdOffset = 4;
constexpr quint16 AclNamedUser = 0x02;
constexpr quint16 AclFileGroup = 0x04;
constexpr quint16 AclNamedGroup = 0x08;
constexpr quint16 AclMask = 0x10;
constexpr quint16 AclRead = 4;
const char AclAttribute[] = "system.posix_acl_access";
#endif

QString groupName(gid_t pGroup)
{
    const struct group *entry = ::getgrgid(pGroup);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(pGroup);
}

QString userName(uid_t pUser)
{
    const struct passwd *entry = ::getpwuid(pUser);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(pUser);
}

#ifdef Q_OS_LINUX
// The file's extended access control list, empty when it has none (its mode
// says it all) or the file system keeps none.
QByteArray accessList(const QByteArray &pPath)
{
    const ssize_t size = ::getxattr(pPath.constData(), AclAttribute, nullptr, 0);
    if (size <= 0)
        return QByteArray();
    QByteArray list(int(size), '\0');
    const ssize_t read = ::getxattr(pPath.constData(), AclAttribute, list.data(), size_t(list.size()));
    if (read < AclHeaderSize || qFromLittleEndian<quint32>(list.constData() + AclVersionOffset) != AclVersion)
        return QByteArray();
    list.truncate(int(read));
    return list;
}

// Those the list lets read, beyond the owner and every other user, whom the
// mode's bits show as they are. The mask bounds every other entry but those.
void addListReaders(const QByteArray &pList, uid_t pOwner, FileReaders *pReaders)
{
    quint16 mask = 0xffff;
    for (int entry = AclHeaderSize; entry + AclEntrySize <= pList.size(); entry += AclEntrySize) {
        if (qFromLittleEndian<quint16>(pList.constData() + entry + AclTagOffset) == AclMask)
            mask = qFromLittleEndian<quint16>(pList.constData() + entry + AclPermOffset);
    }
    for (int entry = AclHeaderSize; entry + AclEntrySize <= pList.size(); entry += AclEntrySize) {
        const quint16 tag = qFromLittleEndian<quint16>(pList.constData() + entry + AclTagOffset);
        const quint16 permissions = qFromLittleEndian<quint16>(pList.constData() + entry + AclPermOffset);
        const quint32 id = qFromLittleEndian<quint32>(pList.constData() + entry + AclIdOffset);
        if ((permissions & mask & AclRead) == 0)
            continue;
        // The owner is judged by the owner's own entry, never by a named one.
        if (tag == AclNamedUser && id != pOwner)
            pReaders->users.append(userName(uid_t(id)));
        else if (tag == AclNamedGroup)
            pReaders->groups.append(groupName(gid_t(id)));
    }
}

// The file's group's own entry; with a list, the mode's group bits are the mask.
bool fileGroupReads(const QByteArray &pList)
{
    for (int entry = AclHeaderSize; entry + AclEntrySize <= pList.size(); entry += AclEntrySize) {
        if (qFromLittleEndian<quint16>(pList.constData() + entry + AclTagOffset) == AclFileGroup)
            return (qFromLittleEndian<quint16>(pList.constData() + entry + AclPermOffset) & AclRead) != 0;
    }
    return false;
}
#endif

} // namespace

FileReaders fileReaders(const QString &pPath)
{
    // The file a run reads, through any symbolic link.
    const QByteArray path = QFile::encodeName(pPath);
    struct stat file{};
    FileReaders readers;
    if (::stat(path.constData(), &file) != 0)
        return readers;
    readers.known = true;
    readers.hasMode = true;
    readers.everyUser = (file.st_mode & S_IROTH) != 0;
    readers.fileGroup = groupName(file.st_gid);
    readers.fileGroupReads = (file.st_mode & S_IRGRP) != 0;
#ifdef Q_OS_LINUX
    const QByteArray list = accessList(path);
    if (!list.isEmpty()) {
        readers.fileGroupReads = readers.fileGroupReads && fileGroupReads(list);
        addListReaders(list, file.st_uid, &readers);
    }
#endif
    return readers;
}

bool groupExists(const QString &pName)
{
    return ::getgrnam(pName.toLocal8Bit().constData()) != nullptr;
}
