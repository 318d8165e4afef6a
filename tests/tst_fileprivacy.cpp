// Who besides its owner may read a file that holds the admin password: real
// files given modes, groups and access control lists, and the words the
// warning uses for what was found.
#include "platform/FilePrivacy.h"
#include "report/PrivacyLines.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#include <aclapi.h>
#endif

namespace {

// Who besides the owner may read pPath, as the warning says it.
QString readableByOthers(const QString &pPath)
{
    // Two steps run in a row here: fileReaders looks at the file itself, and describeReaders turns
    // the result into words. An empty string means there is nobody to report. The describe table
    // covers the wording alone, so a row over a real file that fails while that table passes
    // points at the reading of the file.
    return describeReaders(fileReaders(pPath));
}

// Returns the path of a small new config.ini in pDir, or an empty string when it cannot be made,
// which callers check first. The file lives only as long as pDir, whose destructor removes the
// folder, so the QTemporaryDir must stay in the caller's scope.
QString makeFile(const QTemporaryDir &pDir)
{
    const QString path = pDir.filePath(QStringLiteral("config.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("[connection]\npass Sesame-7\n") < 0)
        return QString();
    return path;
}

#ifdef Q_OS_UNIX
// Whose group a file of the table is given.
enum class GroupOf {
    // The group the file was made with.
    Maker,
    // Another group of the machine's.
    Another,
    // A group id that has no name.
    Unnamed,
    // The group tarvel, which the service runs in.
    Tarvel,
};

// Empty when the id has no entry in the group database; callers then use the number in its place.
// The entry belongs to the C library and a later lookup may overwrite it, so the name is copied
// out at once.
QString nameOfGroup(gid_t pGroup)
{
    const struct group *entry = ::getgrgid(pGroup);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

// The first id at or below pFrom that names neither a user nor a group.
quint32 unusedId(quint32 pFrom)
{
    // Counts down until an id is free in both databases. If 59999 belongs to a user and 59998 to
    // nobody, the result is 59998. Both are checked because the access list test uses one number
    // for a named user and for a named group, and expects to see both as plain numbers.
    quint32 id = pFrom;
    while (::getpwuid(uid_t(id)) || ::getgrgid(gid_t(id)))
        --id;
    return id;
}

// A group of the machine other than pNot and tarvel, or -1 when there is none.
qint64 anotherGroup(gid_t pNot)
{
    // Wider than a group id, so that -1 cannot be mistaken for a real one.
    qint64 found = -1;
    ::setgrent();
    // The group tarvel is passed over because its reading is not reported, which would make the
    // text that the row expects wrong. The search leaves by break and not by return, so that the
    // group database is still closed below.
    while (const struct group *entry = ::getgrent()) {
        if (entry->gr_gid != pNot && qstrcmp(entry->gr_name, "tarvel") != 0) {
            found = entry->gr_gid;
            break;
        }
    }
    ::endgrent();
    return found;
}
#endif

#ifdef Q_OS_LINUX
// An access control list as Linux takes it in system.posix_acl_access:
// version 2, then per entry tag, permissions (16 bits each) and id (32 bits),
// little-endian.
class AccessList
{
public:
    // Starts the list with its four-byte header; the entries follow from offset 4.
    AccessList()
    {
        mBytes.resize(4);
        qToLittleEndian<quint32>(2, mBytes.data());
    }
    // Appends one entry of 8 bytes and returns the list, so that calls can be chained. Entries
    // have to be added in ascending order of tag, and named ones by id within a tag, because the
    // kernel refuses a list in another order. The default id, all bits set, is for the entries
    // that name nobody: owner, file group, mask and other.
    AccessList &add(quint16 pTag, quint16 pPermissions, quint32 pId = quint32(-1))
    {
        // The old size is where the new entry begins: 4 for the first, 12 for the second, and six
        // entries make 52 bytes in all. The data pointer is fetched again after the resize, which
        // may have moved the bytes.
        const int at = mBytes.size();
        mBytes.resize(at + 8);
        qToLittleEndian<quint16>(pTag, mBytes.data() + at);
        qToLittleEndian<quint16>(pPermissions, mBytes.data() + at + 2);
        qToLittleEndian<quint32>(pId, mBytes.data() + at + 4);
        return *this;
    }
    // 0 when set, else the error; the kernel checks the list and sets the
    // file's mode from it.
    int applyTo(const QString &pPath) const
    {
        // Held in a variable so that the pointer handed to setxattr stays valid during the call.
        // Flags of 0 let the call create the attribute or replace one that is there.
        const QByteArray path = QFile::encodeName(pPath);
        return ::setxattr(path.constData(), "system.posix_acl_access", mBytes.constData(), size_t(mBytes.size()), 0) == 0
                   ? 0
                   : errno;
    }

    // The tags of the kernel's format. Mask limits NamedUser, FileGroup and NamedGroup, but
    // neither Owner nor Other.
    static constexpr quint16 Owner = 0x01;
    static constexpr quint16 NamedUser = 0x02;
    static constexpr quint16 FileGroup = 0x04;
    static constexpr quint16 NamedGroup = 0x08;
    static constexpr quint16 Mask = 0x10;
    static constexpr quint16 Other = 0x20;

private:
    QByteArray mBytes;
};
#endif

#ifdef Q_OS_WIN
// One entry of a file's access control list in a row of the Windows table.
struct WindowsEntry
{
    // False makes a denying entry. The position of an entry in its row matters as much as its
    // kind, since Windows goes through a list from the front.
    bool allow = true;
    WELL_KNOWN_SID_TYPE who = WinWorldSid;
    ACCESS_MASK access = GENERIC_READ;
    // Inheritance flags. With 0 the entry applies to the file itself and is handed on to nothing.
    BYTE flags = 0;
};

// Whether pKept holds pSet's entries, in order: the kinds and the accounts.
// Windows maps generic rights to a file's own when it keeps them; Wine keeps
// no list at all, and makes one up from the file's Unix mode.
bool sameEntries(PACL pSet, PACL pKept)
{
    // A missing list never equals one that was set. Equal counts also make each index of the loop
    // valid in both lists.
    if (!pKept || pKept->AceCount != pSet->AceCount)
        return false;
    for (DWORD index = 0; index < pSet->AceCount; ++index) {
        void *set = nullptr;
        void *kept = nullptr;
        if (!::GetAce(pSet, index, &set) || !::GetAce(pKept, index, &kept))
            return false;
        // Allowing and denying entries share their layout.
        auto *setEntry = static_cast<ACCESS_ALLOWED_ACE *>(set);
        auto *keptEntry = static_cast<ACCESS_ALLOWED_ACE *>(kept);
        // The account's SID lies inside the entry and begins at SidStart, so the address of that
        // field serves as the SID pointer. The access masks are left out of the comparison,
        // because a kept GENERIC_READ comes back as the file rights it stands for and would look
        // like a difference.
        if (setEntry->Header.AceType != keptEntry->Header.AceType || !::EqualSid(&setEntry->SidStart, &keptEntry->SidStart))
            return false;
    }
    return true;
}
#endif

} // namespace

#ifdef Q_OS_UNIX
// Lets the type be a column of a test table. It has to stand outside the unnamed namespace, and
// before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(GroupOf)
#endif
#ifdef Q_OS_WIN
Q_DECLARE_METATYPE(QVector<WindowsEntry>)
#endif

class TestFilePrivacy : public QObject
{
    Q_OBJECT

private slots:
    void describe_data();
    void describe();
    void advice_data();
    void advice();
    void adviceSilencesTheWarning_data();
    void adviceSilencesTheWarning();
    // Qt Test runs a _data slot before the test of the same name, and then the test once per row.
    // Where the platform leaves the _data slot empty, the test still runs once without a row, so
    // its other branch must skip and not fetch anything.
    void unixModes_data();
    void unixModes();
    void unixAccessLists_data();
    void unixAccessLists();
    void throughALink();
    void missingFile();
    void windowsAccessLists_data();
    void windowsAccessLists();
    void passwordWarningLine();
};

// Wording alone, from readers filled in by hand, so these rows give the same result on each
// platform and need no special groups or rights.
void TestFilePrivacy::describe_data()
{
    QTest::addColumn<bool>("everyUser");
    // The file's own group when it may read; empty when it may not.
    QTest::addColumn<QString>("fileGroup");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QString>("text");
    const QStringList none;
    const QString no;
    const QString staff = QStringLiteral("staff");
    QTest::newRow("the owner alone") << false << no << none << none << QString();
    QTest::newRow("every user") << true << no << none << none << QStringLiteral("every user");
    // Once every user may read, naming the group would add nothing, so staff does not appear.
    QTest::newRow("every user outranks a group") << true << staff << none << none << QStringLiteral("every user");
    QTest::newRow("the file's group") << false << staff << none << none << QStringLiteral("the group staff");
    QTest::newRow("a group of the list") << false << no << QStringList{staff} << none << QStringLiteral("the group staff");
    QTest::newRow("the group tarvel is the service's") << false << QStringLiteral("tarvel") << none << none << QString();
    // Only the service's own group is dropped from the text; the other group beside it is still
    // reported.
    QTest::newRow("the group tarvel and another") << false << QStringLiteral("tarvel") << QStringList{QStringLiteral("adm")}
                                                  << none << QStringLiteral("the group adm");
    // A group without a name arrives here as its number in text form, and is worded like a name.
    QTest::newRow("a group without a name") << false << QStringLiteral("54321") << none << none
                                            << QStringLiteral("the group 54321");
    QTest::newRow("a user") << false << no << none << QStringList{QStringLiteral("bob")} << QStringLiteral("the user bob");
    QTest::newRow("a group and a user") << false << staff << none << QStringList{QStringLiteral("bob")}
                                        << QStringLiteral("the group staff and the user bob");
    QTest::newRow("three") << false << staff << QStringList{QStringLiteral("adm")} << QStringList{QStringLiteral("bob")}
                           << QStringLiteral("the group staff, the group adm and the user bob");
    // The same group can come in twice, as the file's group and as an entry of the list, and is
    // named once.
    QTest::newRow("the file's group named again in its list")
        << false << staff << QStringList{staff} << none << QStringLiteral("the group staff");
}

void TestFilePrivacy::describe()
{
    QFETCH(bool, everyUser);
    QFETCH(QString, fileGroup);
    QFETCH(QStringList, groups);
    QFETCH(QStringList, users);
    QFETCH(QString, text);
    FileReaders readers;
    readers.known = true;
    readers.everyUser = everyUser;
    // When the row's group may not read, a group is still filled in but marked as not reading. The
    // text must then leave out "root", which shows that the flag decides and not the mere presence
    // of a name.
    readers.fileGroup = fileGroup.isEmpty() ? QStringLiteral("root") : fileGroup;
    readers.fileGroupReads = !fileGroup.isEmpty();
    readers.groups = groups;
    readers.users = users;
    QCOMPARE(describeReaders(readers), text);
}

// Each row gives a state of the file and the exact commands for it. The commands contain only what
// that state needs, joined with && in the order setfacl, chgrp, chmod.
void TestFilePrivacy::advice_data()
{
    QTest::addColumn<bool>("hasMode");
    QTest::addColumn<bool>("everyUser");
    QTest::addColumn<QString>("fileGroup");
    QTest::addColumn<bool>("fileGroupReads");
    // Readers an access control list names.
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<bool>("serviceGroupExists");
    QTest::addColumn<QString>("advice");
    const QStringList none;
    const QString root = QStringLiteral("root");
    const QString tarvel = QStringLiteral("tarvel");
    const QString toService = QStringLiteral("keep it to its owner and the group tarvel (%1)");
    const QString toOwner = QStringLiteral("keep it to its owner (%1)");
    // The loop this ends: chmod 0640 of a file of the group root leaves it to root's members.
    QTest::newRow("every user, group root, tarvel exists")
        << true << true << root << true << none << true << toService.arg(QStringLiteral("chgrp tarvel F && chmod 0640 F"));
    // Only the group is wrong here, since the other users cannot read already, so no chmod is
    // advised.
    QTest::newRow("the group root, tarvel exists")
        << true << false << root << true << none << true << toService.arg(QStringLiteral("chgrp tarvel F"));
    // The group root does not read yet, but chmod 0640 would let it, so the chgrp is needed all
    // the same.
    QTest::newRow("every user, group root without reading, tarvel exists")
        << true << true << root << false << none << true << toService.arg(QStringLiteral("chgrp tarvel F && chmod 0640 F"));
    QTest::newRow("every user, group tarvel")
        << true << true << tarvel << true << none << true << toService.arg(QStringLiteral("chmod 0640 F"));
    // Without a group tarvel there is no group to keep the file to, so the mode falls to 0600 and
    // the wording names the owner alone.
    QTest::newRow("every user, no group tarvel")
        << true << true << root << true << none << false << toOwner.arg(QStringLiteral("chmod 0600 F"));
    QTest::newRow("the group root, no group tarvel")
        << true << false << root << true << none << false << toOwner.arg(QStringLiteral("chmod 0600 F"));
    // The only reader comes from the access control list, so removing the list is enough and
    // neither group nor mode is touched.
    QTest::newRow("a named reader, no group tarvel")
        << true << false << root << false << QStringList{QStringLiteral("bob")} << false << toOwner.arg(QStringLiteral("setfacl -b F"));
    QTest::newRow("a named reader and the group root, tarvel exists")
        << true << false << root << true << QStringList{QStringLiteral("bob")} << true
        << toService.arg(QStringLiteral("setfacl -b F && chgrp tarvel F"));
    // An entry for the group tarvel is no reason to remove the list: setfacl does not appear, and
    // only the file's group changes.
    QTest::newRow("the list names only tarvel besides the group root")
        << true << false << root << true << QStringList{tarvel} << true << toService.arg(QStringLiteral("chgrp tarvel F"));
    // A file without a Unix mode gets no command to type, only the place in the file's properties
    // where access is set.
    QTest::newRow("Windows") << false << true << QString() << false << none << false
                             << QStringLiteral("keep it to its owner (Properties, Security)");
}

void TestFilePrivacy::advice()
{
    QFETCH(bool, hasMode);
    QFETCH(bool, everyUser);
    QFETCH(QString, fileGroup);
    QFETCH(bool, fileGroupReads);
    QFETCH(QStringList, listed);
    QFETCH(bool, serviceGroupExists);
    QFETCH(QString, advice);
    FileReaders readers;
    readers.known = true;
    readers.hasMode = hasMode;
    readers.everyUser = everyUser;
    readers.fileGroup = fileGroup;
    readers.fileGroupReads = fileGroupReads;
    // A column of plain names has to be sorted into the two kinds of reader: "tarvel" becomes a
    // group of the list, and other names become users. That is how the row with the service's
    // group differs from those with bob.
    for (const QString &reader : listed)
        (reader == QLatin1String("tarvel") ? readers.groups : readers.users).append(reader);
    QCOMPARE(privacyAdvice(readers, QStringLiteral("F"), serviceGroupExists), advice);
}

void TestFilePrivacy::unixModes_data()
{
#ifdef Q_OS_UNIX
    // The streamed values must have exactly the column's type, hence the u on each mode. The
    // leading 0 makes them octal.
    QTest::addColumn<uint>("mode");
    QTest::addColumn<GroupOf>("group");
    // {group} is the group's name.
    QTest::addColumn<QString>("text");
    QTest::newRow("0600") << 0600u << GroupOf::Maker << QString();
    QTest::newRow("0400") << 0400u << GroupOf::Maker << QString();
    QTest::newRow("0000") << 0000u << GroupOf::Maker << QString();
    QTest::newRow("0640: the group reads") << 0640u << GroupOf::Maker << QStringLiteral("the group {group}");
    QTest::newRow("0440: the group reads") << 0440u << GroupOf::Maker << QStringLiteral("the group {group}");
    // Writing or running without reading does not show the password, so 0620 and 0610 are not
    // reported, and neither is 0602 below.
    QTest::newRow("0620: the group only writes") << 0620u << GroupOf::Maker << QString();
    QTest::newRow("0610: the group only runs it") << 0610u << GroupOf::Maker << QString();
    QTest::newRow("0604: every user reads") << 0604u << GroupOf::Maker << QStringLiteral("every user");
    QTest::newRow("0644") << 0644u << GroupOf::Maker << QStringLiteral("every user");
    QTest::newRow("0666") << 0666u << GroupOf::Maker << QStringLiteral("every user");
    QTest::newRow("0602: every user only writes") << 0602u << GroupOf::Maker << QString();
    QTest::newRow("0640, another group") << 0640u << GroupOf::Another << QStringLiteral("the group {group}");
    QTest::newRow("0600, another group") << 0600u << GroupOf::Another << QString();
    QTest::newRow("0640, a group without a name") << 0640u << GroupOf::Unnamed << QStringLiteral("the group {group}");
    // The same mode as the row before, but the service's group is expected to read, so nothing is
    // reported. With 0644 below, the group no longer helps, because every user reads.
    QTest::newRow("0640, the group tarvel") << 0640u << GroupOf::Tarvel << QString();
    QTest::newRow("0660, the group tarvel") << 0660u << GroupOf::Tarvel << QString();
    QTest::newRow("0644, the group tarvel") << 0644u << GroupOf::Tarvel << QStringLiteral("every user");
#endif
}

void TestFilePrivacy::unixModes()
{
#ifdef Q_OS_UNIX
    QFETCH(uint, mode);
    QFETCH(GroupOf, group);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString path = makeFile(dir);
    QVERIFY(!path.isEmpty());
    const QByteArray file = QFile::encodeName(path);
    struct stat made{};
    // The group is taken from the file and not from the process, because some systems give a new
    // file the group of its folder.
    QCOMPARE(::stat(file.constData(), &made), 0);

    gid_t given = made.st_gid;
    // Rows that keep the maker's group run for any user. The rest need root, and are skipped
    // rather than failed without it.
    if (group != GroupOf::Maker && ::geteuid() != 0)
        QSKIP("giving a file to a group the test is not in needs root: run the unit tests as root to cover it");
    if (group == GroupOf::Another) {
        const qint64 another = anotherGroup(made.st_gid);
        if (another < 0)
            QSKIP("this machine has no group but the test's own and tarvel");
        given = gid_t(another);
    } else if (group == GroupOf::Unnamed) {
        // If 59999 is free, the file gets that id and the expected text becomes "the group 59999".
        given = gid_t(unusedId(59999));
    } else if (group == GroupOf::Tarvel) {
        const struct group *tarvel = ::getgrnam("tarvel");
        if (!tarvel)
            QSKIP("this machine has no group tarvel (the package makes it); the describe table covers its name");
        given = tarvel->gr_gid;
    } else if (nameOfGroup(given) == QLatin1String("tarvel")) {
        // In that group the rows that expect "the group {group}" would get an empty text, since
        // the reading of tarvel is not reported.
        QSKIP("the test runs in the group tarvel, which the rows of another group cover");
    }
    // An owner of -1 leaves the owner as it is and changes only the group.
    QCOMPARE(::chown(file.constData(), uid_t(-1), given), 0);
    QCOMPARE(::chmod(file.constData(), mode_t(mode)), 0);

    const QString name = nameOfGroup(given);
    // QFETCH made text a copy of the cell, so filling in the name here does not change the table.
    QCOMPARE(readableByOthers(path),
             text.replace(QLatin1String("{group}"), name.isEmpty() ? QString::number(given) : name));
#else
    QSKIP("file modes and groups are Unix's");
#endif
}

// What a named user, a named group or the file's own group may do is its entry's bits that are
// also in the mask. 4 is read and 2 is write, so an entry of 6 under a mask of 2 leaves 2, which
// is write alone.
void TestFilePrivacy::unixAccessLists_data()
{
#ifdef Q_OS_LINUX
    // The file's own group gets fileGroup, the mask mask, and the named user
    // and group (ids that have no name) user and group; every other user none.
    QTest::addColumn<quint16>("fileGroup");
    QTest::addColumn<quint16>("mask");
    QTest::addColumn<quint16>("user");
    QTest::addColumn<quint16>("group");
    QTest::addColumn<bool>("userIsOwner");
    // {file group}, {user} and {group} are their names (the named ones' numbers).
    QTest::addColumn<QString>("text");
    QTest::newRow("a named user reads") << quint16(0) << quint16(4) << quint16(4) << quint16(0) << false
                                        << QStringLiteral("the user {user}");
    QTest::newRow("a named group reads") << quint16(0) << quint16(4) << quint16(0) << quint16(4) << false
                                         << QStringLiteral("the group {group}");
    // The entries alone would let both read, but 6 and 4 under a mask of 2 leave 2 and 0.
    QTest::newRow("the mask keeps the named ones out") << quint16(0) << quint16(2) << quint16(6) << quint16(4) << false
                                                       << QString();
    // With a list on the file, the group bits of the mode show the mask. This file looks like 0640
    // although its group has no right at all, so going by the mode alone would report a group that
    // cannot read.
    QTest::newRow("the mask shows read, the file's group has none") << quint16(0) << quint16(4) << quint16(0)
                                                                     << quint16(0) << false << QString();
    QTest::newRow("the file's group and a named user") << quint16(4) << quint16(4) << quint16(4) << quint16(0) << false
                                                       << QStringLiteral("the group {file group} and the user {user}");
    QTest::newRow("the mask keeps the file's group out") << quint16(4) << quint16(0) << quint16(0) << quint16(0) << false
                                                         << QString();
    // An entry that names the owner adds no other reader, so it is not reported although it grants
    // reading.
    QTest::newRow("the owner named again") << quint16(0) << quint16(4) << quint16(4) << quint16(0) << true << QString();
#endif
}

void TestFilePrivacy::unixAccessLists()
{
#ifdef Q_OS_LINUX
    QFETCH(quint16, fileGroup);
    QFETCH(quint16, mask);
    QFETCH(quint16, user);
    QFETCH(quint16, group);
    QFETCH(bool, userIsOwner);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString path = makeFile(dir);
    QVERIFY(!path.isEmpty());
    struct stat made{};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &made), 0);
    const QString fileGroupName = nameOfGroup(made.st_gid);
    if (fileGroupName == QLatin1String("tarvel"))
        QSKIP("the test runs in the group tarvel, whose reading is never reported");
    // An id without a name keeps the expected text a plain number on any machine. The row of the
    // owner uses the file's real user id, whose text is empty and so needs no name.
    const quint32 namedUser = userIsOwner ? quint32(made.st_uid) : unusedId(59999);
    const quint32 namedGroup = unusedId(59999);

    AccessList list;
    // The six entries go in by ascending tag, as the kernel demands. The owner keeps 6, read and
    // write, and Other gets 0, so no row turns into "every user".
    list.add(AccessList::Owner, 6).add(AccessList::NamedUser, user, namedUser).add(AccessList::FileGroup, fileGroup);
    list.add(AccessList::NamedGroup, group, namedGroup).add(AccessList::Mask, mask).add(AccessList::Other, 0);
    const int error = list.applyTo(path);
    // Only a file system without such lists excuses the row; any other error, such as a list the
    // kernel refuses, fails at the comparison below.
    if (error == ENOTSUP)
        QSKIP("the file system of the temporary folder keeps no access control lists");
    QCOMPARE(error, 0);
    text.replace(QLatin1String("{file group}"), fileGroupName.isEmpty() ? QString::number(made.st_gid) : fileGroupName);
    text.replace(QLatin1String("{user}"), QString::number(namedUser));
    text.replace(QLatin1String("{group}"), QString::number(namedGroup));
    QCOMPARE(readableByOthers(path), text);
#else
    QSKIP("POSIX access control lists are read on Linux");
#endif
}

// The target's mode is changed while the link stays the same. With 0600 the link must report
// nobody, though its own mode would let every user read; with 0604 it must report every user.
void TestFilePrivacy::throughALink()
{
#ifdef Q_OS_UNIX
    // A link's own mode is 0777: the file it names is what a run reads.
    QTemporaryDir dir;
    const QString path = makeFile(dir);
    QVERIFY(!path.isEmpty());
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("link.ini"));
    QVERIFY(QFile::link(path, link));
    QCOMPARE(readableByOthers(link), QString());
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0604), 0);
    QCOMPARE(readableByOthers(link), QStringLiteral("every user"));
