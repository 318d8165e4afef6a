#ifndef PROGRAMCLOCK_H
#define PROGRAMCLOCK_H

#include <QtGlobal>

// The one clock the program reads: the system's wall clock, or in a
// rehearsal that asks for it a rehearsal clock, which starts at a chosen
// instant and runs a chosen number of times faster than the wall's. Every
// instant is read on it and every wait is measured on it (a Qt timer is
// started with timerMs()), so that at 30 times the wall's speed a ten-second
// wait for LFS takes a third of a second. Set once at start-up, before anything
// reads it; a program that never sets it reads the wall clock and waits as
// long as each wait says.
namespace ProgramClock {

// Now, in microseconds since 1970-01-01 UTC.
qint64 nowUs();
// A wait of pMs on this clock in the milliseconds of the event loop's timers,
// rounded up, from 0 to the longest a QTimer takes; pMs itself on the wall clock.
int timerMs(qint64 pMs);
// True while the rehearsal clock runs: the system's own timers, which count on
// the wall clock, do not apply.
bool isRehearsal();
// How many times faster than the wall's the clock runs: 1 on the wall clock.
double speed();

// Starts the rehearsal clock at pStartUs (microseconds since 1970-01-01 UTC),
// pSpeed times the wall's speed (from 1).
void startRehearsal(qint64 pStartUs, double pSpeed);

} // namespace ProgramClock

#endif
