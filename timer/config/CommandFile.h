#ifndef COMMANDFILE_H
#define COMMANDFILE_H

#include "platform/FileIdentity.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QStringList>

// A step's command file, sent at its instant: one chat line or /command per
// line. The event step's is timeout_commands.txt.
namespace CommandFile {

constexpr const char *Name = "timeout_commands.txt";

struct Content
{
    // Every non-empty line, in file order, in LFS's text form and cut to the
    // length asked for.
    QByteArrayList messages;
    // What LFS will make of lines that were probably meant otherwise, one line
    // each for a person, naming the file's line: a command that LFS takes for
    // chat, a line of blanks, a tab, a line that is not UTF-8 (as players will
    // read it), a cut, characters no code page holds, a NUL byte, UTF-16
    // without its byte-order mark.
    QStringList warnings;
};

// Lines end at LF, CR LF or a CR alone; CRs at the end of a line are dropped.
// A file that starts with a UTF-16 or UTF-32 byte-order mark is decoded by it;
// otherwise each line in UTF-8 is converted to LFS's code pages, and a line
// that is not UTF-8 (saved in a Windows code page) is taken to be in LFS's
// form already. A line goes out up to its first NUL byte. Warnings name the
// file pName.
Content read(const QByteArray &pContent, int pMaxBytes, const QString &pName = QString::fromLatin1(Name));

// Text saved as UTF-16 without a byte-order mark, which tarvel cannot read
// (with one, it reads it):
// most characters have a zero byte beside them, at the same side of each
// pair.
bool looksLikeUtf16(const QByteArray &pContent);

// The end of the warning for a text from a file that is not UTF-8, pSent as
// it goes out: what players read.
QString notUtf8Note(const QByteArray &pSent);

// The command file of a folder as it is now.
struct Loaded
{
    enum State {
        // No file: the event step runs without commands.
        Missing,
        // A file that cannot be read (its permissions, a folder of that name):
        // the commands cannot be sent.
        Unreadable,
        Read,
    };
    State state = Missing;
    // Why it cannot be read.
    QString error;
    Content content;
    // The file as it was read, so that a change shows without reading it
    // again: at the instant the step waits for no disk read.
    FileIdentity identity;
};

// The file pName in pFolder.
Loaded load(const QString &pFolder, const QString &pName, int pMaxBytes);
// True when the file is still the one pLoaded read, or still missing.
bool unchanged(const QString &pFolder, const QString &pName, const Loaded &pLoaded);

} // namespace CommandFile

#endif