#else
    QSKIP("links are made by hand on Unix; Windows asks a privilege for them");
#endif
}

// A file that is not there has no readers to name, so the result is empty and not an error text.
void TestFilePrivacy::missingFile()
{
    QTemporaryDir dir;
    QCOMPARE(readableByOthers(dir.filePath(QStringLiteral("gone.ini"))), QString());
}

// Windows goes through the list from the front, and the first entry that speaks about a right for
// one of the user's accounts settles it. The rows therefore vary the order as well as the kind of
// the entries. The system and administrators are not reported as readers.
void TestFilePrivacy::windowsAccessLists_data()
{
#ifdef Q_OS_WIN
    QTest::addColumn<bool>("withList");
    QTest::addColumn<QVector<WindowsEntry>>("entries");
    QTest::addColumn<QString>("text");
    const WindowsEntry system{true, WinLocalSystemSid, GENERIC_ALL, 0};
    const WindowsEntry administrators{true, WinBuiltinAdministratorsSid, GENERIC_ALL, 0};
    const WindowsEntry everyone{true, WinWorldSid, FILE_GENERIC_READ, 0};
    const WindowsEntry signedIn{true, WinAuthenticatedUserSid, FILE_GENERIC_READ | FILE_GENERIC_WRITE, 0};
    const WindowsEntry users{true, WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, 0};
    const WindowsEntry everyoneDenied{false, WinWorldSid, FILE_READ_DATA, 0};
    const WindowsEntry everyoneWrites{true, WinWorldSid, FILE_WRITE_DATA, 0};
    const WindowsEntry everyoneLater{true, WinWorldSid, GENERIC_READ, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE};
    QTest::newRow("the system and administrators") << true << QVector<WindowsEntry>{system, administrators} << QString();
    QTest::newRow("Everyone reads") << true << QVector<WindowsEntry>{system, everyone} << QStringLiteral("every user");
    QTest::newRow("Authenticated Users read") << true << QVector<WindowsEntry>{signedIn} << QStringLiteral("every user");
    QTest::newRow("Users read") << true << QVector<WindowsEntry>{system, users} << QStringLiteral("the group Users");
    // Everyone includes the members of Users, so the denial in front settles reading before their
    // own entry is reached. The next row turns the two round, and Users can read.
    QTest::newRow("Everyone denied before Users") << true << QVector<WindowsEntry>{everyoneDenied, users} << QString();
    QTest::newRow("Users allowed before Everyone is denied") << true << QVector<WindowsEntry>{users, everyoneDenied}
                                                             << QStringLiteral("the group Users");
    QTest::newRow("Everyone only writes") << true << QVector<WindowsEntry>{everyoneWrites} << QString();
    // An entry that is only inherited does not apply to the object that carries it, so it grants
    // nothing on this file.
    QTest::newRow("Everyone only in what the folder makes") << true << QVector<WindowsEntry>{everyoneLater} << QString();
    // No list at all lets everybody in, unlike a list without entries, which lets nobody in. The
    // empty vector only fills its column here.
    QTest::newRow("no list: open to everybody") << false << QVector<WindowsEntry>{} << QStringLiteral("every user");
#endif
}

