/*
 * Builds the initialisation packet in one buffer: the constructor writes header and texts, and the
 * chainable setters overwrite single fields before it is sent.
 */
#include "IsIsiPacket.h"

IsIsiPacket::IsIsiPacket(const QByteArray &pName, const QByteArray &pAdmin)
{
    // Counted in bytes whatever InSim version is declared; InSimLink::send reframes it for 9 and
    // later.
    mData[InSim::SizeOffset] = char(Size);
    mData[InSim::TypeOffset] = char(InSim::ISP_ISI);
    // copyText adds no terminator, so the field must already be zero-filled.
    InSim::copyText(mData + AdminOffset, MaxTextLength, pAdmin);
    InSim::copyText(mData + INameOffset, MaxTextLength, pName);
}

IsIsiPacket &IsIsiPacket::setReqI(quint8 pReqI)
{
    mData[InSim::ReqIOffset] = char(pReqI);
    return *this;
}

IsIsiPacket &IsIsiPacket::setPrefix(quint8 pPrefix)
{
    mData[PrefixOffset] = char(pPrefix);
    return *this;
}

IsIsiPacket &IsIsiPacket::setInSimVer(quint8 pVersion)
{
    mData[InSimVerOffset] = char(pVersion);
    return *this;
}

IsIsiPacket &IsIsiPacket::setUdpPort(quint16 pPort)
{
    InSim::storeWord(mData + UdpPortOffset, pPort);
    return *this;
}

IsIsiPacket &IsIsiPacket::setInterval(quint16 pInterval)
{
    InSim::storeWord(mData + IntervalOffset, pInterval);
    return *this;
}

IsIsiPacket &IsIsiPacket::setFlag(Flag pFlag, bool pOn)
{
    const quint16 flags = InSim::loadWord(mData + FlagsOffset);
    // The other flags survive: clearing 0x20 from 0x24 leaves 0x04.
    InSim::storeWord(mData + FlagsOffset, pOn ? quint16(flags | pFlag) : quint16(flags & ~pFlag));
    return *this;
}
