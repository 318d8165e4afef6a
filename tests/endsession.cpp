// Tells a running tarvel.exe that the Windows session ends, the way Windows
// does at a log-off or a shutdown: it finds tarvel's top-level window by its
// class, sends it WM_QUERYENDSESSION and WM_ENDSESSION, first for an end that
// another program cancels and then for the real one, and waits for tarvel to
// exit. Run under Wine by tests/windows_endsession_test.sh.
//   endsession log-off|shutdown
// Status 0 when tarvel answered the cancelled round and ended before it
// answered the real one, with a line of how long it took; 1 with a line saying
// what went wrong.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>

namespace {

constexpr wchar_t SessionWindowClass[] = L"TarvelSession";
// Far longer than tarvel holds the end of a session back.
constexpr UINT AnswerTimeoutMs = 15000;
constexpr DWORD ExitTimeoutMs = 15000;

int fail(const char *pWhat)
{
    std::printf("endsession: %s\n", pWhat);
    return 1;
}

// Sends pMessage and waits for the answer: false when none came in time.
bool send(HWND pWindow, UINT pMessage, WPARAM pWParam, LPARAM pLParam, DWORD_PTR *pAnswer)
{
    return ::SendMessageTimeoutW(pWindow, pMessage, pWParam, pLParam, SMTO_NORMAL, AnswerTimeoutMs, pAnswer) != 0;
}

// Windows tells the top-level windows, which EnumWindows lists, that the
// session ends; under Wine FindWindow finds message-only windows too.
BOOL CALLBACK findSessionWindow(HWND pWindow, LPARAM pFound)
{
    wchar_t name[256];
    if (::GetClassNameW(pWindow, name, int(std::size(name))) == 0 || std::wcscmp(name, SessionWindowClass) != 0)
        return TRUE;
    *reinterpret_cast<HWND *>(pFound) = pWindow;
    return FALSE;
}

long long msSince(std::chrono::steady_clock::time_point pStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pStart).count();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2 || (std::strcmp(argv[1], "log-off") != 0 && std::strcmp(argv[1], "shutdown") != 0))
        return fail("usage: endsession log-off|shutdown");
    const bool logOff = std::strcmp(argv[1], "log-off") == 0;
    const LPARAM reason = logOff ? LPARAM(ENDSESSION_LOGOFF) : 0;

    HWND window = nullptr;
    ::EnumWindows(findSessionWindow, reinterpret_cast<LPARAM>(&window));
    if (!window)
        return fail("no top-level window of the class TarvelSession");
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    const HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return fail("the process of the TarvelSession window cannot be opened");

    // Another program refuses the end of the session: it goes on.
    DWORD_PTR answer = 0;
    if (!send(window, WM_QUERYENDSESSION, 0, reason, &answer) || answer != TRUE)
        return fail("tarvel did not answer TRUE to the first WM_QUERYENDSESSION");
    if (!send(window, WM_ENDSESSION, FALSE, reason, &answer))
        return fail("tarvel did not answer WM_ENDSESSION for a cancelled end");

    answer = 0;
    if (!send(window, WM_QUERYENDSESSION, 0, reason, &answer) || answer != TRUE)
        return fail("tarvel did not answer TRUE to the second WM_QUERYENDSESSION");
    const auto start = std::chrono::steady_clock::now();
    // Windows may end the process as soon as the answer comes: tarvel must
    // have ended first, so no answer ever comes.
    if (send(window, WM_ENDSESSION, TRUE, reason, &answer))
        return fail("tarvel answered WM_ENDSESSION before it ended");
    if (::WaitForSingleObject(process, ExitTimeoutMs) != WAIT_OBJECT_0)
        return fail("tarvel did not end after WM_ENDSESSION");
    DWORD status = 0;
    ::GetExitCodeProcess(process, &status);
    std::printf("endsession: tarvel ended %lld ms after WM_ENDSESSION (%s), with status %lu\n", msSince(start),
                argv[1], static_cast<unsigned long>(status));
    return 0;
}
