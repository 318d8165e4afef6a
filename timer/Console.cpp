/*
 * Appends the line feed first, so that text and line end leave in one write.
 */
#include "Console.h"

#include <cstdio>

void printLine(const QByteArray &pLine)
{
    const QByteArray line = pLine + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void printLine(const QString &pLine)
{
    printLine(pLine.toUtf8());
}
