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

// Bytes looked at in one go: thousands of small packets, a few dozen large ones.
constexpr qint64 ReadChunkSize = 16384;

// Cuts the bytes buffered in pDevice into packets by their Size byte, which
// counts pSizeUnit bytes (1, or 4 from InSim 9 on), and hands each complete
// one to pHandle(const char *packet), in arrival order, with its Size byte
// made a count of bytes (255 for a longer packet: none that the program reads
// is). A packet that has not fully arrived stays in the device. Stops at a
// Size below the header length: such a stream can no longer be framed, and
// the byte is left consumed. The packets are framed in a copy of a chunk of the
// device's buffer and consumed after it, so that a stream of small packets
// costs two device calls a chunk rather than two a packet: pHandle must not
// read pDevice, and closing it ends the pass.
template <typename Handler>
ReadResult readPackets(QIODevice &pDevice, Handler &&pHandle, int pSizeUnit = 1)
{
    ReadResult result;
    char chunk[ReadChunkSize];
    for (;;) {
        const qint64 got = pDevice.peek(chunk, ReadChunkSize);
        if (got <= 0)
            return result;
        qint64 at = 0;
        while (at < got) {
            const int sizeByte = quint8(chunk[at + SizeOffset]);
            const int size = sizeByte * pSizeUnit;
            if (size < HeaderSize) {
                pDevice.skip(at + 1);
                result.badSize = sizeByte;
                return result;
            }
            if (got - at < size)
                break;
            if (pSizeUnit != 1)
                chunk[at + SizeOffset] = char(qMin(size, MaxPacketSize));
            pHandle(static_cast<const char *>(chunk + at));
            at += size;
            if (!pDevice.isOpen())
                return result;
        }
        if (at > 0)
            pDevice.skip(at);
        // A short chunk was all there is; what is left of it is one packet
        // still arriving. The Size byte of that packet was not touched.
        if (got < ReadChunkSize || at == 0)
            return result;
    }
}

} // namespace InSim

#endif
