#ifndef COUNTDOWNSTEERING_H
#define COUNTDOWNSTEERING_H

#include <QDateTime>
#include <QString>

// What admins' commands act on, for AdminControl: the session implements it,
// moving, running or cancelling the step. A move or a cancel that the record
// cannot keep is refused, since a restart would then undo it.
class CountdownSteering
{
public:
    virtual ~CountdownSteering() = default;

    // False, with the reason in pReason, when nothing changed.
    virtual bool moveStart(const QDateTime &pInstant, const QString &pWho, QString *pReason) = 0;
    virtual void startNow(const QString &pWho) = 0;
    virtual bool cancelEvent(const QString &pWho, QString *pReason) = 0;
};

#endif
