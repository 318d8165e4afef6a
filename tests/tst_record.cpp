// The record of the night's steps on disk: what it says read back, how it
// fails, where it is kept, a full disk that must leave the old record whole,
// boots told apart, and which day's event a run without event_date is for.
#include "SessionSettings.h"
#include "SmallDisk.h"
#include "platform/BootId.h"
#include "platform/DurableFile.h"
#include "record/RecordStore.h"
#include "night/EventOccurrence.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const QString EventStep = QString::fromLatin1(RecordStore::EventStep);
// In UTC, because the expected file texts below spell their instants with a Z and local time would
// shift them by the machine's offset. The whole second makes the few milliseconds added later easy
// to follow.
const QDateTime eventAt(QDate(2031, 5, 17), QTime(19, 30), Qt::UTC);

// A file that cannot be opened gives (none) and not an empty array, so a missing record is told
// apart from an empty one.
QByteArray contentOf(const QString &pPath)
{
    QFile file(pPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// The plan lies 1 ms after the instant, so that the two cannot be mixed up unnoticed. The boot is
// a fixed text and not the machine's own, so that the file can be compared word for word.
StepRecord plannedAt(const QDateTime &pInstant)
{
    StepRecord step;
    step.planned = pInstant.addMSecs(1);
    step.boot = "c0ffee";
    return step;
}

// What the system says when the disk is full, as the record's write reports it.
QString diskFullText()
{
#ifdef Q_OS_WIN
    return qt_error_string(ERROR_DISK_FULL);
#else
    return QString::fromLocal8Bit(std::strerror(ENOSPC));
#endif
}

} // namespace

Q_DECLARE_METATYPE(std::optional<RecordStore::Record>)

class TestRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrip();
    void startAppendedToItsOwnSection();
    void namesInAnyCase();
    void factsKeepTheirClock();
    void severalStepsInOneWriteOrNone();
    void problems_data();
    void problems();
    void folders_data();
    void folders();
    void fullDiskLeavesTheOldRecord();
    void failedWriteLeavesTheOldRecord_data();
    void failedWriteLeavesTheOldRecord();
    void sameBoot_data();
    void sameBoot();
    void occurrence_data();
    void occurrence();
};

// Runs once, before the first test. The variable has to be gone before a store writes, since
// roundTrip and fullDiskLeavesTheOldRecord compare the file with fixed text.
void TestRecord::initTestCase()
{
    // A rehearsal's record is marked: these are not rehearsals.
    qunsetenv("FAKETIME");
}

void TestRecord::roundTrip()
{
    QTemporaryDir dir;
    RecordStore store(dir.path());
    QCOMPARE(store.path(), dir.filePath(QStringLiteral("event_step.ini")));
    // Left by a process that died while writing it.
    QFile leftover(store.path() + QStringLiteral(".new"));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    QVERIFY(leftover.write(QByteArray(100, 'x')) == 100);
    leftover.close();
    std::optional<RecordStore::Record> read;
    QString problem;
    QString warning;
    QVERIFY(store.read(&read, &problem));
    QVERIFY(!read);
    store.begin(eventAt, read);

    // Written a second ahead and kept open, then the start added in one
    // write, then the confirmation: each stage reads back as what it is.
    QVERIFY(store.write(EventStep, plannedAt(eventAt), true, &problem, &warning));
    QVERIFY(store.isOpenFor(EventStep));
    QVERIFY(store.read(&read, &problem) && read);
    QCOMPARE(read->event, eventAt);
    QCOMPARE(read->step(EventStep).planned, eventAt.addMSecs(1));
    QCOMPARE(read->step(EventStep).boot, QByteArray("c0ffee"));
    QVERIFY(!read->step(EventStep).started.isValid());

    const QDateTime started = eventAt.addMSecs(3);
    QVERIFY(store.appendStarted(EventStep, started, &problem));
    QVERIFY(store.read(&read, &problem) && read);
    QCOMPARE(read->step(EventStep).started, started);
    QVERIFY(read->step(EventStep).isFinished());
    // Once is all: the file is closed after it.
    QVERIFY(!store.appendStarted(EventStep, started, &problem));

    StepRecord confirmed = store.step(EventStep);
    confirmed.confirmed = started.addMSecs(12);
    confirmed.refused = 2;
    QVERIFY(store.write(EventStep, confirmed, false, &problem, &warning));
    QVERIFY(warning.isEmpty());
    QVERIFY(store.read(&read, &problem) && read);
    QCOMPARE(read->step(EventStep).confirmed, started.addMSecs(12));
    QCOMPARE(read->step(EventStep).refused, 2);
    QVERIFY(read->step(EventStep).isFinished());
    const QByteArray content = contentOf(store.path());
    QVERIFY2(content.contains("[event]\ninstant 2031-05-17T19:30:00.000Z\nplanned 2031-05-17T19:30:00.001Z\nboot "
                              "c0ffee\nstarted 2031-05-17T19:30:00.003Z\nconfirmed 2031-05-17T19:30:00.015Z\n"
                              "refused 2\n"),
             content.constData());
    QVERIFY(!QFile::exists(store.path() + QStringLiteral(".new")));

    // A plan taken back with nothing else to say leaves no record at all.
    RecordStore other(dir.path());
    other.begin(eventAt.addDays(1), std::nullopt);
    QVERIFY(other.write(EventStep, plannedAt(eventAt.addDays(1)), false, &problem, &warning));
    QVERIFY(other.write(EventStep, StepRecord(), false, &problem, &warning));
    QVERIFY(!QFile::exists(other.path()));
}

