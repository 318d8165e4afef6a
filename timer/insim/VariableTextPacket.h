#ifndef VARIABLETEXTPACKET_H
#define VARIABLETEXTPACKET_H

#include "InSim.h"

// The bytes of a packet that ends in a text of its own length: its Size
// follows the text, which is zero-terminated and zero-filled to a multiple of
// 4 bytes (InSim::storeVariableText). The packets of this kind derive from it
// and set their other fields.
template <int Offset, int Area>
class VariableTextPacket
{
public:
    static constexpr int TextOffset = Offset;
    static constexpr int MaxTextArea = Area;
    static constexpr int MaxSize = TextOffset + MaxTextArea;
    // Longer texts are cut to this length.
    static constexpr int MaxTextLength = MaxTextArea - 1;
    static_assert(TextOffset + InSim::textAreaFor(MaxTextLength) == MaxSize, "text area rule overflows");
    static_assert(MaxSize <= InSim::MaxPacketSize, "Size is one byte");

    const char *data() const { return mData; }
    quint32 size() const { return mSize; }

protected:
    VariableTextPacket(quint8 pType, const QByteArray &pText)
        : mSize(InSim::storeVariableText(mData, TextOffset, MaxTextLength, pText))
    {
        mData[InSim::TypeOffset] = char(pType);
    }

    char mData[MaxSize] = {};

private:
    quint32 mSize;
};

#endif
