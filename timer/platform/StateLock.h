#ifndef STATELOCK_H
#define STATELOCK_H

#include <QString>

// The kernel's lock on the state folder's lock file, which keeps a second
// tarvel away from the record of the event step. The system lets go of it
// when the process ends, however it ends, so a file left behind by a crash, a
// power cut or a reboot never blocks a later run: what the file says (the
// holder's process id, for people) decides nothing. Held from lockStateFile()
// until unlockStateFile(); the InstanceLock that took it owns it. Nothing else
// in the holding process may open the file: on Unix, closing any descriptor of
// it lets go of the process's lock.
struct StateLock
{
    enum Result {
        Locked,
        // probeStateFile() only: nobody holds it (the file may be missing).
        Free,
        // Another process holds it; holder is its process id, 0 when the
        // system does not tell.
        HeldByAnother,
        // The file cannot be opened or locked; error says why.
        Failed,
    };
    Result result = Failed;
    qint64 holder = 0;
    QString error;
    // What the system holds the lock by, while Locked.
    qintptr handle = -1;
};

// Creates the file when it is missing, locks it, and writes this process's
// id into it.
StateLock lockStateFile(const QString &pPath);
// Who holds the lock now, without taking it, creating the file or writing.
StateLock probeStateFile(const QString &pPath);
void unlockStateFile(StateLock &pLock);

#endif
