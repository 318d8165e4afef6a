#include "FolderLock.h"

#include <QDir>

#include <windows.h>

namespace {

// How long a file whose delete is pending gets to go before one more try.
constexpr DWORD DeletePendingWaitMs = 200;

QString systemMessage(DWORD pError)
{
    wchar_t *text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, pError, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(pError);
    ::LocalFree(text);
    return message;
}

HANDLE openLockFile(const std::wstring &pPath)
{
    return ::CreateFileW(pPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// "Access denied" is also all that a file whose delete is pending answers:
// the tarvel that held it has let go, but a handle to it is still open (the
// process is ending). Such a file is listed in its folder, yet cannot even be
// opened to read its attributes, which a file of a folder this process may
// only read can.
bool deletePending(const std::wstring &pPath)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(pPath.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(search);
    const HANDLE file = ::CreateFileW(pPath.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return false;
    }
    return ::GetLastError() == ERROR_ACCESS_DENIED;
}

} // namespace

FolderLock lockFolder(const QString &pFolder)
{
    // Windows cannot lock a folder itself; a file in it that this process
    // keeps open, writable by nobody else, does the same. The system closes
    // it, and deletes it, when it is let go or the process ends in whatever
    // way.
    const std::wstring path = QDir::toNativeSeparators(QDir(pFolder).filePath(QStringLiteral("tarvel-folder.lock")))
                                  .toStdWString();
    FolderLock lock;
    HANDLE file = openLockFile(path);
    DWORD error = file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    // A tarvel that is ending lets go of it in a moment: one more try then.
    if (error == ERROR_ACCESS_DENIED && deletePending(path)) {
        ::Sleep(DeletePendingWaitMs);
        file = openLockFile(path);
        error = file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    }
    if (file != INVALID_HANDLE_VALUE) {
        // A file left by a power cut may hold a longer process id.
        ::SetEndOfFile(file);
        const QByteArray process = QByteArray::number(qint64(::GetCurrentProcessId()));
        DWORD written = 0;
        ::WriteFile(file, process.constData(), DWORD(process.size()), &written, nullptr);
        lock.result = FolderLock::Locked;
        lock.handle = reinterpret_cast<qintptr>(file);
        return lock;
    }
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
    // Still being deleted: its holder has not ended yet, and cannot be named.
    if (error == ERROR_ACCESS_DENIED && deletePending(path)) {
        lock.result = FolderLock::HeldByAnother;
        return lock;
    }
    // A folder it may only read is still this process's: nothing better can
    // be done there, and the state folder's lock still holds.
    lock.result = error == ERROR_ACCESS_DENIED ? FolderLock::Locked : FolderLock::Failed;
    lock.error = systemMessage(error);
    return lock;
}

void unlockFolder(FolderLock &pLock)
{
    if (pLock.handle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(pLock.handle));
    pLock.handle = -1;
}
