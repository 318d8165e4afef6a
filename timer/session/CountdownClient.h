#ifndef COUNTDOWNCLIENT_H
#define COUNTDOWNCLIENT_H

#include "config/Settings.h"
#include "connection/HostConnection.h"
#include "control/AdminControl.h"
#include "control/AdminNotices.h"
#include "countdown/Announcements.h"
#include "countdown/CountdownButton.h"
#include "host/HostModel.h"
#include "night/Night.h"
#include "record/RecordStore.h"
#include "report/ExitStatus.h"
#include "report/ServiceStatus.h"
#include "session/InstanceLock.h"
#include "session/ResultKeeper.h"
#include "session/SessionSetup.h"

#include <QObject>
#include <QTimer>

// The session with one LFS host for the night: it wires the connection, the
// night's steps, the countdown button, the announcements and admins' control,
// and holds what none of them decides alone: the checks at start-up (one
// tarvel per folder, the record, a step too late), stopping when asked, what
// systemd is told, and the exit status. Built by main from the settings, of
// which it keeps its own copy.
class CountdownClient : public QObject
{
    Q_OBJECT

public:
    explicit CountdownClient(const Settings &pSettings, const SessionSetup &pSetup = SessionSetup());
    ~CountdownClient() override;

    // Meaningful once finished() has been emitted.
    ExitStatus exitStatus() const { return mExitStatus; }

signals:
    // Emitted once, when the session has ended.
    void finished();

public slots:
    void run();
    // A request to stop from outside (pWhat names it: SIGTERM, Ctrl+C): the
    // session ends cleanly, and a second request ends it at once.
    void stop(const QString &pWhat);

private:
    Q_DISABLE_COPY(CountdownClient)

    enum class State {
        Created,
        // Connecting, counting down, running steps, or between connections.
        Running,
        // The end is decided; waiting for the connection to close.
        Closing,
        Done,
    };

    bool startupStops();
    void announce();
    void connected();
    void lost();
    void handle(const HostEvent &pEvent);
    void followNextStep();
    void follow(NightStep *pStep);
    void startCountdown();
    void showStatus();
    void showEffectWait();
    QString nextText() const;
    void finish(ExitStatus pStatus);
    void closeConnection();
    void closed();
    qint64 remainingUs() const;

    Settings mSettings;
    // What LFS says of itself, kept for everyone; the connection tells it of
    // each connection's beginning and end.
    HostModel mHost;
    // The connection goes last: everything else writes through it.
    HostConnection mConnection;
    CountdownButton mButton;
    RecordStore mStore;
    Night mNight;
    AdminNotices mNotices;
    ResultKeeper mResults;
    Announcements mAnnouncements;
    bool mControlOn;
    AdminControl mControl;
    InstanceLock mLock;
    // The step the button and the announcements follow.
    NightStep *mFollowed = nullptr;
    std::function<qint64()> mClockUs;
    State mState = State::Created;
    ExitStatus mExitStatus = StepFailed;
    // A second stop while a step confirms: the connection goes at once.
    bool mEndAtOnce = false;
    bool mLinkClosing = false;
    // The night is over, with mExitStatus, and the run waits for the result
    // of the session its last step started.
    bool mAwaitingResults = false;
    bool mStoppedWaiting = false;
    QTimer mResultsTimer;
    // What systemd shows: refreshed with the button, or once a minute while
    // none is shown, and each second while a step waits for its effect.
    ServiceStatus mStatus;
    QTimer mStatusTimer;
    QTimer mEffectStatusTimer;
};

#endif
