#ifndef SCREENTEXT_H
#define SCREENTEXT_H

#include <QString>
#include <QVector>

// LFS text as a player sees it, in runs of one colour each.
struct ColourRun
{
    // DefaultColour before any code, after ^8 and ^9.
    static constexpr int DefaultColour = 8;

    int colour = DefaultColour;
    QString text;

    bool operator==(const ColourRun &pOther) const { return colour == pOther.colour && text == pOther.text; }
};

// Splits text already decoded from LFS's code pages (fromLfsText) at its
// colour codes (^0 to ^7, ^8 and ^9 the default) and turns LFS's escapes for
// characters that its text cannot hold (^^ a caret, ^v a bar, ^l and ^r angle
// brackets, and the like) into those characters. Empty runs are left out.
QVector<ColourRun> colourRuns(const QString &pText);

#endif
