#include "text/LfsText.h"

#include "text/TextUtils.h"

#include <QTextCodec>

#include <array>

namespace {

struct CodePage
{
    char escape;
    const char *codecName;
    bool doubleByte;
};

// In the order in which a page is chosen for a character.
constexpr std::array<CodePage, 10> codePages{{
    {'L', "windows-1252", false},
    {'E', "windows-1250", false},
    {'C', "windows-1251", false},
    {'G', "windows-1253", false},
    {'T', "windows-1254", false},
    {'B', "windows-1257", false},
    {'J', "Shift_JIS", true},
    {'H', "Big5", true},
    {'S', "GBK", true},
    {'K', "EUC-KR", true},
}};
constexpr int defaultPage = 0;

const std::array<QTextCodec *, codePages.size()> &codecs()
{
    static const std::array<QTextCodec *, codePages.size()> table = [] {
        std::array<QTextCodec *, codePages.size()> found{};
        for (size_t i = 0; i < codePages.size(); ++i)
            found[i] = QTextCodec::codecForName(codePages[i].codecName);
        return found;
    }();
    return table;
}

// The page a caret escape selects, or -1 when the byte is no page escape.
int pageOfEscape(QChar pEscape)
{
    if (pEscape == QLatin1Char('8'))
        return defaultPage;
    for (size_t i = 0; i < codePages.size(); ++i) {
        if (pEscape == QLatin1Char(codePages[i].escape))
            return int(i);
    }
    return -1;
}

bool encodes(int pPage, const QString &pCharacter)
{
    QTextCodec *codec = codecs()[size_t(pPage)];
    return codec && codec->canEncode(pCharacter);
}

bool isAscii(const QString &pText)
{
    for (const QChar character : pText) {
        if (character.unicode() >= 0x80)
            return false;
    }
    return true;
}

// In the double-byte pages a byte from 0x81 up starts a two-byte character,
// except the half-width katakana of Shift-JIS.
bool startsDoubleByte(int pPage, quint8 pByte)
{
    if (!codePages[size_t(pPage)].doubleByte || pByte < 0x81 || pByte == 0xff)
        return false;
    return !(codePages[size_t(pPage)].escape == 'J' && pByte >= 0xa1 && pByte <= 0xdf);
}

} // namespace

QByteArray toLfsText(const QString &pText, int pMaxBytes, LfsTextNotes *pNotes)
{
    // Longer ASCII goes through the loop below, which cuts it whole caret
    // pair by whole caret pair.
    if (pText.size() <= pMaxBytes && isAscii(pText))
        return pText.toLatin1();

    QByteArray result;
    int page = defaultPage;
    // Where the page switches of the text that no character has followed yet
    // begin, or -1.
    int pendingSwitch = -1;
    bool cut = false;
    int unmapped = 0;
    auto append = [&](const QByteArray &pUnit) {
        if (result.size() + pUnit.size() > pMaxBytes) {
            cut = true;
            return false;
        }
        result += pUnit;
        return true;
    };
    for (int i = 0; i < pText.size();) {
        const QChar character = pText.at(i);
        if (character == QLatin1Char('^') && i + 1 < pText.size() && pText.at(i + 1).unicode() < 0x80) {
            // A caret sequence of the text itself goes out whole and untouched.
            const int start = result.size();
            if (!append(pText.mid(i, 2).toLatin1()))
                break;
            const int selected = pageOfEscape(pText.at(i + 1));
            // ^8 resets the colour as well, so it is never left dangling.
            if (selected >= 0 && pText.at(i + 1) != QLatin1Char('8'))
                pendingSwitch = pendingSwitch < 0 ? start : pendingSwitch;
            else
                pendingSwitch = -1;
            if (selected >= 0)
                page = selected;
            i += 2;
            continue;
        }
        if (character.unicode() < 0x80) {
            if (result.size() + 1 > pMaxBytes) {
                cut = true;
                break;
            }
            result += char(character.unicode());
            pendingSwitch = -1;
            ++i;
            continue;
        }
        const int length = character.isHighSurrogate() && i + 1 < pText.size() ? 2 : 1;
        const QString unit = pText.mid(i, length);
        i += length;
        int unitPage = page;
        if (!encodes(page, unit)) {
            unitPage = -1;
            for (size_t candidate = 0; candidate < codePages.size() && unitPage < 0; ++candidate) {
                if (encodes(int(candidate), unit))
                    unitPage = int(candidate);
            }
        }
        QByteArray encoded;
        if (unitPage < 0)
            encoded = "?";
        else if (unitPage != page)
            encoded = QByteArray("^") + codePages[size_t(unitPage)].escape;
        if (unitPage >= 0)
            encoded += codecs()[size_t(unitPage)]->fromUnicode(unit);
        // A switch goes out together with its character or not at all.
        if (!append(encoded))
            break;
        pendingSwitch = -1;
        if (unitPage >= 0)
            page = unitPage;
        else
            ++unmapped;
    }
    // A switch whose character was cut off would only change the page of
    // whatever LFS shows next.
    if (cut && pendingSwitch >= 0)
        result.truncate(pendingSwitch);
    if (pNotes) {
        pNotes->cut = cut;
        pNotes->unmapped = unmapped;
    }
    return result;
}

