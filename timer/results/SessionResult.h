#ifndef SESSIONRESULT_H
#define SESSIONRESULT_H

#include <QByteArray>
#include <QByteArrayList>
#include <QDate>
#include <QString>

#include <optional>
#include <vector>

// The result of one race or qualifying a step started, as LFS sends it a
// driver at a time (IS_RES), and how people read it: the result files (CSV
// and JSON), the chat line and the console's winner. Names and texts come
// from players and are kept as LFS sent them; every reader decodes them and
// none can make them act (a spreadsheet formula, a broken JSON, a steered
// terminal).
class SessionResult
{
public:
    enum class Kind { Race, Qualifying };

    // One driver's result, the fields of IS_RES that people read.
    struct Row
    {
        QByteArray userName;
        // As LFS sent it: colour codes and code pages.
        QByteArray nickName;
        QByteArray plate;
        QByteArray car;
        // In a race the total time (penalties in it), in qualifying the
        // session's time when the lap was set.
        qint64 totalMs = 0;
        qint64 bestMs = 0;
        int lapsDone = 0;
        int numStops = 0;
        // IS_RES's Confirm flags, and its penalty seconds.
        int confirm = 0;
        int penaltySeconds = 0;
        // 0 the winner, 255 not classified.
        int resultNum = 255;

        bool isDisqualified() const;
        bool isClassified() const;
        // The penalties and the disqualification in words: "drive-through,
        // disqualified"; empty for none.
        QString penaltyWords() const;
    };

    SessionResult(Kind pKind, const QString &pStep, const QString &pTitle, const QDate &pDate);

    Kind kind() const { return mKind; }
    QString step() const { return mStep; }
    QString title() const { return mTitle; }
    QDate date() const { return mDate; }
    // When the session started, in ms since 1970-01-01 UTC (0: unknown): a
    // restart adds only to the result of the same session.
    qint64 sessionStartMs() const { return mSessionStartMs; }
    void setSessionStartMs(qint64 pMs) { mSessionStartMs = pMs; }
    bool isComplete() const { return mComplete; }
    void setComplete() { mComplete = true; }
    // Classified drivers by their place, then the others in the order they came.
    const std::vector<Row> &rows() const { return mRows; }

    // A driver's result; their earlier one is replaced (in qualifying each
    // better lap, in a race a confirmation). False when nothing changed.
    bool add(const Row &pRow);

    // The files: CSV as RFC 4180 writes it, a header line first; JSON with
    // the same columns and what a restart reads back.
    QByteArray csv() const;
    QByteArray json() const;
    // What json() wrote, for a restart that adds to it; nothing, with the
    // reason in pError, for anything else.
    static std::optional<SessionResult> fromJson(const QByteArray &pJson, QString *pError);

    // The first pCount in LFS's text for chat, with gaps and the fastest
    // lap: "Race 1: 1. NAME 10:02.415, 2. NAME +1.208; fastest lap NAME
    // 0:59.812", in lines of at most pMaxBytes cut between places. None
    // without a classified driver.
    QByteArrayList chatLines(int pCount, int pMaxBytes) const;
    // The console's line: "Race 1 (race1): won by NAME in 10:02.415, 10
    // laps"; empty without a winner.
    QString winnerLine() const;
    // The winner as players read the name; empty without one.
    QString winnerName() const;

    // A lap or race time as people read it: "0:59.812", "1:02:03.456".
    static QString timeText(qint64 pMs);

private:
    // The gap of pRow to the winner: "+1.208", "+1 lap"; empty for the winner.
    QString gapText(const Row &pRow) const;
    const Row *winner() const;

    Kind mKind;
    QString mStep;
    QString mTitle;
    QDate mDate;
    qint64 mSessionStartMs = 0;
    bool mComplete = false;
    std::vector<Row> mRows;
};

#endif
