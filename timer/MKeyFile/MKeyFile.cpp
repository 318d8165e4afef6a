/*
 * Reads a sectioned key file into memory, answers lookups by section name and writes the tables
 * back out. Both constructors go through load, which cuts the device's bytes into lines for
 * parseLine to file under the current section. An unnamed section is created first, so keys ahead
 * of any header have a place to go. Sections that share a name stay separate: keys reads the last
 * of them, while appendKey refuses to choose and throws.
 */
#include "MKeyFile.h"

#include <QFile>
#include <QSaveFile>

namespace {

[[noreturn]] void failLoading(const QString &pName, const QString &pReason)
{
    throw MKeyFile::file_not_found(
        QString(QLatin1String("MKeyFile: failed to load ") % pName % QLatin1String(" (") % pReason
                % QLatin1Char(')'))
            .toStdString());
}

bool isBlank(char pByte)
{
    return pByte == ' ' || pByte == '\t';
}

} // namespace

MKeyFile::MKeyFile(const QString &pFileName)
{
    QFile file(pFileName);
    if (!file.open(QIODevice::ReadOnly))
        failLoading(pFileName, file.errorString());
    load(file, pFileName);
}

MKeyFile::MKeyFile(QIODevice &pDevice, const QString &pName)
{
    load(pDevice, pName);
}

MKeyFile::~MKeyFile() = default;

void MKeyFile::load(QIODevice &pDevice, const QString &pName)
{
    // This pointer stays good while more sections are added, because each table is a heap object
    // of its own.
    MKeyFileSection *current =
        mSections.emplace(QByteArray(), std::make_unique<MKeyFileSection>())->second.get();

    // Lines are cut here rather than by the device's text mode, which would drop
    // every carriage return, not only the one before a line feed.
    QByteArray pending;
    char chunk[16384];
    bool first = true;
    int number = 0;
    for (;;) {
        const qint64 count = pDevice.read(chunk, sizeof chunk);
        if (count < 0)
            failLoading(pName, pDevice.errorString());
        if (count == 0)
            break;
        // Windows editors start UTF-8 files with a byte-order mark, which
        // would otherwise become part of the first line.
        const QByteArray utf8Mark = "\xef\xbb\xbf";
        const int skip = first && QByteArray::fromRawData(chunk, int(count)).startsWith(utf8Mark) ? utf8Mark.size() : 0;
        first = false;
        // What was pending before holds no line feed: only the new bytes are
        // searched, so that a long line costs its length, not its square.
        const int searchFrom = pending.size();
        pending.append(chunk + skip, int(count) - skip);
        int start = 0;
        // Only whole lines are parsed; the rest waits for the next chunk. If one read ends in "b"
        // and the next brings " 2\n", the search starts at 1, finds the line feed at 3 and yields
        // "b 2".
        for (int end = pending.indexOf('\n', searchFrom); end >= 0; end = pending.indexOf('\n', start)) {
            int length = end - start;
            if (length > 0 && pending.at(end - 1) == '\r')
                --length;
            // The number counts blank and comment lines too, so it matches what an editor shows.
            parseLine(pending.mid(start, length), ++number, current);
            start = end + 1;
        }
        pending.remove(0, start);
    }
    // A last line without a line feed still counts.
    if (!pending.isEmpty())
        parseLine(pending, ++number, current);
}

