// Arbitrary byte streams, delivered in arbitrary chunks, cut into packets the
// way the program cuts what arrives from LFS, with Size bytes that count bytes
// (InSim 0) or 4 bytes (InSim 9 and 10).
#include "insim/PacketReader.h"

#include <QBuffer>

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const int unit = provider.ConsumeBool() ? 4 : 1;
    QBuffer device;
    device.open(QIODevice::ReadOnly);
    qint64 delivered = 0;
    qint64 framed = 0;
    while (provider.remaining_bytes() > 0) {
        const std::string chunk = provider.ConsumeRandomLengthString(600);
        device.buffer().append(chunk.data(), int(chunk.size()));
        delivered += qint64(chunk.size());
        const InSim::ReadResult result = InSim::readPackets(device, [&](const char *pPacket) {
            // The packet as it came, in the buffer, and as it is handed on.
            const int wireSize = quint8(device.buffer().at(int(framed))) * unit;
            const int packetSize = quint8(pPacket[InSim::SizeOffset]);
            if (packetSize < InSim::HeaderSize || packetSize != qMin(wireSize, InSim::MaxPacketSize))
                __builtin_trap();
            framed += wireSize;
        }, unit);
        if (result.badSize >= 0) {
            if (result.badSize * unit >= InSim::HeaderSize)
                __builtin_trap();
            return 0;
        }
        // Whatever was not framed is one incomplete packet, still waiting.
        const qint64 waiting = delivered - framed;
        if (waiting != device.bytesAvailable())
            __builtin_trap();
        if (waiting > 0 && waiting >= quint8(device.buffer().at(int(framed))) * unit)
            __builtin_trap();
    }
    return 0;
}
