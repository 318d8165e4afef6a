#ifndef HOSTEVENT_H
#define HOSTEVENT_H

#include <QByteArray>
#include <QtGlobal>

#include <variant>

// What one packet from LFS says, decoded once where it arrives (decodePacket):
// nothing above the link reads a byte offset. Texts are kept in LFS's own
// form, as sent. A field LFS sends but nobody reads is left out.
namespace HostEvents {

// IS_VER: what LFS is (its version and product) and the InSim version it
// speaks; its first one answers the initialisation.
struct Version
{
    quint8 reqI = 0;
    QByteArray version;
    QByteArray product;
    int inSimVer = 0;
};

// IS_RST: a race or qualifying started (reqI 0), or the answer to TINY_RST
// while one runs (any other reqI), which is no start.
struct SessionStarted
{
    quint8 reqI = 0;
    // The RaceLaps byte (see RaceLaps): 0 in qualifying.
    int raceLaps = 0;
    // 0 in a race.
    int qualMins = 0;
    int drivers = 0;
    QByteArray track;
    int weather = 0;
    int wind = 0;

    bool isStart() const { return reqI == 0; }
    bool isQualifying() const { return qualMins > 0 && raceLaps == 0; }
};

// TINY_REN: back at the setup screen.
struct SetupScreen
{
};

// IS_STA: the state of the game, asked for (TINY_SST) or because it changed.
// The settings are those for the next race or qualifying.
struct GameState
{
    enum RaceInProg { NoRace = 0, Race = 1, Qualifying = 2 };

    quint8 reqI = 0;
    int raceInProg = NoRace;
    int players = 0;
    int connections = 0;
    int finished = 0;
    int qualMins = 0;
    int raceLaps = 0;
    QByteArray track;
    int weather = 0;
    int wind = 0;
};

// IS_RES: a driver's result (reqI 0 as it comes, another when asked for).
struct DriverResult
{
    quint8 reqI = 0;
    // 0 for a player who has left.
    quint8 plid = 0;
    QByteArray userName;
    QByteArray nickName;
    QByteArray plate;
    QByteArray car;
    qint64 totalMs = 0;
    qint64 bestMs = 0;
    int lapsDone = 0;
    int numStops = 0;
    int confirm = 0;
    int resultNum = 0;
    int numRes = 0;
    // Already in totalMs.
    int penaltySeconds = 0;
};

// TINY_REPLY: the answer to the ping with the same reqI.
struct PingReply
{
    quint8 reqI = 0;
};

// IS_ACR: what LFS did with a command typed by an admin or sent by a program.
struct CommandReport
{
    enum Result { Processed = 1, Rejected = 2, Unknown = 3 };

    quint8 ucid = 0;
    bool admin = false;
    int result = 0;
    QByteArray text;
};

// IS_MSO: a line typed in LFS that LFS hands to the program.
struct ChatLine
{
    enum UserType { System = 0, User = 1, Prefix = 2, O = 3 };

    quint8 ucid = 0;
    quint8 plid = 0;
    int userType = 0;
    // Where the line itself starts in message, after the name.
    int textStart = 0;
    QByteArray message;
};

// IS_NCN: a connection joined, or is listed in answer to TINY_NCN.
struct ConnectionJoined
{
    quint8 reqI = 0;
    quint8 ucid = 0;
    QByteArray userName;
    QByteArray nickName;
    bool admin = false;
    // Connections there are, the host's own included.
    int total = 0;
};

// IS_CNL: a connection left.
struct ConnectionLeft
{
    quint8 ucid = 0;
    int reason = 0;
    int total = 0;
};

// IS_CPR: a connection took another nickname.
struct ConnectionRenamed
{
    quint8 ucid = 0;
    QByteArray nickName;
};

// IS_BFN: a player cleared the InSim buttons from their screen (Shift+I), or
// asks for them again.
struct ButtonsCleared
{
    quint8 ucid = 0;
};
struct ButtonsRequested
{
    quint8 ucid = 0;
};

} // namespace HostEvents

// One decoded packet; std::monostate for a packet nobody reads, and for one
// shorter than its type's layout, which is refused.
using HostEvent = std::variant<std::monostate, HostEvents::Version, HostEvents::SessionStarted, HostEvents::SetupScreen,
                               HostEvents::GameState, HostEvents::DriverResult, HostEvents::PingReply,
                               HostEvents::CommandReport, HostEvents::ChatLine, HostEvents::ConnectionJoined,
                               HostEvents::ConnectionLeft, HostEvents::ConnectionRenamed,
                               HostEvents::ButtonsCleared, HostEvents::ButtonsRequested>;

#endif