// The start is added at the end of the file and so falls into the section that stands last. The
// step whose write keeps the file open therefore has to come last in it: here race2, after the
// event and qualifying.
void TestRecord::startAppendedToItsOwnSection()
{
    // Other steps of the night are kept, and the appended start lands in the
    // step that was planned, whatever order the steps came in.
    QTemporaryDir dir;
    RecordStore store(dir.path());
    store.begin(eventAt, std::nullopt);
    StepRecord qualifying;
    qualifying.started = eventAt.addSecs(-3600);
    qualifying.confirmed = qualifying.started.addMSecs(20);
    QString problem;
    QString warning;
    QVERIFY(store.write(QStringLiteral("qualifying"), qualifying, false, &problem, &warning));
    QVERIFY(store.write(EventStep, plannedAt(eventAt), false, &problem, &warning));
    QVERIFY(store.write(QStringLiteral("race2"), plannedAt(eventAt.addSecs(3600)), true, &problem, &warning));
    QVERIFY(store.appendStarted(QStringLiteral("race2"), eventAt.addSecs(3600), &problem));
    std::optional<RecordStore::Record> read;
    QVERIFY(store.read(&read, &problem) && read);
    QCOMPARE(read->step(QStringLiteral("race2")).started, eventAt.addSecs(3600));
    QVERIFY(!read->step(EventStep).started.isValid());
    QCOMPARE(read->step(QStringLiteral("qualifying")).confirmed, qualifying.confirmed);
    QCOMPARE(read->steps.first().first, EventStep);
    QCOMPARE(read->steps.size(), 3);
}

void TestRecord::namesInAnyCase()
{
    // A step renamed in case only between two runs is the same step: its
    // section is found, kept once, and the appended start lands in it, not
    // in the section written after it.
    QTemporaryDir dir;
    RecordStore store(dir.path());
    QFile file(store.path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[event]\ninstant 2031-05-17T19:30:00.000Z\nstarted 2031-05-17T19:30:00.001Z\n"
               "[step Race1]\ncommands present\n[step race2]\nmoved 2031-05-17T21:00:00.000Z\nmoved_by Anna\n");
    file.close();
    std::optional<RecordStore::Record> read;
    QString problem;
    QString warning;
    QVERIFY(store.read(&read, &problem) && read);
    QVERIFY(read->step(QStringLiteral("RACE1")).commandsPresent);
    store.begin(eventAt, read);
    StepRecord planned = store.step(QStringLiteral("race1"));
    planned.planned = eventAt.addSecs(600);
    QVERIFY(store.write(QStringLiteral("race1"), planned, true, &problem, &warning));
    QVERIFY(store.appendStarted(QStringLiteral("race1"), eventAt.addSecs(600), &problem));
    QVERIFY(store.read(&read, &problem) && read);
    QCOMPARE(read->step(QStringLiteral("race1")).started, eventAt.addSecs(600));
    QVERIFY(!read->step(QStringLiteral("race2")).started.isValid());
    QCOMPARE(read->step(QStringLiteral("race2")).movedBy, QStringLiteral("Anna"));
    const QByteArray content = contentOf(store.path());
    QCOMPARE(content.count("[step race1]"), 1);
    QVERIFY2(!content.contains("Race1") && content.endsWith("started 2031-05-17T19:40:00.000Z\n"), content.constData());
}

