#ifndef EFFECTWATCH_H
#define EFFECTWATCH_H

#include "effect/SessionEffect.h"
#include "effect/SessionReport.h"
#include "insim/HostEvent.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class PacketLink;

// Watches what LFS says for the effect a step's commands should have: from
// the moment the first command leaves (a race may start before LFS answers
// the ping), until effect_timeout after LFS confirmed the commands; nothing
// from before they left counts. After the confirmation it asks for the state
// (TINY_SST) when the setup screen is awaited, which may already have been
// there. Owned by the step's run.
class EffectWatch : public QObject
{
    Q_OBJECT

public:
    // The request id of the state asked for after the confirmation.
    static constexpr quint8 StateReqI = 3;

    enum class Outcome {
        // Nothing decided yet, or nothing awaited.
        Pending,
        Seen,
        // Another session started than the one awaited, and the awaited one
        // did not follow in time.
        Contradicted,
        // effect_timeout passed after the confirmation.
        Missing,
    };

    EffectWatch(PacketLink &pLink, std::function<qint64()> pClockUs);

    // Every event LFS sends while the step runs.
    void handle(const HostEvent &pEvent);
    // The commands leave now: from here on a packet may be the effect.
    void begin(SessionEffect::Kind pAwaited, int pTimeoutMs);
    // LFS confirmed the commands: the wait for the effect runs.
    void confirmed();
    void stop();

    SessionEffect::Kind awaited() const { return mAwaited; }
    Outcome outcome() const { return mOutcome; }
    // What decided the outcome (Seen, Contradicted), and when.
    const SessionReport &report() const { return mReport; }
    qint64 decidedAtUs() const { return mDecidedUs; }
    // How long the wait after the confirmation has run.
    qint64 waitedMs() const;
    bool isWaiting() const { return mWaiting; }

signals:
    // The outcome is no longer Pending.
    void decided();

private:
    Q_DISABLE_COPY(EffectWatch)

    void decide(Outcome pOutcome, qint64 pAtUs);

    PacketLink &mLink;
    std::function<qint64()> mClockUs;
    SessionEffect::Kind mAwaited = SessionEffect::Kind::None;
    bool mWatching = false;
    bool mWaiting = false;
    qint64 mWaitStartUs = 0;
    Outcome mOutcome = Outcome::Pending;
    SessionReport mReport;
    // A session of another kind that started meanwhile.
    std::optional<SessionReport> mOther;
    qint64 mOtherUs = 0;
    qint64 mDecidedUs = 0;
    QTimer mTimeout;
};

#endif
