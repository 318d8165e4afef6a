/*
 * Keeps how far the event step has come in one small key file. write replaces the whole file and,
 * for an entry that is planned but not started, keeps it open in mPlannedFile; markStarted then
 * appends its line through that handle without opening anything. The handle serves once: write,
 * markStarted and remove each give it up, so markStarted works only after a write of a planned
 * entry. read turns the file back into an entry and tells a missing file from one it cannot use.
 */
#include "step/EventRecord.h"

#include "MKeyFile/MKeyFile.h"
#include "config/SettingMap.h"
#include "platform/SyncFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// The names as read sees them, section and key joined by a dot. write puts the bare names under
// [event], so a change here needs the same change there.
const QByteArray eventKey = "event.instant";
const QByteArray plannedKey = "event.planned";
const QByteArray startedKey = "event.started";
const QByteArray confirmedKey = "event.confirmed";
const QByteArray clockKey = "event.clock";

QByteArray instantText(const QDateTime &pInstant)
{
    // UTC keeps the text independent of the machine's zone, and the milliseconds let an instant
    // come back as it was written.
    return pInstant.toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

// The instant under pKey; false when the key is there but holds no instant.
bool instantFrom(const SettingMap &pSettings, const QByteArray &pKey, QDateTime *pInstant)
{
    const auto found = pSettings.find(pKey);
    // A missing key is no error: the instant stays invalid, which is how the caller sees that the
    // stage was not reached.
    if (found == pSettings.end())
        return true;
    *pInstant = QDateTime::fromString(QString::fromLatin1(found->second), Qt::ISODateWithMs);
    return pInstant->isValid();
}

QByteArray line(const char *pKey, const QDateTime &pInstant)
{
    // An invalid instant writes no line at all, which instantFrom reads back as an invalid
    // instant.
    return pInstant.isValid() ? QByteArray(pKey) + ' ' + instantText(pInstant) + '\n' : QByteArray();
}

} // namespace

EventRecord::EventRecord(const QString &pFolder)
    : mPath(QDir(pFolder).filePath(QString::fromLatin1(FileName)))
{
}

EventRecord::~EventRecord() = default;

QString EventRecord::defaultFolder()
{
    const QString state = qEnvironmentVariable("STATE_DIRECTORY");
    // systemd may list several folders here, separated by colons: "/var/lib/a:/var/lib/b" gives
    // "/var/lib/a". Unset or empty, it leaves the current folder.
    const QString first = state.section(QDir::listSeparator(), 0, 0);
    return first.isEmpty() ? QDir::currentPath() : first;
}

bool EventRecord::clockIsShifted()
{
    // The variables of libfaketime. Only their presence counts, so one set to an empty value
    // shifts the clock too as far as this test goes.
    return qEnvironmentVariableIsSet("FAKETIME") || qEnvironmentVariableIsSet("FAKETIME_TIMESTAMP_FILE");
}

bool EventRecord::read(std::optional<Entry> *pEntry, QString *pError) const
{
    // Cleared first, so a failure never leaves an old entry behind. True with an empty entry means
    // that there is no record.
    pEntry->reset();
    const QFileInfo info(mPath);
    if (!info.exists() && !info.isSymLink())
        return true;
    try {
        const SettingMap settings = flattenKeyFile(MKeyFile(mPath));
        Entry entry;
        const bool instants = instantFrom(settings, eventKey, &entry.event)
            && instantFrom(settings, plannedKey, &entry.planned) && instantFrom(settings, startedKey, &entry.started)
            && instantFrom(settings, confirmedKey, &entry.confirmed);
        entry.shiftedClock = optionalSetting(settings, clockKey, QByteArray()) == "shifted";
        // A record needs its event and at least a planned or started instant; confirmed alone is
        // not enough. The entry is handed out only here, once it is complete.
        if (instants && entry.event.isValid() && (entry.planned.isValid() || entry.started.isValid())) {
            *pEntry = entry;
            return true;
        }
        *pError = QStringLiteral("it is not a record of an event step: it holds no event instant and start");
    } catch (const MKeyFile::file_not_found &error) {
        // "MKeyFile: failed to load NAME (reason)": the reason is what counts.
        const QString message = QString::fromLocal8Bit(error.what());
        // The last " (" is sought, so brackets in the file's name do no harm: "failed to load a
        // (b) (denied)" gives "denied". A message of another shape is passed on whole.
        const int open = message.lastIndexOf(QLatin1String(" ("));
        *pError = open >= 0 && message.endsWith(QLatin1Char(')')) ? message.mid(open + 2).chopped(1) : message;
    }
    return false;
}

bool EventRecord::write(const Entry &pEntry, QString *pError)
{
    // The commit below puts a new file at the path, and a handle kept from before would go on
    // writing to the replaced one.
    mPlannedFile.reset();
    const QByteArray content = "# tarvel: the record of the event step for this event instant: planned (written a "
                               "second ahead), started\n# (the commands went out) and confirmed (LFS handled "
                               "them). Remove this file to run the step again.\n[event]\n"
        + line("instant", pEntry.event) + line("planned", pEntry.planned) + line("started", pEntry.started)
        + line("confirmed", pEntry.confirmed) + (pEntry.shiftedClock ? "clock shifted\n" : "");
    // QSaveFile writes beside the record and renames on commit, so a failure before that leaves
    // the previous record whole.
    QSaveFile file(mPath);
    QString folderError;
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit()) {
        // The rename is an entry in the folder, which has to reach the disk as well. On failure
        // the new record is in place, yet the result is false and no handle is opened for
        // markStarted.
        if (!syncFolder(QFileInfo(mPath).absolutePath(), &folderError)) {
            *pError = QStringLiteral("written, but not synced to disk: %1").arg(folderError);
            return false;
        }
        if (!pEntry.started.isValid() && pEntry.planned.isValid()) {
            // Ready for markStarted, which must not wait for an open.
            auto planned = std::make_unique<QFile>(mPath);
            // A failed open is not reported here; markStarted finds no handle and reports it then.
            // Appending works because [event] is the only section, so a line at the end still
            // belongs to it.
            if (planned->open(QIODevice::Append | QIODevice::Unbuffered))
                mPlannedFile = std::move(planned);
        }
        return true;
    }
    *pError = file.errorString();
    return false;
}

bool EventRecord::markStarted(const QDateTime &pStarted, QString *pError)
{
    const QByteArray started = line("started", pStarted);
    // A short write counts as a failure. After a success the handle is closed, so a second call
    // fails until write has run again.
    if (mPlannedFile && mPlannedFile->write(started) == started.size()) {
        mPlannedFile.reset();
        return true;
    }
    *pError = mPlannedFile ? mPlannedFile->errorString() : QStringLiteral("the planned record is not open");
    // Only now, as the error text above is taken from the open file.
    mPlannedFile.reset();
    return false;
}

void EventRecord::remove()
{
    mPlannedFile.reset();
    QFile::remove(mPath);
}

QString localTimeText(const QDateTime &pInstant)
{
    const QDateTime local = pInstant.toLocalTime();
    // An offset reads the same on every system; zone abbreviations do not.
    const int offset = local.offsetFromUtc();
    QString zone = QStringLiteral("UTC");
    // The sign is written apart from the size: an offset of -12600 s becomes 03:30 and reads
    // "UTC-03:30". With no offset the text is just "UTC".
    if (offset != 0) {
        zone += (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
            + QTime(0, 0).addSecs(qAbs(offset)).toString(QStringLiteral("hh:mm"));
    }
    return local.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) + zone;
}