void TestRecord::factsKeepTheirClock()
{
    // The real night ran the event step; a rehearsal under a shifted clock
    // in the same folder planned and started race1. Each fact keeps the
    // clock it was written on: the real night goes by its own alone.
    QTemporaryDir dir;
    RecordStore store(dir.path());
    store.begin(eventAt, std::nullopt);
    StepRecord event;
    event.started = eventAt.addMSecs(1);
    event.confirmed = eventAt.addMSecs(10);
    QString problem;
    QString warning;
    QVERIFY(store.write(EventStep, event, false, &problem, &warning));
    qputenv("FAKETIME", "+0");
    StepRecord race1;
    race1.planned = eventAt.addSecs(600);
    QVERIFY(store.write(QStringLiteral("race1"), race1, true, &problem, &warning));
    QVERIFY(store.appendStarted(QStringLiteral("race1"), eventAt.addSecs(600), &problem));
    // A fact it did not change keeps its clock.
    StepRecord moved = store.step(EventStep);
    moved.movedBy.clear();
    QVERIFY(store.write(EventStep, moved, false, &problem, &warning));
    qunsetenv("FAKETIME");
    const QByteArray content = contentOf(store.path());
    QVERIFY2(content.contains("[event]\ninstant 2031-05-17T19:30:00.000Z\nstarted 2031-05-17T19:30:00.001Z\n"
                              "confirmed 2031-05-17T19:30:00.010Z\n[step race1]\n")
                 && content.endsWith("planned 2031-05-17T19:40:00.000Z\nstarted 2031-05-17T19:40:00.000Z\n"
                                     "planned_clock shifted\nstarted_clock shifted\n"),
             content.constData());
    std::optional<RecordStore::Record> read;
    QVERIFY(store.read(&read, &problem) && read);
    QCOMPARE(read->shiftedSteps(), QStringList{QStringLiteral("race1")});
    const RecordStore::Record real = read->withoutShiftedFacts();
    QVERIFY(real.hasRealFacts());
    QCOMPARE(real.step(EventStep).confirmed, eventAt.addMSecs(10));
    QVERIFY(real.step(QStringLiteral("race1")).isEmpty());
    // A record a rehearsal wrote whole, as earlier versions marked it.
    QFile old(store.path());
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("[event]\ninstant 2031-05-17T19:30:00.000Z\nclock shifted\nstarted 2031-05-17T19:30:00.001Z\n");
    old.close();
    QVERIFY(store.read(&read, &problem) && read);
    QVERIFY(!read->withoutShiftedFacts().hasRealFacts());
}

void TestRecord::severalStepsInOneWriteOrNone()
{
    // A cancel of the rest of the night: every step's entry in one write, or
    // none of them, on disk and in the store.
    QTemporaryDir dir;
    RecordStore store(dir.path());
    store.begin(eventAt, std::nullopt);
    StepRecord event;
    event.started = eventAt.addMSecs(1);
    QString problem;
    QString warning;
    QVERIFY(store.write(EventStep, event, false, &problem, &warning));
    const QByteArray before = contentOf(store.path());
    StepRecord cancelled;
    cancelled.cancelled = eventAt.addSecs(60);
    cancelled.cancelledBy = QStringLiteral("Anna");
    const RecordStore::Changes changes{{QStringLiteral("race1"), cancelled}, {QStringLiteral("race2"), cancelled}};
    QVERIFY(QDir(dir.path()).mkdir(QString::fromLatin1(RecordStore::FileName) + QStringLiteral(".new")));
    QVERIFY(!store.write(changes, &problem, &warning));
    QCOMPARE(contentOf(store.path()), before);
    QVERIFY(store.step(QStringLiteral("race1")).isEmpty() && store.step(QStringLiteral("race2")).isEmpty());
    QVERIFY(QDir(dir.path()).rmdir(QString::fromLatin1(RecordStore::FileName) + QStringLiteral(".new")));
    QVERIFY(store.write(changes, &problem, &warning));
    std::optional<RecordStore::Record> read;
    QVERIFY(store.read(&read, &problem) && read);
    QVERIFY(read->step(QStringLiteral("race1")).cancelled.isValid() && read->step(QStringLiteral("race2")).cancelled.isValid());
}

