#ifndef INSIM_H
#define INSIM_H

#include <QByteArray>
#include <QtEndian>

#include <cstring>

// Numbers of the InSim protocol that the program writes or tests for; the
// full list with names is PacketCatalogue.
namespace InSim {

// Every packet starts with Size, Type, ReqI and a fourth byte whose meaning
// depends on the type.
constexpr int HeaderSize = 4;
constexpr int SizeOffset = 0;
constexpr int TypeOffset = 1;
constexpr int ReqIOffset = 2;
constexpr int SubTOffset = 3;
// The largest packet a one-byte Size can announce in bytes; packets are kept
// in that form inside the program, whatever the wire says.
constexpr int MaxPacketSize = 255;

// The InSim versions tarvel speaks. At 0, what it has always declared, LFS
// takes it for a program of InSim 6: the Size byte counts bytes. From InSim 9
// on the Size byte is the packet's size divided by 4, and every packet is a
// multiple of 4 bytes long; InSim 10 frames packets the same way.
constexpr int DefaultVersion = 0;
constexpr int Version9 = 9;
constexpr int Version10 = 10;
constexpr int sizeUnit(int pVersion)
{
    return pVersion >= Version9 ? 4 : 1;
}

enum PacketType : quint8 {
    ISP_ISI = 1,
    ISP_VER = 2,
    ISP_TINY = 3,
    ISP_SMALL = 4,
    ISP_STA = 5,
    ISP_MSO = 11,
    ISP_MST = 13,
    ISP_MTC = 14,
    ISP_RST = 17,
    ISP_NCN = 18,
    ISP_CNL = 19,
    ISP_CPR = 20,
    ISP_RES = 35,
    ISP_BFN = 42,
    ISP_BTN = 45,
    ISP_ACR = 55,
};

enum TinyType : quint8 {
    TINY_NONE = 0,
    TINY_CLOSE = 2,
    TINY_PING = 3,
    TINY_REPLY = 4,
    TINY_SST = 7,
    TINY_REN = 11,
    TINY_NCN = 13,
    // The results of the session that runs (IS_RES, each driver's).
    TINY_RES = 15,
    TINY_RST = 19,
};

enum SmallType : quint8 {
    SMALL_NONE = 0,
    SMALL_VTA = 3,
};

// What a vote decided (SMALL_VTA's UVal).
enum VoteAction : quint8 {
    VOTE_NONE = 0,
    VOTE_END = 1,
    VOTE_RESTART = 2,
    VOTE_QUALIFY = 3,
};

// Connection id that addresses every connection.
constexpr quint8 UCID_ALL = 255;
// The host's own connection.
constexpr quint8 UCID_HOST = 0;

// The zero-terminated text of a received packet from pOffset on, never read
// past the packet's Size.
inline QByteArray textAt(const char *pPacket, int pOffset)
{
    const int size = quint8(pPacket[SizeOffset]);
    if (pOffset >= size)
        return QByteArray();
    return QByteArray(pPacket + pOffset, int(qstrnlen(pPacket + pOffset, uint(size - pOffset))));
}

// Copies the text up to its first zero byte, at most pCapacity bytes, into a
// field that is already zero-filled; returns the number of bytes copied.
inline int copyText(char *pField, int pCapacity, const QByteArray &pText)
{
    const int length = int(qstrnlen(pText.constData(), uint(qMin(pText.size(), pCapacity))));
    std::memcpy(pField, pText.constData(), size_t(length));
    return length;
}

// Variable texts occupy the smallest multiple of 4 bytes greater than their
// length, so that at least one zero byte follows them.
constexpr int textAreaFor(int pLength)
{
    return (pLength & ~3) + 4;
}

// Writes a variable text at pTextOffset of pPacket, cut to pMaxLength bytes and
// zero-filled to the end of its text area (of pMaxLength + 1 bytes), and sets
// the Size byte; returns the packet's length.
inline quint32 storeVariableText(char *pPacket, int pTextOffset, int pMaxLength, const QByteArray &pText)
{
    std::memset(pPacket + pTextOffset, 0, size_t(pMaxLength + 1));
    const int length = copyText(pPacket + pTextOffset, pMaxLength, pText);
    const quint32 size = quint32(pTextOffset + textAreaFor(length));
    pPacket[SizeOffset] = char(size);
    return size;
}

inline void storeWord(char *pField, quint16 pValue)
{
    qToLittleEndian<quint16>(pValue, pField);
}

inline quint16 loadWord(const char *pField)
{
    return qFromLittleEndian<quint16>(pField);
}

inline void storeUnsigned(char *pField, quint32 pValue)
{
    qToLittleEndian<quint32>(pValue, pField);
}

// True when a received packet's Size covers pWidth bytes from pOffset on:
// readers look at nothing beyond it.
constexpr bool reaches(int pPacketSize, int pOffset, int pWidth)
{
    return pOffset + pWidth <= pPacketSize;
}

inline int packetSize(const char *pPacket)
{
    return quint8(pPacket[SizeOffset]);
}

// A byte of a received packet, or -1 when the packet is too short to hold it.
inline int byteAt(const char *pPacket, int pOffset)
{
    return reaches(packetSize(pPacket), pOffset, 1) ? quint8(pPacket[pOffset]) : -1;
}

// A little-endian word of a received packet, or -1 when it is not all there.
inline int wordAt(const char *pPacket, int pOffset)
{
    return reaches(packetSize(pPacket), pOffset, 2) ? loadWord(pPacket + pOffset) : -1;
}

// A little-endian unsigned of 4 bytes, or -1 when it is not all there.
inline qint64 unsignedAt(const char *pPacket, int pOffset)
{
    return reaches(packetSize(pPacket), pOffset, 4) ? qint64(qFromLittleEndian<quint32>(pPacket + pOffset)) : -1;
}

// The text of a fixed field of pWidth bytes, up to its first zero byte (a field
// may fill its width without one), or an empty text when the packet is too
// short to hold the whole field.
inline QByteArray fieldText(const char *pPacket, int pOffset, int pWidth)
{
    if (!reaches(packetSize(pPacket), pOffset, pWidth))
        return QByteArray();
    return QByteArray(pPacket + pOffset, int(qstrnlen(pPacket + pOffset, uint(pWidth))));
}

} // namespace InSim

#endif
