/*
 * Walks one section between two map iterators taken at construction. mValid is set there and
 * renewed by each step, and every access to the current entry checks it first, so the end iterator
 * is never dereferenced.
 */
#include "MKeyFileKeyIterator.h"

#include "MKeyFileExceptions.h"

MKeyFileKeyIterator::MKeyFileKeyIterator(const MKeyFileSection &pSection)
    : mBegin(pSection.begin())
    , mEnd(pSection.end())
    , mCurrent(mBegin)
    , mValid(mBegin != mEnd)
    , mSection(&pSection)
{
}

QByteArray MKeyFileKeyIterator::key() const
{
    checkValid();
    return mCurrent->first;
}

QByteArray MKeyFileKeyIterator::value() const
{
    checkValid();
    return mCurrent->second;
}

QPair<QByteArray, QByteArray> MKeyFileKeyIterator::entry() const
{
    checkValid();
    return qMakePair(mCurrent->first, mCurrent->second);
}

void MKeyFileKeyIterator::next()
{
    checkValid();
    // Stepping off the last entry is allowed and just ends validity; the next call to next()
    // throws.
    ++mCurrent;
    mValid = mCurrent != mEnd;
}

QByteArray MKeyFileKeyIterator::get(const QByteArray &pKey) const
{
    // Needs no valid cursor, so it works after the walk has ended.
    const auto found = mSection->find(pKey);
    if (found == mSection->end())
        throw MKeyFileSettingNotFoundException();
    return found->second;
}

void MKeyFileKeyIterator::checkValid() const
{
    if (!mValid)
        throw MKeyFileOutOfRangeException();
}
