/*
 * Turns single LFS packets into reports, words them for messages and compares them with the setup
 * values sent. fromPacket accepts only packets that announce a started session or the setup
 * screen, while stateIn reads the running state from IS_STA alone. Values a packet does not supply
 * keep their defaults, -1 or an empty track, and valuesText and differences pass over those.
 */
#include "effect/SessionReport.h"

#include "insim/InSim.h"
#include "insim/IsRstPacket.h"
#include "insim/IsStaPacket.h"
#include "insim/RaceLaps.h"
#include "text/LfsText.h"

using SessionEffect::Kind;

std::optional<SessionReport> SessionReport::fromPacket(const char *pPacket)
{
    const quint8 type = quint8(pPacket[InSim::TypeOffset]);
    SessionReport report;
    if (type == InSim::ISP_RST && IsRstPacket::isComplete(pPacket) && pPacket[InSim::ReqIOffset] == 0) {
        report.raceLaps = IsRstPacket::raceLaps(pPacket);
        report.qualMins = IsRstPacket::qualMins(pPacket);
        // 10 qualifying minutes with 0 laps is qualifying; 10 minutes with 5 laps, or 0 with 0,
        // counts as a race.
        report.kind = report.qualMins > 0 && report.raceLaps == 0 ? Kind::Qualifying : Kind::Race;
        report.drivers = IsRstPacket::numP(pPacket);
        report.track = IsRstPacket::track(pPacket);
        report.weather = IsRstPacket::weather(pPacket);
        report.wind = IsRstPacket::wind(pPacket);
        return report;
    }
    if (type == InSim::ISP_TINY && quint8(pPacket[InSim::SubTOffset]) == InSim::TINY_REN) {
        report.kind = Kind::Setup;
        return report;
    }
    // ReqI is not tested here, so the reply to EffectWatch's TINY_SST request counts too. The
    // driver count stays -1.
    if (type == InSim::ISP_STA && IsStaPacket::raceInProg(pPacket) == IsStaPacket::NoRace) {
        report.kind = Kind::Setup;
        report.raceLaps = IsStaPacket::raceLaps(pPacket);
        report.qualMins = IsStaPacket::qualMins(pPacket);
        report.track = IsStaPacket::track(pPacket);
        report.weather = IsStaPacket::weather(pPacket);
        report.wind = IsStaPacket::wind(pPacket);
        return report;
    }
    return std::nullopt;
}

std::optional<Kind> SessionReport::stateIn(const char *pPacket)
{
    if (quint8(pPacket[InSim::TypeOffset]) != InSim::ISP_STA)
        return std::nullopt;
    switch (IsStaPacket::raceInProg(pPacket)) {
    case IsStaPacket::NoRace:
        return Kind::Setup;
    case IsStaPacket::Race:
        return Kind::Race;
    case IsStaPacket::Qualifying:
        return Kind::Qualifying;
    default:
        // With nullopt, EffectWatch keeps the state it last knew.
        return std::nullopt;
    }
}

QString SessionReport::valuesText() const
{
    QStringList values;
    if (drivers >= 0)
        values.append(drivers == 1 ? QStringLiteral("1 driver") : QStringLiteral("%1 drivers").arg(drivers));
    if (kind == Kind::Qualifying && qualMins >= 0)
        values.append(QStringLiteral("%1 minutes").arg(qualMins));
    else if (kind == Kind::Race && raceLaps >= 0)
        values.append(RaceLaps::text(raceLaps));
    if (!track.isEmpty())
        values.append(readableText(track));
    return values.join(QStringLiteral(", "));
}

QStringList SessionReport::differences(const SessionEffect::SetupValues &pSent) const
{
    QStringList warnings;
    auto differs = [&warnings](const QByteArray &pLine, const QString &pShown) {
        // Both texts go into one arg() call, so a "%2" inside the command line is not taken for a
        // placeholder.
        warnings.append(QStringLiteral("Warning: %1 was sent, but LFS shows %2: LFS may keep it for the next session")
                            .arg(readableText(pLine), pShown));
    };
    // A report is classed as qualifying only when its laps are 0, so comparing them would flag a
    // "/laps 10" that is merely meant for the race.
    if (raceLaps >= 0 && kind != Kind::Qualifying) {
        // raceLaps holds laps and hours in one encoding, so the number sent is converted before
        // comparing. setupValues sets at most one of the two.
        if (pSent.laps && RaceLaps::fromLaps(*pSent.laps) != raceLaps)
            differs(pSent.lapsLine, RaceLaps::text(raceLaps));
        else if (pSent.hours && RaceLaps::fromHours(*pSent.hours) != raceLaps)
            differs(pSent.lapsLine, RaceLaps::text(raceLaps));
    }
    if (qualMins >= 0 && kind != Kind::Race && pSent.qualMins && *pSent.qualMins != qualMins)
        differs(pSent.qualLine, QStringLiteral("%1 minutes of qualifying").arg(qualMins));
    // Case is ignored, so "/track bl1" matches a shown "BL1".
    if (!track.isEmpty() && !pSent.track.isEmpty() && pSent.track.toUpper() != track.toUpper())
        differs(pSent.trackLine, QStringLiteral("the track %1").arg(readableText(track)));
    if (weather >= 0 && pSent.weather && *pSent.weather != weather)
        differs(pSent.weatherLine, QStringLiteral("weather %1").arg(weather));
    if (wind >= 0 && pSent.wind && *pSent.wind != wind)
        differs(pSent.windLine, QStringLiteral("wind %1").arg(wind));
    return warnings;
}
