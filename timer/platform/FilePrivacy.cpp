#include "FilePrivacy.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The group every instance of tarvel@NAME.service runs in (SupplementaryGroups=).
const QLatin1String ServiceGroup("tarvel");

} // namespace

QString describeReaders(const FileReaders &pReaders)
{
    if (pReaders.everyUser)
        return QStringLiteral("every user");
    QStringList groups = pReaders.groups;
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

QString passwordWarning(const QString &pPath)
{
    if (pPath.isEmpty())
        return QString();
    const QString readers = readableByOthers(pPath);
    if (readers.isEmpty())
        return QString();
    // The full path, so that the line read in a journal or a log says which file.
    const QString shown = QDir::toNativeSeparators(QFileInfo(pPath).absoluteFilePath());
    return QStringLiteral("Warning: %1 holds the admin password, and %2 can read it: %3")
        .arg(shown, readers, privacyAdvice(shown));
}
