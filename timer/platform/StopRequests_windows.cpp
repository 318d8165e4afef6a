#include "StopRequests.h"


#include <QObject>
#include <QPointer>

#include <windows.h>

namespace {

// The class of the session window, by which other programs (the tests) find
// it.
constexpr wchar_t SessionWindowClass[] = L"TarvelSession";
// How long the end of a session is held back for the clean stop: Windows waits
// about as long for a program's answer before it offers to end the program.
constexpr DWORD EndSessionWaitMs = 5000;

QPointer<QObject> context;
std::function<void(const QString &)> handler;

// Runs on a thread of the system's or on the session window's; the program
// stops on its own.
void requestStop(const QString &pName)
{
    QMetaObject::invokeMethod(context.data(), [pName] { handler(pName); }, Qt::QueuedConnection);
}

// A process that loads user32.dll, as QtCore does, never hears of a log-off or
// a shutdown here: its top-level windows do.
BOOL WINAPI onConsoleEvent(DWORD pEvent)
{
    switch (pEvent) {
    case CTRL_C_EVENT:
        requestStop(QStringLiteral("Ctrl+C"));
        return TRUE;
    case CTRL_BREAK_EVENT:
        requestStop(QStringLiteral("Ctrl+Break"));
        return TRUE;
    case CTRL_CLOSE_EVENT:
        requestStop(QStringLiteral("the console window closing"));
        // Windows ends the process as soon as this returns: the program's exit
        // ends this wait first (Windows gives it five seconds).
        ::Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

LRESULT CALLBACK onSessionMessage(HWND pWindow, UINT pMessage, WPARAM pWParam, LPARAM pLParam)
{
    switch (pMessage) {
    case WM_QUERYENDSESSION:
        // tarvel never refuses a log-off or a shutdown.
        return TRUE;
    case WM_ENDSESSION:
        // FALSE: another program cancelled the end of the session.
        if (pWParam) {
            requestStop((pLParam & ENDSESSION_LOGOFF) ? QStringLiteral("log-off") : QStringLiteral("shutdown"));
            // Windows may end the process as soon as this returns: the
            // program's exit ends this wait first, unless its stop takes
            // longer than Windows would wait anyway.
            ::Sleep(EndSessionWaitMs);
        }
        return 0;
    case WM_CLOSE:
        // The window lives as long as the program: only the end of the session
        // concerns it.
        return 0;
    default:
        return ::DefWindowProcW(pWindow, pMessage, pWParam, pLParam);
    }
}

struct SessionWindowStart
{
    HANDLE ready = nullptr;
    bool made = false;
    DWORD error = ERROR_SUCCESS;
};

// The session window's thread: a message loop of its own, so that the wait in
// WM_ENDSESSION never blocks the program's event loop, where the stop runs.
DWORD WINAPI runSessionWindow(LPVOID pStart)
{
    auto *start = static_cast<SessionWindowStart *>(pStart);
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = onSessionMessage;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = SessionWindowClass;
    // Top-level and never shown: a message-only window (Qt's own) is not told
    // that the session ends.
    const HWND window = ::RegisterClassW(&windowClass)
        ? ::CreateWindowExW(0, SessionWindowClass, L"tarvel", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance,
                            nullptr)
        : nullptr;
    const bool made = window != nullptr;
    start->made = made;
    start->error = made ? ERROR_SUCCESS : ::GetLastError();
    // The starter's structure is gone once this is set.
    ::SetEvent(start->ready);
    if (!made)
        return 1;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0)
        ::DispatchMessageW(&message);
    return 0;
}

// Starts the session window's thread and waits until the window is made:
// false, with Windows' error code in pError, when it cannot be.
bool startSessionWindow(DWORD *pError)
{
    SessionWindowStart start;
    start.ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!start.ready) {
        *pError = ::GetLastError();
        return false;
    }
    const HANDLE thread = ::CreateThread(nullptr, 0, runSessionWindow, &start, 0, nullptr);
    if (!thread) {
        *pError = ::GetLastError();
        ::CloseHandle(start.ready);
        return false;
    }
    ::WaitForSingleObject(start.ready, INFINITE);
    ::CloseHandle(start.ready);
    // The thread runs until the process ends.
    ::CloseHandle(thread);
    *pError = start.error;
    return start.made;
}

} // namespace

bool watchStopRequests(QObject *pContext, std::function<void(const QString &)> pHandler, QString *pProblem)
{
    context = pContext;
    handler = std::move(pHandler);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    DWORD error = ERROR_SUCCESS;
    if (startSessionWindow(&error))
        return true;
    *pProblem = QStringLiteral("the window for a log-off or a shutdown cannot be made (Windows error %1)").arg(error);
    return false;
}
