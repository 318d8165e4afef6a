#include "BootId.h"

#include <QFile>

namespace {

QByteArray readBootId()
{
    const QByteArray given = qgetenv("TARVEL_BOOT_ID").trimmed();
    if (!given.isEmpty())
        return given;
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // A bounded read: readAll() of a /proc file takes a buffer of pages that
    // each step's record would then keep for 36 characters.
    constexpr qint64 MaxIdLength = 64;
    return file.read(MaxIdLength).trimmed();
}

} // namespace

QByteArray currentBootId()
{
    // A process lives in one boot: read once, the id is shared by every
    // step's record rather than read and kept anew for each.
    static const QByteArray id = readBootId();
    return id;
}
