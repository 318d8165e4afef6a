#ifndef SESSIONSETTINGS_H
#define SESSIONSETTINGS_H

#include "MKeyFile/MKeyFile.h"
#include "config/Settings.h"

#include <QBuffer>

// The settings of a session against a host on pPort of this machine, with an
// event at 2031-05-17 20:30 and the caption "T", and pExtra after the
// connection settings.
// pSteps, [step NAME] sections, come after [timer]; their command files are
// looked up in pFolder.
inline Settings settingsFor(quint16 pPort, const QByteArray &pExtra = QByteArray(),
                            const QByteArray &pSteps = QByteArray(), const QString &pFolder = QString())
{
    QByteArray text = "[connection]\nserver 127.0.0.1\nport " + QByteArray::number(pPort) + "\n" + pExtra
        + "\n[timer]\ntimer_string T\nevent_date 2031-05-17\nevent_time 20:30\n" + pSteps;
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    return Settings(MKeyFile(buffer, QStringLiteral("config.ini")), pFolder);
}

#endif
