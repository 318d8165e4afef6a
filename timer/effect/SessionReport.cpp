/*
 * Turns one LFS event into a report of the session and compares that report with the values a step
 * sent. fromEvent copies what the event carries and leaves the rest at -1 or empty; valuesText and
 * differences skip such values. EffectWatch judges by fromEvent, which makes no report from a
 * state with a session running, while stateIn names whatever the state says runs now.
 */
#include "effect/SessionReport.h"

#include "insim/RaceLaps.h"
#include "text/LfsText.h"

using SessionEffect::Kind;

std::optional<SessionReport> SessionReport::fromEvent(const HostEvent &pEvent)
{
    SessionReport report;
    if (const auto *started = std::get_if<HostEvents::SessionStarted>(&pEvent)) {
        // An answer to a request may describe a session that began before the commands, so it
        // makes no report.
        if (!started->isStart())
            return std::nullopt;
        report.raceLaps = started->raceLaps;
        report.qualMins = started->qualMins;
        report.kind = started->isQualifying() ? Kind::Qualifying : Kind::Race;
        report.drivers = started->drivers;
        report.track = started->track;
        report.weather = started->weather;
        report.wind = started->wind;
        return report;
    }
    if (std::get_if<HostEvents::SetupScreen>(&pEvent)) {
        // No values are copied from this event, so valuesText gives an empty text and differences
        // no warnings.
        report.kind = Kind::Setup;
        return report;
    }
    if (const auto *state = std::get_if<HostEvents::GameState>(&pEvent)) {
        if (state->raceInProg != HostEvents::GameState::NoRace)
            return std::nullopt;
        report.kind = Kind::Setup;
        report.raceLaps = state->raceLaps;
        report.qualMins = state->qualMins;
        report.track = state->track;
        report.weather = state->weather;
        report.wind = state->wind;
        return report;
    }
    return std::nullopt;
}

std::optional<Kind> SessionReport::stateIn(const HostEvent &pEvent)
{
    const auto *state = std::get_if<HostEvents::GameState>(&pEvent);
    if (!state)
        return std::nullopt;
    switch (state->raceInProg) {
    case HostEvents::GameState::NoRace:
        return Kind::Setup;
    case HostEvents::GameState::Race:
        return Kind::Race;
    case HostEvents::GameState::Qualifying:
        return Kind::Qualifying;
    default:
        return std::nullopt;
    }
}

QString SessionReport::valuesText() const
{
    QStringList values;
    if (drivers >= 0)
        values.append(drivers == 1 ? QStringLiteral("1 driver") : QStringLiteral("%1 drivers").arg(drivers));
    // A start copies both laps and minutes; the kind picks the one to show. A setup report shows
    // neither.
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
        // Both texts go in with one arg call, so a "%2" inside the command line stays as it is.
        warnings.append(QStringLiteral("Warning: %1 was sent, but LFS shows %2: LFS may keep it for the next session")
                            .arg(readableText(pLine), pShown));
    };
    // Laps and hours are converted to the form of raceLaps before comparing. They share lapsLine,
    // and the else keeps it to one warning.
    if (raceLaps >= 0 && kind != Kind::Qualifying) {
        if (pSent.laps && RaceLaps::fromLaps(*pSent.laps) != raceLaps)
            differs(pSent.lapsLine, RaceLaps::text(raceLaps));
        else if (pSent.hours && RaceLaps::fromHours(*pSent.hours) != raceLaps)
            differs(pSent.lapsLine, RaceLaps::text(raceLaps));
    }
    // A setup report is checked for laps and minutes alike. With 10 minutes sent and 15 shown, the
    // warning names 15.
    if (qualMins >= 0 && kind != Kind::Race && pSent.qualMins && *pSent.qualMins != qualMins)
        differs(pSent.qualLine, QStringLiteral("%1 minutes of qualifying").arg(qualMins));
    if (!track.isEmpty() && !pSent.track.isEmpty() && pSent.track.toUpper() != track.toUpper())
        differs(pSent.trackLine, QStringLiteral("the track %1").arg(readableText(track)));
    if (weather >= 0 && pSent.weather && *pSent.weather != weather)
        differs(pSent.weatherLine, QStringLiteral("weather %1").arg(weather));
    if (wind >= 0 && pSent.wind && *pSent.wind != wind)
        differs(pSent.windLine, QStringLiteral("wind %1").arg(wind));
    return warnings;
}
