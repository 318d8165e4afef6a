#ifndef COMMANDFILE_H
#define COMMANDFILE_H

#include <QByteArrayList>

// The command file sent at the event time: one chat line or /command per line.
namespace CommandFile {

constexpr const char *Name = "timeout_commands.txt";

// Every non-empty line of pContent, in file order, in LFS's text form and cut
// to pMaxBytes. Lines end at LF, with or without CR before it. A file that
// starts with a UTF-16 or UTF-32 byte-order mark is decoded by it; otherwise
// each line in UTF-8 is converted to LFS's code pages, and a line that is not
// UTF-8 (saved in a Windows code page) is taken to be in LFS's form already.
QByteArrayList messages(const QByteArray &pContent, int pMaxBytes);

} // namespace CommandFile

#endif
