#include "BootId.h"

#include <QDateTime>

#include <windows.h>

QByteArray currentBootId()
{
    const QByteArray given = qgetenv("TARVEL_BOOT_ID").trimmed();
    if (!given.isEmpty())
        return given;
    // The tick count includes time asleep or hibernating: now minus it is the
    // boot's own instant.
    const qint64 booted = QDateTime::currentMSecsSinceEpoch() - qint64(::GetTickCount64());
    return "booted " + QDateTime::fromMSecsSinceEpoch(booted, Qt::UTC).toString(Qt::ISODate).toLatin1();
}
