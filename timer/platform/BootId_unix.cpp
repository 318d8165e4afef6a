#include "BootId.h"

#include <QFile>

QByteArray currentBootId()
{
    const QByteArray given = qgetenv("TARVEL_BOOT_ID").trimmed();
    if (!given.isEmpty())
        return given;
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll().trimmed();
}
