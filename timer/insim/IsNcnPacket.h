#ifndef ISNCNPACKET_H
#define ISNCNPACKET_H

#include "InSim.h"

// IS_NCN: a connection joined the host, or is listed in answer to TINY_NCN.
// The program reads it; the substitute host builds it.
//
//  offset width field          offset width field
//   0      1    Size (56)       28    24    PName: nickname, zero-terminated
//   1      1    Type (ISP_NCN)  52     1    Admin: 1 when an admin
//   2      1    ReqI            53     1    Total: connections, host included
//   3      1    UCID            54     1    Flags
//   4     24    UName: user name, zero-terminated   55  1  Sp3
class IsNcnPacket
{
public:
    static constexpr int Size = 56;
    static constexpr int UcidOffset = 3;
    static constexpr int UNameOffset = 4;
    static constexpr int PNameOffset = 28;
    static constexpr int NameFieldSize = 24;
    static constexpr int AdminOffset = 52;
    static constexpr int TotalOffset = 53;
    static constexpr int FlagsOffset = 54;

    IsNcnPacket(quint8 pReqI, quint8 pUcid, const QByteArray &pUName, const QByteArray &pPName, bool pAdmin,
                quint8 pTotal)
    {
        mData[InSim::SizeOffset] = char(Size);
        mData[InSim::TypeOffset] = char(InSim::ISP_NCN);
        mData[InSim::ReqIOffset] = char(pReqI);
        mData[UcidOffset] = char(pUcid);
        InSim::copyText(mData + UNameOffset, NameFieldSize - 1, pUName);
        InSim::copyText(mData + PNameOffset, NameFieldSize - 1, pPName);
        mData[AdminOffset] = char(pAdmin ? 1 : 0);
        mData[TotalOffset] = char(pTotal);
    }

    const char *data() const { return mData; }
    quint32 size() const { return Size; }

private:
    char mData[Size] = {};
};

// IS_CNL: a connection left. Size 8, Type ISP_CNL, ReqI, UCID at 3, Reason at
// 4, Total at 5.
class IsCnlPacket
{
public:
    static constexpr int Size = 8;
    static constexpr int UcidOffset = 3;
    static constexpr int ReasonOffset = 4;
    static constexpr int TotalOffset = 5;

    IsCnlPacket(quint8 pUcid, quint8 pTotal)
        : mData{char(Size), char(InSim::ISP_CNL), 0, char(pUcid), 0, char(pTotal), 0, 0}
    {
    }

    const char *data() const { return mData; }
    quint32 size() const { return Size; }

private:
    char mData[Size];
};

// IS_CPR: a connection took another nickname. Size 36, Type ISP_CPR, ReqI,
// UCID at 3, PName at 4 (24 bytes), Plate at 28 (8 bytes).
class IsCprPacket
{
public:
    static constexpr int Size = 36;
    static constexpr int UcidOffset = 3;
    static constexpr int PNameOffset = 4;
    static constexpr int PlateOffset = 28;

    IsCprPacket(quint8 pUcid, const QByteArray &pPName)
    {
        mData[InSim::SizeOffset] = char(Size);
        mData[InSim::TypeOffset] = char(InSim::ISP_CPR);
        mData[UcidOffset] = char(pUcid);
        InSim::copyText(mData + PNameOffset, IsNcnPacket::NameFieldSize - 1, pPName);
    }

    const char *data() const { return mData; }
    quint32 size() const { return Size; }

private:
    char mData[Size] = {};
};

#endif
