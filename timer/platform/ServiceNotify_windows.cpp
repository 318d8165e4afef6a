#include "ServiceNotify.h"

bool notifyService(const QByteArray &, QString *)
{
    // Task Scheduler has no such channel: it knows only the exit status.
    return false;
}

bool serviceListens()
{
    return false;
}
