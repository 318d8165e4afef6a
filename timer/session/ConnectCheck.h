#ifndef CONNECTCHECK_H
#define CONNECTCHECK_H

#include "host/Roster.h"
#include "insim/InSimLink.h"
#include "report/ExitStatus.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

class Settings;
struct SessionSetup;

// tarvel --check --connect, after the check: one connection to LFS, whatever
// connection.reconnect says, that identifies with the admin password and asks
// what LFS is, where the game is and who is connected, says so in a few
// lines, and closes politely. It sends no prefix, no flags, no button and no
// command, and writes nothing, so it is safe beside a running night: LFS takes
// several InSim programs at once. Owned by checkConnection.
class ConnectCheck : public QObject
{
    Q_OBJECT

public:
    // The requests' own ids (the link's initialisation has 1), so that an
    // answer is matched to the request that asked for it.
    static constexpr quint8 StateReqI = 2;
    // Asked last: LFS answers requests in order, so its reply means every
    // answer before it is in.
    static constexpr quint8 DoneReqI = 3;

    explicit ConnectCheck(const InSimLink::Setup &pSetup, QObject *pParent = nullptr);

    // Connects; finished() follows.
    void start();
    // StepConfirmed when LFS answered everything; StepFailed when no
    // connection could be made or LFS did not answer; PasswordRefused when LFS
    // closed the connection before answering.
    ExitStatus status() const { return mStatus; }

signals:
    void finished();

private:
    Q_DISABLE_COPY(ConnectCheck)

    void ask();
    void handle(const HostEvent &pEvent);
    void ended(InSimLink::End pEnd);
    void answersLate();
    void reportAnswers();
    void fail(ExitStatus pStatus, const QString &pLine);
    QString hostText() const;

    InSimLink mLink;
    bool mHasPassword = false;
    Roster mRoster;
    std::optional<HostEvents::GameState> mState;
    QElapsedTimer mElapsed;
    qint64 mAnswerMs = 0;
    // From IS_VER to the reply that follows the answers.
    QTimer mAnswersTimer;
    ExitStatus mStatus = StepConfirmed;
    bool mDone = false;
};

// Prints the lines of one ConnectCheck with pSettings and waits for its end.
// Returns its status when the connection failed, else pChecked, the status
// the check found.
ExitStatus checkConnection(const Settings &pSettings, ExitStatus pChecked, const SessionSetup &pSetup);

#endif
