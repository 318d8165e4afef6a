// The lock that keeps a second tarvel away from a state folder, between
// processes as the system keeps it: a lock file left behind never blocks,
// whatever it says, and a lock that is really held always does, with its
// holder named.
#include "platform/FolderLock.h"
#include "session/InstanceLock.h"
#include "record/RecordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr int HolderTimeout = 30000;

// Who left the lock file a run finds.
enum class LeftBy {
    // Its content is the row's.
    Row,
    // It names the process that finds it, as after an unclean stop of PID 1
    // in a container.
    ThisProcess,
    // It names a live process that is no tarvel, as PIDs repeat after a reboot.
    LiveProcess,
    // A tarvel held it and was killed.
    KilledHolder,
};

QString lockPath(const QString &pStateFolder)
{
    return QDir(pStateFolder).filePath(QString::fromLatin1(InstanceLock::FileName));
}

void writeFile(const QString &pPath, const QByteArray &pContent)
{
    QFile file(pPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(pContent), qint64(pContent.size()));
}

QByteArray readFile(const QString &pPath)
{
    QFile file(pPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QByteArray processLine(qint64 pProcess)
{
    return QByteArray::number(pProcess) + '\n';
}

QString heldLine(qint64 pProcess, const QString &pStateFolder)
{
    return QStringLiteral("Another tarvel (process %1) is running with the state folder %2: this one stops, so that "
                          "the commands cannot go out twice")
        .arg(pProcess)
        .arg(QDir::toNativeSeparators(pStateFolder));
}

// lockholder in a process of its own, ended with the fixture.
class Holder
{
public:
    // Takes the lock of a state folder and a configuration folder; with no
    // folders, a live process that holds nothing.
    explicit Holder(const QStringList &pFolders = QStringList())
    {
        mProcess.start(QStringLiteral(LOCK_HOLDER), pFolders);
    }
    ~Holder() { kill(); }

    // What it said once it had taken the lock, or tried to; empty when it
    // said nothing in time.
    QByteArray said()
    {
        if (!QTest::qWaitFor([this] { return mProcess.canReadLine() || mProcess.state() == QProcess::NotRunning; },
                             HolderTimeout))
            return QByteArray();
        return mProcess.readLine().trimmed();
    }
    qint64 processId() const { return mProcess.processId(); }
    // Ends it at once, as kill -9 or a power cut would.
    void kill()
    {
        mProcess.kill();
        mProcess.waitForFinished(HolderTimeout);
    }
    // Lets it end on its own.
    void release()
    {
        mProcess.closeWriteChannel();
        mProcess.waitForFinished(HolderTimeout);
    }

private:
    QProcess mProcess;
};

#ifdef Q_OS_WIN
std::wstring nativePath(const QString &pPath)
{
    return QDir::toNativeSeparators(pPath).toStdWString();
}

// Reads a file that another handle keeps open, whatever it shares.
QByteArray readShared(const QString &pPath)
{
    const HANDLE file = ::CreateFileW(nativePath(pPath).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(unreadable)";
    char text[64] = {};
    DWORD read = 0;
    ::ReadFile(file, text, sizeof text, &read, nullptr);
    ::CloseHandle(file);
    return QByteArray(text, int(read));
}
#endif

} // namespace

Q_DECLARE_METATYPE(LeftBy)

class TestInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    void leftoverFiles_data();
    void leftoverFiles();
    void heldByAnotherProcess();
    void stillHeldWhileThisProcessLooksAgain();
    void oddLockFiles_data();
    void oddLockFiles();
    void rootKeepsTheFolderOwner_data();
    void rootKeepsTheFolderOwner();
    void configLockLeftByAPowerCut();
    void configLockBeingDeleted();
};

void TestInstanceLock::leftoverFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<LeftBy>("leftBy");

    // As QLockFile wrote it: the process, the application's name (none), the
    // machine's name and its id.
    QTest::newRow("QLockFile's, naming PID 1 of this machine")
        << "1\n\n" + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + "\n\n" << LeftBy::Row;
    QTest::newRow("empty") << QByteArray() << LeftBy::Row;
    QTest::newRow("garbage, longer than any process id")
        << QByteArray("\0\0\x93\xff garbage from a write cut short by a power cut\n", 50) << LeftBy::Row;
    QTest::newRow("naming the process that finds it") << QByteArray() << LeftBy::ThisProcess;
    QTest::newRow("naming a live process that is no tarvel") << QByteArray() << LeftBy::LiveProcess;
    QTest::newRow("left by a tarvel killed while holding it") << QByteArray() << LeftBy::KilledHolder;
}

