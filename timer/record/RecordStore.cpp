/*
 * Keeps the record of a night's steps for one event instant, in memory and in one key file, so
 * that a later run can see what was planned, started and done. read() parses the file into a
 * Record, begin() takes up an earlier Record's steps when the event instant matches, and write()
 * merges changed steps into memory and replaces the file. A write that keeps its step open lets
 * appendStarted() add the start as a single line instead of a whole new text. Each fact also
 * carries a mark for a shifted clock, so that rehearsed facts can be told from real ones.
 */
#include "record/RecordStore.h"

#include "MKeyFile/MKeyFile.h"
#include "config/SettingMap.h"
#include "time/ProgramClock.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The space at the end is part of the prefix: read() cuts off exactly this many bytes to get the
// step's name.
const QByteArray stepPrefix = "step ";
// A fact written on a clock that faketime shifts has a line of its own
// after it: its key with this suffix, and the value shifted.
const QByteArray clockSuffix = "_clock";
const QByteArray shiftedValue = "shifted";

// UTC with milliseconds, such as 2024-05-01T18:00:00.000Z; instantFrom() parses the same format,
// so both must change together. Anything finer than a millisecond is lost in the file.
QByteArray instantText(const QDateTime &pInstant)
{
    return pInstant.toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

// For "started" this gives the line "started_clock shifted", which instantFrom() looks up beside
// the fact itself.
QByteArray clockLine(const char *pKey)
{
    return QByteArray(pKey) + clockSuffix + ' ' + shiftedValue + '\n';
}

// Each fact under its key, in the order of the lines.
const std::pair<StepRecord::Fact, const char *> factKeys[] = {
    {StepRecord::Moved, "moved"},     {StepRecord::Cancelled, "cancelled"}, {StepRecord::Planned, "planned"},
    {StepRecord::Started, "started"}, {StepRecord::Confirmed, "confirmed"}, {StepRecord::Effect, "effect"},
    {StepRecord::Ended, "ended"},     {StepRecord::Held, "held"},           {StepRecord::Skipped, "skipped"},
};

// An invalid instant gives no line at all: a fact that did not happen is told by its missing key,
// which instantFrom() accepts.
QByteArray line(const char *pKey, const QDateTime &pInstant)
{
    return pInstant.isValid() ? QByteArray(pKey) + ' ' + instantText(pInstant) + '\n' : QByteArray();
}

// Step names are compared and stored in lower case, so "Quali" and "quali" are one step.
// RecordStore::EventStep is compared with stored names as it stands, so it has to be lower case
// itself.
QString folded(const QString &pStep)
{
    return pStep.toLower();
}

// Names are readable text already: no line end can be in them.
QByteArray line(const char *pKey, const QString &pName)
{
    return pName.isEmpty() ? QByteArray() : QByteArray(pKey) + ' ' + pName.toUtf8() + '\n';
}

// The event step's section bears its bare name; the others get the prefix, so "Quali" becomes
// "step quali" and cannot be mistaken for the event step.
QByteArray sectionName(const QString &pStep)
{
    return pStep == QLatin1String(RecordStore::EventStep) ? QByteArray(RecordStore::EventStep)
                                                          : stepPrefix + folded(pStep).toUtf8();
}

// One section's keys and values.
using Keys = std::map<QByteArray, QByteArray>;

Keys keysOf(MKeyFileKeyIterator pEntry)
{
    Keys keys;
    // emplace keeps the first value should a key come twice.
    for (; pEntry.isValid(); pEntry.next())
        keys.emplace(pEntry.key(), pEntry.value());
    return keys;
}

// A missing key and an empty value look the same to the caller.
QByteArray valueOf(const Keys &pKeys, const char *pKey)
{
    const auto found = pKeys.find(pKey);
    return found == pKeys.end() ? QByteArray() : found->second;
}

// The instant under pKey, and whether it was written on a shifted clock
// (pFact joins pStep's shifted facts); false when the key is there but holds
// no instant.
bool instantFrom(const Keys &pKeys, const char *pKey, QDateTime *pInstant, StepRecord *pStep = nullptr,
                 StepRecord::Fact pFact = StepRecord::Moved)
{
    const auto found = pKeys.find(pKey);
    // A missing key is no error: pInstant stays as the caller made it.
    if (found == pKeys.end())
        return true;
    // The mark counts only beside its fact: a clock line whose fact is missing is never looked at.
    const auto clock = pKeys.find(QByteArray(pKey) + clockSuffix);
    if (pStep && clock != pKeys.end() && clock->second == shiftedValue)
        pStep->shifted |= pFact;
    *pInstant = QDateTime::fromString(QString::fromLatin1(found->second), Qt::ISODateWithMs);
    return pInstant->isValid();
}

// Fills pStep from one section; false when an instant in it cannot be parsed, upon which read()
// rejects the whole file. pStep may then be filled only in part and must not be used.
bool stepFrom(const Keys &pKeys, StepRecord *pStep)
{
    const bool instants = instantFrom(pKeys, "planned", &pStep->planned, pStep, StepRecord::Planned)
        && instantFrom(pKeys, "started", &pStep->started, pStep, StepRecord::Started)
        && instantFrom(pKeys, "confirmed", &pStep->confirmed, pStep, StepRecord::Confirmed)
        && instantFrom(pKeys, "moved", &pStep->moved, pStep, StepRecord::Moved)
        && instantFrom(pKeys, "cancelled", &pStep->cancelled, pStep, StepRecord::Cancelled)
        && instantFrom(pKeys, "ended", &pStep->ended, pStep, StepRecord::Ended)
        && instantFrom(pKeys, "skipped", &pStep->skipped, pStep, StepRecord::Skipped)
        && instantFrom(pKeys, "held", &pStep->held, pStep, StepRecord::Held);
    pStep->qualMins = settingToInt(valueOf(pKeys, "qual_mins"));
    pStep->skipReason = valueOf(pKeys, "skip_reason");
    pStep->skippedBy = QString::fromUtf8(valueOf(pKeys, "skipped_by"));
    pStep->heldBy = QString::fromUtf8(valueOf(pKeys, "held_by"));
    pStep->heldWhy = QString::fromUtf8(valueOf(pKeys, "held_why"));
    pStep->definition = valueOf(pKeys, "definition");
    pStep->expected = valueOf(pKeys, "expected");
    // The effect key holds either an instant or one of two words. The words must be caught first,
    // since parsing them as an instant would fail the record; their clock mark is then read here,
    // because instantFrom() is not called.
    const QByteArray effect = valueOf(pKeys, "effect");
    if (effect == "missing" || effect == "unknown") {
        pStep->effectNote = effect;
        if (valueOf(pKeys, "effect_clock") == shiftedValue)
            pStep->shifted |= StepRecord::Effect;
    }
    else if (!effect.isEmpty() && !instantFrom(pKeys, "effect", &pStep->effect, pStep, StepRecord::Effect))
        return false;
    pStep->movedBy = QString::fromUtf8(valueOf(pKeys, "moved_by"));
    pStep->cancelledBy = QString::fromUtf8(valueOf(pKeys, "cancelled_by"));
    pStep->boot = valueOf(pKeys, "boot");
    // appendStepLines() writes this line only when it is true, so a missing key reads back as
    // false.
    pStep->commandsPresent = valueOf(pKeys, "commands") == "present";
    pStep->refused = settingToInt(valueOf(pKeys, "refused"));
    return instants;
}

// The facts whose values differ between pBefore and pAfter.
quint16 changedFacts(const StepRecord &pBefore, const StepRecord &pAfter)
{
    quint16 changed = 0;
    const auto differs = [&changed](bool pDiffers, StepRecord::Fact pFact) {
        if (pDiffers)
            changed |= pFact;
    };
    // A fact's side values share its one clock mark: a new name in movedBy marks Moved again even
    // when the instant stays. A new field that belongs to a fact must be compared here, or a
    // change to it keeps the old mark. The definition and commandsPresent have no fact, and so no
    // mark.
    differs(pBefore.moved != pAfter.moved || pBefore.movedBy != pAfter.movedBy, StepRecord::Moved);
    differs(pBefore.cancelled != pAfter.cancelled || pBefore.cancelledBy != pAfter.cancelledBy,
            StepRecord::Cancelled);
    differs(pBefore.planned != pAfter.planned || pBefore.boot != pAfter.boot, StepRecord::Planned);
    differs(pBefore.started != pAfter.started, StepRecord::Started);
    differs(pBefore.confirmed != pAfter.confirmed || pBefore.refused != pAfter.refused
                || pBefore.expected != pAfter.expected,
            StepRecord::Confirmed);
    differs(pBefore.effect != pAfter.effect || pBefore.effectNote != pAfter.effectNote
                || pBefore.qualMins != pAfter.qualMins,
            StepRecord::Effect);
    differs(pBefore.ended != pAfter.ended, StepRecord::Ended);
    differs(pBefore.skipped != pAfter.skipped || pBefore.skipReason != pAfter.skipReason
                || pBefore.skippedBy != pAfter.skippedBy,
            StepRecord::Skipped);
    differs(pBefore.held != pAfter.held || pBefore.heldBy != pAfter.heldBy || pBefore.heldWhy != pAfter.heldWhy,
            StepRecord::Held);
    return changed;
}

// pAfter with each fact that differs from pBefore marked with this run's
// clock; the others keep the clock they were written on.
StepRecord stamped(const StepRecord &pBefore, StepRecord pAfter, bool pShifted)
{
    const quint16 changed = changedFacts(pBefore, pAfter);
    // Changed facts lose their old bit and get this run's; the rest keep theirs. With Planned
    // marked before and only Started changed, a shifted run gives Planned and Started, a real one
    // leaves Planned alone. If a real run changes Planned, its bit is cleared.
    pAfter.shifted = quint16((pBefore.shifted & ~changed) | (pShifted ? changed : 0));
    return pAfter;
}

// pStep's lines, appended to pText.
void appendStepLines(QByteArray &pText, const StepRecord &pStep)
{
    // The keys here are the ones stepFrom() reads: a key added or renamed in one place needs the
    // same in the other, or the value is lost at the next read.
    pText += line("moved", pStep.moved);
    pText += line("moved_by", pStep.movedBy);
    pText += line("cancelled", pStep.cancelled);
    pText += line("cancelled_by", pStep.cancelledBy);
    if (pStep.commandsPresent)
        pText += "commands present\n";
    pText += line("planned", pStep.planned);
    if (!pStep.boot.isEmpty())
        pText += "boot " + pStep.boot + '\n';
    pText += line("started", pStep.started);
    pText += line("confirmed", pStep.confirmed);
    if (pStep.refused > 0)
        pText += "refused " + QByteArray::number(pStep.refused) + '\n';
    if (!pStep.expected.isEmpty())
        pText += "expected " + pStep.expected + '\n';
    // The note wins over the instant, as both would use the same key.
    pText += pStep.effectNote.isEmpty() ? line("effect", pStep.effect) : "effect " + pStep.effectNote + '\n';
    if (pStep.qualMins > 0)
        pText += "qual_mins " + QByteArray::number(pStep.qualMins) + '\n';
    pText += line("ended", pStep.ended);
    pText += line("held", pStep.held);
    pText += line("held_by", pStep.heldBy);
    pText += line("held_why", pStep.heldWhy);
    pText += line("skipped", pStep.skipped);
    if (!pStep.skipReason.isEmpty())
        pText += "skip_reason " + pStep.skipReason + '\n';
    pText += line("skipped_by", pStep.skippedBy);
    if (!pStep.definition.isEmpty())
        pText += "definition " + pStep.definition + '\n';
    // The clock of each fact a rehearsal wrote, after them all.
    for (const auto &fact : factKeys) {
        // Bits that name no fact in factKeys write nothing, so the 0xffff that read() sets for an
        // old file is harmless here. A bit whose fact is absent still gets a clock line, which
        // reading ignores for an absent fact.
        if (pStep.shifted & fact.first)
            pText += clockLine(fact.second);
    }
}

} // namespace

