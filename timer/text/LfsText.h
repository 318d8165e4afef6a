#ifndef LFSTEXT_H
#define LFSTEXT_H

#include <QByteArray>
#include <QString>

// LFS reads 8-bit text in code pages that a caret escape selects: ^L Western
// (the default), ^E Central European, ^C Cyrillic, ^G Greek, ^T Turkish,
// ^B Baltic, ^J Japanese, ^H Traditional Chinese, ^S Simplified Chinese,
// ^K Korean; ^8 also returns to the default page.
//
// What a conversion had to change, for a warning to the person who wrote the
// text.
struct LfsTextNotes
{
    // The text did not fit and was cut.
    bool cut = false;
    // Characters that no page holds, sent as '?'.
    int unmapped = 0;
    // Text from a file that is not UTF-8: it went out as written, in LFS's
    // own form, whatever its writer meant.
    bool asWritten = false;
};

// Text that is pure ASCII needs no conversion and is returned byte for byte.
// Other text is encoded run by run, staying in the current page while
// it holds the characters and switching to the first page that holds the next
// one; a character that no page holds becomes '?'. Caret sequences already in
// the text are kept, and a page switch among them is followed. The result is
// cut to at most pMaxBytes without splitting a character or a caret sequence,
// and without a page switch of the text left at its end.
QByteArray toLfsText(const QString &pText, int pMaxBytes, LfsTextNotes *pNotes = nullptr);

// For texts read from files: UTF-8 is converted as above; bytes that are not
// valid UTF-8 were written in LFS's own form already and stay unchanged, cut
// like cutLfsText.
QByteArray lfsTextFromConfig(const QByteArray &pText, int pMaxBytes, LfsTextNotes *pNotes = nullptr);

// Text in LFS's form cut to at most pMaxBytes without splitting a double-byte
// character or a caret pair, and without a page switch left at its end.
QByteArray cutLfsText(const QByteArray &pText, int pMaxBytes);

// A text in LFS's form back in Unicode: page switches applied and removed;
// other caret pairs, colours among them, stay for stripColours.
QString fromLfsText(const QByteArray &pText);

// A text from LFS or a peer as a person reads it in a console line: page
// switches and colours applied, and control characters written out (\x1b),
// so that nothing a peer sends can steer the terminal.
QString readableText(const QByteArray &pText);

// The same with its colour codes kept: the text as it goes out.
QString sentText(const QByteArray &pText);

#endif
