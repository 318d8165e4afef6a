#ifndef PROCESSALIVE_H
#define PROCESSALIVE_H

#include <QtGlobal>

// True when a process with this id runs on this machine: a lock file whose
// process is gone holds nothing.
bool processAlive(qint64 pProcess);

#endif
