#ifndef SMALLDISK_H
#define SMALLDISK_H

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// A real small file system, a tmpfs of a few hundred KiB mounted on a folder
// of its own, that a case fills up to see what a full disk does. Mounting
// needs root; where it cannot be mounted, whyNot() says why and the case is
// skipped.
class SmallDisk
{
public:
    explicit SmallDisk(int pKiB)
    {
#ifdef Q_OS_UNIX
        if (::geteuid() != 0) {
            mWhyNot = QStringLiteral("mounting a small tmpfs needs root");
            return;
        }
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                             QStringLiteral("size=%1k,mode=0755").arg(pKiB), QStringLiteral("tmpfs"),
                                             mFolder.path()});
        if (!mount.waitForFinished() || mount.exitCode() != 0) {
            mWhyNot = QStringLiteral("mount of a tmpfs failed: %1")
                          .arg(QString::fromLocal8Bit(mount.readAllStandardError()).trimmed());
            return;
        }
        mMounted = true;
#else
        Q_UNUSED(pKiB)
        mWhyNot = QStringLiteral("a small tmpfs is a Linux file system");
#endif
    }
    ~SmallDisk()
    {
        if (mMounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mFolder.path()});
    }

    bool isMounted() const { return mMounted; }
    QString whyNot() const { return mWhyNot; }
    QString path() const { return mFolder.path(); }

    // Takes every free block with a file of its own but pPages pages of
    // 4 KiB; true once the disk refused more.
    bool fill(int pPages = 0)
    {
        QFile filler(QDir(path()).filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        const QByteArray chunk(4096, 'x');
        while (filler.write(chunk) == chunk.size()) {
        }
        // The last pieces, smaller than a chunk.
        while (filler.write("x", 1) == 1) {
        }
        return pPages == 0 || filler.resize(filler.size() - qint64(pPages) * 4096);
    }
    void free() { QFile::remove(QDir(path()).filePath(QStringLiteral("filler"))); }

private:
    QTemporaryDir mFolder;
    bool mMounted = false;
    QString mWhyNot;
};

#endif
