/*
 * Gathers the folder, waits and clock of a session and the zone and step plans of the settings
 * into the setup a Night is built from.
 */
#include "session/SessionSetup.h"

#include "config/Settings.h"

Night::Setup nightSetupFor(const Settings &pSettings, const SessionSetup &pSetup)
{
    Night::Setup setup;
    setup.commandFolder = pSetup.commandFolder;
    setup.confirmMs = pSetup.confirmMs;
    setup.stopConfirmMs = pSetup.stopConfirmMs;
    // Passed on unchanged, including the 0 that stands for the configured timeout.
    setup.effectTimeoutMs = pSetup.effectTimeoutMs;
    setup.clockUs = pSetup.clockUs;
    setup.zone = pSettings.timeZone;
    setup.zoneSet = pSettings.timeZoneSet;
    setup.plans = pSettings.steps;
    return setup;
}
