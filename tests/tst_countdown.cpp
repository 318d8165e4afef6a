// The countdown's pieces that need no connection: when its timers fire, how
// the command file becomes messages, and the lock on the folders.
#include "config/CommandFile.h"
#include "time/CountdownTiming.h"
#include "session/InstanceLock.h"

#include <QTemporaryDir>
#include <QtTest>

// Qt Test runs each private slot as one test and first calls the slot of the same name with _data
// added, which fills the rows that QFETCH reads. The two names have to change together, or the
// test finds no data. instanceLock has no such partner and runs once.
class TestCountdown : public QObject
{
    Q_OBJECT

private slots:
    void refreshAlignment_data();
    void refreshAlignment();
    void nextRefresh_data();
    void nextRefresh();
    void eventStepDelay_data();
    void eventStepDelay();
    void commandMessages_data();
    void commandMessages();
    void commandFileChanges_data();
    void commandFileChanges();
    void instanceLock();
};

// The wanted delay ends 10 ms after a shown second changed. With 65500 ms left and an interval of
// 1000 ms that is 510, since 65500 - 510 = 64990. A delay below 10 ms moves on by one period: at
// 65995 the next such point is only 5 ms away, so the row wants 1005.
void TestCountdown::refreshAlignment_data()
{
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<qint32>("interval");
    QTest::addColumn<qint64>("delay");

    QTest::newRow("mid-second") << qint64(65500) << 1000 << qint64(510);
    QTest::newRow("just before a change") << qint64(65001) << 1000 << qint64(11);
    QTest::newRow("on a change") << qint64(65000) << 1000 << qint64(10);
    QTest::newRow("first button just showed the new second") << qint64(65990) << 1000 << qint64(1000);
    QTest::newRow("first button 5 ms after the change") << qint64(65995) << 1000 << qint64(1005);
    QTest::newRow("100 ms: within one interval") << qint64(65500) << 100 << qint64(10);
    QTest::newRow("100 ms: never a repeat at once") << qint64(65495) << 100 << qint64(105);
    QTest::newRow("250 ms") << qint64(65500) << 250 << qint64(10);
    QTest::newRow("500 ms") << qint64(65300) << 500 << qint64(310);
    // 700 does not divide a second evenly, so this row wants the same 510 as the 1000 ms row: the
    // first refresh goes by the shown second. Counting in steps of 700 instead would give 64510 %
    // 700 = 110.
    QTest::newRow("700 ms") << qint64(65500) << 700 << qint64(510);
    QTest::newRow("1500 ms: no second button at once") << qint64(65990) << 1500 << qint64(1000);
    QTest::newRow("2000 ms") << qint64(65500) << 2000 << qint64(510);
    QTest::newRow("7000 ms") << qint64(65500) << 7000 << qint64(510);
    QTest::newRow("1 ms") << qint64(65500) << 1 << qint64(1);
}

void TestCountdown::refreshAlignment()
{
    QFETCH(qint64, remaining);
    QFETCH(qint32, interval);
    QFETCH(qint64, delay);
    QCOMPARE(alignedRefreshDelay(remaining, interval), delay);

    // An interval above one second counts as one second here, because the first refresh must not
    // wait for the whole interval. At 7000 ms the delay still has to lie between 10 and 1009 ms.
    const qint64 period = qMin(interval, 1000);
    // Never sooner than 10 ms (it would repeat the first button), never later
    // than one period after that.
    QVERIFY(delay >= qMin<qint64>(10, period) && delay < period + 10);
    // The 700 ms row skips this check, as its refreshes do not fall on the same points of every
    // second, and the 1 ms row skips it because its period is shorter than the 10 ms distance.
    if (1000 % period == 0 && period >= 10) {
        // Some refresh lands 10 ms after a shown second changed: it shows the
        // new second, and so would a refresh that came up to 980 ms late.
        const qint64 phase = ((remaining - delay - 990) % period + period) % period;
        // For 65500 ms left and a delay of 510 the difference is 65500 - 510 - 990 = 64000, which
        // leaves 0 at a period of 1000. Adding the period before the second remainder keeps the
        // phase from being negative, since % in C++ takes the sign of its left side.
        QCOMPARE(phase, qint64(0));
    }
}

