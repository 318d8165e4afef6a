#ifndef ISSTAPACKET_H
#define ISSTAPACKET_H

#include "InSim.h"

// IS_STA: the state of the game, which LFS sends when asked (TINY_SST) and
// again whenever a field of it changes. QualMins, RaceLaps, Track, Weather and
// Wind are the settings for the next race or qualifying, NumP the drivers in
// the one that runs. The program reads RaceInProg; the substitute host and the
// tests build it. The readers other than raceInProg give -1 (an empty track)
// for a field the packet's Size does not reach.
//
//  offset width field               offset width field
//   0      1    Size (28)            14     1    NumFinished
//   1      1    Type (ISP_STA)       15     1    RaceInProg: 0 none, 1 race, 2 qualifying
//   2      1    ReqI                 16     1    QualMins
//   3      1    Zero                 17     1    RaceLaps (see RaceLaps)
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
    static constexpr int NumPOffset = 12;
    static constexpr int NumConnsOffset = 13;
    static constexpr int NumFinishedOffset = 14;
    static constexpr int RaceInProgOffset = 15;
    static constexpr int QualMinsOffset = 16;
    static constexpr int RaceLapsOffset = 17;
    static constexpr int TrackOffset = 20;
    static constexpr int TrackFieldSize = 6;
    static constexpr int WeatherOffset = 26;
    static constexpr int WindOffset = 27;
    static_assert(TrackOffset + TrackFieldSize == WeatherOffset, "Track is followed by Weather");
    static_assert(WindOffset + 1 == Size, "Wind is the last byte");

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
    IsStaPacket &setNumP(quint8 pNumP) { return setByte(NumPOffset, pNumP); }
    IsStaPacket &setNumConns(quint8 pNumConns) { return setByte(NumConnsOffset, pNumConns); }
    IsStaPacket &setNumFinished(quint8 pNumFinished) { return setByte(NumFinishedOffset, pNumFinished); }
    IsStaPacket &setQualMins(quint8 pQualMins) { return setByte(QualMinsOffset, pQualMins); }
    IsStaPacket &setRaceLaps(quint8 pRaceLaps) { return setByte(RaceLapsOffset, pRaceLaps); }
    IsStaPacket &setWeather(quint8 pWeather) { return setByte(WeatherOffset, pWeather); }
    IsStaPacket &setWind(quint8 pWind) { return setByte(WindOffset, pWind); }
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
    static int numP(const char *pPacket) { return InSim::byteAt(pPacket, NumPOffset); }
    static int numFinished(const char *pPacket) { return InSim::byteAt(pPacket, NumFinishedOffset); }
    static int qualMins(const char *pPacket) { return InSim::byteAt(pPacket, QualMinsOffset); }
    static int raceLaps(const char *pPacket) { return InSim::byteAt(pPacket, RaceLapsOffset); }
    static QByteArray track(const char *pPacket) { return InSim::fieldText(pPacket, TrackOffset, TrackFieldSize); }
    static int weather(const char *pPacket) { return InSim::byteAt(pPacket, WeatherOffset); }
    static int wind(const char *pPacket) { return InSim::byteAt(pPacket, WindOffset); }

private:
    IsStaPacket &setByte(int pOffset, quint8 pValue)
    {
        mData[pOffset] = char(pValue);
        return *this;
    }

    char mData[Size] = {};
};

#endif
