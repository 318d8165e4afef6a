#ifndef CONSOLEOUTPUT_H
#define CONSOLEOUTPUT_H

#include <QByteArray>

// Writes one line, given in UTF-8 (or in the bytes a file held), to standard
// error and flushes it. A Windows console is written in its own way, which
// shows every character whatever its code page; elsewhere the bytes go out as
// they are.
void writeConsoleLine(const QByteArray &pLine);

#endif
