#ifndef ISSMALLPACKET_H
#define ISSMALLPACKET_H

#include "InSim.h"

// IS_SMALL: a packet of the header and one value. With SubT SMALL_VTA, LFS
// says what a vote decided (UVal an InSim::VoteAction). The program reads it;
// the substitute host and the tests build it.
//
//  offset width field
//   0      1    Size (8)
//   1      1    Type (ISP_SMALL)
//   2      1    ReqI
//   3      1    SubT
//   4      4    UVal, unsigned, little-endian
class IsSmallPacket
{
public:
    static constexpr int Size = 8;
    static constexpr int UValOffset = 4;

    IsSmallPacket(quint8 pSubT, quint32 pUVal, quint8 pReqI = 0)
    {
        mData[InSim::SizeOffset] = char(Size);
        mData[InSim::TypeOffset] = char(InSim::ISP_SMALL);
        mData[InSim::ReqIOffset] = char(pReqI);
        mData[InSim::SubTOffset] = char(pSubT);
        InSim::storeUnsigned(mData + UValOffset, pUVal);
    }

    const char *data() const { return mData; }
    quint32 size() const { return Size; }

    // UVal of a received IS_SMALL, or -1 when the packet is too short for it.
    static qint64 uVal(const char *pPacket) { return InSim::unsignedAt(pPacket, UValOffset); }

private:
    char mData[Size] = {};
};

#endif
