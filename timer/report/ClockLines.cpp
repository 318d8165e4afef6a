/*
 * Turns a clock reading into one warning line: what the kernel says of the clock, then where to
 * look further. The text is empty when clockUnsynchronised finds nothing to warn of.
 */
#include "report/ClockLines.h"

QString clockWarning(const ClockReading &pReading)
{
    if (!clockUnsynchronised(pReading))
        return QString();
    // Microseconds become seconds with three significant digits: 16000000 gives "16", 1234567
    // gives "1.23".
    const QString error = QString::number(double(pReading.maxErrorUs) / 1e6, 'g', 3);
    // Without the kernel's flag the reading was judged by other means, so the words rest on the
    // error bound alone.
    const QString seen = pReading.unsyncFlag
        ? QStringLiteral("the kernel marks it unsynchronised, its error up to %1 s").arg(error)
        : QStringLiteral("the kernel bounds its error at %1 s, as before any time source set it").arg(error);
    // timedatectl asks systemd, and answers nothing about the clock where systemd is not the init.
    const QString further = pReading.systemdRuns
        ? QStringLiteral("Check it with timedatectl")
        : QStringLiteral("Check the time service (chronyd, ntpd, systemd-timesyncd) of this machine, or of the host "
                         "its container runs on: timedatectl cannot tell without systemd");
    return QStringLiteral("Warning: this machine's clock is not synchronised (%1): the countdown and the commands "
                          "follow it, however wrong it is. %2")
        .arg(seen, further);
}
