#ifndef RACELAPS_H
#define RACELAPS_H

#include <QString>

// The RaceLaps byte of IS_STA and IS_RST, which says how long a race is:
//
//   byte      meaning
//   0         practice (no length)
//   1-99      that many laps
//   100-190   (byte - 100) * 10 + 100 laps: 100, 110, ... 1000
//   191-238   byte - 190 hours: 1 to 48
//   239-255   not used
class RaceLaps
{
public:
    static constexpr int Practice = 0;
    static constexpr int MaxPlainLaps = 99;
    static constexpr int FirstTens = 100;
    static constexpr int LastTens = 190;
    static constexpr int FirstHours = 191;
    static constexpr int LastHours = 238;
    static constexpr int MaxLaps = (LastTens - FirstTens) * 10 + FirstTens;
    static constexpr int MaxHours = LastHours - LastTens;

    // The byte for a race of pLaps laps (0: practice), or -1 when no byte says
    // it: a negative number, more than 1000, or above 99 not a multiple of 10.
    static int fromLaps(int pLaps);
    // The byte for a race of pHours hours, or -1 outside 1 to 48.
    static int fromHours(int pHours);

    // The laps of a race of laps, or 0 (practice, hours, a byte not used).
    static int laps(int pByte);
    // The hours of a race of hours, or 0.
    static int hours(int pByte);
    // The length for people: "practice", "1 lap", "150 laps", "2 hours", or
    // "no length (239)" for a byte not used.
    static QString text(int pByte);
};

#endif
