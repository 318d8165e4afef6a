#ifndef TEXTUTILS_H
#define TEXTUTILS_H

#include <QByteArray>
#include <QList>

// Appends the pieces of pText between delimiters to pPieces. A delimiter that
// ends the text makes no empty last piece; an empty text makes no piece.
void split(const QByteArray &pText, char pDelimiter, QList<QByteArray> &pPieces);

// The text without LFS colour codes (a caret followed by 0 to 8). Other caret
// pairs, such as ^^ or a code page switch, stay as they are.
QByteArray stripColours(const QByteArray &pText);

#endif
