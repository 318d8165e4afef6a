/*
 * Records what a tested part sends as separate timed packets, which a case reads back by type or
 * button text, and counts unsent bytes so that a case can play a slow connection.
 */
#include "FakeLink.h"

#include "insim/InSim.h"
#include "insim/IsBtnPacket.h"

FakeLink::FakeLink()
{
    mClock.start();
}

void FakeLink::send(const char *pData, qint64 pSize)
{
    // Packet by packet, as the host would read them.
    const double atMs = mClock.nsecsElapsed() / 1e6;
    for (qint64 at = 0; at < pSize;) {
        // At least a header's length, so that a size byte of 0 still moves the loop on; the last
        // packet is cut where the data ends.
        const qint64 size = qMax<qint64>(InSim::HeaderSize, quint8(pData[at + InSim::SizeOffset]));
        mSent.append({QByteArray(pData + at, int(qMin(size, pSize - at))), atMs});
        at += size;
    }
    // Without holdOutput() nothing is counted, and bytesToWrite() stays 0 as if all had left at
    // once.
    if (mHolding)
        mUnsent += pSize;
}

void FakeLink::flush()
{
    ++mFlushes;
}

void FakeLink::leave(qint64 pBytes)
{
    mUnsent -= qMin(pBytes, mUnsent);
    emit bytesWritten(pBytes);
}

QByteArray FakeLink::types() const
{
    QByteArrayList names;
    for (const Sent &sent : mSent) {
        switch (quint8(sent.packet.at(InSim::TypeOffset))) {
        case InSim::ISP_BTN:
            names.append("BTN");
            break;
        case InSim::ISP_BFN:
            names.append("BFN");
            break;
        case InSim::ISP_MST:
            names.append("MST");
            break;
        case InSim::ISP_TINY:
            names.append("TINY");
            break;
        default:
            // A type without a name here shows as its decimal number.
            names.append(QByteArray::number(quint8(sent.packet.at(InSim::TypeOffset))));
        }
    }
    return names.join(' ');
}

QByteArrayList FakeLink::buttonTexts() const
{
    QByteArrayList texts;
    for (const Sent &sent : mSent) {
        if (quint8(sent.packet.at(InSim::TypeOffset)) == InSim::ISP_BTN) {
            const QByteArray text = sent.packet.mid(IsBtnPacket::TextOffset);
            texts.append(text.left(text.indexOf('\0')));
        }
    }
    return texts;
}
