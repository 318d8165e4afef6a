#ifndef NIGHTVERDICT_H
#define NIGHTVERDICT_H

#include "NightJournal.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Faults {

// The judgement of one night under faults, from its journal alone: what the
// substitute host logged and what the soak did. Each promise tarvel makes
// about such a night is a rule here (listed in NightVerdict.cpp), and each
// rule it broke is a line naming the rule and what happened. Reads the
// journal it is given, which must outlive it.
class NightVerdict
{
public:
    explicit NightVerdict(const NightJournal &pJournal);

    // "rule: what happened", one line a broken promise; empty when all held.
    QStringList violations() const { return mViolations; }
    // The rules by name, with what each promises, for the soak's summary.
    static QList<QPair<QString, QString>> rules();

private:
    // The commands of one step as the host received them on one connection.
    struct Block
    {
        const PlannedStep *step = nullptr;
        int host = 0;
        // Index into mEntries of each line, and its time.
        std::vector<size_t> lineIndexes;
        QByteArrayList lines;
        qint64 firstMs = 0;
        qint64 pingMs = -1;
        bool repeat = false;
    };
    // When a step was due, as far as the host's log and the soak can tell.
    struct DueTime
    {
        enum class Kind { At, Held, Skipped, Cancelled, Unknown };
        Kind kind = Kind::Unknown;
        qint64 atMs = 0;
        QString why;
        // "starts now": at once, whatever it follows.
        bool now = false;
    };
    struct SessionLine
    {
        size_t index;
        qint64 atMs;
        QString text;
    };
    struct Summary
    {
        int status = -1;
        QMap<QString, QString> states;
        QMap<QString, QString> lines;
        bool found = false;
    };

    void collect();
    void checkOnce();
    void checkDone();
    void checkRestartsAndTimes();
    void checkStatus();
    void checkLate();
    void checkVerbs();
    void checkMoves();
    void checkAfterTheNight();
    void checkTold();

    void violate(const QString &pRule, const QString &pText);
    const Block *firstBlock(const PlannedStep &pStep) const;
    // The session that the block's commands started on the host: the index of
    // its first line, if it started within the step's effect timeout.
    std::optional<SessionLine> effectOf(const Block &pBlock) const;
    // When that session finished: its first change (a driver in, the setup
    // screen, the next session once loaded), or the host gone.
    std::optional<qint64> finishOf(int pHost, const SessionLine &pStart) const;
    DueTime dueTime(const Block &pBlock) const;
    // What an announcement of tarvel's to everyone says of pStep's time, if
    // anything: a time, held, skipped, or the night cancelled.
    std::optional<DueTime> announcement(const JournalEntry &pEntry, const QString &pStep) const;
    // True when an admin's word about pStep may have reached tarvel before
    // pBeforeIndex without its answer in the log: the step's time is then
    // not known.
    bool unclearWord(const QString &pStep, size_t pBeforeIndex, const QStringList &pVerbs) const;
    bool skippedByAdmin(const PlannedStep &pStep) const;
    std::optional<qint64> cancelledAt() const;
    // The statuses the step may have earned, from what the host saw.
    QSet<int> outcomes(const PlannedStep &pStep) const;
    bool disturbed(qint64 pFromMs, qint64 pToMs) const;
    // The first moment from pFromMs on when tarvel is connected and stays so
    // long enough to send a step.
    std::optional<qint64> windowFrom(qint64 pFromMs) const;
    bool diskFullBetween(qint64 pFromMs, qint64 pToMs) const;
    // A follower's time from its predecessor's finish, when the host's log
    // tells it without doubt.
    std::optional<DueTime> followerTime(const PlannedStep &pStep) const;
    // When tarvel could know that the session pStep's predecessor started
    // had finished; nothing when that session never started, and the end of
    // time when it never finished.
    std::optional<qint64> predecessorFinish(const PlannedStep &pStep) const;
    static Summary summaryOf(const QByteArray &pConsole);
    const TarvelRun *finalRun() const;
    const TarvelRun *replayRun() const;

    const NightJournal &mJournal;
    std::vector<JournalEntry> mEntries;
    std::vector<Block> mBlocks;
    // Command lines no step's block explains: their entry indexes.
    std::vector<size_t> mStrays;
    // A /restart that reached a running race: its entry index and block
    // (-1 for none).
    std::vector<std::pair<size_t, int>> mRestartsIntoRaces;
    QMap<int, std::vector<SessionLine>> mSessions;
    QMap<int, qint64> mHostGone;
    // When tarvel was connected to a host (IS_ISI to the connection's end),
    // and when the disk was full.
    std::vector<std::pair<qint64, qint64>> mOnline;
    std::vector<std::pair<qint64, qint64>> mDiskFull;
    qint64 mNightEndMs = 0;
    QStringList mViolations;
};

} // namespace Faults

#endif
