/*
 * Settles which night a start belongs to and opens the record for it. beginNight() reads the
 * stored record, strips what a rehearsal wrote when the clock is real, and lets eventOccurrence()
 * choose between the latest occurrence and the next. The record decides that choice, so it has to
 * be read and filtered first.
 */
#include "night/EventOccurrence.h"

#include "config/Settings.h"
#include "night/Recovery.h"
#include "platform/BootId.h"
#include "report/Console.h"
#include "time/TimeText.h"

#include <QDir>

namespace {

// The calendar day depends on the zone: 23:30 UTC is already the next day at UTC+2.
QDate dateIn(const Settings &pSettings, const QDateTime &pInstant)
{
    return (pSettings.timeZoneSet ? pInstant.toTimeZone(pSettings.timeZone) : pInstant.toLocalTime()).date();
}

// Cancelled is tested before confirmed, and a start without either is reported as unconfirmed.
QString ranText(const StepRecord &pStep)
{
    if (pStep.cancelled.isValid())
        return QStringLiteral("was cancelled from inside LFS");
    if (pStep.confirmed.isValid())
        return QStringLiteral("ran at %1 and LFS confirmed it").arg(localTimeText(pStep.started));
    return QStringLiteral("started at %1 and LFS never confirmed it: check the host")
        .arg(localTimeText(pStep.started));
}

} // namespace

QDateTime eventOccurrence(const Settings &pSettings, const std::optional<RecordStore::Record> &pRecord,
                          const QDateTime &pNow, QString *pLine)
{
    // A fixed date leaves nothing to choose, so the record is not consulted.
    if (pSettings.eventDateSet)
        return pSettings.eventDateTime.toUTC();
    const QDate today = dateIn(pSettings, pNow);
    QDateTime latest = pSettings.wallClockAt(today, pSettings.eventTime).toUTC();
    QDateTime next = latest;
    // With an event at 21:00, a start at 20:00 gives yesterday and today, one at 21:00 or later
    // today and tomorrow. Stepping by date rather than by 24 hours keeps the wall clock time when
    // daylight saving changes.
    if (latest > pNow)
        latest = pSettings.wallClockAt(today.addDays(-1), pSettings.eventTime).toUTC();
    else
        next = pSettings.wallClockAt(today.addDays(1), pSettings.eventTime).toUTC();
    // A record of any other night counts as no record.
    const bool recorded = pRecord && pRecord->event == latest;
    Recovery::Input night;
    night.plans = pSettings.steps;
    if (recorded)
        night.record = *pRecord;
    night.event = latest;
    night.now = pNow;
    night.boot = currentBootId();
    night.zone = pSettings.timeZone;
    night.zoneSet = pSettings.timeZoneSet;
    if (Recovery::nightStillRuns(night, next))
        return latest;
    if (recorded && pSettings.steps.size() > 1) {
        *pLine = QStringLiteral("The night of %1 has no step left to run; the next one is at %2")
                     .arg(localTimeText(latest), localTimeText(next));
    } else if (recorded) {
        *pLine = QStringLiteral("The event of %1 %2; the next one is at %3")
                     .arg(localTimeText(latest), ranText(pRecord->step(QString::fromLatin1(RecordStore::EventStep))),
                          localTimeText(next));
    }
    return next;
}

std::optional<ExitStatus> beginNight(RecordStore &pStore, const Settings &pSettings, const QDateTime &pNow,
                                     QDateTime *pEvent)
{
    const QString path = QDir::toNativeSeparators(pStore.path());
    std::optional<RecordStore::Record> earlier;
    QString problem;
    if (!pStore.read(&earlier, &problem)) {
        // It may say that the commands went out: guessing could send them twice.
        printLine(QStringLiteral("Cannot read the event record %1 (%2): a person must look at it. Remove it if the "
                                 "commands of the event should still go out")
                      .arg(path, problem));
        return RecordUnusable;
    }
    // Under a shifted clock the rehearsal's own record is kept, so a rehearsal can be resumed.
    if (earlier && !RecordStore::clockIsShifted() && !earlier->shiftedSteps().isEmpty()) {
        // What a rehearsal did never counts for the real night; what the real
        // night did in the same record still does.
        const RecordStore::Record real = earlier->withoutShiftedFacts();
        if (!real.hasRealFacts()) {
            printLine(QStringLiteral("Ignoring %1: a rehearsal under a shifted clock wrote it").arg(path));
            earlier.reset();
        } else {
            printLine(QStringLiteral("Ignoring what a rehearsal under a shifted clock wrote of %1 in %2")
                          .arg(earlier->shiftedSteps().join(QStringLiteral(", ")), path));
            earlier = real;
        }
    }
    QString line;
    *pEvent = eventOccurrence(pSettings, earlier, pNow, &line);
    if (!line.isEmpty())
        printLine(line);
    pStore.begin(*pEvent, earlier);
    // No status means the start may go on.
    return std::nullopt;
}
