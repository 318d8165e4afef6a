#ifndef RUNCHECK_H
#define RUNCHECK_H

#include "report/ExitStatus.h"
#include "session/SessionSetup.h"

class Settings;

// tarvel --check, the day before: reads config.ini (pSettings) and the
// command file exactly as a run would, contacts nobody and writes nothing, and
// prints the plan: the event on this machine's clock and in its zone, the
// time left, the host, the button's places, each command as LFS will receive
// it with the warnings a run gives, what the record in the state folder says,
// whether another tarvel runs for these folders, whether the clock is
// synchronised, and whether others may read the file that holds the password. Returns the status a run would end with: 0 when it would go
// ahead and send the commands at the event.
ExitStatus checkRun(const Settings &pSettings, const SessionSetup &pSetup = SessionSetup());

#endif
