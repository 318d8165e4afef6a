#ifndef STEPRECORD_H
#define STEPRECORD_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

// What the record says of one step of the night, as typed facts: what admins
// did to it, that it was planned a second ahead (and in which boot of the
// machine), that its commands went out, that LFS confirmed them and what it
// refused, what the commands did, when their session ended, and that it was
// held or skipped. Each fact carries the clock it was written on: a rehearsal
// under a shifted clock marks its own, which the real night takes no notice
// of. A value the RecordStore reads and writes.
struct StepRecord
{
    // The facts, for the clock each was written on; a fact's other values
    // (who moved it, the boot of a plan) go with it.
    enum Fact : quint16 {
        Moved = 1 << 0,
        Cancelled = 1 << 1,
        Planned = 1 << 2,
        Started = 1 << 3,
        Confirmed = 1 << 4,
        Effect = 1 << 5,
        Ended = 1 << 6,
        Skipped = 1 << 7,
        Held = 1 << 8,
    };

    // Where an admin moved the step, and who.
    QDateTime moved;
    QString movedBy;
    // When an admin cancelled it, and who.
    QDateTime cancelled;
    QString cancelledBy;
    // The step had a command file when it was planned: a later run that finds
    // none takes it for a file that went missing, not for a step without one.
    bool commandsPresent = false;
    // Written a second ahead of the instant with the start it plans, and the
    // boot of the machine it was written in; nothing has gone out while only
    // this is set.
    QDateTime planned;
    QByteArray boot;
    // The first command was about to go out.
    QDateTime started;
    // LFS answered the ping after the commands.
    QDateTime confirmed;
    // Commands LFS reported as rejected or unknown in a confirmed step.
    int refused = 0;
    // The effect the commands were checked against ("race", "qualifying",
    // "setup"), written with the confirmation; empty when none was awaited.
    QByteArray expected;
    // When LFS showed the effect; or why it is not known to have come:
    // "missing" (not in time, or another session started) or "unknown" (the
    // wait was cut short).
    QDateTime effect;
    QByteArray effectNote;
    // The minutes of the qualifying that started, whose end is its start
    // plus them.
    int qualMins = 0;
    // When the session the step started ended, for the steps that follow its
    // finish.
    QDateTime ended;
    // Skipped, why ("admin", "missed", "failed", "held"), and by whom.
    QDateTime skipped;
    QByteArray skipReason;
    QString skippedBy;
    // Held by an admin, and who: its countdown waits for a new instant. Or
    // held by tarvel since then, and why (the step it follows did not take
    // effect): it is skipped when no admin acts in time.
    QDateTime held;
    QString heldBy;
    QString heldWhy;
    // What config.ini said of the step when it was planned: a step that
    // started and has been redefined since is for a person to look at.
    QByteArray definition;

    // The facts written on a shifted clock.
    quint16 shifted = 0;

    // Anything worth keeping at all.
    bool isEmpty() const
    {
        return !moved.isValid() && !cancelled.isValid() && !commandsPresent && !planned.isValid()
            && !started.isValid() && !skipped.isValid() && !held.isValid();
    }
    // The step reached an end that no later run changes.
    bool isFinished() const { return started.isValid() || cancelled.isValid() || skipped.isValid(); }
    bool isHeldByAdmin() const { return held.isValid() && !heldBy.isEmpty(); }

    // The facts of pFact's kind, and those that follow from them, set in
    // this entry (Started takes what came after it: the confirmation, the
    // effect, the session's end).
    static quint16 withFollowers(quint16 pFacts);
    // The entry without the facts written on a shifted clock.
    StepRecord withoutShiftedFacts() const;
};

#endif
