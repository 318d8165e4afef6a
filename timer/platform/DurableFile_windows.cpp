#include "DurableFile.h"

#include <QDir>

#include <windows.h>

namespace {

QString systemMessage(DWORD pError)
{
    return qt_error_string(int(pError));
}

std::wstring nativePath(const QString &pPath)
{
    return QDir::toNativeSeparators(pPath).toStdWString();
}

bool writeAll(HANDLE pFile, const QByteArray &pBytes)
{
    const char *data = pBytes.constData();
    qint64 left = pBytes.size();
    while (left > 0) {
        DWORD written = 0;
        if (!::WriteFile(pFile, data, DWORD(qMin<qint64>(left, 1 << 30)), &written, nullptr))
            return false;
        // A write that takes nothing leaves no error of its own: the disk is full.
        if (written == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

DurableFile::DurableFile(const QString &pPath)
    : mPath(pPath)
{
}

DurableFile::~DurableFile()
{
    close();
}

bool DurableFile::replace(const QByteArray &pContent, bool pKeepOpen, QString *pError, QString *)
{
    close();
    const std::wstring target = nativePath(mPath);
    const std::wstring temporary = nativePath(mPath + QStringLiteral(".new"));
    // Sharing deletion lets the file be renamed while it is kept open.
    const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *pError = systemMessage(::GetLastError());
        return false;
    }
    // FlushFileBuffers reports what the disk refused, which a write into the
    // cache may not have.
    if (!writeAll(file, pContent) || !::FlushFileBuffers(file)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        ::DeleteFileW(temporary.c_str());
        *pError = systemMessage(error);
        return false;
    }
    if (!pKeepOpen && !::CloseHandle(file)) {
        *pError = systemMessage(::GetLastError());
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    // Windows has no way to sync a folder; the write-through rename is on disk
    // when it returns.
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        if (pKeepOpen)
            ::CloseHandle(file);
        ::DeleteFileW(temporary.c_str());
        *pError = systemMessage(error);
        return false;
    }
    if (pKeepOpen)
        mHandle = reinterpret_cast<qintptr>(file);
    return true;
}

bool DurableFile::append(const QByteArray &pBytes, QString *pError)
{
    if (mHandle == -1) {
        *pError = QStringLiteral("the file is not open");
        return false;
    }
    if (writeAll(reinterpret_cast<HANDLE>(mHandle), pBytes))
        return true;
    *pError = systemMessage(::GetLastError());
    return false;
}

void DurableFile::close()
{
    if (mHandle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(mHandle));
    mHandle = -1;
}

bool DurableFile::remove(QString *pError)
{
    close();
    const std::wstring path = nativePath(mPath);
    if (::DeleteFileW(path.c_str()))
        return true;
    // Gone already, or its folder with it.
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return true;
    *pError = systemMessage(error);
    return false;
}
