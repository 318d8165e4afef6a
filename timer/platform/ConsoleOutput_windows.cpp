#include "ConsoleOutput.h"

#include <QString>

#include <cstdio>
#include <windows.h>

void writeConsoleLine(const QByteArray &pLine)
{
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error != INVALID_HANDLE_VALUE && ::GetConsoleMode(error, &mode)) {
        // cmd.exe would show UTF-8 bytes in its own code page, garbled.
        const QString line = QString::fromUtf8(pLine) + QStringLiteral("\r\n");
        DWORD written = 0;
        ::WriteConsoleW(error, reinterpret_cast<const wchar_t *>(line.utf16()), DWORD(line.size()), &written, nullptr);
        return;
    }
    // Redirected to a file or a pipe: UTF-8, which editors read.
    const QByteArray line = pLine + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