// Returns a copy; an unknown step gives an empty StepRecord, so the caller cannot tell it from a
// step without facts.
StepRecord RecordStore::Record::step(const QString &pStep) const
{
    const QString name = folded(pStep);
    for (const auto &entry : steps) {
        if (entry.first == name)
            return entry.second;
    }
    return StepRecord();
}

QStringList RecordStore::Record::shiftedSteps() const
{
    QStringList names;
    for (const auto &entry : steps) {
        if (entry.second.shifted != 0)
            names.append(entry.first);
    }
    return names;
}

// Works on a copy, and leaves steps in the list even when nothing of them remains.
RecordStore::Record RecordStore::Record::withoutShiftedFacts() const
{
    Record real = *this;
    for (auto &entry : real.steps)
        entry.second = entry.second.withoutShiftedFacts();
    return real;
}

// Tells whether at least one step still says something once its shifted facts are taken away.
bool RecordStore::Record::hasRealFacts() const
{
    for (const auto &entry : steps) {
        if (!entry.second.withoutShiftedFacts().isEmpty())
            return true;
    }
    return false;
}

RecordStore::RecordStore(const QString &pFolder)
    : mFile(QDir(pFolder).filePath(QString::fromLatin1(FileName)))
{
}

// The service's own folder comes first, then the state folder that belongs to the current folder,
// then the current folder itself.
QString RecordStore::defaultFolder()
{
    const QString state = qEnvironmentVariable("STATE_DIRECTORY");
    // The variable may list several folders: on Unix "/var/lib/a:/var/lib/b" gives "/var/lib/a".
    // Unset or empty, it gives an empty string and the search goes on.
    const QString first = state.section(QDir::listSeparator(), 0, 0);
    if (!first.isEmpty())
        return first;
    const QString packaged = stateFolderFor(QDir::currentPath());
    return packaged.isEmpty() ? QDir::currentPath() : packaged;
}

