#ifndef STEPLINES_H
#define STEPLINES_H

#include "effect/SessionEffect.h"

#include <QString>

// The lines a step says, made whole here: the event step in the words it has
// always used, any other step after its name and in its own words ("race1:
// LFS confirmed the commands" where the event step says "LFS confirmed the
// event commands").
class StepLines
{
public:
    StepLines(const QString &pName, bool pIsEvent);

    // A line made elsewhere, as this step says it: after its name, unless it
    // is the event step.
    QString said(const QString &pLine) const;

    // How a line names the step, its commands and its time.
    QString theStep() const;
    QString theCommands() const;
    QString theTime() const;

    QString cannotRead(const QString &pFile, const QString &pReason) const;
    QString sendingLate(const QString &pLate) const;
    QString fileNotPresent(const QString &pFile) const;
    QString startNotAppended(const QString &pRecord, const QString &pError) const;
    QString startNotNoted(const QString &pRecord, const QString &pError) const;
    QString recordNotWritten(const QString &pRecord, const QString &pError, const QString &pIfLost) const;
    QString recordWrittenBut(const QString &pRecord, const QString &pWarning) const;
    QString rejected(const QString &pCommand) const;
    QString unknownCommand(const QString &pCommand) const;
    QString processed(const QStringList &pCommands, int pMore) const;
    QString confirmed(int pRefused) const;
    QString unconfirmedAdvice() const;
    QString effectSeen(SessionEffect::Kind pAwaited, const QString &pAfter, const QString &pValues) const;
    // pShown is what LFS shows now, None for no change.
    QString effectContradicted(SessionEffect::Kind pStarted, const QString &pAfter, SessionEffect::Kind pAwaited,
                               const QString &pValues) const;
    QString effectMissing(SessionEffect::Kind pAwaited, double pWithinSeconds, SessionEffect::Kind pShown) const;
    QString effectStoppedWaiting(const QString &pWhat, const QString &pAt, SessionEffect::Kind pAwaited) const;
    QString effectClosedWaiting(SessionEffect::Kind pAwaited) const;
    QString unconfirmedAtEnd() const;
    QString unconfirmedWithin(double pSeconds) const;
    QString hostStoppedReading(int pGone, int pLines, double pSeconds) const;
    QString stoppedLeaving(const QString &pWhat, int pGone, int pLines) const;
    QString closedBeforeConfirmed() const;
    QString closedLeaving(int pGone, int pLines) const;
    QString stoppedWhile(const QString &pWhat, const QString &pAt, bool pConfirming, double pWaitSeconds) const;
    QString tooLate(const QString &pInstant, const QString &pLate, qint64 pLimitSeconds) const;
    QString endNotWritten(const QString &pRecord, const QString &pError) const;
    QString fileMissingSincePlanned(const QString &pFile) const;
    QString fileNotPresentYet(const QString &pFile) const;
    QString fileUnreadable(const QString &pFile, const QString &pReason) const;

    // What the admins in the game are told.
    QString noticeCannotRead(const QString &pFile) const;
    QString noticeRecordUnwritable() const;
    QString noticeContradicted(SessionEffect::Kind pStarted) const;
    QString noticeMissing(SessionEffect::Kind pAwaited, SessionEffect::Kind pShown) const;

private:
    QString mName;
    bool mIsEvent;
};

#endif
