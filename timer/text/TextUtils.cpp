#include "text/TextUtils.h"

void split(const QByteArray &pText, char pDelimiter, QList<QByteArray> &pPieces)
{
    int start = 0;
    while (start < pText.size()) {
        int end = pText.indexOf(pDelimiter, start);
        if (end < 0)
            end = pText.size();
        pPieces.append(pText.mid(start, end - start));
        start = end + 1;
    }
}

QByteArray stripColours(const QByteArray &pText)
{
    QByteArray result;
    result.reserve(pText.size());
    for (int i = 0; i < pText.size(); ++i) {
        if (pText.at(i) != '^' || i + 1 == pText.size()) {
            result.append(pText.at(i));
            continue;
        }
        const char next = pText.at(i + 1);
        if (next < '0' || next > '8') {
            // A pair that is not a colour code is kept whole, so its second
            // byte never starts a code.
            result.append(pText.at(i));
            result.append(next);
        }
        ++i;
    }
    return result;
}
