#ifndef CLOCKSYNC_H
#define CLOCKSYNC_H

// What the system says about its clock's synchronisation.
struct ClockReading
{
    // False where the system does not say (Windows): then nothing is judged.
    bool known = false;
    // The kernel marks the clock unsynchronised (STA_UNSYNC).
    bool unsyncFlag = false;
    // The kernel's bound on the clock's error, in microseconds.
    long maxErrorUs = 0;
    // systemd is the system's init, so that timedatectl can tell more; in a
    // container or under another init it cannot.
    bool systemdRuns = false;
};

// The machine's clock as the system reports it now.
ClockReading readClock();

// True when a clock so reported is not known to be right: the kernel marks it
// unsynchronised, or its error may reach 16 s (the kernel's bound until a time
// source sets the clock).
bool clockUnsynchronised(const ClockReading &pReading);

#endif
