/*
 * Walks the parsed settings line by line and throws at the first one with an unknown section or
 * key, a stray '=' or a repeated key. checkWrittenKeys drives it: a header goes to checkSection,
 * another line to checkEquals, then checkKey, then the test for repeats. checkKey relies on the
 * line's header having passed before, as it looks up that section's keys without a null test.
 * Names must match exactly; nearestName only helps to word the message. Failures end in
 * lineFailure, which does not return, so a check that returns has passed its line.
 */
#include "config/WrittenKeys.h"

#include "MKeyFile/MKeyFile.h"
#include "config/RunSheet.h"
#include "config/SettingMap.h"

#include <QByteArrayList>
#include <QDir>

#include <algorithm>
#include <map>
#include <vector>

namespace {

const QByteArray StepSection = "step";

struct Section
{
    const char *name;
    QByteArrayList keys;
};

// Every section but the steps', with its keys.
const std::vector<Section> &sections()
{
    // Built once, on the first call, and not changed afterwards: keysOf hands out pointers into
    // this vector. Its order shows in the list of expected sections and decides which of two
    // equally near names is suggested.
    static const std::vector<Section> known = [] {
        QByteArrayList timer = RunSheet::eventKeys();
        timer << "title" << "blink_shown_time" << "blink_hidden_time" << "results_wait";
        return std::vector<Section>{
            {"connection", {"server", "port", "pass", "pass_file", "reconnect"}},
            {"appearance",
             {"pos_hor", "pos_vert", "width", "height", "lobby_pos_hor", "lobby_pos_vert", "lobby_width",
              "lobby_height"}},
            {"timer", timer},
            {"insim", {"clickid", "interval", "version"}},
            {"log", {"file"}},
            {"control", {"prefix", "word"}},
        };
    }();
    return known;
}

// The keys of section pName ("step NAME" for any step); nullptr for a
// section tarvel does not know.
const QByteArrayList *keysOf(const QByteArray &pName)
{
    // Steps share one key list whatever their name. The test below asks for a space after the
    // word, so "step race" is a step while "steps" goes on to the table and ends as nullptr.
    static const QByteArrayList stepKeys = RunSheet::stepKeys();
    // A [step] without a name is the run sheet's to refuse, with its rule.
    if (pName == StepSection || pName.startsWith(StepSection + ' '))
        return &stepKeys;
    for (const Section &section : sections()) {
        if (pName == section.name)
            return &section.keys;
    }
    return nullptr;
}

QByteArray listed(const QByteArrayList &pNames)
{
    // One name, or none, comes back without any joining word; three read "clickid, interval or
    // version".
    QByteArrayList names = pNames;
    if (names.size() < 2)
        return names.join(QByteArray());
    const QByteArray last = names.takeLast();
    return names.join(", ") + " or " + last;
}

QByteArrayList sectionHeaders()
{
    QByteArrayList headers;
    for (const Section &section : sections())
        headers.append('[' + QByteArray(section.name) + ']');
    headers.append("[step NAME]");
    return headers;
}

// Edits (a letter added, dropped, changed, or two swapped) from pFrom to pTo.
int distance(const QByteArray &pFrom, const QByteArray &pTo)
{
    const int width = pTo.size() + 1;
    // Three rows of the edit table are enough: a row needs the one above it for a letter added,
    // dropped or changed, and the one above that for a swap. before is first read in row 2, when
    // it holds row 0.
    std::vector<int> rows(size_t(3 * width));
    int *before = rows.data();
    int *previous = before + width;
    int *current = previous + width;
    // Row 0: making the first N letters of pTo from nothing takes N additions. With an empty pFrom
    // the main loop does not run and the result is pTo's length.
    for (int column = 0; column < width; ++column)
        previous[column] = column;
    for (int row = 1; row <= pFrom.size(); ++row) {
        current[0] = row;
        for (int column = 1; column < width; ++column) {
            const int change = pFrom.at(row - 1) == pTo.at(column - 1) ? 0 : 1;
            int best = std::min({previous[column] + 1, current[column - 1] + 1, previous[column - 1] + change});
            // Two crossed letters count as one edit: for "prot" to "port", row 3 and column 3 take
            // before[1], which is 0, and give 1; the equal 't' then keeps it at 1.
            if (row > 1 && column > 1 && pFrom.at(row - 1) == pTo.at(column - 2)
                && pFrom.at(row - 2) == pTo.at(column - 1))
                best = std::min(best, before[column - 2] + 1);
            current[column] = best;
        }
        // Shifts the rows up by one: previous becomes before, current becomes previous, and the
        // oldest row is left to be overwritten. This happens after the last row too, which is why
        // the result is read from previous.
        std::rotate(rows.begin(), rows.begin() + width, rows.end());
        before = rows.data();
        previous = before + width;
        current = previous + width;
    }
    return previous[width - 1];
}

// Callers put no return after this call, and checkKey would dereference a null key list if it came
// back. A line number of 0 or less is left out of the text.
[[noreturn]] void lineFailure(const QString &pFileName, int pLine, const QByteArray &pText)
{
    QByteArray where = QDir::toNativeSeparators(pFileName).toUtf8();
    if (pLine > 0)
        where += " line " + QByteArray::number(pLine);
    settingFailure(where + ": " + pText);
}

// A name as written, safe and short enough for a line: it may be anything
// a file held.
QByteArray shown(const QByteArray &pName)
{
    // The cut counts bytes of the name before escaping, so 40 bytes can grow to 160 characters
    // plus the dots. A tab comes out as \x09.
    constexpr int longest = 40;
    QByteArray text;
    for (const char character : pName.left(longest)) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= ' ' && byte < 0x7f)
            text += character;
        else
            text += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
    }
    return pName.size() > longest ? text + "..." : text;
}

