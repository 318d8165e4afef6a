/*
 * Walks the section table from begin to end, checking mValid before each access or step, so a
 * cursor on an empty table throws instead of dereferencing the end.
 */
#include "MKeyFileSectionIterator.h"

#include "MKeyFileExceptions.h"

MKeyFileSectionIterator::MKeyFileSectionIterator(const MKeyFileSections &pSections)
    : mBegin(pSections.begin())
    , mEnd(pSections.end())
    , mCurrent(mBegin)
    , mValid(mBegin != mEnd)
{
}

QByteArray MKeyFileSectionIterator::name() const
{
    checkValid();
    return mCurrent->first;
}

MKeyFileKeyIterator MKeyFileSectionIterator::keys() const
{
    checkValid();
    // Each call starts a new cursor at the section's first key.
    return MKeyFileKeyIterator(*mCurrent->second);
}

void MKeyFileSectionIterator::next()
{
    checkValid();
    ++mCurrent;
    mValid = mCurrent != mEnd;
}

void MKeyFileSectionIterator::checkValid() const
{
    if (!mValid)
        throw MKeyFileOutOfRangeException();
}
