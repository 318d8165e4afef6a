#ifndef ISRSTPACKET_H
#define ISRSTPACKET_H

#include "InSim.h"

// IS_RST: a race or qualifying has started (ReqI 0), or the answer to TINY_RST
// while one runs (ReqI of the request). RaceLaps is 0 in qualifying and
// QualMins 0 in a race; RaceLaps is read with RaceLaps. The program reads it;
// the substitute host and the tests build it. The readers take a received
// packet and give -1 (an empty track) for a field its Size does not reach.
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
    static constexpr int NumPOffset = 6;
    static constexpr int TimingOffset = 7;
    static constexpr int TrackOffset = 8;
    static constexpr int TrackFieldSize = 6;
    static constexpr int WeatherOffset = 14;
    static constexpr int WindOffset = 15;
    static constexpr int FlagsOffset = 16;
    static_assert(TrackOffset + TrackFieldSize == WeatherOffset, "Track is followed by Weather");

    IsRstPacket(quint8 pReqI, quint8 pRaceLaps, quint8 pQualMins, const QByteArray &pTrack)
    {
        mData[InSim::SizeOffset] = char(Size);
        mData[InSim::TypeOffset] = char(InSim::ISP_RST);
        mData[InSim::ReqIOffset] = char(pReqI);
        mData[RaceLapsOffset] = char(pRaceLaps);
        mData[QualMinsOffset] = char(pQualMins);
        InSim::copyText(mData + TrackOffset, TrackFieldSize - 1, pTrack);
    }

    IsRstPacket &setNumP(quint8 pNumP)
    {
        mData[NumPOffset] = char(pNumP);
        return *this;
    }
    IsRstPacket &setWeather(quint8 pWeather)
    {
        mData[WeatherOffset] = char(pWeather);
        return *this;
    }
    IsRstPacket &setWind(quint8 pWind)
    {
        mData[WindOffset] = char(pWind);
        return *this;
    }

    const char *data() const { return mData; }
    quint32 size() const { return Size; }

    // True for a received IS_RST that holds its fixed part.
    static bool isComplete(const char *pPacket) { return quint8(pPacket[InSim::SizeOffset]) >= Size; }

    static int raceLaps(const char *pPacket) { return InSim::byteAt(pPacket, RaceLapsOffset); }
    static int qualMins(const char *pPacket) { return InSim::byteAt(pPacket, QualMinsOffset); }
    static int numP(const char *pPacket) { return InSim::byteAt(pPacket, NumPOffset); }
    static QByteArray track(const char *pPacket) { return InSim::fieldText(pPacket, TrackOffset, TrackFieldSize); }
    static int weather(const char *pPacket) { return InSim::byteAt(pPacket, WeatherOffset); }
    static int wind(const char *pPacket) { return InSim::byteAt(pPacket, WindOffset); }

private:
    char mData[Size] = {};
};

#endif
