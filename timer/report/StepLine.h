#ifndef STEPLINE_H
#define STEPLINE_H

#include "report/ExitStatus.h"

#include <QString>

// A line about a step as that step says it: the event step's as it always
// was; another step's after its name, with the event step's words made its
// own ("race1: The step for ...").
QString stepLine(const QString &pStep, bool pIsEvent, const QString &pLine);

// How a step ended, for a line of the summary or a hold: "done", "confirmed,
// no effect (status 11)".
QString outcomeText(ExitStatus pStatus);

#endif
