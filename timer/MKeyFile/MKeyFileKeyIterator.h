#ifndef MKEYFILEKEYITERATOR_H
#define MKEYFILEKEYITERATOR_H

#include <QByteArray>
#include <QPair>

#include <map>

// One section of a key file: its entries ordered by key, one value per key.
using MKeyFileSection = std::map<QByteArray, QByteArray>;

// Cursor over the entries of one section, in key order. It points into the
// MKeyFile it came from and is usable only while that file lives unchanged.
class MKeyFileKeyIterator
{
public:
    explicit MKeyFileKeyIterator(const MKeyFileSection &pSection);

    bool isValid() const { return mValid; }
    QByteArray key() const;
    QByteArray value() const;
    QPair<QByteArray, QByteArray> entry() const;
    void next();
    // Looks the key up in the whole section, wherever the cursor stands.
    QByteArray get(const QByteArray &pKey) const;

private:
    void checkValid() const;

    MKeyFileSection::const_iterator mBegin;
    MKeyFileSection::const_iterator mEnd;
    MKeyFileSection::const_iterator mCurrent;
    bool mValid = false;
    const MKeyFileSection *mSection = nullptr;
};

#endif
