#ifndef ISBTNPACKET_H
#define ISBTNPACKET_H

#include "InSim.h"

class QIODevice;

// IS_BTN: shows or replaces a button on one connection's screen, or on every
// connection's (UCID 255).
//
//  offset field           offset field
//   0     Size             6     BStyle
//   1     Type (ISP_BTN)   7     TypeIn
//   2     ReqI             8     L
//   3     UCID             9     T
//   4     ClickID         10     W
//   5     Inst            11     H
//  12     Text, zero-terminated and zero-filled to a multiple of 4 bytes
class IsBtnPacket
{
public:
    static constexpr int UcidOffset = 3;
    static constexpr int ClickIdOffset = 4;
    static constexpr int InstOffset = 5;
    static constexpr int BStyleOffset = 6;
    static constexpr int TypeInOffset = 7;
    static constexpr int LOffset = 8;
    static constexpr int TOffset = 9;
    static constexpr int WOffset = 10;
    static constexpr int HOffset = 11;
    static constexpr int TextOffset = 12;
    static constexpr int MaxTextArea = 228;
    static constexpr int MaxSize = TextOffset + MaxTextArea;
    // Longer texts are cut to this length.
    static constexpr int MaxTextLength = MaxTextArea - 1;
    // LFS takes click ids 0 to 239.
    static constexpr int MaxClickId = 239;
    static_assert(TextOffset + InSim::textAreaFor(MaxTextLength) == MaxSize, "text area rule overflows");
    static_assert(MaxSize <= InSim::MaxPacketSize, "Size is one byte");

    enum Style : quint8 {
        ISB_CLICK = 0x08,
        ISB_LIGHT = 0x10,
        ISB_DARK = 0x20,
        ISB_LEFT = 0x40,
        ISB_RIGHT = 0x80,
    };

    IsBtnPacket(const QByteArray &pText, quint8 pReqI, quint8 pLeft, quint8 pTop, quint8 pWidth,
                quint8 pHeight, quint8 pUcid, quint8 pClickId);

    IsBtnPacket &setClick(bool pOn) { return setStyle(ISB_CLICK, pOn); }
    IsBtnPacket &setLight(bool pOn) { return setStyle(ISB_LIGHT, pOn); }
    IsBtnPacket &setDark(bool pOn) { return setStyle(ISB_DARK, pOn); }
    IsBtnPacket &setLeft(bool pOn) { return setStyle(ISB_LEFT, pOn); }
    IsBtnPacket &setRight(bool pOn) { return setStyle(ISB_RIGHT, pOn); }
    IsBtnPacket &setText(const QByteArray &pText);
    IsBtnPacket &setPosition(quint8 pLeft, quint8 pTop, quint8 pWidth, quint8 pHeight);
    IsBtnPacket &setClickId(quint8 pClickId);

    const char *data() const { return mData; }
    quint32 size() const { return mSize; }

private:
    IsBtnPacket &setStyle(Style pStyle, bool pOn);

    quint32 mSize = 0;
    char mData[MaxSize] = {};
};

// Sends a clickable "< Previous <" button to one connection under the click id
// that pClickId holds, and advances pClickId for the next button.
void sendPreviousButton(QIODevice *pDevice, quint8 pUcid, quint8 &pClickId);

#endif
