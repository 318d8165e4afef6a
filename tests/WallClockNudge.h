#ifndef WALLCLOCKNUDGE_H
#define WALLCLOCKNUDGE_H

#include <QString>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <sys/timex.h>
#endif

// Sets the system's wall clock one microsecond ahead and back again: every
// timer that asked to hear of it (TFD_TIMER_CANCEL_ON_SET) learns that the
// clock was set, and the time is as it was. It needs CAP_SYS_TIME; where the
// machine cannot, false, with the reason in pWhyNot.
inline bool nudgeWallClock(QString *pWhyNot)
{
#ifdef Q_OS_LINUX
    // A negative offset is whole seconds back and microseconds forward.
    const timeval steps[] = {{0, 1}, {-1, 999999}};
    for (const timeval &step : steps) {
        timex change{};
        change.modes = ADJ_SETOFFSET;
        change.time = step;
        if (::clock_adjtime(CLOCK_REALTIME, &change) < 0) {
            *pWhyNot = QStringLiteral("setting the wall clock needs CAP_SYS_TIME, which this process lacks "
                                      "(clock_adjtime: %1)")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    return true;
#else
    *pWhyNot = QStringLiteral("only Linux tells a timer that the wall clock was set");
    return false;
#endif
}

#endif
