#ifndef ISMTCPACKET_H
#define ISMTCPACKET_H

#include "VariableTextPacket.h"

// IS_MTC: a message shown to one connection or player.
//
//  offset field            offset field
//   0     Size              4     UCID
//   1     Type (ISP_MTC)    5     PLID
//   2     ReqI (0)          6     Sp2
//   3     Sound             7     Sp3
//   8     Text, zero-terminated and zero-filled to a multiple of 4 bytes
class IsMtcPacket : public VariableTextPacket<8, 128>
{
public:
    static constexpr int SoundOffset = 3;
    // What LFS plays with a message.
    enum Sound : quint8 {
        SND_SILENT = 0,
        SND_MESSAGE = 1,
        // A notice that must not be missed.
        SND_SYSMESSAGE = 2,
    };
    static constexpr int UcidOffset = 4;
    static constexpr int PlidOffset = 5;

    IsMtcPacket(const QByteArray &pText, quint8 pUcid, quint8 pPlid, quint8 pSound)
        : VariableTextPacket(InSim::ISP_MTC, pText)
    {
        mData[SoundOffset] = char(pSound);
        mData[UcidOffset] = char(pUcid);
        mData[PlidOffset] = char(pPlid);
    }
};

#endif