// Content that is no record gives one and the same text whatever is wrong with it; a file that
// cannot be read gives the system's own reason.
void TestRecord::problems_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem");
    const QString notARecord = QStringLiteral("it is not a record of an event step: it holds no event instant and start");
    // An empty file is a failure, unlike a file that is not there, which roundTrip reads as no
    // record.
    QTest::newRow("empty") << QByteArray() << notARecord;
    QTest::newRow("garbage") << QByteArray("garbage\n") << notARecord;
    QTest::newRow("no start") << QByteArray("[event]\ninstant 2031-05-17T19:30:00.000Z\n") << notARecord;
    QTest::newRow("not a time") << QByteArray("[event]\ninstant soon\nstarted 2031-05-17T19:30:00.000Z\n")
                                << notARecord;
    // The plan is readable, but a broken start must not be passed over: the step would then read
    // as planned and never started.
    QTest::newRow("a start that is not a time")
        << QByteArray("[event]\ninstant 2031-05-17T19:30:00.000Z\nplanned 2031-05-17T19:30:00.001Z\nstarted ?\n")
        << notARecord;
    QTest::newRow("a step's start that is not a time")
        << QByteArray("[event]\ninstant 2031-05-17T19:30:00.000Z\nstarted 2031-05-17T19:30:00.001Z\n[step race]\n"
                      "started ?\n")
        << notARecord;
    // In the words of the system at hand.
    QTemporaryDir dir;
    // Opening a folder as a file fails, and the text this leaves is what the store is expected to
    // pass on.
    QFile folder(dir.path());
    folder.open(QIODevice::ReadOnly);
    QTest::newRow("a folder") << QByteArray() << folder.errorString();
}

void TestRecord::problems()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const RecordStore store(dir.path());
    if (QByteArray(QTest::currentDataTag()) == "a folder") {
        QVERIFY(QDir(dir.path()).mkdir(QString::fromLatin1(RecordStore::FileName)));
    } else {
        QFile file(store.path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    std::optional<RecordStore::Record> read;
    QString reason;
    QVERIFY(!store.read(&read, &reason));
    QVERIFY(!read);
    QCOMPARE(reason, problem);
}

// Paths are below a temporary root that stands for the file system's. An empty state makes no
// state folder, and an empty expected means that none is found.
void TestRecord::folders_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the service's folder, its state folder there") << "etc/league" << "state/league" << "state/league";
    // systemd's private state folder, which only root may enter: the link
    // to it counts.
    QTest::newRow("its state folder a link nobody may follow") << "etc/league" << "link" << "state/league";
    QTest::newRow("no state folder yet") << "etc/league" << QString() << QString();
    QTest::newRow("a folder elsewhere") << "elsewhere/league" << "state/league" << QString();
    // state/old exists, so a search by the last name alone would find it. A folder two levels
    // below the configuration root has no state folder.
    QTest::newRow("deeper in the configuration root") << "etc/league/old" << "state/old" << QString();
}