// A repeated refresh takes the aligned point nearest to its interval, so a late timer or a changed
// clock is made up for in one step. At 66390 ms left the aligned delays are 400 and 1400, and 1400
// is closer to 1000. At 65590 they are 600 and 1600, so 600 wins.
void TestCountdown::nextRefresh_data()
{
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<qint32>("interval");
    QTest::addColumn<qint64>("delay");

    QTest::newRow("in step") << qint64(65990) << 1000 << qint64(1000);
    QTest::newRow("a timer 3 ms late") << qint64(65987) << 1000 << qint64(997);
    QTest::newRow("clock stepped 400 ms forward") << qint64(65590) << 1000 << qint64(600);
    QTest::newRow("clock stepped 400 ms back") << qint64(66390) << 1000 << qint64(1400);
    QTest::newRow("100 ms, in step") << qint64(65890) << 100 << qint64(100);
    QTest::newRow("100 ms, 30 ms off") << qint64(65860) << 100 << qint64(70);
    // Aligned delays around 7000 ms are 6510 and 7510 here. The first is 490 ms away from the
    // interval and the second 510, so the shorter one is wanted.
    QTest::newRow("7000 ms, clock stepped") << qint64(65500) << 7000 << qint64(6510);
    QTest::newRow("1 ms") << qint64(65500) << 1 << qint64(1);
}

void TestCountdown::nextRefresh()
{
    QFETCH(qint64, remaining);
    QFETCH(qint32, interval);
    QFETCH(qint64, delay);
    QCOMPARE(nextRefreshDelay(remaining, interval), delay);
    // Every refresh lands 10 ms after a shown second changed, within half a
    // period of the interval.
    const qint64 period = qMin(interval, 1000);
    // The remainder marks the change of a shown second only for periods that divide 1000, as the
    // 1000 and 100 of these rows do. A row with another interval below a second would need the
    // extra condition that refreshAlignment has.
    if (period >= 10)
        QCOMPARE(((remaining - delay - 990) % period + period) % period, qint64(0));
    // The division is a whole-number one: at 1 ms half a period is 0, so the delay must equal the
    // interval exactly.
    QVERIFY(qAbs(delay - interval) <= period / 2);
}

// The wait ends PrepareLead before the event, not at the event itself, and is 0 once that point is
// reached or passed. The constants have to be qint64 like the columns, because Qt Test checks the
// type of each value put into a row.
void TestCountdown::eventStepDelay_data()
{
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<qint64>("delay");

    QTest::newRow("passed") << qint64(-5) << qint64(0);
    QTest::newRow("999 ms: the last second, the step's own") << qint64(999) << qint64(0);
    QTest::newRow("just at the preparation") << PrepareLead << qint64(0);
    QTest::newRow("1001 ms: to the preparation") << PrepareLead + 1 << qint64(1);
    QTest::newRow("3 s: the preparation first") << qint64(3000) << qint64(3000) - PrepareLead;
    // A week is 604800000 ms, but one wait is at most MaxEventWait. Whoever waits therefore has to
    // ask for the delay again after each piece.
    QTest::newRow("a week, in pieces") << qint64(7) * 24 * 3600 * 1000 << MaxEventWait;
}

void TestCountdown::eventStepDelay()
{
    QFETCH(qint64, remaining);
    QFETCH(qint64, delay);
    // The leading :: is needed: inside this class the plain name means the test slot, which takes
    // no arguments.
    QCOMPARE(::eventStepDelay(remaining), delay);
}

