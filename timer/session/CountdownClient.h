#ifndef COUNTDOWNCLIENT_H
#define COUNTDOWNCLIENT_H

#include "config/Settings.h"
#include "control/AdminControl.h"
#include "control/AdminNotices.h"
#include "control/CountdownSteering.h"
#include "countdown/Announcements.h"
#include "countdown/CountdownButton.h"
#include "insim/InSimLink.h"
#include "record/RecordStore.h"
#include "report/ExitStatus.h"
#include "report/ServiceStatus.h"
#include "roster/Roster.h"
#include "session/InstanceLock.h"
#include "session/SessionSetup.h"
#include "step/EventStep.h"

#include <QObject>
#include <QTimer>

// The session with one LFS host: it wires the InSim link, the countdown button
// and the event step together, and holds what none of them decides alone: the
// checks at start-up (one tarvel per folder, an earlier record, a step too
// late), the states of the night, reconnecting until the step has started,
// stopping when asked, what systemd is told, and the exit status. Built by
// main from the settings, of which it keeps its own copy.
class CountdownClient : public QObject, private CountdownSteering
{
    Q_OBJECT

public:
    // A host that closes the connection this often in a row before answering
    // refuses the password.
    static constexpr int MaxClosesBeforeAnswer = 3;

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
        // Making a connection, until LFS has answered.
        Connecting,
        // The button is shown and refreshed until the event instant.
        Counting,
        // Between two connections, with reconnecting on.
        WaitingToReconnect,
        // The commands went out; the step waits for LFS's confirmation.
        Confirming,
        // The end is decided; waiting for the connection to close.
        Closing,
        Done,
    };

    bool startupStops();
    bool moveStart(const QDateTime &pInstant, const QString &pWho, QString *pReason) override;
    void startNow(const QString &pWho) override;
    bool cancelEvent(const QString &pWho, QString *pReason) override;
    void announce();
    void connectToLfs();
    void linkAnswered();
    void linkPacket(const char *pPacket);
    void linkEnded(InSimLink::End pEnd);
    void linkClosed();
    void runEventStep();
    void showEffectWait();
    qint64 remainingUs() const;
    void finish(ExitStatus pStatus);

    // The link goes last: the button and the step write through it.
    InSimLink mLink;
    Roster mRoster;
    Settings mSettings;
    CountdownButton mButton;
    RecordStore mStore;
    EventStep mStep;
    AdminNotices mNotices;
    Announcements mAnnouncements;
    bool mControlOn;
    AdminControl mControl;
    InstanceLock mLock;
    std::function<qint64()> mClockUs;
    qint32 mReconnect;
    QTimer mReconnectTimer;
    QTimer mEffectStatusTimer;
    State mState = State::Created;
    ExitStatus mExitStatus = StepFailed;
    int mClosesBeforeAnswer = 0;
    // A second stop while the step confirms: the connection goes at once.
    bool mEndAtOnce = false;
    bool mLinkClosing = false;
    // What systemd shows.
    ServiceStatus mStatus;
};

#endif
