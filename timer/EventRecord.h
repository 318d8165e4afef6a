#ifndef EVENTRECORD_H
#define EVENTRECORD_H

#include <QDateTime>
#include <QString>

#include <optional>

// The note that an event step has started, and later that LFS confirmed it,
// kept in a small key file so that a restart of the program (a reboot, a
// service restart) never sends the commands of the same event twice.
class EventRecord
{
public:
    static constexpr const char *FileName = "event_step.ini";

    struct Entry
    {
        QDateTime event;
        QDateTime started;
        // Invalid while LFS has not confirmed the step.
        QDateTime confirmed;
    };

    explicit EventRecord(const QString &pFolder);

    // The folder systemd gives the service for its state ($STATE_DIRECTORY,
    // the first one when it names several), otherwise the working folder.
    static QString defaultFolder();

    QString path() const { return mPath; }

    // The record as the last run left it; nothing when there is none. A file
    // that is not a record is reported in pProblem and treated as none.
    std::optional<Entry> read(QString *pProblem) const;

    // Each write replaces the whole file at once, so a crash never leaves half
    // a record. False, with the reason in pError, when it could not be written.
    bool write(const Entry &pEntry, QString *pError) const;
    void remove() const;

private:
    QString mPath;
};

// An instant as the machine's local clock shows it, with its offset from UTC,
// for lines meant for a person: "2031-05-17 20:30:00 UTC+01:00".
QString localTimeText(const QDateTime &pInstant);

#endif
