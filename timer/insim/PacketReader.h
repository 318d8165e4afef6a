#ifndef PACKETREADER_H
#define PACKETREADER_H

#include "InSim.h"

#include <QIODevice>

namespace InSim {

// Outcome of one pass over the bytes a device holds.
struct ReadResult
{
    // Size byte of a packet that cannot be (shorter than its own header), or -1.
    int badSize = -1;
};

// Cuts the bytes buffered in pDevice into packets by their Size byte and hands
// each complete one to pHandle(const char *packet), in arrival order, from the
// fixed buffer pBuffer. A packet that has not fully arrived stays in the
// device. Stops at a Size below the header length: such a stream can no longer
// be framed, and the byte is left consumed.
template <typename Handler>
ReadResult readPackets(QIODevice &pDevice, char (&pBuffer)[MaxPacketSize], Handler &&pHandle)
{
    ReadResult result;
    for (;;) {
        const qint64 available = pDevice.bytesAvailable();
        if (available <= 0 || !pDevice.getChar(pBuffer))
            return result;
        const int size = quint8(pBuffer[SizeOffset]);
        if (size < HeaderSize) {
            result.badSize = size;
            return result;
        }
        if (available < size) {
            pDevice.ungetChar(pBuffer[SizeOffset]);
            return result;
        }
        if (pDevice.read(pBuffer + 1, size - 1) != size - 1)
            return result;
        pHandle(static_cast<const char *>(pBuffer));
        if (available == size)
            return result;
    }
}

} // namespace InSim

#endif