void TestRecord::folders()
{
    QFETCH(QString, config);
    QFETCH(QString, state);
    QFETCH(QString, expected);
    QTemporaryDir root;
    const QDir top(root.path());
    QVERIFY(top.mkpath(config));
    QVERIFY(top.mkpath(QStringLiteral("state")));
    // The link's target is never made. QFile::exists follows links and says no to such a one, so
    // stateFolderFor has to count the link itself.
    if (state == QLatin1String("link"))
        QVERIFY(QFile::link(top.filePath(QStringLiteral("nowhere/league")), top.filePath(QStringLiteral("state/league"))));
    else if (!state.isEmpty())
        QVERIFY(top.mkpath(state));
    const QString found =
        RecordStore::stateFolderFor(top.filePath(config), top.filePath(QStringLiteral("etc")), top.filePath(QStringLiteral("state")));
    // filePath of an empty name would give the root itself, so no folder is compared as an empty
    // string.
    QCOMPARE(found, expected.isEmpty() ? QString() : top.filePath(expected));

    // systemd names the service's state folder, several separated like PATH.
    qputenv("STATE_DIRECTORY", QDir::listSeparator() == QLatin1Char(';') ? "C:/state/one;C:/state/two"
                                                                         : "/var/lib/tarvel/one:/var/lib/tarvel/two");
    const QString first = RecordStore::defaultFolder();
    // Taken back before the check, which leaves the function when it fails; the variable would
    // otherwise reach the tests after this one.
    qunsetenv("STATE_DIRECTORY");
    QVERIFY2(first.endsWith(QLatin1String("/one")), qPrintable(first));
}

void TestRecord::fullDiskLeavesTheOldRecord()
{
    SmallDisk disk(256);
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("skipped: a full disk needs a real small file system, and %1").arg(disk.whyNot())));
    RecordStore store(disk.path());
    store.begin(eventAt, std::nullopt);
    QString problem;
    QString warning;
    // The record is written and kept open while there is room. Once the disk is full, only the
    // append to this open file is still expected to work.
    QVERIFY(store.write(EventStep, plannedAt(eventAt), true, &problem, &warning));
    const QByteArray planned = contentOf(store.path());
    QVERIFY(disk.fill());

    // The append needs no new block: it still goes in.
    QVERIFY2(store.appendStarted(EventStep, eventAt.addMSecs(2), &problem), qPrintable(problem));
    const QByteArray started = contentOf(store.path());
    // Compared byte for byte: the old content followed by one line, which shows that the append
    // rewrites nothing.
    QCOMPARE(started, planned + "started 2031-05-17T19:30:00.002Z\n");

    // A whole new record does not fit: the old one stays as it was, and
    // what the store holds too.
    StepRecord confirmed = store.step(EventStep);
    confirmed.confirmed = eventAt.addMSecs(9);
    confirmed.movedBy = QString(8192, QLatin1Char('x'));
    QVERIFY(!store.write(EventStep, confirmed, false, &problem, &warning));
    QCOMPARE(problem, diskFullText());
    QCOMPARE(contentOf(store.path()), started);
    QVERIFY(!QFile::exists(store.path() + QStringLiteral(".new")));
    // The store takes over the new step only after the write has succeeded. Here it still holds
    // the old one, while the local copy keeps the change for the second try.
    QVERIFY(!store.step(EventStep).confirmed.isValid());
    std::optional<RecordStore::Record> read;
    QVERIFY(store.read(&read, &problem) && read);
    QCOMPARE(read->step(EventStep).started, eventAt.addMSecs(2));

    disk.free();
    QVERIFY2(store.write(EventStep, confirmed, false, &problem, &warning), qPrintable(problem));
    QVERIFY(store.read(&read, &problem) && read);
    QCOMPARE(read->step(EventStep).confirmed, eventAt.addMSecs(9));
}

void TestRecord::failedWriteLeavesTheOldRecord_data()
{
    QTest::addColumn<QString>("obstacle");
    // The new content cannot be made beside the record.
    QTest::newRow("a folder where the new content goes") << QStringLiteral("folder");
#ifdef Q_OS_WIN
    // Windows renames nothing over a file that another program keeps open
    // without letting it be deleted (Qt's own reading does so).
    QTest::newRow("the record kept open by a reader") << QStringLiteral("reader");
#endif
}

