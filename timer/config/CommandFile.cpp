/*
 * Turns a command file into the messages to send and the warnings for a person, and tells whether
 * a loaded file has changed since. load() checks what stands at the path, notes its identity,
 * reads the bytes and hands them to read(). read() splits them with forEachLine, drops what
 * follows a NUL, converts each line to LFS text and passes the notes of that conversion to
 * checkLine. The Loaded result goes back to unchanged(), which compares identities instead of
 * contents.
 */
#include "config/CommandFile.h"

#include "platform/FileIdentity.h"
#include "text/LfsText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

namespace {

// Overloads for bytes and for decoded characters let forEachLine walk a QByteArray and a QString
// with the same code.
bool isCr(char pByte) { return pByte == '\r'; }
bool isCr(QChar pCharacter) { return pCharacter == QLatin1Char('\r'); }
bool isLf(char pByte) { return pByte == '\n'; }
bool isLf(QChar pCharacter) { return pCharacter == QLatin1Char('\n'); }

// Calls pLine(line, number) for every line of pText, numbered from 1; a line
// ends at LF, CR LF or a CR alone.
template <typename Text, typename Handler>
void forEachLine(const Text &pText, Handler &&pLine)
{
    int start = 0;
    int number = 1;
    for (int i = 0; i < pText.size(); ++i) {
        if (!isCr(pText.at(i)) && !isLf(pText.at(i)))
            continue;
        // Empty lines are handed over too, so that the numbers in warnings match the file; the
        // handlers in read() skip them.
        pLine(pText.mid(start, i - start), number++);
        if (isCr(pText.at(i)) && i + 1 < pText.size() && isLf(pText.at(i + 1)))
            ++i;
        start = i + 1;
    }
    // Text after the last line end still counts as a line; a file that ends with a line end gets
    // no extra empty one.
    if (start < pText.size())
        pLine(pText.mid(start), number);
}

bool isBlank(QChar pCharacter)
{
    return pCharacter == QLatin1Char(' ') || pCharacter == QLatin1Char('\t');
}

QString warningFor(const QString &pName, int pLine, const QString &pText)
{
    return QStringLiteral("Warning: %1 line %2 %3").arg(pName).arg(pLine).arg(pText);
}

// The checks that hold for a line whatever its encoding; pText is the line as
// written, up to any NUL.
void checkLine(const QString &pName, const QString &pText, int pLine, const LfsTextNotes &pNotes, int pMaxBytes,
               QStringList &pWarnings)
{
    // pText must not be empty, or it would count as all blanks; read() returns before this for
    // empty lines. The checks add up: a line of tabs alone gets both the blanks and the tab
    // warning.
    int blanks = 0;
    while (blanks < pText.size() && isBlank(pText.at(blanks)))
        ++blanks;
    if (blanks == pText.size())
        pWarnings.append(warningFor(pName, pLine, QStringLiteral("holds only blanks: it goes out as an empty chat line")));
    else if (blanks > 0 && pText.at(blanks) == QLatin1Char('/'))
        pWarnings.append(warningFor(pName, pLine, QStringLiteral("has blanks before its /: LFS takes it for chat, not for a "
                                                          "command")));
    if (pText.contains(QLatin1Char('\t')))
        pWarnings.append(warningFor(pName, pLine, QStringLiteral("holds a tab, which LFS may not read as a blank: write "
                                                                 "spaces")));
    if (pNotes.cut)
        pWarnings.append(warningFor(pName, pLine, QStringLiteral("is longer than the %1 bytes LFS takes: it is cut").arg(pMaxBytes)));
    if (pNotes.unmapped > 0)
        pWarnings.append(warningFor(pName, pLine, QStringLiteral("holds %1 character(s) that no LFS code page has: they "
                                                          "show as ?")
                                               .arg(pNotes.unmapped)));
}

} // namespace

QString CommandFile::notUtf8Note(const QByteArray &pSent)
{
    return QStringLiteral("is not UTF-8: it goes out as LFS text, and players read \"%1\"").arg(readableText(pSent));
}

bool CommandFile::looksLikeUtf16(const QByteArray &pContent)
{
    // With its mark, UTF-16 (or UTF-32) is read as what it is.
    if (pContent.startsWith("\xff\xfe") || pContent.startsWith("\xfe\xff"))
        return false;
    const int pairs = pContent.size() / 2;
    int zeros[2] = {0, 0};
    for (int i = 0; i < pairs * 2; ++i) {
        if (pContent.at(i) == '\0')
            ++zeros[i % 2];
    }
    // True when zeros fill at least half of the pairs on one side and not on the other. "A\0B\0"
    // has 2 pairs with 0 and 2 zeros: 0 >= 2 fails, 4 >= 2 holds, so it is UTF-16. Zeros on both
    // sides cancel out, and an odd last byte is ignored.
    return pairs > 0 && (zeros[0] * 2 >= pairs) != (zeros[1] * 2 >= pairs);
}