void TestFilePrivacy::windowsAccessLists()
{
#ifdef Q_OS_WIN
    QFETCH(bool, withList);
    QFETCH(QVector<WindowsEntry>, entries);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString path = makeFile(dir);
    QVERIFY(!path.isEmpty());

    // The list the row gives, and the test's own user, who must still delete
    // the file: the owner is never reported.
    HANDLE token = nullptr;
    QVERIFY(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    // Room for the structure and for the largest SID, which the system writes behind it into the
    // same buffer. The pointer self leads into this buffer, which therefore has to outlive its
    // last use.
    BYTE userBuffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    DWORD userSize = 0;
    // The result is kept and checked only after the token is closed, since a failing QVERIFY
    // returns from the function at once.
    const bool gotUser = ::GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &userSize);
    ::CloseHandle(token);
    QVERIFY(gotUser);
    PSID self = reinterpret_cast<TOKEN_USER *>(userBuffer)->User.Sid;
    BYTE listBuffer[1024] = {};
    auto *list = reinterpret_cast<PACL>(listBuffer);
    QVERIFY(::InitializeAcl(list, sizeof listBuffer, ACL_REVISION));
    for (const WindowsEntry &entry : qAsConst(entries)) {
        // The buffer can be local to the loop, because adding an entry copies the SID into the
        // list.
        BYTE sid[SECURITY_MAX_SID_SIZE] = {};
        DWORD sidSize = sizeof sid;
        QVERIFY(::CreateWellKnownSid(entry.who, nullptr, sid, &sidSize));
        QVERIFY(entry.allow ? ::AddAccessAllowedAceEx(list, ACL_REVISION, entry.flags, entry.access, sid)
                            : ::AddAccessDeniedAceEx(list, ACL_REVISION, entry.flags, entry.access, sid));
    }
    // Added last, so that the order among the row's own entries is the one under test.
    QVERIFY(::AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, self));
    std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // The protected flag keeps the entries of the temporary folder from being inherited into the
    // list, which would add readers that the row does not know of. A null list together with the
    // flag for the list is what sets "no list".
    const DWORD set = ::SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, withList ? list : nullptr, nullptr);
    if (set != ERROR_SUCCESS)
        QSKIP(qPrintable(QStringLiteral("this system cannot set a file's access control list (error %1)").arg(set)));
    // What the system keeps must be the list the row set, or the row proves nothing.
    PACL kept = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    QCOMPARE(::GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &kept,
                                     nullptr, &descriptor),
             DWORD(ERROR_SUCCESS));
    // The kept list lies inside the descriptor, so it has to be compared before the descriptor is
    // freed.
    const bool keptAsSet = withList ? sameEntries(list, kept) : !kept;
    ::LocalFree(descriptor);
    if (!keptAsSet)
        QSKIP("this system (Wine) does not keep the access control list set on a file: it shows one made from the "
              "file's Unix mode");
    QCOMPARE(readableByOthers(path), text);
