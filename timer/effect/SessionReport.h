#ifndef SESSIONREPORT_H
#define SESSIONREPORT_H

#include "effect/SessionEffect.h"
#include "insim/HostEvent.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

// What LFS said of its session in one event: a race or qualifying that really
// started (IS_RST with ReqI 0; a reply to TINY_RST never counts), or the setup
// screen (TINY_REN, or IS_STA with no race in progress), with the values it
// showed. A value LFS did not give is -1.
struct SessionReport
{
    SessionEffect::Kind kind = SessionEffect::Kind::None;
    int raceLaps = -1;
    int qualMins = -1;
    int drivers = -1;
    QByteArray track;
    int weather = -1;
    int wind = -1;

    // The report an event makes, if any.
    static std::optional<SessionReport> fromEvent(const HostEvent &pEvent);
    // What IS_STA says runs now, whatever its cause: a race, qualifying or the
    // setup screen; nullopt for any other event.
    static std::optional<SessionEffect::Kind> stateIn(const HostEvent &pEvent);

    // "14 drivers, 10 laps, BL1": what there is of it.
    QString valuesText() const;
    // A warning line for each setup value sent that LFS shows otherwise.
    QStringList differences(const SessionEffect::SetupValues &pSent) const;
};

#endif