void TestInstanceLock::leftoverFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(LeftBy, leftBy);
    QTemporaryDir state;
    QTemporaryDir config;
    QTemporaryDir otherConfig;
    const qint64 self = QCoreApplication::applicationPid();
    std::unique_ptr<Holder> other;
    switch (leftBy) {
    case LeftBy::Row:
        break;
    case LeftBy::ThisProcess:
        content = processLine(self);
        break;
    case LeftBy::LiveProcess:
        other = std::make_unique<Holder>();
        QCOMPARE(other->said(), QByteArray("idle"));
        content = processLine(other->processId());
        break;
    case LeftBy::KilledHolder:
        other = std::make_unique<Holder>(QStringList{state.path(), config.path()});
        QCOMPARE(other->said(), QByteArray("locked"));
        content = processLine(other->processId());
        other->kill();
        break;
    }
    if (leftBy != LeftBy::KilledHolder)
        writeFile(lockPath(state.path()), content);
    QCOMPARE(readFile(lockPath(state.path())), content);

    InstanceLock lock(state.path(), config.path());
    QString line;
    QCOMPARE(lock.probe(&line), InstanceLock::Locked);
    QCOMPARE(readFile(lockPath(state.path())), content);
    QCOMPARE(lock.acquire(&line), InstanceLock::Locked);

    // The lock holds: another process is refused and told which holds it.
    Holder second({state.path(), otherConfig.path()});
    QCOMPARE(second.said(), heldLine(self, state.path()).toUtf8());
    // This process's id alone, however long what was there before. Read last:
    // on Unix, closing a descriptor of the file lets go of this process's lock.
    QCOMPARE(readFile(lockPath(state.path())), processLine(self));
}

void TestInstanceLock::heldByAnotherProcess()
{
    QTemporaryDir state;
    QTemporaryDir config;
    QTemporaryDir otherConfig;
    Holder holder({state.path(), config.path()});
    QCOMPARE(holder.said(), QByteArray("locked"));
    QCOMPARE(readFile(lockPath(state.path())), processLine(holder.processId()));

    // A check and a run see the same, and neither writes.
    InstanceLock lock(state.path(), otherConfig.path());
    const QString held = heldLine(holder.processId(), state.path());
    QString line;
    QCOMPARE(lock.probe(&line), InstanceLock::HeldByAnother);
    QCOMPARE(line, held);
    line.clear();
    QCOMPARE(lock.acquire(&line), InstanceLock::HeldByAnother);
    QCOMPARE(line, held);
    QCOMPARE(readFile(lockPath(state.path())), processLine(holder.processId()));

    // The lock goes with its holder.
    holder.release();
    QCOMPARE(lock.probe(&line), InstanceLock::Locked);
    QCOMPARE(lock.acquire(&line), InstanceLock::Locked);
}

void TestInstanceLock::stillHeldWhileThisProcessLooksAgain()
{
    // The lock of a process on Unix goes as soon as the process closes any
    // descriptor of the file: a second look from the same process, and the
    // record written beside it, must leave it held.
    QTemporaryDir state;
    QTemporaryDir config;
    QTemporaryDir otherConfig;
    InstanceLock lock(state.path(), config.path());
    QString line;
    QCOMPARE(lock.acquire(&line), InstanceLock::Locked);
    const QString mine = heldLine(QCoreApplication::applicationPid(), state.path());
    {
        InstanceLock again(state.path(), otherConfig.path());
        QCOMPARE(again.probe(&line), InstanceLock::HeldByAnother);
        QCOMPARE(line, mine);
        line.clear();
        QCOMPARE(again.acquire(&line), InstanceLock::HeldByAnother);
        QCOMPARE(line, mine);
    }
    RecordStore record(state.path());
    const QDateTime event = QDateTime::currentDateTimeUtc();
    record.begin(event, std::nullopt);
    StepRecord entry;
    entry.planned = event;
    QString error;
    QString warning;
    const QString step = QString::fromLatin1(RecordStore::EventStep);
    QVERIFY2(record.write(step, entry, true, &error, &warning), qPrintable(error));
    QVERIFY2(record.appendStarted(step, event, &error), qPrintable(error));
    std::optional<RecordStore::Record> read;
    QVERIFY2(record.read(&read, &error) && read, qPrintable(error));

    Holder other({state.path(), otherConfig.path()});
    QCOMPARE(other.said(), mine.toUtf8());
}

void TestInstanceLock::oddLockFiles_data()
{
#ifdef Q_OS_UNIX
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // A link could make root, running tarvel by hand in a service's folder,
    // truncate and give away the file it names.
    QTest::newRow("a link to another file") << QStringLiteral("link") << qt_error_string(ELOOP);
    QTest::newRow("a second name of another file") << QStringLiteral("hard link")
                                                   << QStringLiteral("it has 2 names (hard links)");
    QTest::newRow("a folder") << QStringLiteral("folder") << qt_error_string(EISDIR);
#endif
}