void TestRecord::failedWriteLeavesTheOldRecord()
{
    QFETCH(QString, obstacle);
    QTemporaryDir dir;
    RecordStore store(dir.path());
    store.begin(eventAt, std::nullopt);
    QString problem;
    QString warning;
    QVERIFY(store.write(EventStep, plannedAt(eventAt), true, &problem, &warning));
    const QByteArray planned = contentOf(store.path());
    QFile reader(store.path());
    if (obstacle == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QString::fromLatin1(RecordStore::FileName) + QStringLiteral(".new")));
    else
        QVERIFY(reader.open(QIODevice::ReadOnly));

    StepRecord started = store.step(EventStep);
    started.started = eventAt.addMSecs(2);
    problem.clear();
    QVERIFY(!store.write(EventStep, started, false, &problem, &warning));
    QVERIFY(!problem.isEmpty());
    reader.close();
    // The record, on disk and as the store holds it, says what it said, and
    // a new file that was made is gone.
    QCOMPARE(contentOf(store.path()), planned);
    QVERIFY(!store.step(EventStep).started.isValid());
    // The first write kept the file open. After the failed one it is closed, so a start could no
    // longer be appended.
    QVERIFY(!store.isOpenFor(EventStep));
    // The obstacle of the first row is a folder of this very name and stays, so only a file
    // counts.
    QCOMPARE(QFileInfo(store.path() + QStringLiteral(".new")).isFile(), false);
}

void TestRecord::sameBoot_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("one boot id") << QByteArray("3f2a") << QByteArray("3f2a") << true;
    QTest::newRow("two boot ids") << QByteArray("3f2a") << QByteArray("77b1") << false;
    // Windows: the boot's instant, which the wall clock moves a little.
    QTest::newRow("boot instants 40 s apart")
        << QByteArray("booted 2031-05-17T18:00:00Z") << QByteArray("booted 2031-05-17T18:00:40Z") << true;
    // With the row above this puts the allowed difference at 40 s or more and below 2 min; the
    // exact limit is not fixed by these rows.
    QTest::newRow("boot instants 2 min apart")
        << QByteArray("booted 2031-05-17T18:00:00Z") << QByteArray("booted 2031-05-17T18:02:00Z") << false;
    QTest::newRow("an id and an instant") << QByteArray("3f2a") << QByteArray("booted 2031-05-17T18:00:00Z") << false;
}

void TestRecord::sameBoot()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, same);
    // The leading :: reaches the function under test; without it the name would mean this slot.
    // Both orders are tried, since the answer must not depend on them.
    QCOMPARE(::sameBoot(first, second), same);
    QCOMPARE(::sameBoot(second, first), same);
    // This machine says which boot it is in, and says it the same way twice.
    QVERIFY(::sameBoot(currentBootId(), currentBootId()));
    // Each step's record keeps it for the whole night: the id, not the
    // buffer it was read with.
    QVERIFY2(currentBootId().capacity() <= 64, QByteArray::number(currentBootId().capacity()).constData());
}

