#ifndef ISSTAPACKET_H
#define ISSTAPACKET_H

#include "InSim.h"

// IS_STA: the state of the game, which LFS sends when asked (TINY_SST) and
// again whenever it changes. The program reads RaceInProg; the substitute host
// and the tests build it.
//
//  offset width field               offset width field
//   0      1    Size (28)            14     1    NumFinished
//   1      1    Type (ISP_STA)       15     1    RaceInProg: 0 none, 1 race, 2 qualifying
//   2      1    ReqI                 16     1    QualMins
//   3      1    Zero                 17     1    RaceLaps
//   4      4    ReplaySpeed (float)  18     1    ServerStatus
//   8      2    Flags                19     1    Spare
//  10      1    InGameCam            20     6    Track, zero-terminated
//  11      1    ViewPLID             26     1    Weather
//  12      1    NumP                 27     1    Wind
//  13      1    NumConns
class IsStaPacket
{
public:
    static constexpr int Size = 28;
    static constexpr int ReplaySpeedOffset = 4;
    static constexpr int FlagsOffset = 8;
    static constexpr int NumConnsOffset = 13;
    static constexpr int RaceInProgOffset = 15;
    static constexpr int TrackOffset = 20;
    static constexpr int TrackFieldSize = 6;

    enum RaceInProg : quint8 {
        NoRace = 0,
        Race = 1,
        Qualifying = 2,
    };

    IsStaPacket(quint8 pReqI, quint8 pRaceInProg)
    {
        mData[InSim::SizeOffset] = char(Size);
        mData[InSim::TypeOffset] = char(InSim::ISP_STA);
        mData[InSim::ReqIOffset] = char(pReqI);
        // A replay speed of 1.0 as a little-endian float.
        qToLittleEndian<quint32>(0x3f800000, mData + ReplaySpeedOffset);
        mData[RaceInProgOffset] = char(pRaceInProg);
    }

    IsStaPacket &setFlags(quint16 pFlags)
    {
        InSim::storeWord(mData + FlagsOffset, pFlags);
        return *this;
    }
    IsStaPacket &setNumConns(quint8 pNumConns)
    {
        mData[NumConnsOffset] = char(pNumConns);
        return *this;
    }
    IsStaPacket &setTrack(const QByteArray &pTrack)
    {
        std::memset(mData + TrackOffset, 0, TrackFieldSize);
        InSim::copyText(mData + TrackOffset, TrackFieldSize - 1, pTrack);
        return *this;
    }

    const char *data() const { return mData; }
    quint32 size() const { return Size; }

    // RaceInProg of a received IS_STA, or -1 when the packet is shorter than
    // IS_STA is.
    static int raceInProg(const char *pPacket)
    {
        return quint8(pPacket[InSim::SizeOffset]) < Size ? -1 : quint8(pPacket[RaceInProgOffset]);
    }

private:
    char mData[Size] = {};
};

#endif
