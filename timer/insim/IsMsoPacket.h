#ifndef ISMSOPACKET_H
#define ISMSOPACKET_H

#include "VariableTextPacket.h"

// IS_MSO: a line typed in LFS that LFS hands to the program: chat, a line that
// starts with the program's prefix (hidden from everyone else), or a /o line
// typed on the host. The program reads it; the substitute host builds it.
//
//  offset field               offset field
//   0     Size (12-136)        4     UCID: who typed it (0 the host)
//   1     Type (ISP_MSO)       5     PLID
//   2     ReqI (0)             6     UserType
//   3     Zero                 7     TextStart: where the line itself starts
//   8     Msg, zero-terminated and zero-filled to a multiple of 4 bytes
class IsMsoPacket : public VariableTextPacket<8, 128>
{
public:
    static constexpr int UcidOffset = 4;
    static constexpr int PlidOffset = 5;
    static constexpr int UserTypeOffset = 6;
    static constexpr int TextStartOffset = 7;
    static constexpr int MsgOffset = TextOffset;

    enum UserType : quint8 {
        MSO_SYSTEM = 0,
        MSO_USER = 1,
        MSO_PREFIX = 2,
        MSO_O = 3,
    };

    IsMsoPacket(quint8 pUcid, quint8 pUserType, const QByteArray &pMsg, quint8 pTextStart = 0)
        : VariableTextPacket(InSim::ISP_MSO, pMsg)
    {
        mData[UcidOffset] = char(pUcid);
        mData[UserTypeOffset] = char(pUserType);
        mData[TextStartOffset] = char(pTextStart);
    }
};

#endif
