#ifndef ISTINYPACKET_H
#define ISTINYPACKET_H

#include "InSim.h"

// IS_TINY: the bare four-byte header, Size 4, Type ISP_TINY, ReqI, SubT.
class IsTinyPacket
{
public:
    static constexpr int Size = 4;

    IsTinyPacket(quint8 pSubT, quint8 pReqI)
        : mData{char(Size), char(InSim::ISP_TINY), char(pReqI), char(pSubT)}
    {
    }

    const char *data() const { return mData; }
    quint32 size() const { return Size; }

private:
    char mData[Size];
};

#endif
