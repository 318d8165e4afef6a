/*
 * Opens the process by its id and reads its exit code, since an ended process can still be opened
 * while handles to it remain.
 */
#include "ProcessAlive.h"

#include <windows.h>

bool processAlive(qint64 pProcess)
{
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pProcess));
    if (!process)
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}
