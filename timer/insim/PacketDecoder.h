#ifndef PACKETDECODER_H
#define PACKETDECODER_H

#include "insim/HostEvent.h"

// Decodes one framed packet from LFS (its Size byte says how long it is) into
// what it says. A packet of a type nobody reads, and one shorter than its
// type's layout (a truncated IS_RES, a 16-byte IS_STA), decode to
// std::monostate: nothing may be read past what LFS sent.
HostEvent decodePacket(const char *pPacket);
// The least Size of a packet of pType that is read; 0 for a type nobody
// reads.
int leastPacketSize(quint8 pType);

#endif
