/*
 * Turns one InSim packet into at most one call on the screen model. The type byte picks the case,
 * and the fields are read at the offsets the packet classes give. Text is cut at its first zero
 * byte and decoded before the model gets it. No state is kept between packets, so the order in
 * which the caller hands them over is the order in which the model changes.
 */
#include "ScreenFeed.h"

#include "text/LfsText.h"
#include "ScreenModel.h"
#include "insim/InSim.h"
#include "insim/IsBfnPacket.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsMstPacket.h"
#include "insim/IsMtcPacket.h"

namespace {

// IS_BFN's byte after ClickID: the last of a range of buttons to delete, or 0 for one.
constexpr int BfnClickMaxOffset = IsBfnPacket::ClickIdOffset + 1;

// Takes the rest of the packet from pOffset, so the text has to be the packet's last field. Bytes
// after the first zero are padding and are dropped; a text that fills its field without a zero is
// taken whole.
QString textField(const QByteArray &pPacket, int pOffset)
{
    const QByteArray field = pPacket.mid(pOffset);
    const int end = field.indexOf('\0');
    return fromLfsText(end < 0 ? field : field.left(end));
}

// The cast keeps bytes above 127 positive where char is signed: 255 stays 255 instead of becoming
// -1. QByteArray::at() needs an offset inside the packet, which is why sizes are compared before
// the fields are read.
quint8 byteAt(const QByteArray &pPacket, int pOffset)
{
    return quint8(pPacket.at(pOffset));
}

} // namespace

void feedScreen(ScreenModel &pModel, const QByteArray &pPacket, qint64 pTimeMs)
{
    // The type byte lies in the header, so a packet shorter than that cannot even be sorted into a
    // case.
    if (pPacket.size() < InSim::HeaderSize)
        return;
    switch (byteAt(pPacket, InSim::TypeOffset)) {
    case InSim::ISP_BTN: {
        if (pPacket.size() < IsBtnPacket::TextOffset)
            return;
        ScreenModel::Button button;
        button.ucid = byteAt(pPacket, IsBtnPacket::UcidOffset);
        button.clickId = byteAt(pPacket, IsBtnPacket::ClickIdOffset);
        button.style = byteAt(pPacket, IsBtnPacket::BStyleOffset);
        button.left = byteAt(pPacket, IsBtnPacket::LOffset);
        button.top = byteAt(pPacket, IsBtnPacket::TOffset);
        button.width = byteAt(pPacket, IsBtnPacket::WOffset);
        button.height = byteAt(pPacket, IsBtnPacket::HOffset);
        button.text = textField(pPacket, IsBtnPacket::TextOffset);
        pModel.showButton(button);
        return;
    }
    case InSim::ISP_BFN: {
        if (pPacket.size() < IsBfnPacket::Size)
            return;
        const quint8 ucid = byteAt(pPacket, IsBfnPacket::UcidOffset);
        const quint8 first = byteAt(pPacket, IsBfnPacket::ClickIdOffset);
        // qMax turns the 0 that means a single button into a range of one: first 10 with last 0
        // deletes 10 to 10, while first 10 with last 14 deletes 10 to 14. Subtypes other than
        // these two leave the model alone.
        if (byteAt(pPacket, InSim::SubTOffset) == IsBfnPacket::BFN_DEL_BTN)
            pModel.deleteButtons(ucid, first, qMax(first, byteAt(pPacket, BfnClickMaxOffset)));
        else if (byteAt(pPacket, InSim::SubTOffset) == IsBfnPacket::BFN_CLEAR)
            pModel.clearButtons(ucid);
        return;
    }
    case InSim::ISP_MTC: {
        if (pPacket.size() < IsMtcPacket::TextOffset)
            return;
        ScreenModel::ChatLine line;
        line.timeMs = pTimeMs;
        line.kind = ScreenModel::ChatKind::Message;
        line.ucid = byteAt(pPacket, IsMtcPacket::UcidOffset);
        line.text = textField(pPacket, IsMtcPacket::TextOffset);
        pModel.addChatLine(line);
        return;
    }
    case InSim::ISP_MST: {
        ScreenModel::ChatLine line;
        line.timeMs = pTimeMs;
        line.text = textField(pPacket, IsMstPacket::MsgOffset);
        // The packet type is the same for chat and commands, so the first character of the decoded
        // text decides: "/laps 10" is a command, "hello" is chat.
        line.kind = line.text.startsWith(QLatin1Char('/')) ? ScreenModel::ChatKind::Command
                                                            : ScreenModel::ChatKind::Chat;
        pModel.addChatLine(line);
        return;
    }
    default:
        return;
    }
}
