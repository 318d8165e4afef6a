#ifndef COUNTDOWNBUTTON_H
#define COUNTDOWNBUTTON_H

#include "insim/HostEvent.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <set>

class PacketLink;
class Roster;

// The countdown button on the players' screens: its text (the caption and the
// time left), its place (the lobby's on the setup screen between races, the
// main one while a race runs), its refreshes in step with the shown seconds,
// its blinking in the last stretch, and the players who hid it (Shift+I). It
// writes through a PacketLink and reads the wall clock it is given; the
// session owns it.
class CountdownButton : public QObject
{
    Q_OBJECT

public:
    // Left, top, width and height in LFS's button units.
    using Place = std::array<quint8, 4>;

    struct Look
    {
        // In LFS's form, short enough to leave room for the time.
        QByteArray caption;
        Place place{};
        Place lobbyPlace{};
        quint8 clickId = 0;
        qint32 interval = 1000;
        // From this long before the event the button blinks; 0 for never.
        qint64 blinkLastMs = 0;
        qint32 blinkShownMs = 1000;
        qint32 blinkHiddenMs = 400;
        // How long the first button waits for LFS to say whether a race runs,
        // when the setup screen has a place of its own.
        int stateWaitMs = 500;
        // While a race or qualifying runs, the button appears only this long
        // before the event; -1: always (on the setup screen it always shows).
        qint64 showBeforeMs = -1;
    };

    // pRoster names the connections, for a button sent to each but those who
    // hid it.
    CountdownButton(const Look &pLook, PacketLink &pLink, const Roster &pRoster, std::function<qint64()> pClockUs,
                    qint64 pEventUs);

    // On a connection that LFS has answered: shows the button and keeps it
    // up to date until the event.
    void start();
    // What LFS says about players who hide the buttons (IS_BFN); other
    // events are not the button's business.
    void handle(const HostEvent &pEvent);
    // LFS said where the game is (the host model tells): the setup screen,
    // or a race or qualifying; changed or not.
    void raceStateChanged(bool pInLobby);
    // A connection joined: while someone hides the button, the others get
    // it one by one, so the newcomer gets it at once.
    void connectionJoined(quint8 pUcid);
    void connectionLeft(quint8 pUcid);
    bool isHiddenBy(quint8 pUcid) const { return mHiddenBy.count(pUcid) > 0; }
    // The last button, showing 0:00 whatever the blinking's phase, for the
    // event step to send after the commands; nothing is refreshed after it.
    QByteArray finalButton();
    // Deletes the button from the screens, when it is shown.
    void remove();
    // The step is over on a connection that stays: nothing more is sent, but
    // who hid the button and where the game is stay known for the next step.
    void pause();
    // The connection went: nothing more is sent, and the next one starts
    // afresh at the main place.
    void stop();
    bool isShown() const { return mShown; }
    bool isCounting() const { return mCounting; }
    // The event moved: the button shows the new time at once, and its
    // refreshes and blinking follow the new instant.
    void setEventUs(qint64 pEventUs);
    // Another step of the night is next: its caption (in LFS's form), its
    // instant, its blinking and when the button appears; held, it shows that
    // the start waits for a new time, with no time and no refreshes.
    void setStep(const QByteArray &pCaption, qint64 pEventUs, qint64 pBlinkLastMs, qint64 pShowBeforeMs, bool pHeld);

    // The text for pRemaining ms before the event: the caption, a space and
    // the time left, or the time alone without a caption.
    QByteArray text(qint64 pRemaining) const;
    // The same for pCaption, in LFS's form, and (held) no time.
    static QByteArray textFor(const QByteArray &pCaption, qint64 pRemaining, bool pHeld);
    // A caption as config.ini writes it, in LFS's form, with room left for
    // a space and the time (M:SS or MM:SS).
    static QByteArray captionFrom(const QByteArray &pConfigText);

signals:
    // A refresh found the wall clock past the event: the step is due.
    void eventPassed();
    // A refresh went out (or would have, while the button blinks off).
    void refreshed(qint64 pRemaining);

public slots:
    void updateTimerButton();

private:
    Q_DISABLE_COPY(CountdownButton)

    qint64 remainingUs() const;
    qint64 remainingMs() const;
    // Not hidden until show_before: on the setup screen, or close enough.
    bool isDue() const;
    void waitUntilDue();
    void show();
    void showCountdown();
    void armBlinkTimer();
    void blinkTimerFired();
    // The button with pText for every connection that shows it: one packet
    // for everyone (UCID 255) while nobody hides it, else one each.
    QByteArray packets(const QByteArray &pText) const;
    QByteArray packet(const QByteArray &pText, quint8 pUcid) const;
    void send(const QByteArray &pText);

    Look mLook;
    PacketLink &mLink;
    const Roster &mRoster;
    std::function<qint64()> mClockUs;
    qint64 mEventUs;
    bool mCounting = false;
    // Where the button is on the screens, or will be shown next.
    Place mPlace{};
    // LFS has said on this connection whether a race runs.
    bool mRaceStateKnown = false;
    bool mShown = false;
    // Connections whose player pressed Shift+I.
    std::set<quint8> mHiddenBy;
    // In the last stretch the button is shown and hidden in turn.
    bool mBlinking = false;
    // LFS shows the setup screen; the step waits for a new time.
    bool mInLobby = false;
    bool mHeld = false;
    QTimer mTimer;
    QTimer mBlinkTimer;
    QTimer mStateWaitTimer;
    // Until show_before, while a session runs.
    QTimer mDueTimer;
};

#endif
