// Arbitrary byte streams, delivered in arbitrary chunks, cut into packets the
// way the program cuts what arrives from LFS.
#include "insim/PacketReader.h"

#include <QBuffer>

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    QBuffer device;
    device.open(QIODevice::ReadOnly);
    qint64 delivered = 0;
    qint64 framed = 0;
    while (provider.remaining_bytes() > 0) {
        const std::string chunk = provider.ConsumeRandomLengthString(600);
        device.buffer().append(chunk.data(), int(chunk.size()));
        delivered += qint64(chunk.size());
        const InSim::ReadResult result = InSim::readPackets(device, [&](const char *pPacket) {
            const int packetSize = quint8(pPacket[InSim::SizeOffset]);
            if (packetSize < InSim::HeaderSize)
                __builtin_trap();
            framed += packetSize;
        });
        if (result.badSize >= 0) {
            if (result.badSize >= InSim::HeaderSize)
                __builtin_trap();
            return 0;
        }
        // Whatever was not framed is one incomplete packet, still waiting.
        const qint64 waiting = delivered - framed;
        if (waiting != device.bytesAvailable())
            __builtin_trap();
        if (waiting > 0 && waiting >= quint8(device.buffer().at(int(framed))))
            __builtin_trap();
    }
    return 0;
}
