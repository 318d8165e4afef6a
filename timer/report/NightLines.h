#ifndef NIGHTLINES_H
#define NIGHTLINES_H

#include "effect/SessionEffect.h"
#include "report/ExitStatus.h"

#include <QString>

// The lines the night says of itself and of its steps as a whole, made here
// from what happened: a stop, a hold, a skip, the status admins ask for and
// the summary. A step's own lines are StepLines'.
// How a step ended, for a line of the summary or a hold: "done", "confirmed,
// no effect (status 11)".
QString outcomeText(ExitStatus pStatus);

namespace NightLines {

// pNext: the step that waited, empty when none did; pEventStep: it was the
// event step (or the night is one step).
QString stopped(const QString &pWhat, const QString &pAt, bool pEventStep, const QString &pNext);

// pUntil: "in an hour", or "at 21:40:00".
QString held(const QString &pStep, const QString &pWhy, const QString &pUntil);
QString heldNotice(const QString &pStep, const QString &pWhy);
QString heldByNotice(const QString &pStep, const QString &pBy);
QString followedSkipped(const QString &pAnchor);
QString followedFailed(const QString &pAnchor, ExitStatus pStatus);

// A step got its time from the one it follows: "Qualifying finished at
// 19:50:02: race1 is at 19:55:02 UTC+01:00", or "race2 is at 20:35:02
// UTC, after the race started at 20:30:02". pAnchor is that step's name,
// pAnchorIsEvent whether it is the event step, pSession what its commands
// started (None: they were only confirmed).
QString followerTimed(const QString &pAnchor, bool pAnchorIsEvent, SessionEffect::Kind pSession, bool pFinished,
                      const QString &pAt, const QString &pStep, const QString &pInstant);
// A race or qualifying that started, or ended, with no step's commands behind
// it: "LFS started a race that no step asked for (BL1)".
QString unaskedStart(bool pQualifying, const QString &pTrack);
QString unaskedEnd(bool pQualifying, const QString &pAt);

QString skippedHeldTooLong(const QString &pStep);
QString skippedNotice(const QString &pStep);
QString missedNotice(const QString &pStep);
// An admin's now, once it starts.
QString startsNow(bool pNight, const QString &pStep);
// What a step tells the admins in LFS, in a night after its name.
QString stepNotice(bool pNight, const QString &pStep, const QString &pText);

QString skipNotNoted(const QString &pStep, const QString &pError);
QString holdsNotNoted(const QString &pRecord, const QString &pError);
QString recordWrittenBut(const QString &pRecord, const QString &pWarning);
QString recordNowHolds(const QString &pRecord);

// A line of the status: "race1 20:45:00: in 12:00" (pAt empty: no time yet).
QString statusLine(const QString &pStep, const QString &pAt, const QString &pState);
QString summaryHeader(ExitStatus pStatus);
// A line of the summary; an empty pAt, pSent or pEffect is none.
QString summaryLine(const QString &pStep, const QString &pAt, const QString &pSent, const QString &pEffect,
                    const QString &pState);

} // namespace NightLines

#endif
