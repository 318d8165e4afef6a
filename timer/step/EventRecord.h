#ifndef EVENTRECORD_H
#define EVENTRECORD_H

#include <QDateTime>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>

// The note that an event step is about to start, has started, and later that
// LFS confirmed it, kept in a small key file so that a restart of the program
// (a reboot, a service restart) never sends the commands of the same event
// twice, and never leaves them unsent because of a step that never began.
class EventRecord
{
public:
    static constexpr const char *FileName = "event_step.ini";

    struct Entry
    {
        QDateTime event;
        // Written a second ahead of the instant, with the start it plans: the
        // step has not begun while only this is set.
        QDateTime planned;
        // Invalid until the first command is about to go out.
        QDateTime started;
        // Invalid while LFS has not confirmed the step.
        QDateTime confirmed;
        // Written by a rehearsal, whose clock faketime shifts; the real night
        // takes no notice of it.
        bool shiftedClock = false;
    };

    explicit EventRecord(const QString &pFolder);
    ~EventRecord();

    // The folder systemd gives the service for its state ($STATE_DIRECTORY,
    // the first one when it names several), otherwise the working folder.
    static QString defaultFolder();
    // True when this process runs under a clock that faketime shifts, as
    // rehearsals do; faketime says so in the environment.
    static bool clockIsShifted();

    QString path() const { return mPath; }

    // The record as the last run left it: false, with the reason in pError,
    // when a file is there but cannot be read or is not a record; otherwise
    // true, with pEntry empty when there is none.
    bool read(std::optional<Entry> *pEntry, QString *pError) const;

    // Each write replaces the whole file at once and is on disk, folder entry
    // included, when it returns, so that neither a crash nor a power cut
    // leaves half a record. False, with the reason in pError, when it could
    // not be written.
    bool write(const Entry &pEntry, QString *pError);
    // Adds the start to a record written with its planned start alone, in one
    // write to the file kept open since, without waiting for the disk: it must
    // not delay the first command, and it is safe from the process ending at
    // once (a kill); write() makes it durable afterwards.
    bool markStarted(const QDateTime &pStarted, QString *pError);
    void remove();

private:
    QString mPath;
    // Opened for appending once a planned start is written.
    std::unique_ptr<QFile> mPlannedFile;
};

// An instant as the machine's local clock shows it, with its offset from UTC,
// for lines meant for a person: "2031-05-17 20:30:00 UTC+01:00".
QString localTimeText(const QDateTime &pInstant);

#endif