#else
    QSKIP("Windows' access control lists are read on Windows");
#endif
}

void TestFilePrivacy::adviceSilencesTheWarning_data()
{
#ifdef Q_OS_UNIX
    QTest::addColumn<uint>("mode");
    QTest::newRow("0644") << 0644u;
    QTest::newRow("0640") << 0640u;
    QTest::newRow("0604") << 0604u;
    QTest::newRow("0660") << 0660u;
#endif
}

// Goes the whole way from warning to command to file: take the command out of the warning, run it,
// and ask again. A command that is well worded but does not end the warning fails here and not in
// the advice table.
void TestFilePrivacy::adviceSilencesTheWarning()
{
#ifdef Q_OS_UNIX
    // What the warning says to type, typed: no second warning follows.
    QFETCH(uint, mode);
    QTemporaryDir dir;
    const QString path = makeFile(dir);
    QVERIFY(!path.isEmpty());
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    // Under that group, modes 0640 and 0660 give no warning at all, and there would be no command
    // to take out.
    if (nameOfGroup(::getegid()) == QLatin1String("tarvel"))
        QSKIP("the test runs in the group tarvel, whose reading is never reported");
    const QString warning = passwordWarning(path);
    // Takes what stands in the last parentheses at the end of the line. For mode 0644 on a machine
    // without the group tarvel, that is the chmod 0600 command with the file's path.
    static const QRegularExpression advised(QStringLiteral("\\(([^()]*)\\)$"));
    const QRegularExpressionMatch commands = advised.match(warning);
    QVERIFY2(commands.hasMatch(), qPrintable(warning));
    if (commands.captured(1).contains(QLatin1String("chgrp")) && ::geteuid() != 0)
        QSKIP("giving a file to the group tarvel needs root or a member of the group");
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    // A shell is needed for the && between commands, which also makes a failing first command the
    // exit code checked below. The merged channels put the command's error text into that failure
    // message.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commands.captured(1)});
    QVERIFY(shell.waitForFinished());
    QVERIFY2(shell.exitCode() == 0, shell.readAll().constData());
    QCOMPARE(passwordWarning(path), QString());
#else
    QSKIP("the commands of the advice are Unix's");
#endif
}

