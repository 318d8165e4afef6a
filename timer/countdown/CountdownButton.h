#ifndef COUNTDOWNBUTTON_H
#define COUNTDOWNBUTTON_H

#include <QObject>
#include <QTimer>

#include <array>
#include <functional>

class PacketLink;

// The countdown button on the players' screens: its text (the caption and the
// time left), its place (the lobby's on the setup screen between races, the
// main one while a race runs), its refreshes in step with the shown seconds,
// and its blinking in the last stretch. It writes through a PacketLink and
// reads the wall clock it is given; the session owns it.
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
    };

    CountdownButton(const Look &pLook, PacketLink &pLink, std::function<qint64()> pClockUs, qint64 pEventUs);

    // On a connection that LFS has answered: shows the button and keeps it
    // up to date until the event.
    void start();
    // What LFS says about the race (IS_STA, IS_RST, TINY_REN); other packets
    // are not the button's business.
    void handlePacket(const char *pPacket);
    // The last button, showing 0:00 whatever the blinking's phase, for the
    // event step to send after the commands; nothing is refreshed after it.
    QByteArray finalButton();
    // Deletes the button from the screens, when it is shown.
    void remove();
    // The connection went: nothing more is sent, and the next one starts
    // afresh at the main place.
    void stop();
    bool isShown() const { return mShown; }

    // The text for pRemaining ms before the event: the caption, a space and
    // the time left, or the time alone without a caption.
    QByteArray text(qint64 pRemaining) const;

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
    void show();
    void showCountdown();
    void raceStateChanged(bool pInLobby);
    void armBlinkTimer();
    void blinkTimerFired();
    QByteArray packet(const QByteArray &pText) const;

    Look mLook;
    PacketLink &mLink;
    std::function<qint64()> mClockUs;
    qint64 mEventUs;
    bool mCounting = false;
    // Where the button is on the screens, or will be shown next.
    Place mPlace{};
    // LFS has said on this connection whether a race runs.
    bool mRaceStateKnown = false;
    bool mShown = false;
    // In the last stretch the button is shown and hidden in turn.
    bool mBlinking = false;
    QTimer mTimer;
    QTimer mBlinkTimer;
    QTimer mStateWaitTimer;
};

#endif
