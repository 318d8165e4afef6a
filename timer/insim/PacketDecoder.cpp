/*
 * Turns one received InSim packet into the HostEvent that matches its type, with the wire offsets
 * resolved into plain fields. decodePacket asks leastPacketSize for the shortest length it accepts
 * for the type, gives the empty event (std::monostate) for a type that is not read or a packet
 * that is too short, and otherwise passes the packet to the helper for its type. The helpers do no
 * length check of their own, so they must be reached through decodePacket. Nothing is kept between
 * calls: the result depends on the packet's bytes alone.
 */
#include "insim/PacketDecoder.h"

#include "insim/InSim.h"
#include "insim/IsAcrPacket.h"
#include "insim/IsBfnPacket.h"
#include "insim/IsMsoPacket.h"
#include "insim/IsNcnPacket.h"
#include "insim/IsResPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsStaPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/IsVerPacket.h"

using namespace HostEvents;

namespace {

// Does not look at Size: the offset must lie within the length that leastPacketSize demands for
// the packet's type.
int byteOf(const char *pPacket, int pOffset)
{
    // Plain char may be signed, so without the cast a byte of 200 would come out as -56.
    return quint8(pPacket[pOffset]);
}

// A subtype without a case ends as the empty event, just like a packet type that is not read.
HostEvent tiny(const char *pPacket)
{
    switch (byteOf(pPacket, InSim::SubTOffset)) {
    case InSim::TINY_REPLY:
        return PingReply{quint8(byteOf(pPacket, InSim::ReqIOffset))};
    case InSim::TINY_REN:
        return SetupScreen{};
    default:
        return std::monostate();
    }
}

HostEvent version(const char *pPacket)
{
    return Version{quint8(byteOf(pPacket, InSim::ReqIOffset)), IsVerPacket::version(pPacket),
                   IsVerPacket::product(pPacket), IsVerPacket::inSimVer(pPacket)};
}

// The IsRstPacket readers give -1 for a field beyond Size. That cannot happen here, since
// decodePacket lets through no IS_RST below 28 bytes.
HostEvent sessionStarted(const char *pPacket)
{
    SessionStarted started;
    started.reqI = quint8(byteOf(pPacket, InSim::ReqIOffset));
    started.raceLaps = IsRstPacket::raceLaps(pPacket);
    started.qualMins = IsRstPacket::qualMins(pPacket);
    started.drivers = IsRstPacket::numP(pPacket);
    started.track = IsRstPacket::track(pPacket);
    started.weather = IsRstPacket::weather(pPacket);
    started.wind = IsRstPacket::wind(pPacket);
    return started;
}

HostEvent gameState(const char *pPacket)
{
    GameState state;
    state.reqI = quint8(byteOf(pPacket, InSim::ReqIOffset));
    state.raceInProg = IsStaPacket::raceInProg(pPacket);
    state.players = IsStaPacket::numP(pPacket);
    state.connections = byteOf(pPacket, IsStaPacket::NumConnsOffset);
    state.finished = IsStaPacket::numFinished(pPacket);
    state.qualMins = IsStaPacket::qualMins(pPacket);
    state.raceLaps = IsStaPacket::raceLaps(pPacket);
    state.track = IsStaPacket::track(pPacket);
    state.weather = IsStaPacket::weather(pPacket);
    state.wind = IsStaPacket::wind(pPacket);
    return state;
}

HostEvent driverResult(const char *pPacket)
{
    DriverResult result;
    result.reqI = quint8(byteOf(pPacket, InSim::ReqIOffset));
    // The cast would turn a reader's -1 into 255, a possible PLID; the length check in
    // decodePacket rules that out.
    result.plid = quint8(IsResPacket::plid(pPacket));
    result.userName = IsResPacket::uName(pPacket);
    result.nickName = IsResPacket::pName(pPacket);
    result.plate = IsResPacket::plate(pPacket);
    result.car = IsResPacket::cName(pPacket);
    result.totalMs = IsResPacket::tTime(pPacket);
    result.bestMs = IsResPacket::bTime(pPacket);
    result.lapsDone = IsResPacket::lapsDone(pPacket);
    result.numStops = IsResPacket::numStops(pPacket);
    result.confirm = IsResPacket::confirm(pPacket);
    // Handed on as received, so IsResPacket::NotInTable (255) reaches the receiver and must be
    // told apart from a real position there.
    result.resultNum = IsResPacket::resultNum(pPacket);
    result.numRes = IsResPacket::numRes(pPacket);
    result.penaltySeconds = IsResPacket::pSeconds(pPacket);
    return result;
}

HostEvent commandReport(const char *pPacket)
{
    CommandReport report;
    report.ucid = quint8(byteOf(pPacket, IsAcrPacket::UcidOffset));
    report.admin = byteOf(pPacket, IsAcrPacket::AdminOffset) != 0;
    report.result = byteOf(pPacket, IsAcrPacket::ResultOffset);
    report.text = InSim::textAt(pPacket, IsAcrPacket::TextOffset);
    return report;
}

HostEvent chatLine(const char *pPacket)
{
    ChatLine line;
    line.ucid = quint8(byteOf(pPacket, IsMsoPacket::UcidOffset));
    line.plid = quint8(byteOf(pPacket, IsMsoPacket::PlidOffset));
    line.userType = byteOf(pPacket, IsMsoPacket::UserTypeOffset);
    // Only passed along: message keeps the whole Msg, and whoever wants the typed line alone has
    // to apply textStart.
    line.textStart = byteOf(pPacket, IsMsoPacket::TextStartOffset);
    line.message = InSim::textAt(pPacket, IsMsoPacket::MsgOffset);
    return line;
}

HostEvent connectionJoined(const char *pPacket)
{
    ConnectionJoined joined;
    // Kept so that the receiver can tell an entry listed on request from a fresh join.
    joined.reqI = quint8(byteOf(pPacket, InSim::ReqIOffset));
    joined.ucid = quint8(byteOf(pPacket, IsNcnPacket::UcidOffset));
    joined.userName = InSim::fieldText(pPacket, IsNcnPacket::UNameOffset, IsNcnPacket::NameFieldSize);
    joined.nickName = InSim::fieldText(pPacket, IsNcnPacket::PNameOffset, IsNcnPacket::NameFieldSize);
    joined.admin = byteOf(pPacket, IsNcnPacket::AdminOffset) != 0;
    joined.total = byteOf(pPacket, IsNcnPacket::TotalOffset);
    return joined;
}

HostEvent buttons(const char *pPacket)
{
    const quint8 ucid = quint8(byteOf(pPacket, IsBfnPacket::UcidOffset));
    switch (byteOf(pPacket, InSim::SubTOffset)) {
    case IsBfnPacket::BFN_USER_CLEAR:
        return ButtonsCleared{ucid};
    case IsBfnPacket::BFN_REQUEST:
        return ButtonsRequested{ucid};
    default:
        return std::monostate();
    }
}

} // namespace