CommandFile::Content CommandFile::read(const QByteArray &pContent, int pMaxBytes, const QString &pName)
{
    Content result;
    auto nulWarning = [&result, &pName](int pLine) {
        result.warnings.append(
            warningFor(pName, pLine, QStringLiteral("holds a NUL byte: the rest of the line is not sent")));
    };
    QTextCodec *unicode = QTextCodec::codecForUtfText(pContent, nullptr);
    // codecForUtfText gives null without a byte-order mark. 106 is the registered number of UTF-8,
    // which goes the way below, where each line is judged on its own.
    if (unicode && unicode->mibEnum() != 106) {
        forEachLine(unicode->toUnicode(pContent), [&](QString pLine, int pNumber) {
            const int nul = pLine.indexOf(QChar(0));
            if (nul >= 0) {
                // Warned before the empty check, so a line that starts with a NUL is reported
                // although nothing of it is sent.
                nulWarning(pNumber);
                pLine.truncate(nul);
            }
            if (pLine.isEmpty())
                return;
            LfsTextNotes notes;
            result.messages.append(toLfsText(pLine, pMaxBytes, &notes));
            checkLine(pName, pLine, pNumber, notes, pMaxBytes, result.warnings);
        });
        return result;
    }
    const QByteArray utf8Mark = "\xef\xbb\xbf";
    // Left in place, the mark would stand before the first line's text, and a / there would no
    // longer come first.
    const QByteArray content = pContent.startsWith(utf8Mark) ? pContent.mid(utf8Mark.size()) : pContent;
    // Its NUL bytes would each cut a line: one warning says it all.
    const bool utf16 = looksLikeUtf16(content);
    if (utf16) {
        result.warnings.append(QStringLiteral("Warning: %1 looks like UTF-16 without a byte-order mark, which tarvel "
                                              "cannot read: save it as UTF-8")
                                   .arg(pName));
    }
    forEachLine(content, [&](QByteArray pLine, int pNumber) {
        const int nul = pLine.indexOf('\0');
        if (nul >= 0) {
            if (!utf16)
                nulWarning(pNumber);
            pLine.truncate(nul);
        }
        if (pLine.isEmpty())
            return;
        LfsTextNotes notes;
        result.messages.append(lfsTextFromConfig(pLine, pMaxBytes, &notes));
        // Bytes that are not UTF-8 become replacement characters here, while blanks, tabs and /
        // survive, so the checks still work on such a line.
        checkLine(pName, QString::fromUtf8(pLine), pNumber, notes, pMaxBytes, result.warnings);
        // The note quotes the message just appended, so this has to follow the append above.
        if (!utf16 && notes.asWritten)
            result.warnings.append(warningFor(pName, pNumber, notUtf8Note(result.messages.last())));
    });
    return result;
}

namespace {

QString pathIn(const QString &pFolder, const QString &pName)
{
    return QDir(pFolder).filePath(pName);
}

} // namespace

CommandFile::Loaded CommandFile::load(const QString &pFolder, const QString &pName, int pMaxBytes)
{
    Loaded loaded;
    const QFileInfo info(pathIn(pFolder, pName));
    // exists() follows links and is false for one whose target is gone. Such a link is not
    // Missing: it fails the regular file check below and ends as Unreadable.
    if (!info.exists() && !info.isSymLink())
        return loaded;
    // Taken before the read: if the file changes in between, the older identity no longer matches
    // and unchanged() asks for a new load.
    loaded.identity = fileIdentity(info.filePath());
    // Reading a named pipe (or a device) would wait for a writer for ever; a
    // folder fails to open, and says so.
    if (!info.isFile() && !info.isDir()) {
        loaded.state = Loaded::Unreadable;
        loaded.error = QStringLiteral("not a regular file");
        return loaded;
    }
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.state = Loaded::Unreadable;
        loaded.error = file.errorString();
        return loaded;
    }
    const QByteArray content = file.readAll();
    // readAll() returns what it got even when it fails, so only error() tells a broken read from a
    // short or empty file.
    if (file.error() != QFileDevice::NoError) {
        loaded.state = Loaded::Unreadable;
        loaded.error = file.errorString();
        return loaded;
    }
    loaded.state = Loaded::Read;
    loaded.content = read(content, pMaxBytes, pName);
    return loaded;
}

bool CommandFile::unchanged(const QString &pFolder, const QString &pName, const Loaded &pLoaded)
{
    const QFileInfo info(pathIn(pFolder, pName));
    // With no file there now, only a load that found none either is unchanged; one that was read
    // and then deleted is not.
    if (!info.exists() && !info.isSymLink())
        return pLoaded.state == Loaded::Missing;
    // A file that could not be read may have been mended without a change to
    // its size or time (chmod): it is always read again.
    return pLoaded.state == Loaded::Read && fileIdentity(info.filePath()) == pLoaded.identity;
}