// The passwords' keys: their values are never shown.
bool holdsSecret(const QByteArray &pKey)
{
    return pKey == "pass";
}

void checkEquals(const QString &pFileName, const MKeyFile::Line &pLine)
{
    // A key "port=" with the value "29999" is pieced together as " 29999", trimmed, and shown as
    // `port 29999`. With nothing after the '=', the word VALUE takes its place in the example.
    const int equals = pLine.key.indexOf('=');
    if (equals >= 0) {
        const QByteArray key = pLine.key.left(equals);
        QByteArray value = pLine.key.mid(equals + 1);
        if (!pLine.value.isEmpty())
            value += ' ' + pLine.value;
        const bool secret = holdsSecret(key);
        const QByteArray example =
            QByteArray(shown(key) + ' ' + (secret || value.trimmed().isEmpty() ? QByteArray("VALUE") : shown(value.trimmed())))
                .trimmed();
        const QByteArray written = secret ? QByteArray(key + "=...") : shown(pLine.key);
        lineFailure(pFileName, pLine.number,
                    "the key '" + written + "' holds an '=': write the key, a space and the value, as `" + example + '`');
    }
    // Only an '=' that is the whole value, or has a space after it, counts here; a value such as
    // "=abc" passes. For the key "port" with "= 29999", mid(2) drops both characters and leaves
    // `port 29999`.
    if (pLine.value == "=" || pLine.value.startsWith("= ")) {
        if (holdsSecret(pLine.key)) {
            lineFailure(pFileName, pLine.number,
                        "'" + shown(pLine.key) + "' starts its value with a lone '=': write `" + pLine.key
                            + " PASSWORD`, without the '='; a password that really starts with \"= \" goes in a "
                              "file that `pass_file` names");
        }
        const QByteArray example = QByteArray(pLine.key + ' ' + pLine.value.mid(2)).trimmed();
        lineFailure(pFileName, pLine.number,
                    "'" + shown(pLine.key) + "' starts its value with a lone '=': write the key, a space and the value, as `"
                        + example + '`');
    }
}

