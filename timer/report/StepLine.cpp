#include "report/StepLine.h"

QString stepLine(const QString &pStep, bool pIsEvent, const QString &pLine)
{
    if (pIsEvent)
        return pLine;
    QString line = pLine;
    line.replace(QLatin1String("The event step"), QLatin1String("The step"))
        .replace(QLatin1String("the event commands"), QLatin1String("the commands"))
        .replace(QLatin1String("The event time"), QLatin1String("Its time"))
        .replace(QLatin1String("the event time"), QLatin1String("its time"));
    return pStep + QStringLiteral(": ") + line;
}
