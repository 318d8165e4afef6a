#ifndef CONSOLELINES_H
#define CONSOLELINES_H

#include <QObject>
#include <QString>

#include <functional>

// Hands each line typed on standard input to pHandle, in pReceiver's thread:
// standard input blocks, so a thread of its own reads it, for as long as the
// program runs.
void forwardConsoleLines(QObject *pReceiver, std::function<void(const QString &)> pHandle);

#endif
