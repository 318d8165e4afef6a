#ifndef ISBFNPACKET_H
#define ISBFNPACKET_H

#include "InSim.h"

// IS_BFN: deletes buttons. Size 8, Type ISP_BFN, ReqI 0, SubT, UCID, ClickID and
// two spare bytes (with them zero, one button is deleted).
class IsBfnPacket
{
public:
    static constexpr int Size = 8;
    static constexpr int UcidOffset = 4;
    static constexpr int ClickIdOffset = 5;

    enum SubType : quint8 {
        BFN_DEL_BTN = 0,
        BFN_CLEAR = 1,
        BFN_USER_CLEAR = 2,
        BFN_REQUEST = 3,
    };

    IsBfnPacket(quint8 pSubT, quint8 pUcid, quint8 pClickId)
        : mData{char(Size), char(InSim::ISP_BFN), 0, char(pSubT), char(pUcid), char(pClickId), 0, 0}
    {
    }

    const char *data() const { return mData; }
    quint32 size() const { return Size; }

private:
    char mData[Size];
};

#endif
