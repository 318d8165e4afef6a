/*
 * Hands the line and its newline to stderr together, then flushes.
 */
#include "ConsoleOutput.h"

#include <QString>

#include <cstdio>

void writeConsoleLine(const QByteArray &pLine)
{
    const QByteArray line = pLine + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
