#include "FolderLock.h"

#include <QDir>

#include <windows.h>

namespace {

QString systemMessage(DWORD pError)
{
    wchar_t *text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, pError, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(pError);
    ::LocalFree(text);
    return message;
}

} // namespace

FolderLock lockFolder(const QString &pFolder)
{
    // Windows cannot lock a folder itself; a file in it that this process
    // keeps open, writable by nobody else, does the same. The system closes
    // it, and deletes it, when the process ends in whatever way.
    const std::wstring path = QDir::toNativeSeparators(QDir(pFolder).filePath(QStringLiteral("tarvel-folder.lock")))
                                  .toStdWString();
    FolderLock lock;
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        const QByteArray process = QByteArray::number(qint64(::GetCurrentProcessId()));
        DWORD written = 0;
        ::WriteFile(file, process.constData(), DWORD(process.size()), &written, nullptr);
        lock.result = FolderLock::Locked;
        return lock;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
        lock.result = FolderLock::HeldByAnother;
        const HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (held != INVALID_HANDLE_VALUE) {
            char process[32] = {};
            DWORD read = 0;
            ::ReadFile(held, process, sizeof process - 1, &read, nullptr);
            lock.holder = QByteArray(process, int(read)).toLongLong();
            ::CloseHandle(held);
        }
        return lock;
    }
    // A folder it may only read is still this process's: nothing better can
    // be done there, and the state folder's lock still holds.
    lock.result = error == ERROR_ACCESS_DENIED ? FolderLock::Locked : FolderLock::Failed;
    lock.error = systemMessage(error);
    return lock;
}
