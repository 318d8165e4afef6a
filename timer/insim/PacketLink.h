#ifndef PACKETLINK_H
#define PACKETLINK_H

#include <QByteArray>
#include <QObject>

// Where the countdown button and the event step write their packets: the
// InSim link to LFS, or a stand-in that records them in tests.
class PacketLink : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Queues a packet; nothing happens once the connection is closing.
    virtual void send(const char *pData, qint64 pSize) = 0;
    void send(const QByteArray &pPacket) { send(pPacket.constData(), pPacket.size()); }
    // Hands what is queued to the system now rather than from the event loop.
    virtual void flush() = 0;
    virtual qint64 bytesToWrite() const = 0;
    // What is queued now may take as long as it needs to leave; only what is
    // queued after it counts against a host that stops reading.
    virtual void allowQueued() = 0;

signals:
    // Bytes left for the system, as QIODevice::bytesWritten says.
    void bytesWritten(qint64 pBytes);
};

#endif
