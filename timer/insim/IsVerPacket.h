#ifndef ISVERPACKET_H
#define ISVERPACKET_H

#include "InSim.h"

// IS_VER: LFS's answer to an IS_ISI whose ReqI is not zero. The program reads
// it (the link decodes it); the substitute host and the tests build it.
//
//  offset width field
//   0      1    Size (20)        12     6    Product, zero-terminated
//   1      1    Type (ISP_VER)   18     1    InSimVer
//   2      1    ReqI             19     1    Spare
//   3      1    Zero
//   4      8    Version, zero-terminated
class IsVerPacket
{
public:
    static constexpr int Size = 20;
    static constexpr int VersionOffset = 4;
    static constexpr int ProductOffset = 12;
    static constexpr int InSimVerOffset = 18;
    static constexpr int VersionFieldSize = 8;
    static constexpr int ProductFieldSize = 6;

    explicit IsVerPacket(quint8 pReqI, const QByteArray &pVersion = "0.7F", const QByteArray &pProduct = "S3",
                         quint8 pInSimVer = 9)
    {
        mData[InSim::SizeOffset] = char(Size);
        mData[InSim::TypeOffset] = char(InSim::ISP_VER);
        mData[InSim::ReqIOffset] = char(pReqI);
        InSim::copyText(mData + VersionOffset, VersionFieldSize - 1, pVersion);
        InSim::copyText(mData + ProductOffset, ProductFieldSize - 1, pProduct);
        mData[InSimVerOffset] = char(pInSimVer);
    }

    const char *data() const { return mData; }
    quint32 size() const { return Size; }

    static QByteArray version(const char *pPacket) { return InSim::fieldText(pPacket, VersionOffset, VersionFieldSize); }
    static QByteArray product(const char *pPacket) { return InSim::fieldText(pPacket, ProductOffset, ProductFieldSize); }
    static int inSimVer(const char *pPacket) { return InSim::byteAt(pPacket, InSimVerOffset); }

private:
    char mData[Size] = {};
};

#endif
