#ifndef CONSOLE_H
#define CONSOLE_H

#include <QByteArray>
#include <QString>

// Writes one line to standard error at once, and to the log file when one is
// open. Every line of the program goes through here rather than through Qt's
// message logger, so that no logging rule, message pattern or journald
// redirection can silence or reshape it.
void printLine(const QByteArray &pLine);
void printLine(const QString &pLine);

// The last line printed, for a summary of how the program ended.
QByteArray lastPrintedLine();

// From now on every line is appended to pPath too, after the local date and
// time; false, with the reason in pError, when the file cannot be opened for
// appending.
bool openLogFile(const QString &pPath, QString *pError);
// Why pPath could not be opened for appending, found without creating or
// changing it; empty when it could.
QString logFileProblem(const QString &pPath);

#endif
