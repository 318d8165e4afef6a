/*
 * Fills a button packet in a fixed buffer: the constructor reuses the setters, and the text
 * decides the length that size() reports.
 */
#include "IsBtnPacket.h"

#include <QIODevice>

IsBtnPacket::IsBtnPacket(const QByteArray &pText, quint8 pReqI, quint8 pLeft, quint8 pTop, quint8 pWidth,
                         quint8 pHeight, quint8 pUcid, quint8 pClickId)
{
    mData[InSim::TypeOffset] = char(InSim::ISP_BTN);
    mData[InSim::ReqIOffset] = char(pReqI);
    mData[UcidOffset] = char(pUcid);
    mData[ClickIdOffset] = char(pClickId);
    setPosition(pLeft, pTop, pWidth, pHeight);
    setText(pText);
}

IsBtnPacket &IsBtnPacket::setText(const QByteArray &pText)
{
    // A new text can change the packet's length, so size() has to be read after the last
    // setText().
    mSize = InSim::storeVariableText(mData, TextOffset, MaxTextLength, pText);
    return *this;
}

IsBtnPacket &IsBtnPacket::setPosition(quint8 pLeft, quint8 pTop, quint8 pWidth, quint8 pHeight)
{
    mData[LOffset] = char(pLeft);
    mData[TOffset] = char(pTop);
    mData[WOffset] = char(pWidth);
    mData[HOffset] = char(pHeight);
    return *this;
}

IsBtnPacket &IsBtnPacket::setClickId(quint8 pClickId)
{
    mData[ClickIdOffset] = char(pClickId);
    return *this;
}

IsBtnPacket &IsBtnPacket::setStyle(Style pStyle, bool pOn)
{
    const quint8 style = quint8(mData[BStyleOffset]);
    // Only the given bit changes: 0x08 with ISB_DARK on becomes 0x28, and ISB_CLICK off then
    // leaves 0x20.
    mData[BStyleOffset] = char(pOn ? style | pStyle : style & ~pStyle);
    return *this;
}

void sendPreviousButton(QIODevice *pDevice, quint8 pUcid, quint8 &pClickId)
{
    // The button takes the id from before the increment: with 5 it gets 5, and the caller is left
    // with 6.
    IsBtnPacket button("< Previous <", 1, 51, 155, 30, 7, pUcid, pClickId++);
    button.setClick(true).setDark(true);
    pDevice->write(button.data(), button.size());
}