// Gives 0 for a type that is not read. A new type needs a case both here and in decodePacket:
// without this one the packet is dropped before the dispatch, without the other it ends in the
// default there.
int leastPacketSize(quint8 pType)
{
    switch (pType) {
    case InSim::ISP_TINY:
        return IsTinyPacket::Size;
    case InSim::ISP_VER:
        return IsVerPacket::Size;
    case InSim::ISP_RST:
        return IsRstPacket::Size;
    case InSim::ISP_STA:
        return IsStaPacket::Size;
    case InSim::ISP_RES:
        return IsResPacket::Size;
    case InSim::ISP_NCN:
        return IsNcnPacket::Size;
    case InSim::ISP_CNL:
        return IsCnlPacket::Size;
    case InSim::ISP_CPR:
        return IsCprPacket::Size;
    case InSim::ISP_BFN:
        return IsBfnPacket::Size;
    // A text packet needs a byte of its text at least.
    case InSim::ISP_ACR:
        return IsAcrPacket::TextOffset + 1;
    case InSim::ISP_MSO:
        // The text starts at 8, so at least 9 bytes are needed; an IS_MSO of Size 8 is only the
        // fixed part and is not decoded.
        return IsMsoPacket::MsgOffset + 1;
    default:
        return 0;
    }
}

HostEvent decodePacket(const char *pPacket)
{
    const quint8 type = quint8(pPacket[InSim::TypeOffset]);
    const int least = leastPacketSize(type);
    // Longer packets pass, shorter ones are dropped whole: an IS_RES of Size 80 gives no event,
    // although only its last four bytes are missing.
    if (least == 0 || InSim::packetSize(pPacket) < least)
        return std::monostate();
    switch (type) {
    case InSim::ISP_TINY:
        return tiny(pPacket);
    case InSim::ISP_VER:
        return version(pPacket);
    case InSim::ISP_RST:
        return sessionStarted(pPacket);
    case InSim::ISP_STA:
        return gameState(pPacket);
    case InSim::ISP_RES:
        return driverResult(pPacket);
    case InSim::ISP_ACR:
        return commandReport(pPacket);
    case InSim::ISP_MSO:
        return chatLine(pPacket);
    case InSim::ISP_NCN:
        return connectionJoined(pPacket);
    case InSim::ISP_CNL:
        return ConnectionLeft{quint8(byteOf(pPacket, IsCnlPacket::UcidOffset)),
                              byteOf(pPacket, IsCnlPacket::ReasonOffset), byteOf(pPacket, IsCnlPacket::TotalOffset)};
    case InSim::ISP_CPR:
        // The name field is as wide as in IS_NCN, 24 bytes from offset 4, and so ends where Plate
        // begins at 28. Plate is not carried into the event.
        return ConnectionRenamed{quint8(byteOf(pPacket, IsCprPacket::UcidOffset)),
                                 InSim::fieldText(pPacket, IsCprPacket::PNameOffset, IsNcnPacket::NameFieldSize)};
    case InSim::ISP_BFN:
        return buttons(pPacket);
    default:
        return std::monostate();
    }
}
