#ifndef MKEYFILESECTIONITERATOR_H
#define MKEYFILESECTIONITERATOR_H

#include "MKeyFileKeyIterator.h"

#include <map>
#include <memory>

// All sections of a key file ordered by name; sections that share a name keep
// the order of their headers in the file.
using MKeyFileSections = std::multimap<QByteArray, std::unique_ptr<MKeyFileSection>>;

// Cursor over the sections of an MKeyFile, in section order. Usable only while
// the MKeyFile it came from lives unchanged.
class MKeyFileSectionIterator
{
public:
    explicit MKeyFileSectionIterator(const MKeyFileSections &pSections);

    bool isValid() const { return mValid; }
    QByteArray name() const;
    MKeyFileKeyIterator keys() const;
    void next();

private:
    void checkValid() const;

    MKeyFileSections::const_iterator mBegin;
    MKeyFileSections::const_iterator mEnd;
    MKeyFileSections::const_iterator mCurrent;
    bool mValid = false;
};

#endif
