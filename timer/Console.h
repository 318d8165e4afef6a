#ifndef CONSOLE_H
#define CONSOLE_H

#include <QByteArray>
#include <QString>

// Writes one line to standard error at once. Every line of the program goes
// through here rather than through Qt's message logger, so that no logging
// rule, message pattern or journald redirection can silence or reshape it.
void printLine(const QByteArray &pLine);
void printLine(const QString &pLine);

#endif