// Maps a folder directly under pConfigRoot to the one of the same name under pStateRoot: with the
// roots /etc and /var/lib, /etc/night gives /var/lib/night. A deeper folder such as /etc/a/night,
// or a state folder that is not there, gives an empty string.
QString RecordStore::stateFolderFor(const QString &pConfigFolder, const QString &pConfigRoot,
                                    const QString &pStateRoot)
{
    // cleanPath also drops a trailing slash, without which fileName() below would be empty.
    const QString folder = QDir::cleanPath(QDir(pConfigFolder).absolutePath());
    const QString root = QDir::cleanPath(pConfigRoot);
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
    return qEnvironmentVariableIsSet("FAKETIME") || qEnvironmentVariableIsSet("FAKETIME_TIMESTAMP_FILE")
        || ProgramClock::isRehearsal();
}

// True with an empty pRecord means that there is no file; false means that there is one but it
// cannot be used, with the reason in pError. Callers have to keep the two apart.
bool RecordStore::read(std::optional<Record> *pRecord, QString *pError) const
{
    pRecord->reset();
    const QFileInfo info(path());
    // A link whose target cannot be seen counts as a file, so that it ends in an error rather than
    // in "no record".
    if (!info.exists() && !info.isSymLink())
        return true;
    try {
        const MKeyFile file(path());
        Record record;
        bool instants = true;
        bool anything = false;
        // Written whole by a rehearsal before each fact kept its own clock.
        bool shiftedFile = false;
        for (MKeyFileSectionIterator section = file.sections(); section.isValid(); section.next()) {
            const QByteArray name = section.name();
            const Keys keys = keysOf(section.keys());
            QString step;
            if (name == EventStep) {
                step = QString::fromLatin1(EventStep);
                instants = instants && instantFrom(keys, "instant", &record.event);
                shiftedFile = valueOf(keys, "clock") == "shifted";
            } else if (name.startsWith(stepPrefix)) {
                step = folded(QString::fromUtf8(name.mid(stepPrefix.size())));
            } else {
                // Sections of other names are passed over and are gone after the next write, which
                // makes the text from the Record alone.
                continue;
            }
            StepRecord entry;
            // Once one instant has failed, later sections are no longer parsed; their empty
            // entries do no harm, as the record is dropped below.
            instants = instants && stepFrom(keys, &entry);
            anything = anything || !entry.isEmpty();
            // The event step leads the list wherever its section stands: content() puts it last in
            // the file when its start is to be appended.
            if (step == QLatin1String(EventStep))
                record.steps.prepend({step, entry});
            else
                record.steps.append({step, entry});
        }
        // Only after the loop, since the event section that says so may come after other steps.
        // Setting all bits marks every fact as shifted.
        if (shiftedFile) {
            for (auto &entry : record.steps)
                entry.second.shifted = 0xffff;
        }
        // A usable record needs every instant readable, an event instant and at least one step
        // with something in it.
        if (instants && record.event.isValid() && anything) {
            *pRecord = record;
            return true;
        }
        *pError = QStringLiteral("it is not a record of an event step: it holds no event instant and start");
    } catch (const MKeyFile::file_not_found &error) {
        // "MKeyFile: failed to load NAME (reason)": the reason is what counts.
        const QString message = QString::fromLocal8Bit(error.what());
        // The last " (" is taken because the file's name may hold one too: "failed to load a (b)
        // (no access)" gives "no access".
        const int open = message.lastIndexOf(QLatin1String(" ("));
        *pError = open >= 0 && message.endsWith(QLatin1Char(')')) ? message.mid(open + 2).chopped(1) : message;
    }
    return false;
}

