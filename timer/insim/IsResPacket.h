#ifndef ISRESPACKET_H
#define ISRESPACKET_H

#include "InSim.h"

// IS_RES: a driver's result, which LFS sends when a finish in a race is
// confirmed and for qualifying results while qualifying runs (ReqI 0), or in
// answer to TINY_RES. The program reads it; the substitute host and the tests
// build it. The readers take a received packet and give -1 (an empty text) for
// a field its Size does not reach.
//
//  offset width field                    offset width field
//   0      1    Size (84)                 64     4    TTime: race time (ms)
//   1      1    Type (ISP_RES)            68     4    BTime: best lap (ms)
//   2      1    ReqI                      72     1    SpA
//   3      1    PLID                      73     1    NumStops
//   4     24    UName, zero-terminated    74     1    Confirm (Confirm flags)
//  28     24    PName, zero-terminated    75     1    SpB
//  52      8    Plate, no zero at the end 76     2    LapsDone
//  60      4    CName, car                78     2    Flags
//                                         80     1    ResultNum: 0 the win, 255 not in the table
//                                         81     1    NumRes: results so far
//                                         82     2    PSeconds: penalty seconds
class IsResPacket
{
public:
    static constexpr int Size = 84;
    static constexpr int PlidOffset = 3;
    static constexpr int UNameOffset = 4;
    static constexpr int PNameOffset = 28;
    static constexpr int NameFieldSize = 24;
    static constexpr int PlateOffset = 52;
    static constexpr int PlateFieldSize = 8;
    static constexpr int CNameOffset = 60;
    static constexpr int CNameFieldSize = 4;
    static constexpr int TTimeOffset = 64;
    static constexpr int BTimeOffset = 68;
    static constexpr int NumStopsOffset = 73;
    static constexpr int ConfirmOffset = 74;
    static constexpr int LapsDoneOffset = 76;
    static constexpr int FlagsOffset = 78;
    static constexpr int ResultNumOffset = 80;
    static constexpr int NumResOffset = 81;
    static constexpr int PSecondsOffset = 82;
    static_assert(UNameOffset + NameFieldSize == PNameOffset, "PName follows UName");
    static_assert(PNameOffset + NameFieldSize == PlateOffset, "Plate follows PName");
    static_assert(PlateOffset + PlateFieldSize == CNameOffset, "CName follows Plate");
    static_assert(CNameOffset + CNameFieldSize == TTimeOffset, "TTime follows CName");
    static_assert(PSecondsOffset + 2 == Size, "PSeconds is the last field");

    // ResultNum of a driver who is not in the table.
    static constexpr quint8 NotInTable = 255;

    enum Confirm : quint8 {
        CONF_MENTIONED = 1,
        CONF_CONFIRMED = 2,
        CONF_PENALTY_DT = 4,
        CONF_PENALTY_SG = 8,
        CONF_PENALTY_30 = 16,
        CONF_PENALTY_45 = 32,
        CONF_DID_NOT_PIT = 64,
    };

    IsResPacket(quint8 pReqI, quint8 pPlid)
    {
        mData[InSim::SizeOffset] = char(Size);
        mData[InSim::TypeOffset] = char(InSim::ISP_RES);
        mData[InSim::ReqIOffset] = char(pReqI);
        mData[PlidOffset] = char(pPlid);
    }

    IsResPacket &setUName(const QByteArray &pName) { return setText(UNameOffset, NameFieldSize - 1, pName); }
    IsResPacket &setPName(const QByteArray &pName) { return setText(PNameOffset, NameFieldSize - 1, pName); }
    // The plate and the car may fill their fields without a zero byte.
    IsResPacket &setPlate(const QByteArray &pPlate) { return setText(PlateOffset, PlateFieldSize, pPlate); }
    IsResPacket &setCName(const QByteArray &pCar) { return setText(CNameOffset, CNameFieldSize, pCar); }
    IsResPacket &setTTime(quint32 pMs) { return setUnsigned(TTimeOffset, pMs); }
    IsResPacket &setBTime(quint32 pMs) { return setUnsigned(BTimeOffset, pMs); }
    IsResPacket &setNumStops(quint8 pStops) { return setByte(NumStopsOffset, pStops); }
    IsResPacket &setConfirm(quint8 pConfirm) { return setByte(ConfirmOffset, pConfirm); }
    IsResPacket &setLapsDone(quint16 pLaps) { return setWord(LapsDoneOffset, pLaps); }
    IsResPacket &setFlags(quint16 pFlags) { return setWord(FlagsOffset, pFlags); }
    IsResPacket &setResultNum(quint8 pResultNum) { return setByte(ResultNumOffset, pResultNum); }
    IsResPacket &setNumRes(quint8 pNumRes) { return setByte(NumResOffset, pNumRes); }
    IsResPacket &setPSeconds(quint16 pSeconds) { return setWord(PSecondsOffset, pSeconds); }

    const char *data() const { return mData; }
    quint32 size() const { return Size; }

    static int plid(const char *pPacket) { return InSim::byteAt(pPacket, PlidOffset); }
    static QByteArray uName(const char *pPacket) { return InSim::fieldText(pPacket, UNameOffset, NameFieldSize); }
    static QByteArray pName(const char *pPacket) { return InSim::fieldText(pPacket, PNameOffset, NameFieldSize); }
    static QByteArray plate(const char *pPacket) { return InSim::fieldText(pPacket, PlateOffset, PlateFieldSize); }
    static QByteArray cName(const char *pPacket) { return InSim::fieldText(pPacket, CNameOffset, CNameFieldSize); }
    static qint64 tTime(const char *pPacket) { return InSim::unsignedAt(pPacket, TTimeOffset); }
    static qint64 bTime(const char *pPacket) { return InSim::unsignedAt(pPacket, BTimeOffset); }
    static int numStops(const char *pPacket) { return InSim::byteAt(pPacket, NumStopsOffset); }
    static int confirm(const char *pPacket) { return InSim::byteAt(pPacket, ConfirmOffset); }
    static int lapsDone(const char *pPacket) { return InSim::wordAt(pPacket, LapsDoneOffset); }
    static int flags(const char *pPacket) { return InSim::wordAt(pPacket, FlagsOffset); }
    static int resultNum(const char *pPacket) { return InSim::byteAt(pPacket, ResultNumOffset); }
    static int numRes(const char *pPacket) { return InSim::byteAt(pPacket, NumResOffset); }
    static int pSeconds(const char *pPacket) { return InSim::wordAt(pPacket, PSecondsOffset); }

private:
    IsResPacket &setText(int pOffset, int pCapacity, const QByteArray &pText)
    {
        std::memset(mData + pOffset, 0, size_t(pCapacity));
        InSim::copyText(mData + pOffset, pCapacity, pText);
        return *this;
    }
    IsResPacket &setByte(int pOffset, quint8 pValue)
    {
        mData[pOffset] = char(pValue);
        return *this;
    }
    IsResPacket &setWord(int pOffset, quint16 pValue)
    {
        InSim::storeWord(mData + pOffset, pValue);
        return *this;
    }
    IsResPacket &setUnsigned(int pOffset, quint32 pValue)
    {
        InSim::storeUnsigned(mData + pOffset, pValue);
        return *this;
    }

    char mData[Size] = {};
};

#endif
