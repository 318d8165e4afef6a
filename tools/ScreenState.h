#ifndef SCREENSTATE_H
#define SCREENSTATE_H

#include <QByteArray>
#include <QString>

class QJsonObject;
class ScreenModel;

// The page's function that a state script calls.
constexpr char ScreenStateFunction[] = "tarvelScreen";

// The model as the page reads it: a script that calls tarvelScreen() with the
// state as JSON. pSeq numbers the states a host writes, pTimeMs is when on the
// host's clock, and pRunning is false in the last one a host writes as it ends.
QByteArray screenStateScript(const ScreenModel &pModel, quint64 pSeq, qint64 pTimeMs, bool pRunning);

// JSON that stays data wherever a page puts it: ASCII only, with <, > and &
// and everything beyond ASCII (U+2028 and U+2029 among them) written as \u
// escapes, and unpaired surrogates as U+FFFD.
QByteArray inertJson(const QJsonObject &pObject);
QByteArray inertJson(const QString &pText);

#endif