void TestCountdown::commandMessages_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArrayList>("messages");
    QTest::addColumn<QStringList>("warnings");

    // Builds the warning text for one line, with lines counted from 1. The text goes through
    // fromUtf8, so rows can give the accented letters that players read as UTF-8 bytes. It is
    // filled in after the number, so a % in it is left alone.
    auto line = [](int pNumber, const char *pText) {
        return QStringLiteral("Warning: timeout_commands.txt line %1 %2").arg(pNumber).arg(QString::fromUtf8(pText));
    };
    const QStringList none;
    QTest::newRow("empty file") << QByteArray() << QByteArrayList() << none;
    QTest::newRow("LF, empty line skipped") << QByteArray("a\n\nb\n") << QByteArrayList{"a", "b"} << none;
    QTest::newRow("CR LF") << QByteArray("a\r\n\r\nb\r\n") << QByteArrayList{"a", "b"} << none;
    QTest::newRow("CR alone ends a line") << QByteArray("/msg a\r/msg b\r") << QByteArrayList{"/msg a", "/msg b"}
                                          << none;
    QTest::newRow("CRs at the end of a line dropped") << QByteArray("/msg c\r\r\n/msg d\n")
                                                      << QByteArrayList{"/msg c", "/msg d"} << none;
    QTest::newRow("last line without line end") << QByteArray("a\nb") << QByteArrayList{"a", "b"} << none;
    QTest::newRow("blanks kept, and said")
        << QByteArray("   \n") << QByteArrayList{"   "} << QStringList{line(1, "holds only blanks: it goes out as an "
                                                                                 "empty chat line")};
    QTest::newRow("blanks before a command, sent as written")
        << QByteArray("/ok\n  /restart\n\t/msg hi\n") << QByteArrayList{"/ok", "  /restart", "\t/msg hi"}
        << QStringList{line(2, "has blanks before its /: LFS takes it for chat, not for a command"),
                       line(3, "has blanks before its /: LFS takes it for chat, not for a command"),
                       line(3, "holds a tab, which LFS may not read as a blank: write spaces")};
    QTest::newRow("a tab inside a line") << QByteArray("/msg\tRace 2\n") << QByteArrayList{"/msg\tRace 2"}
                                         << QStringList{line(1, "holds a tab, which LFS may not read as a blank: "
                                                                "write spaces")};
    QTest::newRow("long ASCII line cut")
        << QByteArray(100, 'x') << QByteArrayList{QByteArray(63, 'x')}
        << QStringList{line(1, "is longer than the 63 bytes LFS takes: it is cut")};
    QTest::newRow("UTF-8 in LFS code pages")
        << QByteArray("/msg D\xc3\xa9part\n/msg \xd0\xa1\xd1\x82\xd0\xb0\xd1\x80\xd1\x82\n")
        << QByteArrayList{"/msg D\xe9part", "/msg ^C\xd1\xf2\xe0\xf0\xf2"} << none;
    // The flag takes four bytes in UTF-8 and two units in a QString, yet it counts as one
    // character and becomes a single question mark.
    QTest::newRow("a character no page holds")
        << QByteArray("/msg Go \xf0\x9f\x8f\x81\n") << QByteArrayList{"/msg Go ?"}
        << QStringList{line(1, "holds 1 character(s) that no LFS code page has: they show as ?")};
    QTest::newRow("UTF-8 byte-order mark dropped") << QByteArray("\xef\xbb\xbf/end\n") << QByteArrayList{"/end"} << none;
    // The length is given because the text holds zero bytes, at which a QByteArray made from a
    // plain literal would end. 16 bytes are the mark and seven two-byte characters.
    QTest::newRow("UTF-16 with byte-order mark")
        << QByteArray("\xff\xfe/\0e\0n\0d\0\r\0\n\0\xe9\0", 16) << QByteArrayList{"/end", "\xe9"} << none;
    // Read as bytes, the first line ends at its first zero byte, which leaves only the slash. One
    // warning for the whole file is wanted here, not one about a NUL byte for each line.
    QTest::newRow("UTF-16 without byte-order mark")
        << QByteArray("/\0e\0n\0d\0\r\0\n\0", 12) << QByteArrayList{"/"}
        << QStringList{QStringLiteral("Warning: timeout_commands.txt looks like UTF-16 without a byte-order mark, "
                                      "which tarvel cannot read: save it as UTF-8")};
    // The length of 13 stops before the final line feed, so /end is also a last line without a
    // line end and must still be read.
    QTest::newRow("NUL byte inside a line")
        << QByteArray("/msg a\0b\n/end\n", 13) << QByteArrayList{"/msg a", "/end"}
        << QStringList{line(1, "holds a NUL byte: the rest of the line is not sent")};
    // Not UTF-8, a line goes out as LFS text: players read it in the page
    // it selects, or else in LFS's Western one.
    QTest::newRow("Windows-1250 line with its page, sent as it is")
        << QByteArray("/msg ^EZ\xe1vod za\xe8\xedn\xe1\n/msg ok\n")
        << QByteArrayList{"/msg ^EZ\xe1vod za\xe8\xedn\xe1", "/msg ok"}
        << QStringList{line(1, "is not UTF-8: it goes out as LFS text, and players read \"/msg Z\xc3\xa1vod "
                               "za\xc4\x8d\xc3\xadn\xc3\xa1\"")};
    QTest::newRow("Windows-1250 line without its page")
        << QByteArray("/msg Kvalifikace za\xe8\xedn\xe1\n") << QByteArrayList{"/msg Kvalifikace za\xe8\xedn\xe1"}
        << QStringList{line(1, "is not UTF-8: it goes out as LFS text, and players read \"/msg Kvalifikace "
                               "za\xc3\xa8\xc3\xadn\xc3\xa1\"")};
    // The five bytes of "/msg " and 58 of the 70 accented letters make up the 63 bytes. The
    // warning about the text quotes the line after the cut, so it shows what players really get.
    QTest::newRow("Windows-1252 line cut at 63 bytes")
        << QByteArray("/msg ") + QByteArray("\xe9").repeated(70) << QByteArrayList{"/msg " + QByteArray(58, '\xe9')}
        << QStringList{line(1, "is longer than the 63 bytes LFS takes: it is cut"),
                       line(1, QStringLiteral("is not UTF-8: it goes out as LFS text, and players read \"/msg %1\"")
                                   .arg(QString(58, QChar(0xe9)))
                                   .toUtf8()
                                   .constData())};
}