void TestInstanceLock::oddLockFiles()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir state;
    QTemporaryDir config;
    const QString other = state.filePath(QStringLiteral("precious"));
    writeFile(other, "precious\n");
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(other, lockPath(state.path())));
    else if (kind == QLatin1String("hard link"))
        QCOMPARE(::link(QFile::encodeName(other).constData(), QFile::encodeName(lockPath(state.path())).constData()), 0);
    else
        QVERIFY(QDir(state.path()).mkdir(QString::fromLatin1(InstanceLock::FileName)));

    const QString expected = QStringLiteral("Cannot keep the record of the event step in %1 (tarvel.lock: %2): tarvel "
                                            "stops, since without it the commands could go out twice")
                                 .arg(QDir::toNativeSeparators(state.path()), reason);
    InstanceLock lock(state.path(), config.path());
    QString line;
    QCOMPARE(lock.probe(&line), InstanceLock::StateFolderUnusable);
    QCOMPARE(line, expected);
    line.clear();
    QCOMPARE(lock.acquire(&line), InstanceLock::StateFolderUnusable);
    QCOMPARE(line, expected);
    QCOMPARE(readFile(other), QByteArray("precious\n"));
#else
    QSKIP("links and second names of files are made by hand on Unix; Windows asks a privilege for them");
#endif
}

void TestInstanceLock::rootKeepsTheFolderOwner_data()
{
    QTest::addColumn<bool>("leftByRoot");
    QTest::newRow("created by this run") << false;
    QTest::newRow("left by a run as root that ended before it gave it away") << true;
}

void TestInstanceLock::rootKeepsTheFolderOwner()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, leftByRoot);
    if (::geteuid() != 0)
        QSKIP("giving a file to another owner needs root: run the unit tests as root to cover it");
    // A service's state folder, which an admin's manual run as root uses.
    constexpr uid_t serviceUser = 65534;
    constexpr gid_t serviceGroup = 65534;
    QTemporaryDir parent;
    QTemporaryDir config;
    const QString state = parent.filePath(QStringLiteral("state"));
    QVERIFY(QDir(parent.path()).mkdir(QStringLiteral("state")));
    QCOMPARE(::chown(QFile::encodeName(state).constData(), serviceUser, serviceGroup), 0);
    if (leftByRoot)
        writeFile(lockPath(state), QByteArray());

    {
        InstanceLock lock(state, config.path());
        QString line;
        QCOMPARE(lock.acquire(&line), InstanceLock::Locked);
    }
    struct stat file{};
    QCOMPARE(::stat(QFile::encodeName(lockPath(state)).constData(), &file), 0);
    QCOMPARE(file.st_uid, serviceUser);
    QCOMPARE(file.st_gid, serviceGroup);
#else
    QSKIP("Windows has no owner to give the file: it stays open to whoever may write the folder");
#endif
}

void TestInstanceLock::configLockLeftByAPowerCut()
{
#ifdef Q_OS_WIN
    // The file a lock of the configuration folder keeps is deleted as it is
    // let go; a power cut leaves it, with a process id longer than this one's.
    QTemporaryDir config;
    const QString path = config.filePath(QStringLiteral("tarvel-folder.lock"));
    writeFile(path, "123456789012345678");
    FolderLock lock = lockFolder(config.path());
    QCOMPARE(lock.result, FolderLock::Locked);
    QCOMPARE(readShared(path), QByteArray::number(qint64(::GetCurrentProcessId())));
    unlockFolder(lock);
#else
    QSKIP("the configuration folder's lock file is Windows' own: elsewhere the folder itself is locked");
#endif
}

void TestInstanceLock::configLockBeingDeleted()
{
#ifdef Q_OS_WIN
    // A tarvel that is ending has let go of the file, whose delete waits for
    // the last handle to it: meanwhile it cannot be opened at all.
    QTemporaryDir config;
    const QString path = config.filePath(QStringLiteral("tarvel-folder.lock"));
    FolderLock ending = lockFolder(config.path());
    QCOMPARE(ending.result, FolderLock::Locked);
    const HANDLE reader = ::CreateFileW(nativePath(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        0, nullptr);
    QVERIFY(reader != INVALID_HANDLE_VALUE);
    unlockFolder(ending);
    const HANDLE look = ::CreateFileW(nativePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (look != INVALID_HANDLE_VALUE) {
        ::CloseHandle(look);
        ::CloseHandle(reader);
        QSKIP("this system (Wine) opens a file whose delete is pending: the case cannot be made here");
    }

    FolderLock meanwhile = lockFolder(config.path());
    QCOMPARE(meanwhile.result, FolderLock::HeldByAnother);
    ::CloseHandle(reader);
    FolderLock after = lockFolder(config.path());
    QCOMPARE(after.result, FolderLock::Locked);
    unlockFolder(after);
#else
    QSKIP("the configuration folder's lock file is Windows' own: elsewhere the folder itself is locked");
#endif
}

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
