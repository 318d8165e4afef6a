#ifndef SMALLDISK_H
#define SMALLDISK_H

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// A real small file system that a case fills up to see what a full disk does.
// On Unix a tmpfs of a few hundred KiB mounted on a folder of its own, which
// needs root. A Windows process cannot mount one: it is handed a folder on an
// empty small disk in $TARVEL_SMALL_DISK (scripts/windows mounts a tmpfs for
// the tests it runs under Wine, which writes to it through the system's own
// calls) and works in a folder of its own there. Where there is no such disk,
// whyNot() says why and the case is skipped.
class SmallDisk
{
public:
    explicit SmallDisk(int pKiB)
        : mFolder(folderTemplate())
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
        if (qEnvironmentVariableIsEmpty(GivenDisk)) {
            mWhyNot = QStringLiteral("Windows cannot mount one: it needs the folder of a small empty disk in %1")
                          .arg(QLatin1String(GivenDisk));
        } else if (!mFolder.isValid()) {
            mWhyNot = QStringLiteral("%1 is \"%2\", where no folder can be made (%3)")
                          .arg(QLatin1String(GivenDisk), qEnvironmentVariable(GivenDisk), mFolder.errorString());
        } else {
            mMounted = true;
        }
#endif
    }
    ~SmallDisk()
    {
#ifdef Q_OS_UNIX
        if (mMounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mFolder.path()});
#endif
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
    static constexpr char GivenDisk[] = "TARVEL_SMALL_DISK";

    // Where the folder is made: the system's temporary folder, on which Unix
    // mounts the disk, or the small disk Windows is given.
    static QString folderTemplate()
    {
#ifdef Q_OS_UNIX
        return QDir(QDir::tempPath()).filePath(QStringLiteral("smalldisk-XXXXXX"));
#else
        const QString given = qEnvironmentVariable(GivenDisk);
        return QDir(given.isEmpty() ? QDir::tempPath() : given).filePath(QStringLiteral("smalldisk-XXXXXX"));
#endif
    }

    QTemporaryDir mFolder;
    bool mMounted = false;
    QString mWhyNot;
};

#endif
