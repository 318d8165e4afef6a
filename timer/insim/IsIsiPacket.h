#ifndef ISISIPACKET_H
#define ISISIPACKET_H

#include "InSim.h"

// IS_ISI, the initialisation packet that opens an InSim session.
//
//  offset width field
//   0      1    Size (44)      9      1    Prefix
//   1      1    Type (ISP_ISI) 10     2    Interval
//   2      1    ReqI           12    16    Admin, zero-terminated
//   3      1    Zero           28    16    IName, zero-terminated
//   4      2    UDPPort
//   6      2    Flags
//   8      1    InSimVer: the version the program speaks (0, 9, 10)
class IsIsiPacket
{
public:
    static constexpr int Size = 44;
    static constexpr int UdpPortOffset = 4;
    static constexpr int FlagsOffset = 6;
    static constexpr int InSimVerOffset = 8;
    static constexpr int PrefixOffset = 9;
    static constexpr int IntervalOffset = 10;
    static constexpr int AdminOffset = 12;
    // Admin ends where IName starts, 12 + 16 = 28, and IName ends the packet, 28 + 16 = 44.
    static constexpr int INameOffset = 28;
    static constexpr int TextFieldSize = 16;
    // Longer texts are cut: the zero byte must stay inside the field.
    static constexpr int MaxTextLength = TextFieldSize - 1;

    // Each value is a separate bit of the 16-bit Flags word, so they can be combined.
    enum Flag : quint16 {
        ISF_LOCAL = 0x0004,
        ISF_MSO_COLS = 0x0008,
        ISF_NLP = 0x0010,
        ISF_MCI = 0x0020,
        ISF_CON = 0x0040,
        ISF_OBH = 0x0080,
        ISF_HLV = 0x0100,
        ISF_AXM_LOAD = 0x0200,
        ISF_AXM_EDIT = 0x0400,
    };

    IsIsiPacket(const QByteArray &pName, const QByteArray &pAdmin);

    IsIsiPacket &setReqI(quint8 pReqI);
    IsIsiPacket &setPrefix(quint8 pPrefix);
    IsIsiPacket &setInSimVer(quint8 pVersion);
    IsIsiPacket &setUdpPort(quint16 pPort);
    IsIsiPacket &setInterval(quint16 pInterval);
    IsIsiPacket &setLocal(bool pOn) { return setFlag(ISF_LOCAL, pOn); }
    IsIsiPacket &setMsoCols(bool pOn) { return setFlag(ISF_MSO_COLS, pOn); }
    IsIsiPacket &setNlp(bool pOn) { return setFlag(ISF_NLP, pOn); }
    IsIsiPacket &setMci(bool pOn) { return setFlag(ISF_MCI, pOn); }
    IsIsiPacket &setCon(bool pOn) { return setFlag(ISF_CON, pOn); }
    IsIsiPacket &setObh(bool pOn) { return setFlag(ISF_OBH, pOn); }
    IsIsiPacket &setHlv(bool pOn) { return setFlag(ISF_HLV, pOn); }
    IsIsiPacket &setAxmLoad(bool pOn) { return setFlag(ISF_AXM_LOAD, pOn); }
    IsIsiPacket &setAxmEdit(bool pOn) { return setFlag(ISF_AXM_EDIT, pOn); }

    // Points into this object, which must outlive the use of the pointer; the length to send is
    // Size.
    const char *data() const { return mData; }

private:
    IsIsiPacket &setFlag(Flag pFlag, bool pOn);

    // Zeroed first, so a field that is never set, such as UDPPort or Flags, goes out as 0.
    char mData[Size] = {};
};

#endif
