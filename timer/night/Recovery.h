#ifndef RECOVERY_H
#define RECOVERY_H

#include "config/RunSheet.h"
#include "effect/SessionEffect.h"
#include "record/RecordStore.h"
#include "report/ExitStatus.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <optional>
#include <vector>

// What a start of tarvel does with the night, as one function of what it is
// given: the run sheet, the record of the night (the journal of each step's
// facts), the time and the boot of the machine. It never reads a clock, a file
// or the network, so that every restart can be tried as a row of a table. The
// night builds itself from its verdicts.
namespace Recovery {

// Where one step stands.
struct StepVerdict
{
    enum class Kind {
        // Not run yet: the night runs it, at its instant when it has one.
        Waits,
        // It ran, was skipped or cancelled: nothing of it is sent again, and
        // status is what it earned.
        Done,
        // The record is for a person to look at before anything more runs:
        // the run ends at once with status.
        Stop,
    };
    Kind kind = Kind::Waits;
    ExitStatus status = StepConfirmed;

    // Its instant, as far as it is known: configured (the event's, a time of
    // day), derived from the step it follows, or moved by an admin (moved);
    // invalid while it waits for that step.
    QDateTime instant;
    bool moved = false;
    // Its instant before any move; invalid for a step that follows another
    // that has not given it one.
    QDateTime configured;

    // Held: by an admin (heldBy), or by tarvel because the step it follows did
    // not take effect (heldWhy), since heldSince.
    bool held = false;
    QDateTime heldSince;
    QString heldBy;
    QString heldWhy;
    // To be held now, and why: the step it follows did not take effect or was
    // skipped, and no hold is recorded yet.
    QString holdNow;
    // Planned a second ahead of an instant the last run did not live to see,
    // in this boot: nothing went out, and it runs.
    bool plannedNotStarted = false;

    // The session its commands started, as far as the record tells: a race
    // or qualifying with its start (and qualifying's minutes); its end when
    // known (recorded, a later session's start, or qualifying's minutes up),
    // or running when it may still run.
    SessionEffect::Kind session = SessionEffect::Kind::None;
    QDateTime sessionStart;
    int qualMins = 0;
    QDateTime sessionEnd;
    bool sessionRunning = false;

    // What a person should read of it, in order.
    QStringList lines;
};

struct Input
{
    // The event step first.
    std::vector<StepPlan> plans;
    // This night's record, as the clock of this run reads it; empty for none.
    RecordStore::Record record;
    // The event step's configured instant.
    QDateTime event;
    QDateTime now;
    // The boot of the machine this run is in.
    QByteArray boot;
    // The zone times of day are read in; the machine's own unless set.
    QTimeZone zone;
    bool zoneSet = false;
    // For the lines.
    QString recordPath;
};

std::vector<StepVerdict> recover(const Input &pInput);

// The instant of a step at pTime of day: the first time the clocks of the
// zone show it at or after the event step's instant, that day or the next.
QDateTime timeOfDayInstant(const QTime &pTime, const QDateTime &pEvent, const QTimeZone &pZone, bool pZoneSet);

// The hash a record keeps of what a step sends, and the one records of
// earlier versions kept of all of a step's keys.
QByteArray definitionOf(const StepPlan &pPlan);
QByteArray legacyDefinitionOf(const StepPlan &pPlan);

// Whether the night of pInput's event, without event_date, still has a step
// that could run at its now, its record holding what the night's record says
// (empty when it has none): a step planned a second ahead and not started; one
// moved or held while its instant is ahead, or the start nearer to it (the
// event step's when it has none) than to pNext; the event step without an
// entry within its late_limit, or
// without one on its own day; in a night that has a record, another step
// without an entry whose instant is still ahead, or passed within its
// late_limit, or, without a limit (or an instant), while the start is nearer
// to that instant (the event step's) than to pNext, the next occurrence.
bool nightStillRuns(const Input &pInput, const QDateTime &pNext);

// What a skipped step adds to the night's status.
ExitStatus skippedStatus(const QByteArray &pReason);

// Why a step was skipped, as the record says.
constexpr const char *SkippedByAdmin = "admin";
constexpr const char *SkippedMissed = "missed";
constexpr const char *SkippedFailed = "failed";
constexpr const char *SkippedHeld = "held";

} // namespace Recovery

#endif