// Sets the record in memory only; the file stays as it is until the next write. Steps recorded for
// another event instant are not taken over.
void RecordStore::begin(const QDateTime &pEvent, const std::optional<Record> &pEarlier)
{
    mRecord = Record();
    mRecord.event = pEvent.toUTC();
    if (pEarlier && pEarlier->event == mRecord.event)
        mRecord.steps = pEarlier->steps;
}

// With pKeepOpen the file stays open after the write, ready for appendStarted() on this same step.
bool RecordStore::write(const QString &pStep, const StepRecord &pEntry, bool pKeepOpen, QString *pError,
                        QString *pWarning)
{
    return replace({{pStep, pEntry}}, pKeepOpen ? pStep : QString(), pError, pWarning);
}

// All changes go out in one replacement of the file, and a failure takes all of them back in
// memory.
bool RecordStore::write(const Changes &pChanges, QString *pError, QString *pWarning)
{
    return replace(pChanges, QString(), pError, pWarning);
}

bool RecordStore::replace(const Changes &pChanges, const QString &pKeepOpen, QString *pError, QString *pWarning)
{
    // The changes go into the record in place, and come out again when the
    // write fails: a copy of the whole record for every write would leave the
    // heap strewn with the old one's blocks over a long night.
    QList<QPair<int, StepRecord>> before;
    // Steps from this index on are new in this call and are removed again if the write fails.
    const int known = mRecord.steps.size();
    const bool shifted = clockIsShifted();
    for (const auto &change : pChanges) {
        const QString name = folded(change.first);
        bool found = false;
        for (int index = 0; index < mRecord.steps.size(); ++index) {
            if (mRecord.steps.at(index).first == name) {
                StepRecord &entry = mRecord.steps[index].second;
                before.append({index, entry});
                entry = stamped(entry, change.second, shifted);
                found = true;
            }
        }
        if (!found)
            mRecord.steps.append({name, stamped(StepRecord(), change.second, shifted)});
    }
    bool empty = true;
    for (const auto &entry : qAsConst(mRecord.steps))
        empty = empty && entry.second.isEmpty();
    // Cleared before the attempt, so that after a failed write isOpenFor() is false for every
    // step.
    mOpenStep.clear();
    const QString open = folded(pKeepOpen);
    // Nothing left to say: no file rather than one that holds no record.
    const bool written = empty ? mFile.remove(pError)
                               : mFile.replace(content(mRecord, open), !open.isEmpty(), pError, pWarning);
    if (!written) {
        // Newest first: if a step is named twice in pChanges, its oldest copy is put back last and
        // stays.
        for (auto undo = before.crbegin(); undo != before.crend(); ++undo)
            mRecord.steps[undo->first].second = undo->second;
        while (mRecord.steps.size() > known)
            mRecord.steps.removeLast();
        return false;
    }
    mOpenStep = open;
    return true;
}

