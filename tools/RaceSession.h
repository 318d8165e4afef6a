#ifndef RACESESSION_H
#define RACESESSION_H

#include "SessionTimeline.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <QString>

#include <vector>

// The session the substitute host plays, as LFS documents it: the setup
// screen, a race or qualifying; the settings typed for the next one (laps or
// hours, qualifying minutes, track, weather, wind); the load before a start;
// drivers who finish a race or set qualifying times; and what LFS tells its
// InSim programs of each change (IS_RST, IS_STA, TINY_REN, IS_RES), which it
// hands on through send(). Owned by InSimHost, which passes it the commands
// typed and the connections.
class RaceSession : public QObject
{
    Q_OBJECT

public:
    enum class Phase {
        SetupScreen,
        Race,
        Qualifying,
    };

    struct Options
    {
        // The settings it starts with, for the first race or qualifying.
        quint8 raceLaps = 5;
        quint8 qualMins = 0;
        QByteArray track = "BL1";
        quint8 weather = 0;
        quint8 wind = 0;
        // Drivers on the grid; -1: one per connection, the host's own included.
        int drivers = -1;
        // Times on the session's clock, which runs speed times faster than the wall's.
        int loadMs = 2000;
        int lapMs = 60000;
        double speed = 1;
        // For tests: bytes sent to every client this long after each race
        // started (empty: none), such as a packet cut short.
        QByteArray raceInjection;
        int raceInjectionAtMs = 0;
    };

    // Each driver is this much slower a lap than the one before.
    static constexpr int DriverGapMs = 500;
    // A qualifying lap is this much faster than the driver's last.
    static constexpr int QualifyingGainMs = 100;
    static constexpr int MaxTrackLength = 5;
    static constexpr int MaxWind = 2;

    // A typed line as the session reads it.
    struct Command
    {
        enum Kind {
            // Not a command of the session's.
            Other,
            // A command of the session's with a value it cannot take; error says why.
            Invalid,
            Restart,
            Qualify,
            End,
            Laps,
            Hours,
            Qual,
            Track,
            Wind,
            Weather,
        };
        Kind kind = Other;
        // The number of laps, hours and the like; RaceLaps's byte for Laps and Hours.
        int value = 0;
        // Track's name, in capitals.
        QByteArray track;
        // The line as typed.
        QByteArray text;
        // For people, with what the line holds made readable.
        QString error;
    };

    RaceSession(const Options &pOptions, QObject *pParent = nullptr);

    // A /command's word, up to a blank or the = of "/laps=10".
    static QByteArray wordOf(const QByteArray &pLine);
    // Reads a /command as LFS does: "/laps 10" or "/laps=10", the word in any case.
    static Command parse(const QByteArray &pLine);
    // Carries out a command that parse() read, other than Other and Invalid.
    void run(const Command &pCommand);

    // A race at once, without the load (the host's r and --race-after); nothing
    // while a race or qualifying runs.
    void startRace();
    // Back to the setup screen (/end).
    void end();
    // The connections, the host's first: their number goes into IS_STA, and
    // the drivers take their names. True when IS_STA went out for it.
    bool setConnections(const QByteArrayList &pNames);

    Phase phase() const { return mPhase; }
    bool isRunning() const { return mPhase != Phase::SetupScreen; }
    // Each driver's latest IS_RES of the race or qualifying that runs, or ran
    // last, as TINY_RES gets them: none once the setup screen is back.
    std::vector<QByteArray> results() const;
    // True while something is planned: a load, a lap, a finish, the end of qualifying.
    bool hasPlans() const { return !mTimeline.isEmpty(); }
    // IS_STA as it stands, and IS_RST of the race or qualifying that runs.
    QByteArray statePacket(quint8 pReqI) const;
    QByteArray startPacket(quint8 pReqI) const;
    // The state for people: "Setup screen (lobby): no race runs; next race: 5
    // laps of BL1", "Race: 5 laps of BL1, 3 drivers, 1 finished",
    // "Qualifying: 10 minutes of BL1, 3 drivers".
    QString description() const;

signals:
    // Packets for every client.
    void send(const QByteArray &pPackets);
    // A line for the host's display: what changed and what went out.
    void said(const QString &pLine);
    // The phase or the description changed.
    void changed();

private:
    struct Settings
    {
        quint8 raceLaps = 0;
        quint8 qualMins = 0;
        QByteArray track;
        quint8 weather = 0;
        quint8 wind = 0;
    };

    int drivers() const;
    QByteArray driverName(int pIndex) const;
    int lapMsOf(int pIndex) const;
    void load(Phase pPhase, const QByteArray &pCommand);
    void begin(Phase pPhase);
    void planRace();
    void planQualifying();
    void finish(int pIndex, int pLaps);
    void qualifyingLap(int pIndex, int pLap, qint64 pTotalMs, int pLapMs);
    void qualifyingOver();
    void setting(const Command &pCommand);
    // Sends IS_STA when it differs from the last one sent; true when it did.
    bool sendStateIfChanged();
    QString lengthText(const Settings &pSettings, Phase pPhase) const;

    Options mOptions;
    // For the next race or qualifying.
    Settings mNext;
    // Of the one that runs, as its IS_RST said.
    Settings mRunning;
    Phase mPhase = Phase::SetupScreen;
    int mRunningDrivers = 0;
    int mFinished = 0;
    // The race's drivers are all in, or qualifying's time is up.
    bool mOver = false;
    bool mLoading = false;
    Phase mLoadingPhase = Phase::Race;
    // Each driver's best qualifying lap, 0 before the first.
    std::vector<int> mBestLaps;
    // Driver pIndex's IS_RES to every client, kept as their latest.
    void sendResult(int pIndex, qint64 pTotalMs, qint64 pBestMs, int pLaps, int pResultNum, int pNumRes);
    // Each driver's latest result, by driver; empty for none yet.
    std::vector<QByteArray> mResults;
    QByteArrayList mConnections{"host"};
    QByteArray mLastState;
    SessionTimeline mTimeline;
};

#endif
