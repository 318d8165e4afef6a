#ifndef ISACRPACKET_H
#define ISACRPACKET_H

#include "VariableTextPacket.h"

// IS_ACR: what LFS did with an admin command, typed by an admin or sent by a
// program. The program reads it; the substitute host builds it.
//
//  offset field               offset field
//   0     Size (12-72)         4     UCID: who sent it (0 the host)
//   1     Type (ISP_ACR)       5     Admin: 1 when sent by an admin
//   2     ReqI (0)             6     Result: 1 processed, 2 rejected, 3 unknown
//   3     Zero                 7     Sp3
//   8     Text, the command as LFS read it, zero-terminated, to a multiple of 4
class IsAcrPacket : public VariableTextPacket<8, 64>
{
public:
    static constexpr int UcidOffset = 4;
    static constexpr int AdminOffset = 5;
    static constexpr int ResultOffset = 6;

    enum Result : quint8 {
        Processed = 1,
        Rejected = 2,
        UnknownCommand = 3,
    };

    IsAcrPacket(quint8 pUcid, bool pAdmin, quint8 pResult, const QByteArray &pText)
        : VariableTextPacket(InSim::ISP_ACR, pText)
    {
        mData[UcidOffset] = char(pUcid);
        mData[AdminOffset] = char(pAdmin ? 1 : 0);
        mData[ResultOffset] = char(pResult);
    }
};

#endif
