#ifndef PACKETWRITER_H
#define PACKETWRITER_H

#include "InSim.h"

#include <QByteArray>

namespace InSim {

// pData, one packet or several in a row, each with its Size byte counting
// bytes as the program builds them, as the wire of InSim pVersion carries it:
// from 9 on each Size byte counts 4 bytes. Every packet the program builds is
// a multiple of 4 bytes long; one that is not (or a Size below the header,
// which no builder makes) ends the conversion there, and the rest goes as it is.
inline QByteArray wirePackets(const char *pData, qint64 pSize, int pVersion)
{
    QByteArray wire(pData, int(pSize));
    const int unit = sizeUnit(pVersion);
    if (unit == 1)
        return wire;
    for (qint64 at = 0; at + HeaderSize <= pSize;) {
        const int size = quint8(wire.at(int(at) + SizeOffset));
        if (size < HeaderSize || size % unit != 0)
            break;
        wire[int(at) + SizeOffset] = char(size / unit);
        at += size;
    }
    return wire;
}

} // namespace InSim

#endif
