/*
 * Reports success at once and leaves the caller's error text untouched.
 */
#include "SyncFolder.h"

bool syncFolder(const QString &, QString *)
{
    return true;
}
