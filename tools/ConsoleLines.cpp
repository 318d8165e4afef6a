/*
 * Reads standard input on a detached thread until it ends and queues each line to the receiver's
 * event loop, where the handler runs.
 */
#include "ConsoleLines.h"

#include <iostream>
#include <string>
#include <thread>

void forwardConsoleLines(QObject *pReceiver, std::function<void(const QString &)> pHandle)
{
    std::thread([pReceiver, pHandle] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString text = QString::fromStdString(line);
            QMetaObject::invokeMethod(pReceiver, [pHandle, text] { pHandle(text); }, Qt::QueuedConnection);
        }
    }).detach();
}