// An empty recordFor means there is no record. recordSays picks what its event step holds, and
// line tells whether a text about the choice is expected.
void TestRecord::occurrence_data()
{
    QTest::addColumn<QByteArray>("timer");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("recordFor");
    QTest::addColumn<QString>("recordSays");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("line");

    const QByteArray daily = "event_time 20:30\n";
    const QByteArray lateNight = "event_time 23:59\n";
    const QByteArray limit = "late_limit 600\n";
    // A set date wins even a week later, and no line is said about it.
    QTest::newRow("a date set") << QByteArray("event_date 2031-05-10\n" + daily) << "2031-05-17T12:00:00Z" << QString()
                                << QString() << "2031-05-10T20:30:00Z" << false;
    QTest::newRow("today's, ahead") << daily << "2031-05-17T12:00:00Z" << QString() << QString()
                                    << "2031-05-17T20:30:00Z" << false;
    // As always without a limit: today's, late.
    QTest::newRow("today's, passed, no limit") << daily << "2031-05-17T21:00:00Z" << QString() << QString()
                                               << "2031-05-17T20:30:00Z" << false;
    QTest::newRow("today's, passed, beyond the limit") << daily + limit << "2031-05-17T21:00:00Z" << QString()
                                                       << QString() << "2031-05-18T20:30:00Z" << false;
    QTest::newRow("today's, ran") << daily << "2031-05-17T21:00:00Z" << "2031-05-17T20:30:00Z" << "confirmed"
                                  << "2031-05-18T20:30:00Z" << true;
    // Only 60 s late and so within the limit of 600 s: it is the cancellation that leads on to the
    // next day.
    QTest::newRow("today's, cancelled") << daily + limit << "2031-05-17T20:31:00Z" << "2031-05-17T20:30:00Z"
                                        << "cancelled" << "2031-05-18T20:30:00Z" << true;
    // At 00:01 the event of 23:59 is 120 s old, within 600 s, so it goes before today's, which is
    // still ahead.
    QTest::newRow("yesterday's, passed within the limit")
        << lateNight + limit << "2031-05-18T00:01:00Z" << QString() << QString() << "2031-05-17T23:59:00Z" << false;
    QTest::newRow("yesterday's, passed beyond the limit")
        << lateNight + limit << "2031-05-18T00:15:00Z" << QString() << QString() << "2031-05-18T23:59:00Z" << false;
    // Without a limit an event of the day before is taken up again only if the record says so, as
    // in the two rows below.
    QTest::newRow("yesterday's, passed, no limit")
        << lateNight << "2031-05-18T00:01:00Z" << QString() << QString() << "2031-05-18T23:59:00Z" << false;
    // A night that crossed midnight is not lost by a restart after it.
    QTest::newRow("yesterday's, moved past midnight")
        << lateNight << "2031-05-18T00:00:10Z" << "2031-05-17T23:59:00Z" << "moved" << "2031-05-17T23:59:00Z" << false;
    // Six minutes late and no limit set: the plan in the record is enough to stay with yesterday's
    // event.
    QTest::newRow("yesterday's, planned") << lateNight << "2031-05-18T00:05:00Z" << "2031-05-17T23:59:00Z" << "planned"
                                          << "2031-05-17T23:59:00Z" << false;
    QTest::newRow("yesterday's, within the limit, ran")
        << lateNight + limit << "2031-05-18T00:01:00Z" << "2031-05-17T23:59:00Z" << "confirmed"
        << "2031-05-18T23:59:00Z" << true;
    QTest::newRow("another day's record") << daily << "2031-05-17T21:00:00Z" << "2031-05-16T20:30:00Z" << "confirmed"
                                          << "2031-05-17T20:30:00Z" << false;
}

void TestRecord::occurrence()
{
    QFETCH(QByteArray, timer);
    QFETCH(QString, now);
    QFETCH(QString, recordFor);
    QFETCH(QString, recordSays);
    QFETCH(QString, expected);
    QFETCH(bool, line);
    // The row's lines come last and so fall into [timer]. The zone is UTC to match the instants of
    // the rows, which end in Z.
    QByteArray text = "[connection]\nserver 127.0.0.1\nport 1\n[timer]\ntime_zone UTC\n" + timer;
    // QBuffer works on the array it is given and does not copy it, so text has to live as long as
    // the buffer.
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    const Settings settings{MKeyFile(buffer, QStringLiteral("config.ini"))};
    std::optional<RecordStore::Record> record;
    if (!recordFor.isEmpty()) {
        record.emplace();
        record->event = QDateTime::fromString(recordFor, Qt::ISODate);
        StepRecord step;
        // 90 s after 23:59:00 is 00:00:30 on the next day, still 20 s ahead of that row's now.
        if (recordSays == QLatin1String("moved"))
            step.moved = record->event.addSecs(90);
        else if (recordSays == QLatin1String("planned"))
            step.planned = record->event.addMSecs(1);
        else if (recordSays == QLatin1String("cancelled"))
            step.cancelled = record->event.addSecs(-60);
        else
            step.started = step.confirmed = record->event.addMSecs(2);
        record->steps.append({EventStep, step});
    }
    QString said;
    const QDateTime chosen = eventOccurrence(settings, record, QDateTime::fromString(now, Qt::ISODate), &said);
    QCOMPARE(chosen, QDateTime::fromString(expected, Qt::ISODate));
    QCOMPARE(!said.isEmpty(), line);
}

QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"
