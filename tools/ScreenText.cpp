/*
 * Splits text into runs of one colour in a single pass from left to right. Characters gather in
 * the current run, which is closed when the colour changes or the text ends. A caret is resolved
 * together with the character after it, so ^^1 gives a caret and a plain 1.
 */
#include "ScreenText.h"

namespace {

// The character an escape stands for, or a null QChar when the pair is none.
QChar escaped(QChar pCode)
{
    switch (pCode.unicode()) {
    case '^': return QLatin1Char('^');
    case 'v': return QLatin1Char('|');
    case 'a': return QLatin1Char('*');
    case 'c': return QLatin1Char(':');
    case 'd': return QLatin1Char('\\');
    case 's': return QLatin1Char('/');
    case 'q': return QLatin1Char('?');
    case 't': return QLatin1Char('"');
    case 'l': return QLatin1Char('<');
    case 'r': return QLatin1Char('>');
    case 'h': return QLatin1Char('#');
    default: return QChar();
    }
}

} // namespace

QVector<ColourRun> colourRuns(const QString &pText)
{
    QVector<ColourRun> runs;
    ColourRun current;
    auto flush = [&runs, &current] {
        if (!current.text.isEmpty())
            runs.append(current);
        current.text.clear();
    };
    for (int i = 0; i < pText.size(); ++i) {
        const QChar character = pText.at(i);
        // A caret at the very end has nothing to pair with and is kept as text.
        if (character != QLatin1Char('^') || i + 1 == pText.size()) {
            current.text += character;
            continue;
        }
        const QChar code = pText.at(i + 1);
        if (code >= QLatin1Char('0') && code <= QLatin1Char('9')) {
            const int colour = qMin(code.unicode() - '0', int(ColourRun::DefaultColour));
            // The old run must be closed before the colour changes. ^9 counts as 8, so a^9b stays
            // one run.
            if (colour != current.colour)
                flush();
            current.colour = colour;
            ++i;
        } else if (!escaped(code).isNull()) {
            current.text += escaped(code);
            ++i;
        } else {
            // Only the caret is taken here; the next round handles the character after it.
            current.text += character;
        }
    }
    flush();
    return runs;
}
