#ifndef EVENTOCCURRENCE_H
#define EVENTOCCURRENCE_H

#include "record/RecordStore.h"
#include "report/ExitStatus.h"

#include <QDateTime>

#include <optional>

class Settings;

// Which day's event a run is for. With event_date it is that day's. Without
// it the event is every day at event_time, and a restart must find the night
// it belongs to: the latest occurrence that has an unfinished record (planned
// or moved: a night that crossed midnight), or that passed less than
// timer.late_limit ago (without a limit: today's) and has no finished record;
// otherwise the next one. pLine, when not empty, is a line for a person about
// the occurrence passed over.
QDateTime eventOccurrence(const Settings &pSettings, const std::optional<RecordStore::Record> &pRecord,
                          const QDateTime &pNow, QString *pLine);

// At start-up: reads the record in pStore (a line and RecordUnusable when it
// cannot be read or understood; a rehearsal's is ignored on the real clock),
// chooses the occurrence, and begins pStore with that night's record. pEvent
// receives the configured instant of the night.
std::optional<ExitStatus> beginNight(RecordStore &pStore, const Settings &pSettings, const QDateTime &pNow,
                                     QDateTime *pEvent);

#endif
