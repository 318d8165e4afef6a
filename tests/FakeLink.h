#ifndef FAKELINK_H
#define FAKELINK_H

#include "insim/PacketLink.h"

#include <QElapsedTimer>
#include <QList>

// A PacketLink that keeps what is sent, packet by packet, and when (on a
// monotonic clock started with the link), and whose output leaves only as the
// case says: a part under test writes to it as it would to LFS.
class FakeLink : public PacketLink
{
    Q_OBJECT

public:
    FakeLink();

    void send(const char *pData, qint64 pSize) override;
    using PacketLink::send;
    void flush() override;
    qint64 bytesToWrite() const override { return mUnsent; }
    void allowQueued() override {}

    // From now on sent bytes wait until leave() lets them go.
    void holdOutput() { mHolding = true; }
    // pBytes of what waits leave, as the system would report them.
    void leave(qint64 pBytes);

    struct Sent
    {
        QByteArray packet;
        // Milliseconds since the link was made, with a fraction.
        double atMs = 0;
    };
    QList<Sent> mSent;
    int mFlushes = 0;

    // The type bytes of what was sent, as names: "BTN BFN MST TINY".
    QByteArray types() const;
    // The texts of the buttons sent, in order.
    QByteArrayList buttonTexts() const;

private:
    QElapsedTimer mClock;
    bool mHolding = false;
    qint64 mUnsent = 0;
};

#endif
