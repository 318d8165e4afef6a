#include "report/PrivacyLines.h"

#include <QDir>
#include <QFileInfo>

const QLatin1String ServiceGroup("tarvel");

namespace {

// Readers the access control list names, beyond the service's group.
bool listNamesOthers(const FileReaders &pReaders)
{
    if (!pReaders.users.isEmpty())
        return true;
    for (const QString &group : pReaders.groups) {
        if (group != ServiceGroup)
            return true;
    }
    return false;
}

} // namespace

QString describeReaders(const FileReaders &pReaders)
{
    if (pReaders.everyUser)
        return QStringLiteral("every user");
    QStringList groups;
    if (pReaders.fileGroupReads)
        groups.append(pReaders.fileGroup);
    groups += pReaders.groups;
    QStringList users = pReaders.users;
    // The file's group may be named in its access control list too.
    groups.removeDuplicates();
    users.removeDuplicates();
    QStringList readers;
    for (const QString &group : qAsConst(groups)) {
        if (group != ServiceGroup)
            readers.append(QStringLiteral("the group %1").arg(group));
    }
    for (const QString &user : qAsConst(users))
        readers.append(QStringLiteral("the user %1").arg(user));
    if (readers.size() < 2)
        return readers.value(0);
    const QString last = readers.takeLast();
    return readers.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString privacyAdvice(const FileReaders &pReaders, const QString &pShownPath, bool pServiceGroupExists)
{
    if (!pReaders.hasMode)
        return QStringLiteral("keep it to its owner (Properties, Security)");
    // With a list, chmod sets its mask, which still lets a named reader in
    // when the group may read: only removing the list's entries keeps it out.
    QStringList commands;
    if (listNamesOthers(pReaders))
        commands.append(QStringLiteral("setfacl -b %1").arg(pShownPath));
    if (!pServiceGroupExists) {
        // Any group would be another's: chmod 0640 leaves the file to it.
        if (pReaders.everyUser || pReaders.fileGroupReads)
            commands.append(QStringLiteral("chmod 0600 %1").arg(pShownPath));
        return QStringLiteral("keep it to its owner (%1)").arg(commands.join(QStringLiteral(" && ")));
    }
    if (pReaders.fileGroup != ServiceGroup)
        commands.append(QStringLiteral("chgrp %1 %2").arg(ServiceGroup, pShownPath));
    if (pReaders.everyUser)
        commands.append(QStringLiteral("chmod 0640 %1").arg(pShownPath));
    return QStringLiteral("keep it to its owner and the group %1 (%2)")
        .arg(ServiceGroup, commands.join(QStringLiteral(" && ")));
}

QString passwordWarning(const QString &pPath)
{
    if (pPath.isEmpty())
        return QString();
    const FileReaders readers = fileReaders(pPath);
    const QString who = describeReaders(readers);
    if (!readers.known || who.isEmpty())
        return QString();
    // The full path, so that the line read in a journal or a log says which file.
    const QString shown = QDir::toNativeSeparators(QFileInfo(pPath).absoluteFilePath());
    return QStringLiteral("Warning: %1 holds the admin password, and %2 can read it: %3")
        .arg(shown, who, privacyAdvice(readers, shown, groupExists(ServiceGroup)));
}
