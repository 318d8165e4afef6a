/*
 * Turns the record into sectioned key text and back, and keeps a copy of it in memory. read()
 * parses the file into a separate Record; begin() sets up mRecord for the night, with earlier
 * steps where they apply. write() builds the next record from mRecord, replaces the file and
 * adopts the new state only if that worked. After a write() with pKeepOpen the file ends in that
 * step's section, where appendStarted() adds one line; another write() in between ends that
 * chance.
 */
#include "record/RecordStore.h"

#include "MKeyFile/MKeyFile.h"
#include "config/SettingMap.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Sets the other steps apart from the event section: a step "race" is stored as [step race], and
// read() cuts the same prefix off again.
const QByteArray stepPrefix = "step ";

// Kept in UTC, so that a change of the local zone cannot shift an instant: 20:30:00.250 at +01:00
// is written as 19:30:00.250Z.
QByteArray instantText(const QDateTime &pInstant)
{
    return pInstant.toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

// An instant that is not set gives no line; on reading, the missing key leaves the field invalid,
// which is not an error.
QByteArray line(const char *pKey, const QDateTime &pInstant)
{
    return pInstant.isValid() ? QByteArray(pKey) + ' ' + instantText(pInstant) + '\n' : QByteArray();
}

// Names are readable text already: no line end can be in them.
QByteArray line(const char *pKey, const QString &pName)
{
    return pName.isEmpty() ? QByteArray() : QByteArray(pKey) + ' ' + pName.toUtf8() + '\n';
}

QByteArray sectionName(const QString &pStep)
{
    return pStep == QLatin1String(RecordStore::EventStep) ? QByteArray(RecordStore::EventStep)
                                                          : stepPrefix + pStep.toUtf8();
}

// One section's keys and values.
using Keys = std::map<QByteArray, QByteArray>;

Keys keysOf(MKeyFileKeyIterator pEntry)
{
    Keys keys;
    for (; pEntry.isValid(); pEntry.next())
        keys.emplace(pEntry.key(), pEntry.value());
    return keys;
}

QByteArray valueOf(const Keys &pKeys, const char *pKey)
{
    const auto found = pKeys.find(pKey);
    return found == pKeys.end() ? QByteArray() : found->second;
}

// The instant under pKey; false when the key is there but holds no instant.
bool instantFrom(const Keys &pKeys, const char *pKey, QDateTime *pInstant)
{
    const auto found = pKeys.find(pKey);
    if (found == pKeys.end())
        return true;
    *pInstant = QDateTime::fromString(QString::fromLatin1(found->second), Qt::ISODateWithMs);
    return pInstant->isValid();
}

// Fills pStep from one section; false when an instant is unreadable. The chain stops at the first
// bad one, so later instants stay unset, but read() then rejects the whole record and the
// half-filled entry goes with it.
bool stepFrom(const Keys &pKeys, StepRecord *pStep)
{
    const bool instants = instantFrom(pKeys, "planned", &pStep->planned)
        && instantFrom(pKeys, "started", &pStep->started) && instantFrom(pKeys, "confirmed", &pStep->confirmed)
        && instantFrom(pKeys, "moved", &pStep->moved) && instantFrom(pKeys, "cancelled", &pStep->cancelled)
        && instantFrom(pKeys, "ended", &pStep->ended) && instantFrom(pKeys, "skipped", &pStep->skipped)
        && instantFrom(pKeys, "held", &pStep->held);
    pStep->qualMins = settingToInt(valueOf(pKeys, "qual_mins"));
    pStep->skipReason = valueOf(pKeys, "skip_reason");
    pStep->skippedBy = QString::fromUtf8(valueOf(pKeys, "skipped_by"));
    pStep->heldBy = QString::fromUtf8(valueOf(pKeys, "held_by"));
    pStep->definition = valueOf(pKeys, "definition");
    pStep->expected = valueOf(pKeys, "expected");
    // One key holds two kinds of value: the two words go to effectNote, and anything else must
    // parse as an instant or the section is rejected.
    const QByteArray effect = valueOf(pKeys, "effect");
    if (effect == "missing" || effect == "unknown")
        pStep->effectNote = effect;
    else if (!effect.isEmpty() && !instantFrom(pKeys, "effect", &pStep->effect))
        return false;
    pStep->movedBy = QString::fromUtf8(valueOf(pKeys, "moved_by"));
    pStep->cancelledBy = QString::fromUtf8(valueOf(pKeys, "cancelled_by"));
    pStep->boot = valueOf(pKeys, "boot");
    pStep->commandsPresent = valueOf(pKeys, "commands") == "present";
    pStep->refused = settingToInt(valueOf(pKeys, "refused"));
    return instants;
}

// Writes only what is set. The order of the lines does not matter to stepFrom(), which looks keys
// up by name; that lets appendStarted() put "started" after all of them. An effectNote takes
// precedence over the effect instant, since both share one key.
QByteArray stepLines(const StepRecord &pStep)
{
    return line("moved", pStep.moved) + line("moved_by", pStep.movedBy) + line("cancelled", pStep.cancelled)
        + line("cancelled_by", pStep.cancelledBy) + (pStep.commandsPresent ? "commands present\n" : "")
        + line("planned", pStep.planned) + (pStep.boot.isEmpty() ? QByteArray() : "boot " + pStep.boot + '\n')
        + line("started", pStep.started) + line("confirmed", pStep.confirmed)
        + (pStep.refused > 0 ? "refused " + QByteArray::number(pStep.refused) + '\n' : QByteArray())
        + (pStep.expected.isEmpty() ? QByteArray() : "expected " + pStep.expected + '\n')
        + (pStep.effectNote.isEmpty() ? line("effect", pStep.effect) : "effect " + pStep.effectNote + '\n')
        + (pStep.qualMins > 0 ? "qual_mins " + QByteArray::number(pStep.qualMins) + '\n' : QByteArray())
        + line("ended", pStep.ended) + line("held", pStep.held) + line("held_by", pStep.heldBy)
        + line("skipped", pStep.skipped)
        + (pStep.skipReason.isEmpty() ? QByteArray() : "skip_reason " + pStep.skipReason + '\n')
        + line("skipped_by", pStep.skippedBy)
        + (pStep.definition.isEmpty() ? QByteArray() : "definition " + pStep.definition + '\n');
}

} // namespace

