/*
 * Turns the header of an InSim packet into readable text. Three tables, one for packet types and
 * two for subtypes, are filled in the constructor, and a byte of the packet serves directly as the
 * index into them. packetTypeName looks up the Type first and then, for the two multi-purpose
 * types, replaces that entry with the one for the subtype. The tables are shared through a single
 * instance and are not changed after construction.
 */
#include "PacketCatalogue.h"

#include "InSim.h"

// The reference stays valid until static objects are destroyed at exit, so callers may keep it and
// the name pointers behind it.
const PacketCatalogue &PacketCatalogue::instance()
{
    // A function-local static is built exactly once, also when the first calls
    // come from several threads at a time.
    static const PacketCatalogue catalogue;
    return catalogue;
}

// The position of a row is its numeric code: ISP_NONE is row 0, ISP_TINY row 3, ISP_NCI row 57. A
// row left out, added in the middle or moved gives every later code the wrong name, so a code that
// is not used still needs its row. The same holds for the subtype tables, which run from 0 to 23
// for TINY and from 0 to 7 for SMALL.
PacketCatalogue::PacketCatalogue()
    : mTypes{
        {"ISP_NONE", "not used"},
        {"ISP_ISI", "insim initialise"},
        {"ISP_VER", "version info"},
        {"ISP_TINY", "multi purpose"},
        {"ISP_SMALL", "multi purpose"},
        {"ISP_STA", "state info"},
        {"ISP_SCH", "single character"},
        {"ISP_SFP", "state flags pack"},
        {"ISP_SCC", "set car camera"},
        {"ISP_CPP", "cam pos pack"},
        {"ISP_ISM", "start multiplayer"},
        {"ISP_MSO", "message out"},
        {"ISP_III", "hidden /i message"},
        {"ISP_MST", "type message or /command"},
        {"ISP_MTC", "message to a connection"},
        {"ISP_MOD", "set screen mode"},
        {"ISP_VTN", "vote notification"},
        {"ISP_RST", "race start"},
        {"ISP_NCN", "new connection"},
        {"ISP_CNL", "connection left"},
        {"ISP_CPR", "connection renamed"},
        {"ISP_NPL", "new player (joined race)"},
        {"ISP_PLP", "player pit (keeps slot in race)"},
        {"ISP_PLL", "player leave (spectate - loses slot)"},
        {"ISP_LAP", "lap time"},
        {"ISP_SPX", "split x time"},
        {"ISP_PIT", "pit stop start"},
        {"ISP_PSF", "pit stop finish"},
        {"ISP_PLA", "pit lane enter / leave"},
        {"ISP_CCH", "camera changed"},
        {"ISP_PEN", "penalty given or cleared"},
        {"ISP_TOC", "take over car"},
        {"ISP_FLG", "flag (yellow or blue)"},
        {"ISP_PFL", "player flags (help flags)"},
        {"ISP_FIN", "finished race"},
        {"ISP_RES", "result confirmed"},
        {"ISP_REO", "reorder (info or instruction)"},
        {"ISP_NLP", "node and lap packet"},
        {"ISP_MCI", "multi car info"},
        {"ISP_MSX", "type message"},
        {"ISP_MSL", "message to local computer"},
        {"ISP_CRS", "car reset"},
        {"ISP_BFN", "delete buttons / receive button requests"},
        {"ISP_AXI", "autocross layout information"},
        {"ISP_AXO", "hit an autocross object"},
        {"ISP_BTN", "show a button on local or remote screen"},
        {"ISP_BTC", "sent when a user clicks a button"},
        {"ISP_BTT", "sent after typing into a button"},
        {"ISP_RIP", "replay information packet"},
        {"ISP_SSH", "screenshot"},
        {"ISP_CON", "contact between cars (collision report)"},
        {"ISP_OBH", "contact car + object (collision report)"},
        {"ISP_HLV", "report incidents that would violate HLVC"},
        {"ISP_PLC", "player cars"},
        {"ISP_AXM", "autocross multiple objects"},
        {"ISP_ACR", "admin command report"},
        {"ISP_HCP", "car handicaps"},
        {"ISP_NCI", "new connection - extra info for host"},
    }
    , mTinyTypes{
        {"TINY_NONE", "keep alive (see \"maintaining the connection\")"},
        {"TINY_VER", "get version"},
        {"TINY_CLOSE", "close insim"},
        {"TINY_PING", "external progam requesting a reply"},
        {"TINY_REPLY", "reply to a ping request"},
        {"TINY_VTC", "game vote cancel (info or request)"},
        {"TINY_SCP", "send camera pos"},
        {"TINY_SST", "send state info"},
        {"TINY_GTH", "get time in hundredths (i.e. SMALL_RTP)"},
        {"TINY_MPE", "multi player end"},
        {"TINY_ISM", "get multiplayer info (i.e. ISP_ISM)"},
        {"TINY_REN", "race end (return to race setup screen)"},
        {"TINY_CLR", "all players cleared from race"},
        {"TINY_NCN", "get NCN for all connections"},
        {"TINY_NPL", "get all players"},
        {"TINY_RES", "get all results"},
        {"TINY_NLP", "send an IS_NLP"},
        {"TINY_MCI", "send an IS_MCI"},
        {"TINY_REO", "send an IS_REO"},
        {"TINY_RST", "send an IS_RST"},
        {"TINY_AXI", "send an IS_AXI - AutoX Info"},
        {"TINY_AXC", "autocross cleared"},
        {"TINY_RIP", "send an IS_RIP - Replay Information Packet"},
        {"TINY_NCI", "get NCI for all guests (on host only)"},
    }
    , mSmallTypes{
        {"SMALL_NONE", "not used"},
        {"SMALL_SSP", "start sending positions"},
        {"SMALL_SSG", "start sending gauges"},
        {"SMALL_VTA", "vote action"},
        {"SMALL_TMS", "time stop"},
        {"SMALL_STP", "time step"},
        {"SMALL_RTP", "race time packet (reply to GTH)"},
        {"SMALL_NLI", "set node lap interval"},
    }
{
}

// The packet must hold at least its four header bytes, since nothing here checks its length.
QByteArray packetTypeName(const char *pPacket, bool pWithDescription)
{
    const PacketCatalogue &catalogue = PacketCatalogue::instance();
    // The cast to quint8 matters: where char is signed, a type of 128 or more would otherwise
    // become a negative number and then a huge index.
    const quint8 type = quint8(pPacket[InSim::TypeOffset]);
    // This entry stays in place when the type is past the end of the table, for example type 58
    // with the 58 rows above.
    PacketCatalogue::Entry entry{"Unknown", "Unknown"};
    if (type < catalogue.types().size())
        entry = catalogue.types()[type];
    // For other types the fourth byte is not a subtype, so it is looked up for these two only.
    if (type == InSim::ISP_TINY || type == InSim::ISP_SMALL) {
        const quint8 subType = quint8(pPacket[InSim::SubTOffset]);
        const auto &subTypes = type == InSim::ISP_TINY ? catalogue.tinyTypes() : catalogue.smallTypes();
        // A subtype past its table keeps the entry of the packet type: an ISP_TINY with SubT 24 is
        // reported as "ISP_TINY", not as "Unknown".
        if (subType < subTypes.size())
            entry = subTypes[subType];
    }
    if (!pWithDescription)
        return QByteArray(entry.name);
    // The first operand has to be a QByteArray, because two plain char pointers cannot be joined
    // with +.
    return QByteArray(entry.name) + ": " + entry.description;
}
