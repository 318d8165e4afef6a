/*
 * Turns the content into messages along one of two paths: text in a wide encoding is decoded whole
 * and then split, other content is split as bytes and converted line by line.
 */
#include "CommandFile.h"

#include "LfsText.h"

#include <QTextCodec>

QByteArrayList CommandFile::messages(const QByteArray &pContent, int pMaxBytes)
{
    QByteArrayList result;
    QTextCodec *unicode = QTextCodec::codecForUtfText(pContent, nullptr);
    if (unicode && unicode->mibEnum() != 106) {
        // Decoding comes before splitting because a UTF-16 line feed is two bytes; cutting at the
        // byte would tear characters.
        const QString text = unicode->toUnicode(pContent);
        for (QString line : text.split(QLatin1Char('\n'))) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            if (!line.isEmpty())
                result.append(toLfsText(line, pMaxBytes));
        }
        return result;
    }
    const QByteArray utf8Mark = "\xef\xbb\xbf";
    const QByteArray content = pContent.startsWith(utf8Mark) ? pContent.mid(utf8Mark.size()) : pContent;
    for (QByteArray line : content.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            result.append(lfsTextFromConfig(line, pMaxBytes));
    }
    return result;
}
