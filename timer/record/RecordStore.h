#ifndef RECORDSTORE_H
#define RECORDSTORE_H

#include "platform/DurableFile.h"
#include "record/StepRecord.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// The record of the night's steps, one small key file event_step.ini in the
// state folder, so that a restart (a reboot, a service restart) never sends
// commands that may already have gone out, and never skips commands that
// surely did not: a journal of typed facts a step (StepRecord), one section a
// step under its name folded to lower case. Each write replaces the whole file
// durably (DurableFile), however many steps it changes; only the start of a
// step is an append, which must not delay the first command. The store keeps
// what it last wrote; the session owns it.
class RecordStore
{
public:
    static constexpr const char *FileName = "event_step.ini";
    // The section of the night's first step, the configured event.
    static constexpr const char *EventStep = "event";

    // A record as read: the night's configured instant, and each step's entry
    // under its folded name, the event step's first.
    struct Record
    {
        QDateTime event;
        QList<QPair<QString, StepRecord>> steps;

        // The entry of pStep, whose name is matched without regard to case; an
        // empty one when the record holds none.
        StepRecord step(const QString &pStep) const;
        // The steps with facts of a rehearsal's shifted clock.
        QStringList shiftedSteps() const;
        // The record without them: what the real night goes by.
        Record withoutShiftedFacts() const;
        // Anything written on the real clock.
        bool hasRealFacts() const;
    };
    // Entries to write in one replace, by step name.
    using Changes = QList<QPair<QString, StepRecord>>;

    explicit RecordStore(const QString &pFolder);

    // The folder a run keeps its record in: systemd's state folder
    // ($STATE_DIRECTORY, the first when it names several); run by hand in a
    // service's configuration folder, the service's state folder
    // (stateFolderFor); otherwise the working folder.
    static QString defaultFolder();
    // /etc/tarvel/NAME keeps its record in /var/lib/tarvel/NAME when that is
    // there (the packaged service's layout), whoever runs tarvel there; an
    // empty text for any other folder. The roots are the packaged ones unless
    // given.
    static QString stateFolderFor(const QString &pConfigFolder,
                                  const QString &pConfigRoot = QStringLiteral("/etc/tarvel"),
                                  const QString &pStateRoot = QStringLiteral("/var/lib/tarvel"));
    // True when this process runs under a clock that faketime shifts
    // (faketime says so in the environment), or on a rehearsal's own clock.
    static bool clockIsShifted();

    QString path() const { return mFile.path(); }

    // The record as it is on disk: false, with the reason in pError, when a
    // file is there but cannot be read or is not a record; otherwise true, with
    // pRecord empty when there is none.
    bool read(std::optional<Record> *pRecord, QString *pError) const;

    // The night this run keeps: the configured instant, and what an earlier
    // run of the same night recorded (none for a new night).
    void begin(const QDateTime &pEvent, const std::optional<Record> &pEarlier);
    const Record &record() const { return mRecord; }
    StepRecord step(const QString &pStep) const { return mRecord.step(pStep); }

    // Writes the record with pEntry as pStep's entry. With pKeepOpen that
    // step's section comes last and the file stays open for appendStarted.
    // False, with the reason in pError, when it could not be written: the file
    // and what the store holds are then as before. pWarning says what went
    // wrong after the write counted (its folder entry not synced). A fact that
    // changes is marked with the clock of this run.
    bool write(const QString &pStep, const StepRecord &pEntry, bool pKeepOpen, QString *pError, QString *pWarning);
    // The same for several steps at once: all of them are written, or none.
    bool write(const Changes &pChanges, QString *pError, QString *pWarning);
    // Adds the start of pStep to the file write() kept open for it: one write,
    // not synced.
    bool appendStarted(const QString &pStep, const QDateTime &pStarted, QString *pError);
    bool isOpenFor(const QString &pStep) const;

private:
    Q_DISABLE_COPY(RecordStore)

    bool replace(const Changes &pChanges, const QString &pKeepOpen, QString *pError, QString *pWarning);
    QByteArray content(const Record &pRecord, const QString &pLast) const;

    DurableFile mFile;
    Record mRecord;
    QString mOpenStep;
};

#endif
