#ifndef SCREENPAGEHTML_H
#define SCREENPAGEHTML_H

#include <QByteArray>
#include <QString>

// The page that draws the players' screens: plain HTML, CSS and script in one
// file, which loads pStateFileName (beside it) again and again and draws what
// its tarvelScreen() call holds. Nothing it draws is taken as markup.
QByteArray screenPageHtml(const QString &pStateFileName);

#endif
