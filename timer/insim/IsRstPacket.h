#ifndef ISRSTPACKET_H
#define ISRSTPACKET_H

#include "InSim.h"

// IS_RST: a race or qualifying has started (LFS also sends it when asked with
// TINY_RST while one runs). The program needs only its Type and size; the
// substitute host and the tests build it.
//
//  offset width field             offset width field
//   0      1    Size (28)          14     1    Weather
//   1      1    Type (ISP_RST)     15     1    Wind
//   2      1    ReqI               16     2    Flags
//   3      1    Zero               18     2    NumNodes
//   4      1    RaceLaps           20     2    Finish
//   5      1    QualMins           22     2    Split1
//   6      1    NumP               24     2    Split2
//   7      1    Timing             26     2    Split3
//   8      6    Track, zero-terminated
class IsRstPacket
{
public:
    static constexpr int Size = 28;
    static constexpr int RaceLapsOffset = 4;
    static constexpr int QualMinsOffset = 5;
    static constexpr int TrackOffset = 8;
    static constexpr int TrackFieldSize = 6;

    IsRstPacket(quint8 pReqI, quint8 pRaceLaps, quint8 pQualMins, const QByteArray &pTrack)
    {
        mData[InSim::SizeOffset] = char(Size);
        mData[InSim::TypeOffset] = char(InSim::ISP_RST);
        mData[InSim::ReqIOffset] = char(pReqI);
        mData[RaceLapsOffset] = char(pRaceLaps);
        mData[QualMinsOffset] = char(pQualMins);
        InSim::copyText(mData + TrackOffset, TrackFieldSize - 1, pTrack);
    }

    const char *data() const { return mData; }
    quint32 size() const { return Size; }

    // True for a received IS_RST that holds its fixed part.
    static bool isComplete(const char *pPacket) { return quint8(pPacket[InSim::SizeOffset]) >= Size; }

private:
    char mData[Size] = {};
};

#endif
