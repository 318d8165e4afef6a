/*
 * Stores the progress of one event step as a small key file and reads it back. write() composes
 * the text by hand, and read() gets it through MKeyFile and flattenKeyFile under dotted names, so
 * the words written there and the three key constants must change together. The object holds only
 * the path; each read() parses the file afresh.
 */
#include "EventRecord.h"

#include "MKeyFile/MKeyFile.h"
#include "SettingMap.h"

#include <QDir>
#include <QSaveFile>

namespace {

const QByteArray eventKey = "event.instant";
const QByteArray startedKey = "event.started";
const QByteArray confirmedKey = "event.confirmed";

QByteArray instantText(const QDateTime &pInstant)
{
    // UTC with milliseconds contains no blank and reads back as the same instant, whatever the
    // local time zone is by then.
    return pInstant.toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

QDateTime instantFrom(const SettingMap &pSettings, const QByteArray &pKey)
{
    const auto found = pSettings.find(pKey);
    if (found == pSettings.end())
        return QDateTime();
    // Text that is not a date gives an invalid QDateTime, just as a missing key does, so callers
    // need only isValid().
    return QDateTime::fromString(QString::fromLatin1(found->second), Qt::ISODateWithMs);
}

} // namespace

EventRecord::EventRecord(const QString &pFolder)
    : mPath(QDir(pFolder).filePath(QString::fromLatin1(FileName)))
{
}

QString EventRecord::defaultFolder()
{
    const QString state = qEnvironmentVariable("STATE_DIRECTORY");
    const QString first = state.section(QDir::listSeparator(), 0, 0);
    return first.isEmpty() ? QDir::currentPath() : first;
}

std::optional<EventRecord::Entry> EventRecord::read(QString *pProblem) const
{
    // Having no file is the normal first-run case, so pProblem stays untouched.
    if (!QFile::exists(mPath))
        return std::nullopt;
    try {
        const SettingMap settings = flattenKeyFile(MKeyFile(mPath));
        Entry entry{instantFrom(settings, eventKey), instantFrom(settings, startedKey),
                    instantFrom(settings, confirmedKey)};
        // A missing confirmation does not disqualify the record: the step has started, which is
        // what matters.
        if (entry.event.isValid() && entry.started.isValid())
            return entry;
        if (pProblem)
            *pProblem = QStringLiteral("it holds no event instant and start");
    } catch (const MKeyFile::file_not_found &error) {
        if (pProblem)
            *pProblem = QString::fromLocal8Bit(error.what());
    }
    return std::nullopt;
}

bool EventRecord::write(const Entry &pEntry, QString *pError) const
{
    QByteArray content = "# tarvel: the event step for this event instant has started, so it is not run again.\n"
                         "# Remove this file to run it again.\n[event]\ninstant "
        + instantText(pEntry.event) + "\nstarted " + instantText(pEntry.started) + '\n';
    if (pEntry.confirmed.isValid())
        content += "confirmed " + instantText(pEntry.confirmed) + '\n';
    QSaveFile file(mPath);
    // The order matters: commit() puts the new file in place only after every byte was accepted.
    // On any earlier failure the old record stays.
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return true;
    if (pError)
        *pError = file.errorString();
    return false;
}

void EventRecord::remove() const
{
    QFile::remove(mPath);
}

QString localTimeText(const QDateTime &pInstant)
{
    const QDateTime local = pInstant.toLocalTime();
    // An offset reads the same on every system; zone abbreviations do not.
    const int offset = local.offsetFromUtc();
    QString zone = QStringLiteral("UTC");
    if (offset != 0) {
        // The sign is written separately because QTime wraps below midnight: -3600 seconds would
        // read 23:00. With qAbs, -12600 gives "UTC-03:30".
        zone += (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
            + QTime(0, 0).addSecs(qAbs(offset)).toString(QStringLiteral("hh:mm"));
    }
    return local.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) + zone;
}
