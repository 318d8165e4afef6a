#ifndef DURABLEFILE_H
#define DURABLEFILE_H

#include <QByteArray>
#include <QString>

// A small file that neither a crash, a power cut nor a full disk leaves empty
// or cut: replace() writes the whole new content beside it, has the disk take
// it and checks that it did, and only then renames it over the old file and
// syncs the folder's entry. Any failure before the rename leaves the old file
// whole. The new file may be kept open for one quick append that waits for no
// disk. Owned by whoever keeps the file; one per path.
class DurableFile
{
public:
    explicit DurableFile(const QString &pPath);
    ~DurableFile();

    QString path() const { return mPath; }

    // True once pContent is in place of the old file. A failure before that is
    // false with the reason in pError, the old file untouched. Once the rename
    // is done the write counts, and a folder entry that could not be synced is
    // only a warning in pWarning. With pKeepOpen the new file stays open for
    // append(); a file kept open from before is closed first.
    bool replace(const QByteArray &pContent, bool pKeepOpen, QString *pError, QString *pWarning);
    // Adds pBytes at the end of the file replace() kept open, in one write that
    // survives the process ending at once but is not synced to the disk.
    bool append(const QByteArray &pBytes, QString *pError);
    bool isOpen() const { return mHandle != -1; }
    void close();
    // Deletes the file and syncs the folder; true when it is gone (or was not
    // there).
    bool remove(QString *pError);

private:
    Q_DISABLE_COPY(DurableFile)

    QString mPath;
    // The descriptor or handle of the file kept open, -1 for none.
    qintptr mHandle = -1;
};

#endif
