#include "StateLock.h"

#include <QDir>

#include <windows.h>

namespace {

// The byte that is locked lies far beyond the few the file holds, so that
// another process can still read the holder's id at the start.
constexpr quint64 LockedOffset = Q_UINT64_C(1) << 32;
constexpr DWORD LockedLength = 1;
// Longer than any process id and its line end.
constexpr DWORD ProcessTextSize = 32;

QString systemError(DWORD pError)
{
    return qt_error_string(int(pError));
}

// Shared for reading and writing: others may read the id and open the file to
// try the lock; only the byte-range lock keeps them out.
HANDLE openLockFile(const QString &pPath, DWORD pDisposition)
{
    const std::wstring path = QDir::toNativeSeparators(pPath).toStdWString();
    return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         pDisposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

OVERLAPPED lockedRange()
{
    OVERLAPPED range{};
    range.Offset = DWORD(LockedOffset & 0xffffffffu);
    range.OffsetHigh = DWORD(LockedOffset >> 32);
    return range;
}

bool tryLock(HANDLE pFile)
{
    OVERLAPPED range = lockedRange();
    return ::LockFileEx(pFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, LockedLength, 0, &range);
}

void unlock(HANDLE pFile)
{
    OVERLAPPED range = lockedRange();
    ::UnlockFileEx(pFile, 0, LockedLength, 0, &range);
}

// The id the holder wrote, for the line people read: 0 while it is not there.
qint64 writtenProcess(HANDLE pFile)
{
    char text[ProcessTextSize] = {};
    DWORD read = 0;
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(pFile, start, nullptr, FILE_BEGIN) || !::ReadFile(pFile, text, sizeof text, &read, nullptr))
        return 0;
    return QByteArray(text, int(read)).trimmed().toLongLong();
}

// A file open elsewhere without sharing (a tarvel from before this lock, which
// kept it with QLockFile) is held; its id can still be read.
StateLock sharingViolation(const QString &pPath)
{
    StateLock lock;
    lock.result = StateLock::HeldByAnother;
    const std::wstring path = QDir::toNativeSeparators(pPath).toStdWString();
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        lock.holder = writtenProcess(file);
        ::CloseHandle(file);
    }
    return lock;
}

StateLock heldOrFailed(HANDLE pFile, DWORD pError)
{
    StateLock lock;
    if (pError == ERROR_LOCK_VIOLATION) {
        lock.result = StateLock::HeldByAnother;
        lock.holder = writtenProcess(pFile);
    } else {
        lock.error = systemError(pError);
    }
    ::CloseHandle(pFile);
    return lock;
}

} // namespace

StateLock lockStateFile(const QString &pPath)
{
    const HANDLE file = openLockFile(pPath, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            return sharingViolation(pPath);
        StateLock lock;
        lock.error = systemError(error);
        return lock;
    }
    if (!tryLock(file))
        return heldOrFailed(file, ::GetLastError());
    // The process id is only for the line a second tarvel prints; a file that
    // cannot take it cannot take the record either. Cut first, so that a
    // longer id left by a power cut leaves no tail.
    const QByteArray process = QByteArray::number(qint64(::GetCurrentProcessId())) + '\n';
    LARGE_INTEGER start{};
    DWORD written = 0;
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)
        || !::WriteFile(file, process.constData(), DWORD(process.size()), &written, nullptr)
        || written != DWORD(process.size())) {
        StateLock lock;
        lock.error = systemError(::GetLastError());
        unlock(file);
        ::CloseHandle(file);
        return lock;
    }
    StateLock lock;
    lock.result = StateLock::Locked;
    lock.handle = reinterpret_cast<qintptr>(file);
    return lock;
}

StateLock probeStateFile(const QString &pPath)
{
    // Windows cannot ask who holds a range: the lock is taken and let go at
    // once, which writes nothing.
    const HANDLE file = openLockFile(pPath, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            return sharingViolation(pPath);
        StateLock lock;
        if (error == ERROR_FILE_NOT_FOUND)
            lock.result = StateLock::Free;
        else
            lock.error = systemError(error);
        return lock;
    }
    if (!tryLock(file))
        return heldOrFailed(file, ::GetLastError());
    unlock(file);
    ::CloseHandle(file);
    StateLock lock;
    lock.result = StateLock::Free;
    return lock;
}

void unlockStateFile(StateLock &pLock)
{
    if (pLock.handle == -1)
        return;
    const HANDLE file = reinterpret_cast<HANDLE>(pLock.handle);
    unlock(file);
    ::CloseHandle(file);
    pLock.handle = -1;
}