// pCurrent is a reference to load's pointer, so a header met here redirects the keys of the lines
// that follow.
void MKeyFile::parseLine(const QByteArray &pLine, int pNumber, MKeyFileSection *&pCurrent)
{
    const QByteArray line = normalised(pLine);
    if (line.isEmpty() || line.startsWith('#'))
        return;
    if (line.size() >= 2 && line.startsWith('[') && line.endsWith(']')) {
        // "[ timer ]" is the section timer.
        const QByteArray name = line.mid(1, line.size() - 2).trimmed();
        // A repeated name gets a new table rather than reopening the earlier one.
        pCurrent = mSections.emplace(name, std::make_unique<MKeyFileSection>())->second.get();
        mHeaders.append(name);
        mLines.append({pNumber, name, QByteArray(), QByteArray()});
        return;
    }
    // Only the first space separates: "a b c" gives key "a" and value "b c", and a lone word gets
    // an empty value.
    const int space = line.indexOf(' ');
    const QByteArray key = space < 0 ? line : line.left(space);
    const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
    // emplace leaves an existing key alone, so the first of two equal keys in a section wins,
    // though mLines records both.
    pCurrent->emplace(key, value);
    mLines.append({pNumber, mHeaders.isEmpty() ? QByteArray() : mHeaders.last(), key, value});
}

QByteArray MKeyFile::normalised(const QByteArray &pLine)
{
    // Written in place: the result is never longer than the line.
    QByteArray result(pLine.size(), Qt::Uninitialized);
    char *out = result.data();
    char *const begin = out;
    bool blankPending = false;
    for (const char byte : pLine) {
        if (isBlank(byte)) {
            // Blanks are held back until another byte follows, which drops them at both ends: " a
            // \t b " becomes "a b".
            blankPending = out != begin;
            continue;
        }
        if (blankPending)
            *out++ = ' ';
        blankPending = false;
        *out++ = byte;
    }
    result.truncate(int(out - begin));
    return result;
}

MKeyFileSectionIterator MKeyFile::sections() const
{
    return MKeyFileSectionIterator(mSections);
}

MKeyFileKeyIterator MKeyFile::keys(const QByteArray &pSection) const
{
    // Static because the returned cursor refers to it after the call.
    static const MKeyFileSection noSection;
    const auto range = mSections.equal_range(pSection);
    if (range.first == range.second)
        return MKeyFileKeyIterator(noSection);
    // Equal names keep their insertion order, so the one before the range's end was added last.
    return MKeyFileKeyIterator(*std::prev(range.second)->second);
}

int MKeyFile::sectionCount(const QByteArray &pSection) const
{
    return int(mSections.count(pSection));
}

QByteArrayList MKeyFile::headers() const
{
    return mHeaders;
}

// Unlike loading, this overwrites the value of a key that already exists.
void MKeyFile::appendKey(const QByteArray &pSection, const QByteArray &pKey, const QByteArray &pValue)
{
    const auto range = mSections.equal_range(pSection);
    MKeyFileSection *section = nullptr;
    if (range.first == range.second) {
        section = mSections.emplace(pSection, std::make_unique<MKeyFileSection>())->second.get();
        if (!pSection.isEmpty())
            mHeaders.append(pSection);
    } else if (std::next(range.first) != range.second) {
        throw std::runtime_error("can't append key to ambiguous section " + pSection.toStdString());
    } else {
        section = range.first->second.get();
    }
    (*section)[pKey] = pValue;
}

void MKeyFile::appendKey(const QByteArray &pDottedKey, const QByteArray &pValue)
{
    Q_ASSERT(!pDottedKey.isEmpty() && !pValue.isEmpty());
    const int dot = pDottedKey.indexOf('.');
    if (dot < 0)
        appendKey(QByteArray(), pDottedKey, pValue);
    else
        appendKey(pDottedKey.left(dot), pDottedKey.mid(dot + 1), pValue);
}

// Comments, blank lines and the file's section order are not kept. The unnamed section sorts
// first, as it must: having no header, its keys would otherwise join the section above.
bool MKeyFile::save(const QString &pFileName) const
{
    QSaveFile file(pFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    for (const auto &section : mSections) {
        if (!section.first.isEmpty())
            file.write('[' + section.first + "]\n");
        for (const auto &entry : *section.second)
            file.write(entry.first + ' ' + entry.second + '\n');
    }
    // Write errors are remembered by QSaveFile and make commit fail, so the single writes need no
    // check.
    return file.commit();
}
