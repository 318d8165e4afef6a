/*
 * Sends each line to the console and, once openLogFile has succeeded, to a log file behind a time
 * stamp. The last line and the open file are statics inside functions, made at first use and
 * shared by the functions here. logFileProblem stands apart: it tests a path without touching that
 * state.
 */
#include "report/Console.h"

#include "platform/ConsoleOutput.h"
#include "time/ProgramClock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

QByteArray &lastLine()
{
    static QByteArray line;
    return line;
}

std::unique_ptr<QFile> &logFile()
{
    static std::unique_ptr<QFile> file;
    return file;
}

// "2031-05-17 20:29:58.123 +01:00": a log read later, or on another machine,
// still says when.
QByteArray timeStamp()
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(ProgramClock::nowUs() / 1000);
    const int offset = now.offsetFromUtc();
    // The sign is set apart because QTime holds no negative time: an offset of -12600 s gives
    // "-03:30".
    const QString zone = (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QTime(0, 0).addSecs(qAbs(offset)).toString(QStringLiteral("hh:mm"));
    return (now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")) + zone).toUtf8();
}

} // namespace

void printLine(const QByteArray &pLine)
{
    lastLine() = pLine;
    writeConsoleLine(pLine);
    if (logFile()) {
        logFile()->write(timeStamp() + ' ' + pLine + '\n');
        // Flushed line by line, so that no line waits in QFile's buffer when the program ends
        // abruptly.
        logFile()->flush();
    }
}

QByteArray lastPrintedLine()
{
    return lastLine();
}

void printLine(const QString &pLine)
{
    printLine(pLine.toUtf8());
}

bool openLogFile(const QString &pPath, QString *pError)
{
    auto file = std::make_unique<QFile>(pPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        *pError = file->errorString();
        return false;
    }
    // Reached only after a successful open: a failure leaves an earlier log in use. The assignment
    // destroys the earlier QFile, which closes it.
    logFile() = std::move(file);
    return true;
}

QString logFileProblem(const QString &pPath)
{
    const QFileInfo info(pPath);
    if (info.exists()) {
        // Opening an existing file for appending changes nothing in it.
        QFile file(pPath);
        return file.open(QIODevice::WriteOnly | QIODevice::Append) ? QString() : file.errorString();
    }
    // With no file there, opening it would create it, so the folder is asked instead. The two
    // answers below are worded like the system's own.
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("No such file or directory");
    return folder.isWritable() ? QString() : QStringLiteral("Permission denied");
}
