#ifndef WRITTENKEYS_H
#define WRITTENKEYS_H

#include <QByteArrayList>
#include <QString>

class MKeyFile;

// What config.ini says checked line by line before any value is read: every
// section and key must be one tarvel knows, each written once, as "key value".
// A mistake throws SettingError naming pFileName, the line, the section and
// the key, with the nearest known name when one is close; a typo would
// otherwise be ignored until the night showed it.
void checkWrittenKeys(const MKeyFile &pKeyFile, const QString &pFileName);

// The known name nearest to pName, when it is close enough to be a typo of
// it; empty otherwise.
QByteArray nearestName(const QByteArray &pName, const QByteArrayList &pKnown);

#endif
