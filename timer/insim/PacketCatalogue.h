#ifndef PACKETCATALOGUE_H
#define PACKETCATALOGUE_H

#include <QByteArray>

#include <vector>

// Names and short descriptions of every InSim packet type and of the subtypes
// of ISP_TINY and ISP_SMALL, for diagnostic text. Built once, on first use, and
// read-only afterwards.
class PacketCatalogue
{
public:
    struct Entry
    {
        const char *name;
        const char *description;
    };

    static const PacketCatalogue &instance();

    const std::vector<Entry> &types() const { return mTypes; }
    const std::vector<Entry> &tinyTypes() const { return mTinyTypes; }
    const std::vector<Entry> &smallTypes() const { return mSmallTypes; }

private:
    PacketCatalogue();

    std::vector<Entry> mTypes;
    std::vector<Entry> mTinyTypes;
    std::vector<Entry> mSmallTypes;
};

// The name of a packet from its header (Type, and SubT for ISP_TINY and
// ISP_SMALL), followed by ": " and its description when asked; "Unknown" for a
// type the catalogue does not hold. Reads the four header bytes only.
QByteArray packetTypeName(const char *pPacket, bool pWithDescription);

#endif
