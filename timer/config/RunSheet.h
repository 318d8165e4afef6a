#ifndef RUNSHEET_H
#define RUNSHEET_H

#include "effect/SessionEffect.h"

#include <QByteArray>
#include <QString>
#include <QTime>

#include <optional>
#include <vector>

// One step of the night as config.ini plans it.
struct StepPlan
{
    enum class Start { Event, At, After, AfterFinish };
    QString name;
    Start start = Start::Event;
    QTime at;
    QString anchor;
    qint64 delayMs = 0;
    QString commandFile;
    bool noCommands = false;
    QByteArray timerString;
    std::vector<int> announce;
    QByteArray announceString;
    qint32 blinkLast = 0;
    std::optional<SessionEffect::Kind> expect;
    qint32 effectTimeout = 30;
    qint32 lateLimit = 0;
    qint32 showBefore = -1;
    QByteArray definition;
};

#endif
