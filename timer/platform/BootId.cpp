/*
 * Compares boot ids, by time when both hold a boot instant and byte for byte otherwise.
 */
#include "BootId.h"

#include <QDateTime>

namespace {

constexpr qint64 BootInstantToleranceMs = 60 * 1000;

QDateTime bootInstant(const QByteArray &pId)
{
    const QByteArray prefix = "booted ";
    return pId.startsWith(prefix) ? QDateTime::fromString(QString::fromLatin1(pId.mid(prefix.size())), Qt::ISODate)
                                  : QDateTime();
}

} // namespace

bool sameBoot(const QByteArray &pFirst, const QByteArray &pSecond)
{
    const QDateTime first = bootInstant(pFirst);
    const QDateTime second = bootInstant(pSecond);
    // Instants 40 s apart match, 61 s apart do not. An id without the prefix gives an invalid date
    // and needs equality, so two empty ids match.
    if (first.isValid() && second.isValid())
        return qAbs(first.msecsTo(second)) <= BootInstantToleranceMs;
    return pFirst == pSecond;
}
