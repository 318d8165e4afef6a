#ifndef ISMTCPACKET_H
#define ISMTCPACKET_H

#include "InSim.h"

// IS_MTC: a message shown to one connection or player.
//
//  offset field            offset field
//   0     Size              4     UCID
//   1     Type (ISP_MTC)    5     PLID
//   2     ReqI (0)          6     Sp2
//   3     Sound             7     Sp3
//   8     Text, zero-terminated and zero-filled to a multiple of 4 bytes
class IsMtcPacket
{
public:
    static constexpr int SoundOffset = 3;
    static constexpr int UcidOffset = 4;
    static constexpr int PlidOffset = 5;
    static constexpr int TextOffset = 8;
    static constexpr int MaxTextArea = 128;
    static constexpr int MaxSize = TextOffset + MaxTextArea;
    // Longer texts are cut to this length.
    static constexpr int MaxTextLength = MaxTextArea - 1;
    static_assert(TextOffset + InSim::textAreaFor(MaxTextLength) == MaxSize, "text area rule overflows");

    IsMtcPacket(const QByteArray &pText, quint8 pUcid, quint8 pPlid, quint8 pSound)
    {
        mSize = InSim::storeVariableText(mData, TextOffset, MaxTextLength, pText);
        mData[InSim::TypeOffset] = char(InSim::ISP_MTC);
        mData[SoundOffset] = char(pSound);
        mData[UcidOffset] = char(pUcid);
        mData[PlidOffset] = char(pPlid);
    }

    const char *data() const { return mData; }
    quint32 size() const { return mSize; }

private:
    quint32 mSize = 0;
    char mData[MaxSize] = {};
};

#endif
