#ifndef RESULTKEEPER_H
#define RESULTKEEPER_H

#include "insim/HostEvent.h"
#include "results/SessionResult.h"

#include <QObject>
#include <QTimer>

#include <map>

class HostModel;
class Night;
class NightStep;
class PacketLink;

// Keeps the result of every race and qualifying a step started whose plan
// keeps results: each driver's result as LFS sends it, written to
// results/DATE-STEP.csv and .json in the state folder with the record's
// durable write (never in the last second before a step's instant: then it
// waits until that step's commands have left), complete when the session
// ends (the setup screen, a new session, or a result for every driver). A
// complete result is told on the console (its winner) and, with
// results_chat, in chat. After a reconnect it asks LFS for the results it may
// have missed; a restart reads the file back and adds to it. A result file
// that cannot be written is a warning, never a step's status. Owned by the
// session.
class ResultKeeper : public QObject
{
    Q_OBJECT

public:
    ResultKeeper(const QString &pStateFolder, PacketLink &pLink, const HostModel &pHost, Night &pNight,
                 std::function<qint64()> pClockUs);

    // Some step keeps its session's result.
    bool isOn() const;
    // The folder the files go to.
    QString folder() const { return mFolder; }

    // LFS answered on a connection: the results of what runs now.
    void connected();
    // What LFS sends, once the host model and the night have seen it.
    void handle(const HostEvent &pEvent);
    // The session of a step that keeps results runs, and its result is not
    // complete yet: a run that ends now would lose the rest of it.
    bool isAwaiting() const;
    // That step's name; empty when none is awaited.
    QString awaitedStep() const;

    // Writes what is not written yet at once: the run ends.
    void writeNow();

    // What the summary says of pStep's result: "won by NAME", "pole: NAME";
    // empty before it has a winner.
    QString resultWords(const NightStep *pStep) const;

signals:
    void adminsToTell(const QString &pText);
    // A result became complete and none is awaited any more.
    void allComplete();

private:
    struct Kept
    {
        const NightStep *step = nullptr;
        SessionResult result;
        bool unwritten = false;
    };

    Kept *keptFor(quint32 pSession);
    // The step whose running session's result is awaited; nullptr for none.
    const NightStep *awaited() const;
    void completeAllBut(quint32 pSession);
    void complete(Kept &pKept);
    void writeSoon();
    void writeDue();
    void write();
    bool inLastSecond() const;
    // The night's date in the league's zone, which names the files.
    QDate nightDate() const;
    // The file of pStep's result, by the night's date and the step's name.
    QString pathOf(const NightStep *pStep, const char *pSuffix) const;
    // The step whose commands started session pSession; nullptr for none.
    const NightStep *stepOf(quint32 pSession) const;
    // Notes whether a result is awaited, and says so when one no longer is.
    void noteAwaiting();

    QString mFolder;
    PacketLink &mLink;
    const HostModel &mHost;
    Night &mNight;
    std::function<qint64()> mClockUs;
    std::map<quint32, Kept> mKept;
    bool mWriteQueued = false;
    // A result was awaited when the last event came.
    bool mAwaiting = false;
    bool mFailing = false;
    QTimer mDeferred;
};

#endif
