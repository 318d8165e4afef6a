/*
 * Rewords a finished line for the step it is about, and puts an exit status into words. Both
 * functions work from their arguments alone.
 */
#include "report/StepLine.h"

QString stepLine(const QString &pStep, bool pIsEvent, const QString &pLine)
{
    if (pIsEvent)
        return pLine;
    QString line = pLine;
    // Matching is case-sensitive, so the time needs a pair for each case. "LFS confirmed the event
    // commands" becomes "race1: LFS confirmed the commands"; the name is added afterwards, so it
    // is never reworded itself.
    line.replace(QLatin1String("The event step"), QLatin1String("The step"))
        .replace(QLatin1String("the event commands"), QLatin1String("the commands"))
        .replace(QLatin1String("The event time"), QLatin1String("Its time"))
        .replace(QLatin1String("the event time"), QLatin1String("its time"));
    return pStep + QStringLiteral(": ") + line;
}

QString outcomeText(ExitStatus pStatus)
{
    // The numbers in these texts are literals and do not follow a change in ExitStatus. A status
    // without a case shows as its number.
    switch (pStatus) {
    case StepConfirmed:
        return QStringLiteral("done");
    case StepFailed:
        return QStringLiteral("not sent");
    case StepUnconfirmed:
        return QStringLiteral("sent, never confirmed (status 3)");
    case CommandsRefused:
        return QStringLiteral("confirmed, a command refused (status 4)");
    case CancelledByAdmin:
        return QStringLiteral("cancelled (status 5)");
    case RecordUnusable:
        return QStringLiteral("not sent: the record (status 8)");
    case TooLate:
        return QStringLiteral("missed (status 10)");
    case EffectNotSeen:
        return QStringLiteral("confirmed, no effect (status 11)");
    case StepNotSent:
        return QStringLiteral("skipped, not sent (status 12)");
    default:
        return QStringLiteral("status %1").arg(int(pStatus));
    }
}
