#ifndef MKEYFILE_H
#define MKEYFILE_H

#include "MKeyFileExceptions.h"
#include "MKeyFileKeyIterator.h"
#include "MKeyFileSectionIterator.h"

#include <QByteArrayList>
#include <QString>
#include <QVector>

#include <stdexcept>

class QIODevice;

// A sectioned key file held in memory as it was read: "[name]" headers open
// sections, every other line is "key value". Keys and sections compare byte by
// byte. The MKeyFile owns its section tables; cursors point into them.
class MKeyFile
{
public:
    // Thrown when the file cannot be opened or read; the message names the file
    // and the reason and is meant to be shown to a person as it is.
    class file_not_found : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    explicit MKeyFile(const QString &pFileName);
    // Loads from a device that is already open for reading; pName is used in
    // error messages only.
    MKeyFile(QIODevice &pDevice, const QString &pName);
    ~MKeyFile();

    MKeyFileSectionIterator sections() const;
    // Entries of the last section of that name; an invalid cursor on an empty
    // section when no section bears the name.
    MKeyFileKeyIterator keys(const QByteArray &pSection) const;
    int sectionCount(const QByteArray &pSection) const;
    // The names of the sections in the order their headers come in the file
    // (sections() orders them by name), a name written twice twice; those
    // appendKey adds come last.
    QByteArrayList headers() const;

    void appendKey(const QByteArray &pSection, const QByteArray &pKey, const QByteArray &pValue);
    // "section.key" (split at the first dot) or a bare key of the unnamed section.
    void appendKey(const QByteArray &pDottedKey, const QByteArray &pValue);

    // Writes every section and entry; returns false when the file could not be
    // written, in which case an existing file is left as it was.
    bool save(const QString &pFileName) const;

    // A line that said something, as it was read: a section's header (its
    // key left empty) or a key with its value, under the section it is in.
    struct Line
    {
        int number = 0;
        QByteArray section;
        QByteArray key;
        QByteArray value;
        bool isHeader() const { return key.isEmpty(); }
    };
    // Every header and key in the order of the file; those appendKey adds
    // are not among them.
    const QVector<Line> &lines() const { return mLines; }

    // Trims spaces and tabs at both ends and turns every inner run of them into
    // one space.
    static QByteArray normalised(const QByteArray &pLine);

private:
    Q_DISABLE_COPY(MKeyFile)

    void load(QIODevice &pDevice, const QString &pName);
    void parseLine(const QByteArray &pLine, int pNumber, MKeyFileSection *&pCurrent);

    MKeyFileSections mSections;
    QByteArrayList mHeaders;
    QVector<Line> mLines;
};

#endif
