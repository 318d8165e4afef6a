#ifndef ISMSTPACKET_H
#define ISMSTPACKET_H

#include "InSim.h"

// IS_MST: a line that LFS handles as if typed at its prompt, a chat message or
// a /command. Size 68, Type ISP_MST, ReqI 0, Zero, then Msg at offset 4: at most
// 63 bytes, always zero-terminated.
class IsMstPacket
{
public:
    static constexpr int Size = 68;
    static constexpr int MsgOffset = 4;
    static constexpr int MaxTextLength = Size - MsgOffset - 1;

    explicit IsMstPacket(const QByteArray &pText)
    {
        mData[InSim::SizeOffset] = char(Size);
        mData[InSim::TypeOffset] = char(InSim::ISP_MST);
        InSim::copyText(mData + MsgOffset, MaxTextLength, pText);
    }

    const char *data() const { return mData; }
    quint32 size() const { return Size; }

private:
    char mData[Size] = {};
};

#endif