void TestCountdown::commandMessages()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArrayList, messages);
    QFETCH(QStringList, warnings);
    const CommandFile::Content read = CommandFile::read(content, 63);
    QCOMPARE(read.messages, messages);
    QCOMPARE(read.warnings, warnings);
}

void TestCountdown::commandFileChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("unchanged");
    QTest::newRow("untouched") << QStringLiteral("none") << true;
    // An editor that keeps the file's time, or a deploy that copies with it:
    // the size and the modification time say nothing.
    QTest::newRow("rewritten in place, its time kept") << QStringLiteral("rewrite") << false;
    QTest::newRow("a copy with the same time put in its place") << QStringLiteral("replace") << false;
    QTest::newRow("removed") << QStringLiteral("remove") << false;
}

void TestCountdown::commandFileChanges()
{
    QFETCH(QString, change);
    QFETCH(bool, unchanged);
    QTemporaryDir dir;
    const QString name = QString::fromLatin1(CommandFile::Name);
    const QString path = dir.filePath(name);
    // The file is closed when the lambda returns, so its content and time are on record before the
    // next step looks at them. The lambda returns nothing because QVERIFY leaves with a plain
    // return.
    auto write = [](const QString &pPath, const QByteArray &pContent) {
        QFile file(pPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pContent);
    };
    write(path, "/msg aaaa\n");
    const QDateTime time = QFileInfo(path).lastModified();
    const CommandFile::Loaded loaded = CommandFile::load(dir.path(), name, 63);
    QCOMPARE(loaded.content.messages, QByteArrayList{"/msg aaaa"});
    if (change == QLatin1String("rewrite")) {
        // The new text has as many bytes as the old one, and the old time is put back below. Only
        // something other than size and modification time can then show the change.
        write(path, "/msg bbbb\n");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime));
    } else if (change == QLatin1String("replace")) {
        const QString copy = dir.filePath(QStringLiteral("copy"));
        write(copy, "/msg bbbb\n");
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime));
        file.close();
        // The old file has to go first, since QFile::rename does not overwrite an existing one.
        // The copy was made in the same folder, so it can take the name by a plain rename.
        QVERIFY(QFile::remove(path) && QFile::rename(copy, path));
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    }
    QCOMPARE(CommandFile::unchanged(dir.path(), name, loaded), unchanged);
}

void TestCountdown::instanceLock()
{
    // The first tarvel in a pair of folders holds them; a second one for
    // either folder is refused, and told which process holds it.
    QTemporaryDir state;
    QTemporaryDir config;
    QTemporaryDir otherState;
    // This lock stays held until the end of the test, and every later object is refused or fails
    // while it is. All of them live in one process, which is why the message below must name the
    // test's own process id.
    InstanceLock first(state.path(), config.path());
    QString line;
    QCOMPARE(first.acquire(&line), InstanceLock::Locked);

    InstanceLock sameState(state.path(), otherState.path());
    QCOMPARE(sameState.acquire(&line), InstanceLock::HeldByAnother);
    const QString pid = QString::number(QCoreApplication::applicationPid());
    QCOMPARE(line, QStringLiteral("Another tarvel (process %1) is running with the state folder %2: this one stops, "
                                  "so that the commands cannot go out twice")
                       .arg(pid, QDir::toNativeSeparators(state.path())));

    // A service and a manual run share the configuration folder only.
    InstanceLock sameConfig(otherState.path(), config.path());
    QCOMPARE(sameConfig.acquire(&line), InstanceLock::HeldByAnother);
    QVERIFY2(line.startsWith(QStringLiteral("Another tarvel")) && line.contains(QDir::toNativeSeparators(config.path())),
             qPrintable(line));

    // The configuration folder is still held by the first lock, so the result also fixes the
    // order: an unusable state folder is reported before a lock held by another.
    InstanceLock missingState(state.filePath(QStringLiteral("missing")), config.path());
    QCOMPARE(missingState.acquire(&line), InstanceLock::StateFolderUnusable);
    QCOMPARE(line, QStringLiteral("Cannot keep the record of the event step in %1 (there is no such folder): tarvel "
                                  "stops, since without it the commands could go out twice")
                       .arg(QDir::toNativeSeparators(state.filePath(QStringLiteral("missing")))));
}

// The classes need no GUI, so a QCoreApplication is enough. The moc file is included because the
// class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCountdown)
#include "tst_countdown.moc"