void checkSection(const QString &pFileName, const MKeyFile::Line &pLine)
{
    if (keysOf(pLine.section))
        return;
    QByteArray guess;
    const int space = pLine.section.indexOf(' ');
    // For "stpe race" only the first word is compared, one swap away from step, and the guess
    // becomes "step race". Comparing the whole name would count the letters of the step's own name
    // as edits.
    if (space > 0 && !nearestName(pLine.section.left(space), {StepSection}).isEmpty())
        guess = StepSection + shown(pLine.section.mid(space));
    else {
        QByteArrayList names;
        for (const Section &section : sections())
            names.append(section.name);
        guess = nearestName(pLine.section, names);
    }
    const QByteArray header = '[' + shown(pLine.section) + ']';
    if (!guess.isEmpty())
        lineFailure(pFileName, pLine.number, header + " is not a section tarvel knows; did you mean `[" + guess + "]`?");
    lineFailure(pFileName, pLine.number,
                header + " is not a section tarvel knows, expected " + listed(sectionHeaders()));
}

void checkKey(const QString &pFileName, MKeyFile::Line pLine)
{
    // Before the first header, "section.key" is the key of that section.
    const int dot = pLine.key.indexOf('.');
    // "connection.port" becomes the key port of section connection. No header has vetted that
    // section, so it must pass checkSection before its keys are looked up. pLine is a copy: the
    // caller keeps the key as written.
    if (pLine.section.isEmpty() && dot > 0) {
        pLine.section = pLine.key.left(dot);
        pLine.key = pLine.key.mid(dot + 1);
        checkSection(pFileName, pLine);
    }
    if (pLine.section.isEmpty()) {
        QByteArray home;
        for (const Section &section : sections()) {
            if (section.keys.contains(pLine.key))
                home = section.name;
        }
        lineFailure(pFileName, pLine.number,
                    "'" + shown(pLine.key) + "' comes before any section"
                        + (home.isEmpty() ? QByteArray(", expected keys under a [section] header")
                                          : "; did you mean it under `[" + home + "]`?"));
    }
    // Not null here: the section passed checkSection either at its header or just above.
    const QByteArrayList &keys = *keysOf(pLine.section);
    if (keys.contains(pLine.key))
        return;
    const QByteArray guess = nearestName(pLine.key, keys);
    const QByteArray what = "'" + shown(pLine.key) + "' is not a key of [" + shown(pLine.section) + ']';
    if (!guess.isEmpty())
        lineFailure(pFileName, pLine.number, what + "; did you mean `" + guess + "`?");
    lineFailure(pFileName, pLine.number, what + ", expected " + listed(keys));
}

} // namespace

QByteArray nearestName(const QByteArray &pName, const QByteArrayList &pKnown)
{
    QByteArray nearest;
    int best = 0;
    for (const QByteArray &known : pKnown) {
        // Only pName is lowered, so "Port" is 0 edits from port and is suggested although the
        // exact lookup refused it. On a tie the earlier name in pKnown stays.
        const int edits = distance(pName.toLower(), known);
        if (nearest.isEmpty() || edits < best) {
            nearest = known;
            best = edits;
        }
    }
    // Two edits in a long name, one in a short one: beyond that it is another
    // word, not a typo.
    const int allowed = std::min(pName.size(), nearest.size()) >= 5 ? 2 : 1;
    // "recconect" is two edits from reconnect and is accepted, both being nine letters long;
    // "pots" is two from port and is not. An empty pKnown gives an empty answer.
    return !nearest.isEmpty() && best <= allowed ? nearest : QByteArray();
}

void checkWrittenKeys(const MKeyFile &pKeyFile, const QString &pFileName)
{
    // Where each key was first written under the header it came under: a
    // section written twice adds to the first (and a step written twice is
    // the run sheet's to say), but in one place the second key would be
    // ignored.
    std::map<QByteArray, int> seen;
    int headers = 0;
    for (const MKeyFile::Line &line : pKeyFile.lines()) {
        if (line.isHeader()) {
            ++headers;
            checkSection(pFileName, line);
            continue;
        }
        // Before checkKey, which would report "port=29999" as an unknown key and hide the real
        // mistake.
        checkEquals(pFileName, line);
        checkKey(pFileName, line);
        const auto first = seen.emplace(QByteArray::number(headers) + ' ' + line.key, line.number);
        if (!first.second) {
            lineFailure(pFileName, line.number,
                        "'" + line.key + "' is written a second time in [" + line.section + "] (first at line "
                            + QByteArray::number(first.first->second) + "): keep one of them");
        }
    }
}
