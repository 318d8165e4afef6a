#ifndef SCREENFEED_H
#define SCREENFEED_H

#include <QByteArray>

class ScreenModel;

// Hands the model what a packet from an InSim program changes on the players'
// screens: buttons shown and deleted (IS_BTN, IS_BFN), messages (IS_MTC) and
// typed lines (IS_MST). Other packets and ones too short for their fields
// change nothing. pTimeMs is when it arrived, on the host's clock.
void feedScreen(ScreenModel &pModel, const QByteArray &pPacket, qint64 pTimeMs);

#endif
