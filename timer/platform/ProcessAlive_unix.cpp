#include "ProcessAlive.h"

#include <cerrno>
#include <signal.h>

bool processAlive(qint64 pProcess)
{
    // Signal 0 only asks; a process of another user answers "not permitted".
    return pProcess > 0 && (::kill(pid_t(pProcess), 0) == 0 || errno == EPERM);
}
