#include "session/Rehearsal.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QStringList>

namespace {

// The same folder however it is written: through links, when it is there.
QString folderIdentity(const QString &pFolder)
{
    const QFileInfo info(QDir::cleanPath(QDir(pFolder).absolutePath()));
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

} // namespace

Rehearsal Rehearsal::fromEnvironment(const QProcessEnvironment &pEnvironment, const QString &pRealStateFolder)
{
    Rehearsal rehearsal;
    const QStringList names{QString::fromLatin1(HostVariable), QString::fromLatin1(PortVariable),
                            QString::fromLatin1(StateVariable)};
    QStringList set;
    QStringList missing;
    for (const QString &name : names)
        (pEnvironment.value(name).isEmpty() ? missing : set).append(name);
    if (set.isEmpty())
        return rehearsal;
    // Half a rehearsal would reach the real host or write the real record.
    if (!missing.isEmpty()) {
        rehearsal.problem = QStringLiteral("%1 %2 set without %3: a rehearsal needs all three, a real run none")
                                .arg(set.join(QStringLiteral(" and ")),
                                     set.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                                     missing.join(QStringLiteral(" and ")));
        return rehearsal;
    }
    const QString host = pEnvironment.value(names.at(0));
    const QHostAddress address(host);
    if (address.isNull() || !address.isLoopback()) {
        rehearsal.problem = QStringLiteral("%1 is \"%2\", expected an address of this machine (127.0.0.1): a "
                                           "rehearsal talks to its own substitute host only")
                                .arg(names.at(0), host);
        return rehearsal;
    }
    bool ok = false;
    const QString portText = pEnvironment.value(names.at(1));
    const uint port = portText.toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        rehearsal.problem = QStringLiteral("%1 is \"%2\", expected a port from 1 to 65535").arg(names.at(1), portText);
        return rehearsal;
    }
    const QString state = pEnvironment.value(names.at(2));
    if (folderIdentity(state) == folderIdentity(pRealStateFolder)) {
        rehearsal.problem = QStringLiteral("%1 is \"%2\", the real night's state folder: a rehearsal keeps its "
                                           "record apart")
                                .arg(names.at(2), QDir::toNativeSeparators(state));
        return rehearsal;
    }
    rehearsal.on = true;
    rehearsal.server = address.toString().toLatin1();
    rehearsal.port = quint16(port);
    rehearsal.stateFolder = state;
    return rehearsal;
}

QString Rehearsal::line(const QByteArray &pConfigServer, qint32 pConfigPort) const
{
    return QStringLiteral("This is a rehearsal: it connects to the substitute host at %1 port %2, not to %3 port %4, "
                          "and keeps its record in %5, apart from the real night's")
        .arg(QString::fromLatin1(server))
        .arg(port)
        .arg(QString::fromUtf8(pConfigServer))
        .arg(pConfigPort)
        .arg(QDir::toNativeSeparators(stateFolder));
}