bool RecordStore::isOpenFor(const QString &pStep) const
{
    return mFile.isOpen() && !mOpenStep.isEmpty() && mOpenStep == folded(pStep);
}

// Adds the start at the end of the file that write() left open, and so works once per such write.
// On failure memory keeps the old start.
bool RecordStore::appendStarted(const QString &pStep, const QDateTime &pStarted, QString *pError)
{
    if (!isOpenFor(pStep)) {
        *pError = QStringLiteral("the planned record is not open");
        return false;
    }
    const bool shifted = clockIsShifted();
    const bool appended =
        mFile.append(line("started", pStarted) + (shifted ? clockLine("started") : QByteArray()), pError);
    // Closed whether or not the append worked: a second try needs a new write() first.
    mFile.close();
    mOpenStep.clear();
    if (!appended)
        return false;
    for (auto &entry : mRecord.steps) {
        if (entry.first == folded(pStep)) {
            entry.second.started = pStarted;
            entry.second.shifted = quint16((entry.second.shifted & ~StepRecord::Started)
                                           | (shifted ? StepRecord::Started : 0));
        }
    }
    return true;
}

// Makes the whole file's text; pLast is the folded name of the step to put at the end, or empty
// for none.
QByteArray RecordStore::content(const Record &pRecord, const QString &pLast) const
{
    QByteArray text;
    // Room for a long night at once: the text is made for every write, and
    // growing it step by step leaves a trail of freed blocks behind.
    text.reserve(1024 + 512 * pRecord.steps.size());
    text += "# tarvel: the record of the night's steps for this event instant: planned (written a second "
            "ahead, with\n# the boot it was written in), started (the commands went out), confirmed (LFS "
            "handled them), and\n# what admins did. Remove this file to run the steps again.\n";
    bool eventListed = false;
    for (const auto &entry : pRecord.steps)
        eventListed = eventListed || entry.first == QLatin1String(EventStep);
    // read() refuses a record without an event instant, so the section is written even when the
    // event step has no entry yet.
    if (!eventListed)
        text += '[' + QByteArray(EventStep) + "]\n" + line("instant", pRecord.event);
    // The step whose start is appended comes last, so that the appended line
    // belongs to its section.
    for (const bool last : {false, true}) {
        // The first pass writes all steps but pLast, the second only pLast: event, quali and race
        // with pLast "quali" come out as event, race, quali.
        for (const auto &entry : pRecord.steps) {
            if ((entry.first == pLast) != last)
                continue;
            text += '[' + sectionName(entry.first) + "]\n";
            if (entry.first == QLatin1String(EventStep))
                text += line("instant", pRecord.event);
            appendStepLines(text, entry.second);
        }
    }
    return text;
}