void TestFilePrivacy::passwordWarningLine()
{
    // No file holds the password, or it is gone: nothing to say.
    QCOMPARE(passwordWarning(QString()), QString());
    QTemporaryDir dir;
    QCOMPARE(passwordWarning(dir.filePath(QStringLiteral("gone.ini"))), QString());
    const QString path = makeFile(dir);
    QVERIFY(!path.isEmpty());
#ifdef Q_OS_UNIX
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    QCOMPARE(passwordWarning(path), QString());
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
#endif
    // On Windows, what the system shows: Wine makes a list from the file's
    // Unix mode, Windows takes the one the folder hands down.
    const QString readers = readableByOthers(path);
    // The advice is the advice table's; this machine decides which row.
    auto line = [&readers, &path](const QString &pShown) {
        if (readers.isEmpty())
            return QString();
        const QString advice = privacyAdvice(fileReaders(path), pShown, groupExists(QStringLiteral("tarvel")));
        return QStringLiteral("Warning: %1 holds the admin password, and %2 can read it: %3").arg(pShown, readers, advice);
    };
    QCOMPARE(passwordWarning(path), line(QDir::toNativeSeparators(path)));
    // A name in the working folder is shown in full, for a line read in a
    // journal or a log.
    const QString working = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // Asked of the working folder after the change and not built from dir.path(), because the
    // system may report the folder with its links resolved, and the two spellings would then
    // differ.
    const QString shown = QDir::toNativeSeparators(QDir::current().absoluteFilePath(QStringLiteral("config.ini")));
    const QString relative = passwordWarning(QStringLiteral("config.ini"));
    // Goes back before the comparison, since a failing QCOMPARE returns at once and would leave
    // the process in a folder that is about to be removed.
    QDir::setCurrent(working);
    QCOMPARE(relative, line(shown));
#ifdef Q_OS_UNIX
    // Pins the result on Unix, where the mode is 0644. Otherwise an empty result would make line()
    // empty too, and the comparisons above would pass without a warning being seen.
    QCOMPARE(readers, QStringLiteral("every user"));
#endif
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFilePrivacy)
#include "tst_fileprivacy.moc"