QByteArray lfsTextFromConfig(const QByteArray &pText, int pMaxBytes, LfsTextNotes *pNotes)
{
    QTextCodec::ConverterState state;
    // Looking a codec up by its name costs more than converting a line.
    static QTextCodec *const utf8 = QTextCodec::codecForName("UTF-8");
    const QString decoded = utf8->toUnicode(pText.constData(), pText.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return toLfsText(decoded, pMaxBytes, pNotes);
    if (pNotes)
        *pNotes = {pText.size() > pMaxBytes, 0, true};
    return cutLfsText(pText, pMaxBytes);
}

QByteArray cutLfsText(const QByteArray &pText, int pMaxBytes)
{
    if (pText.size() <= pMaxBytes)
        return pText;
    int page = defaultPage;
    int end = 0;
    // The end of the text before the last page switch that has no character
    // after it yet.
    int endBeforeSwitch = 0;
    for (int i = 0; i < pText.size();) {
        const quint8 byte = quint8(pText.at(i));
        int length = 1;
        int selected = -1;
        if (startsDoubleByte(page, byte)) {
            length = 2;
        } else if (byte == '^' && i + 1 < pText.size()) {
            length = 2;
            selected = pageOfEscape(QLatin1Char(pText.at(i + 1)));
        }
        if (i + length > pMaxBytes)
            break;
        if (selected < 0 || pText.at(i + 1) == '8')
            endBeforeSwitch = i + length;
        if (selected >= 0)
            page = selected;
        i += length;
        end = i;
    }
    return pText.left(qMin(end, endBeforeSwitch));
}

QString fromLfsText(const QByteArray &pText)
{
    QString shown;
    int page = defaultPage;
    int start = 0;
    auto flush = [&](int pEnd) {
        if (pEnd > start) {
            QTextCodec *codec = codecs()[size_t(page)];
            shown += codec ? codec->toUnicode(pText.mid(start, pEnd - start))
                           : QString::fromLatin1(pText.mid(start, pEnd - start));
        }
    };
    for (int i = 0; i < pText.size();) {
        const quint8 byte = quint8(pText.at(i));
        if (startsDoubleByte(page, byte)) {
            i += 2;
            continue;
        }
        if (byte != '^' || i + 1 == pText.size()) {
            ++i;
            continue;
        }
        const char next = pText.at(i + 1);
        const int selected = pageOfEscape(QLatin1Char(next));
        // ^8 is the colour reset as well, so it stays for stripColours; other
        // switches are not shown, and other pairs (^^, colours) stay as they are.
        if (selected >= 0 && next != '8') {
            flush(i);
            start = i + 2;
        } else if (selected >= 0) {
            flush(i + 2);
            start = i + 2;
        }
        if (selected >= 0)
            page = selected;
        i += 2;
    }
    flush(pText.size());
    return shown;
}

namespace {

// pText with its control characters written out (\x1b).
QString controlsWrittenOut(const QString &pText)
{
    QString shown;
    for (const QChar character : pText) {
        const ushort code = character.unicode();
        if (code < 0x20 || (code >= 0x7f && code < 0xa0))
            shown += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else
            shown += character;
    }
    return shown;
}

} // namespace

QString readableText(const QByteArray &pText)
{
    return controlsWrittenOut(QString::fromUtf8(stripColours(fromLfsText(pText).toUtf8())));
}

QString sentText(const QByteArray &pText)
{
    return controlsWrittenOut(fromLfsText(pText));
}
