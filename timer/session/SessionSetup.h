#ifndef SESSIONSETUP_H
#define SESSIONSETUP_H

#include "night/Night.h"
#include "record/RecordStore.h"
#include "time/ProgramClock.h"

#include <QByteArray>
#include <QString>

#include <functional>

class Settings;

// What a session takes from its surroundings besides the settings, and how
// long it waits for each thing it expects from LFS.
struct SessionSetup
{
    // Where the event record is kept.
    QString stateFolder = RecordStore::defaultFolder();
    // The host to connect to instead of config.ini's (a rehearsal's); empty
    // for config.ini's.
    QByteArray server;
    quint16 port = 0;
    // Where config.ini and the command file are: a second tarvel there is
    // refused as well.
    QString commandFolder = QStringLiteral(".");
    // From connectToHost to the connected state.
    int connectMs = 10000;
    // From IS_ISI to IS_VER.
    int answerMs = 10000;
    // LFS sends a keep-alive every 30 s and drops a connection silent for 70 s.
    int silenceMs = 70000;
    // From the last byte of the commands leaving to LFS's reply to the ping;
    // also the longest the commands may wait to leave without a byte going out.
    int confirmMs = 10000;
    // From disconnectFromHost to the closed connection.
    int closeMs = 5000;
    // How long a stop asked for while LFS confirms the commands still waits.
    int stopConfirmMs = 3000;
    // From LFS's confirmation to the effect at the latest; 0 for the
    // configured timer.effect_timeout.
    int effectTimeoutMs = 0;
    // How long the first button waits for LFS to say whether a race runs, when
    // the setup screen has a place of its own.
    int stateWaitMs = 500;
    // The program's clock, in microseconds since the epoch.
    std::function<qint64()> clockUs = &ProgramClock::nowUs;
};

// The night a session with pSettings runs: its steps as config.ini plans
// them, waiting as pSetup says.
Night::Setup nightSetupFor(const Settings &pSettings, const SessionSetup &pSetup);

#endif