StepRecord RecordStore::Record::step(const QString &pStep) const
{
    for (const auto &entry : steps) {
        if (entry.first.compare(pStep, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return StepRecord();
}

bool RecordStore::Record::isFinished() const
{
    for (const auto &entry : steps) {
        if (!entry.second.isFinished())
            return false;
    }
    // A record without steps has nothing done in it, so it is not finished.
    return !steps.isEmpty();
}

RecordStore::RecordStore(const QString &pFolder)
    : mFile(QDir(pFolder).filePath(QString::fromLatin1(FileName)))
{
}

QString RecordStore::defaultFolder()
{
    const QString state = qEnvironmentVariable("STATE_DIRECTORY");
    const QString first = state.section(QDir::listSeparator(), 0, 0);
    if (!first.isEmpty())
        return first;
    const QString packaged = stateFolderFor(QDir::currentPath());
    return packaged.isEmpty() ? QDir::currentPath() : packaged;
}

QString RecordStore::stateFolderFor(const QString &pConfigFolder, const QString &pConfigRoot,
                                    const QString &pStateRoot)
{
    const QString folder = QDir::cleanPath(QDir(pConfigFolder).absolutePath());
    const QString root = QDir::cleanPath(pConfigRoot);
    // Only a folder directly below the root qualifies: /etc/tarvel/league leads to
    // /var/lib/tarvel/league, while /etc/tarvel itself and /etc/tarvel/a/b give an empty text.
    if (QFileInfo(folder).dir().absolutePath() != root)
        return QString();
    // The service's state folder may be a link into a folder this user cannot
    // enter (systemd's private one): it is there all the same, and a run here
    // must not keep a record of its own beside it.
    const QFileInfo state(QDir(pStateRoot).filePath(QFileInfo(folder).fileName()));
    return state.exists() || state.isSymLink() ? state.filePath() : QString();
}

bool RecordStore::clockIsShifted()
{
    return qEnvironmentVariableIsSet("FAKETIME") || qEnvironmentVariableIsSet("FAKETIME_TIMESTAMP_FILE");
}

bool RecordStore::read(std::optional<Record> *pRecord, QString *pError) const
{
    pRecord->reset();
    const QFileInfo info(path());
    // A link whose target is missing does not count as "no record": it goes on to the load below
    // instead of letting the steps start afresh.
    if (!info.exists() && !info.isSymLink())
        return true;
    try {
        const MKeyFile file(path());
        Record record;
        bool instants = true;
        bool anything = false;
        for (MKeyFileSectionIterator section = file.sections(); section.isValid(); section.next()) {
            const QByteArray name = section.name();
            const Keys keys = keysOf(section.keys());
            QString step;
            if (name == EventStep) {
                step = QString::fromLatin1(EventStep);
                instants = instants && instantFrom(keys, "instant", &record.event);
                record.shiftedClock = valueOf(keys, "clock") == "shifted";
            } else if (name.startsWith(stepPrefix)) {
                step = QString::fromUtf8(name.mid(stepPrefix.size()));
            } else {
                continue;
            }
            StepRecord entry;
            instants = instants && stepFrom(keys, &entry);
            anything = anything || !entry.isEmpty();
            // The event step goes first wherever its section stands: content() puts it last in the
            // file when it is the step kept open.
            if (step == QLatin1String(EventStep))
                record.steps.prepend({step, entry});
            else
                record.steps.append({step, entry});
        }
        // All three are needed: readable instants, the event's own instant, and at least one step
        // with something in it. A file with the event instant alone is refused.
        if (instants && record.event.isValid() && anything) {
            *pRecord = record;
            return true;
        }
        *pError = QStringLiteral("it is not a record of an event step: it holds no event instant and start");
    } catch (const MKeyFile::file_not_found &error) {
        // "MKeyFile: failed to load NAME (reason)": the reason is what counts.
        const QString message = QString::fromLocal8Bit(error.what());
        // From "MKeyFile: failed to load x.ini (Permission denied)" the text after the last " ("
        // is taken and its closing bracket chopped, which leaves "Permission denied". A message of
        // another shape is passed on whole.
        const int open = message.lastIndexOf(QLatin1String(" ("));
        *pError = open >= 0 && message.endsWith(QLatin1Char(')')) ? message.mid(open + 2).chopped(1) : message;
    }
    return false;
}

// Changes only the copy in memory; the file stays as it is until the next write(). Earlier steps
// carry over only when both instants are equal, so a changed event instant starts with no steps.
void RecordStore::begin(const QDateTime &pEvent, const std::optional<Record> &pEarlier)
{
    mRecord = Record();
    mRecord.event = pEvent.toUTC();
    if (pEarlier && pEarlier->event == mRecord.event)
        mRecord.steps = pEarlier->steps;
}

bool RecordStore::write(const QString &pStep, const StepRecord &pEntry, bool pKeepOpen, QString *pError,
                        QString *pWarning)
{
    Record next = mRecord;
    next.shiftedClock = clockIsShifted();
    bool found = false;
    for (auto &entry : next.steps) {
        if (entry.first.compare(pStep, Qt::CaseInsensitive) == 0) {
            entry.second = pEntry;
            found = true;
        }
    }
    if (!found)
        next.steps.append({pStep, pEntry});
    // All steps count here, not just pStep: clearing one of two steps still writes the file for
    // the other.
    bool empty = true;
    for (const auto &entry : next.steps)
        empty = empty && entry.second.isEmpty();
    // Cleared before the file is touched, so that after a failed write appendStarted() refuses
    // instead of adding to a section that may not be the last.
    mOpenStep.clear();
    // Nothing left to say: no file rather than one that holds no record.
    const bool written = empty ? mFile.remove(pError)
                               : mFile.replace(content(next, pKeepOpen ? pStep : QString()), pKeepOpen, pError,
                                               pWarning);
    if (!written)
        return false;
    mRecord = next;
    if (pKeepOpen)
        mOpenStep = pStep;
    return true;
}

bool RecordStore::appendStarted(const QString &pStep, const QDateTime &pStarted, QString *pError)
{
    if (!isOpenFor(pStep)) {
        *pError = QStringLiteral("the planned record is not open");
        return false;
    }
    // There is one chance per write(): the file is closed whether or not the append worked, and a
    // second call is refused until write() has kept it open again.
    const bool appended = mFile.append(line("started", pStarted), pError);
    mFile.close();
    mOpenStep.clear();
    if (!appended)
        return false;
    // The start must be in memory too, or the next write() would replace the file without it and
    // the step would look merely planned.
    for (auto &entry : mRecord.steps) {
        if (entry.first.compare(pStep, Qt::CaseInsensitive) == 0)
            entry.second.started = pStarted;
    }
    return true;
}

QByteArray RecordStore::content(const Record &pRecord, const QString &pLast) const
{
    QByteArray text = "# tarvel: the record of the night's steps for this event instant: planned (written a second "
                      "ahead, with\n# the boot it was written in), started (the commands went out), confirmed (LFS "
                      "handled them), and\n# what admins did. Remove this file to run the steps again.\n";
    // The step whose start is appended comes last, so that the appended line
    // belongs to its section.
    QList<QPair<QString, StepRecord>> ordered;
    // Two passes move pLast to the end and keep the others in order: event, a, b with pLast
    // "event" become a, b, event.
    for (const auto &entry : pRecord.steps) {
        if (entry.first != pLast)
            ordered.append(entry);
    }
    for (const auto &entry : pRecord.steps) {
        if (entry.first == pLast)
            ordered.append(entry);
    }
    auto eventLines = [&pRecord]() -> QByteArray {
        return line("instant", pRecord.event) + (pRecord.shiftedClock ? "clock shifted\n" : "");
    };
    bool eventListed = false;
    for (const auto &entry : ordered)
        eventListed = eventListed || entry.first == QLatin1String(EventStep);
    // read() refuses a record without the event instant, so this section is written even when the
    // event step has no entry. It stands first, which leaves pLast's section at the end.
    if (!eventListed)
        text += '[' + QByteArray(EventStep) + "]\n" + eventLines();
    for (const auto &entry : ordered) {
        text += '[' + sectionName(entry.first) + "]\n";
        if (entry.first == QLatin1String(EventStep))
            text += eventLines();
        text += stepLines(entry.second);
    }
    return text;
}
