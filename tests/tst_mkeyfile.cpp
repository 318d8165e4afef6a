/*
 * Parses key files from memory and compares the result as text, then checks what is built on it:
 * settings flattened to "section.key" names, number conversion, cursors, appended keys, saving and
 * load failures. Sections and keys are listed by name, not in file order, so expected strings are
 * sorted. A section name may occur several times: the blocks stay apart in the file object and are
 * merged only when flattened. Keys before the first header belong to a section with an empty name.
 */
#include "MKeyFile/MKeyFile.h"
#include "config/SettingMap.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One line per section: "[name]" then " key=value" for each entry, so that a
// whole file reads as one comparable string.
QByteArray dump(const MKeyFile &pFile)
{
    QByteArray out;
    // Both loops test isValid() before each access, because reading or advancing a cursor past the
    // end throws.
    for (MKeyFileSectionIterator section = pFile.sections(); section.isValid(); section.next()) {
        out += '[' + section.name() + ']';
        for (MKeyFileKeyIterator entry = section.keys(); entry.isValid(); entry.next())
            out += ' ' + entry.key() + '=' + entry.value();
        out += '\n';
    }
    return out;
}

// The buffer is gone when this returns, so the result is usable only because the constructor reads
// the whole content. The second argument is the name for messages.
std::unique_ptr<MKeyFile> fromText(const QByteArray &pContent)
{
    QBuffer buffer;
    buffer.setData(pContent);
    buffer.open(QIODevice::ReadOnly);
    return std::make_unique<MKeyFile>(buffer, QStringLiteral("buffer"));
}

// Hands out its data in small pieces and then fails, like a disk that dies
// in the middle of a file.
class FailingDevice : public QIODevice
{
public:
    // QIODevice refuses to read from a device that isn't open, and readData() would never be
    // reached.
    FailingDevice() { open(QIODevice::ReadOnly); }

protected:
    // The first call serves at most the eight bytes of a valid section and key. Each later call
    // sets an error text and returns -1, so the failure comes after good data.
    qint64 readData(char *pData, qint64 pMaxSize) override
    {
        if (mServed) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        mServed = true;
        const QByteArray part("[a]\nx 1\n");
        const qint64 count = qMin<qint64>(pMaxSize, part.size());
        memcpy(pData, part.constData(), size_t(count));
        return count;
    }
    // QIODevice declares this pure virtual, so it must exist although nothing is written.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    bool mServed = false;
};

} // namespace

class TestMKeyFile : public QObject
{
    Q_OBJECT

private slots:
    void syntax_data();
    void syntax();
    void flattening_data();
    void flattening();
    void integerConversion_data();
    void integerConversion();
    void optionalSettings();
    void cursorsPastTheEnd();
    void keysBySectionName();
    void headersInFileOrder();
    void appendKey();
    void saveLoadsBack();
    void saveToUnwritablePlace();
    void missingFile();
    void readErrorFailsLoading();
};

void TestMKeyFile::syntax_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("sections");

    // The unnamed section is there even with no content, which is why "[]" leads the expected text
    // of each row.
    QTest::newRow("empty file") << QByteArray() << QByteArray("[]\n");
    QTest::newRow("comments and blank lines")
        << QByteArray("# a\n\n   \t\n  # indented comment\n") << QByteArray("[]\n");
    // The first blank ends the key, so the equals sign becomes part of the value "= value". The
    // dump then shows two signs, the first its own.
    QTest::newRow("no equals separator") << QByteArray("key = value") << QByteArray("[] key== value\n");
    QTest::newRow("key without value") << QByteArray("port\n") << QByteArray("[] port=\n");
    // Blanks around the line go, and each run of blanks or tabs inside the value becomes one
    // space.
    QTest::newRow("white space normalised")
        << QByteArray("   port\t\t 30000   \ntext Race   starts\tin\n")
        << QByteArray("[] port=30000 text=Race starts in\n");
    // A hash starts a comment only as the first character after any indent, and a semicolon never
    // does here. The key ;x is listed first because it sorts before x.
    QTest::newRow("hash and semicolon inside")
        << QByteArray("x #y\n;x y\n") << QByteArray("[] ;x=y x=#y\n");
    // Only a line that opens and closes with brackets is a header, so [, [abc and [a] x become
    // keys. The line [] is a header and adds a second unnamed section.
    QTest::newRow("bracket lines")
        << QByteArray("[\n[abc\n[a] x\n[]\n[ b ]\nk v\n")
        << QByteArray("[] [= [a]=x [abc=\n[]\n[b] k=v\n");
    QTest::newRow("blanks inside the brackets") << QByteArray("[ \ttimer ]\nk v\n") << QByteArray("[]\n[timer] k=v\n");
    // With the mark left in place the first line would not begin with a bracket and would be read
    // as a key.
    QTest::newRow("UTF-8 byte-order mark, as Notepad saves")
        << QByteArray("\xef\xbb\xbf[connection]\nserver a\n") << QByteArray("[]\n[connection] server=a\n");
    QTest::newRow("byte-order mark only at the start")
        << QByteArray("k \xef\xbb\xbfv\n") << QByteArray("[] k=\xef\xbb\xbfv\n");
    QTest::newRow("section names are case sensitive")
        << QByteArray("[Connection]\nserver a\n[connection]\nserver b\n")
        << QByteArray("[]\n[Connection] server=a\n[connection] server=b\n");
    // Within one block the first value stays. Between blocks of the same name flattening does the
    // reverse and lets the later one win.
    QTest::newRow("first value of a key counts")
        << QByteArray("[t]\nk first\nk second\n") << QByteArray("[]\n[t] k=first\n");
    // Sorting by name puts a first, while the two t blocks keep their order from the file.
    QTest::newRow("same section twice in file order")
        << QByteArray("[t]\nk 1\n[a]\n[t]\nk 2\n") << QByteArray("[]\n[a]\n[t] k=1\n[t] k=2\n");
    QTest::newRow("CR LF and last line without LF")
        << QByteArray("[t]\r\nk v\r\nlast line") << QByteArray("[]\n[t] k=v last=line\n");
    QTest::newRow("lone CR stays in the line")
        << QByteArray("k a\rb\n") << QByteArray("[] k=a\rb\n");
}

void TestMKeyFile::syntax()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, sections);
    QCOMPARE(dump(*fromText(content)), sections);
}

void TestMKeyFile::flattening_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");

    // Both spellings give the name connection.server; the key inside the real section wins over
    // the dotted one.
    QTest::newRow("section beats dotted key before headers")
        << QByteArray("connection.server a\n[connection]\nserver b\n") << QByteArray("connection.server")
        << QByteArray("b");
    QTest::newRow("dotted key before headers alone")
        << QByteArray("connection.server a\n") << QByteArray("connection.server") << QByteArray("a");
    QTest::newRow("second block wins")
        << QByteArray("[timer]\nk 1\nonly 1\n[timer]\nk 2\n") << QByteArray("timer.k") << QByteArray("2");
    QTest::newRow("keys of the first block survive")
        << QByteArray("[timer]\nk 1\nonly 1\n[timer]\nk 2\n") << QByteArray("timer.only") << QByteArray("1");
    // Two ways to write a.b.c: the longer section name wins, although [a] comes later in the file.
    QTest::newRow("a.b section beats a section with b.c key")
        << QByteArray("[a.b]\nc 1\n[a]\nb.c 2\n") << QByteArray("a.b.c") << QByteArray("1");
    // The reader takes the file in pieces of 16 KiB.
    const QByteArray longValue(40000, 'y');
    // 40000 bytes span three reads of 16384, so the line has to be carried over more than once.
    QTest::newRow("line across several reads") << "[t]\nlong " + longValue + "\nafter v\n" << QByteArray("t.long")
                                               << longValue;
    QTest::newRow("line after a line across several reads")
        << "[t]\nlong " + longValue + "\nafter v\n" << QByteArray("t.after") << QByteArray("v");
    // "[t]" with its line feed and "a " are six bytes, so toEdge is exactly 16384 long and the
    // next line feed opens the second read. One byte shorter, in the last row, and the line feed
    // closes the first read.
    const QByteArray toEdge = "[t]\na " + QByteArray(16384 - 6, 'z');
    QTest::newRow("line feed first in a read") << toEdge + "\nb v\n" << QByteArray("t.b") << QByteArray("v");
    QTest::newRow("line feed last in a read") << toEdge.chopped(1) + "\nb v\n" << QByteArray("t.b") << QByteArray("v");
}

void TestMKeyFile::flattening()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    const SettingMap settings = flattenKeyFile(*fromText(content));
    QCOMPARE(requiredSetting<QByteArray>(settings, name), value);
}

void TestMKeyFile::integerConversion_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint32>("number");

    QTest::newRow("trailing letters") << QByteArray("80abc") << 80;
    QTest::newRow("letters") << QByteArray("abc") << 0;
    QTest::newRow("plus") << QByteArray("+5") << 5;
    QTest::newRow("minus") << QByteArray("-7") << -7;
    // Conversion alone stops at the point and gives 3; the setting readers refuse the same text.
    QTest::newRow("fraction, as settingToInt reads it") << QByteArray("3.9") << 3;
    // Reading stops at the x, so only the leading zero counts.
    QTest::newRow("hex") << QByteArray("0x10") << 0;
    QTest::newRow("grouped") << QByteArray("1 000") << 1;
    QTest::newRow("sign alone") << QByteArray("-") << 0;
    QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
    // Written as a subtraction because 2147483648 doesn't fit an int, and negating it would give a
    // wider type than the column's.
    QTest::newRow("smallest") << QByteArray("-2147483648") << qint32(-2147483647 - 1);
    // Values outside the range stop at its nearest end instead of wrapping, however many digits
    // follow.
    QTest::newRow("just above") << QByteArray("2147483648") << 2147483647;
    QTest::newRow("eleven nines") << QByteArray("99999999999") << 2147483647;
    QTest::newRow("minus eleven nines") << QByteArray("-99999999999") << qint32(-2147483647 - 1);
    QTest::newRow("very long") << QByteArray(400, '9') << 2147483647;
}

void TestMKeyFile::integerConversion()
{
    QFETCH(QByteArray, text);
    QFETCH(qint32, number);
    QCOMPARE(settingToInt(text), number);
    const SettingMap settings{{"a.b", text}};
    // A setting with a fraction is a mistake the reader refuses, not a number.
    if (text.contains('.')) {
        QVERIFY_EXCEPTION_THROWN(requiredSetting<qint32>(settings, "a.b"), SettingError);
        QVERIFY_EXCEPTION_THROWN(optionalSetting(settings, "a.b", 42), SettingError);
        return;
    }
    QCOMPARE(requiredSetting<qint32>(settings, "a.b"), number);
    // No row expects 42, so a default returned by mistake would show.
    QCOMPARE(optionalSetting(settings, "a.b", 42), number);
}

void TestMKeyFile::optionalSettings()
{
    const SettingMap settings{{"t.empty", QByteArray()}, {"t.text", "x y"}};
    QCOMPARE(optionalSetting(settings, "t.absent", QByteArray("def")), QByteArray("def"));
    // A text setting that is written but empty counts as set, and the default isn't used.
    QCOMPARE(optionalSetting(settings, "t.empty", QByteArray("def")), QByteArray());
    QCOMPARE(optionalSetting(settings, "t.text", QByteArray("def")), QByteArray("x y"));
    QCOMPARE(optionalSetting(settings, "t.absent", 60), 60);
    // An integer key written without a value is taken as not written at all.
    QCOMPARE(optionalSetting(settings, "t.empty", 60), 60);
}

void TestMKeyFile::cursorsPastTheEnd()
{
    const auto file = fromText(QByteArray());
    MKeyFileSectionIterator section = file->sections();
    QVERIFY(section.isValid());
    QCOMPARE(section.name(), QByteArray());
    // The unnamed section exists but holds no keys, so its cursor starts past the end.
    // Position-based calls throw the out-of-range exception, while get(), which goes by name,
    // reports a missing setting.
    MKeyFileKeyIterator keys = section.keys();
    QVERIFY(!keys.isValid());
    QVERIFY_EXCEPTION_THROWN(keys.key(), MKeyFileOutOfRangeException);
    QVERIFY_EXCEPTION_THROWN(keys.value(), MKeyFileOutOfRangeException);
    QVERIFY_EXCEPTION_THROWN(keys.entry(), MKeyFileOutOfRangeException);
    QVERIFY_EXCEPTION_THROWN(keys.next(), MKeyFileOutOfRangeException);
    QVERIFY_EXCEPTION_THROWN(keys.get("x"), MKeyFileSettingNotFoundException);
    section.next();
    QVERIFY(!section.isValid());
    QVERIFY_EXCEPTION_THROWN(section.name(), MKeyFileOutOfRangeException);
    QVERIFY_EXCEPTION_THROWN(section.keys(), MKeyFileOutOfRangeException);
    QVERIFY_EXCEPTION_THROWN(section.next(), MKeyFileOutOfRangeException);
}

void TestMKeyFile::keysBySectionName()
{
    const auto file = fromText("[b]\nk 1\n[timer]\nk 1\nx 1\n[timer]\nk 2\n");

    // Of two blocks with the same name this takes the last one, so k is 2 and the x of the first
    // block is not found.
    MKeyFileKeyIterator timer = file->keys("timer");
    QCOMPARE(timer.entry(), qMakePair(QByteArray("k"), QByteArray("2")));
    timer.next();
    QVERIFY(!timer.isValid());
    // get() searches the whole section, wherever the cursor stands.
    QCOMPARE(timer.get("k"), QByteArray("2"));
    QVERIFY_EXCEPTION_THROWN(timer.get("x"), MKeyFileSettingNotFoundException);

    // An unknown section gives an empty cursor and no exception; only get() on it throws.
    MKeyFileKeyIterator unknown = file->keys("c");
    QVERIFY(!unknown.isValid());
    QVERIFY_EXCEPTION_THROWN(unknown.get("k"), MKeyFileSettingNotFoundException);
    QCOMPARE(file->sectionCount("timer"), 2);
    QCOMPARE(file->sectionCount("c"), 0);
}

void TestMKeyFile::headersInFileOrder()
{
    // sections() goes by name; headers() as the file was written, repeats
    // and all, then what appendKey adds.
    const auto file = fromText("top 1\n[timer]\nk 1\n[step race2]\n[ step   qualifying ]\n[b]\n[timer]\n");
    // Blanks inside a name are reduced to one and those at its ends dropped, so "[ step
    // qualifying ]" is listed as "step qualifying". The key before the first header adds no entry.
    QCOMPARE(file->headers(), (QByteArrayList{"timer", "step race2", "step qualifying", "b", "timer"}));
    // Only insim is new and joins the end of the list. The section b has its header already, and
    // the unnamed section has none to add.
    file->appendKey("insim", "clickid", "3");
    file->appendKey("b", "k", "2");
    file->appendKey(QByteArray(), "bare", "1");
    QCOMPARE(file->headers(), (QByteArrayList{"timer", "step race2", "step qualifying", "b", "timer", "insim"}));
    QVERIFY(fromText("k 1\n")->headers().isEmpty());
}

void TestMKeyFile::appendKey()
{
    auto file = fromText("[timer]\nk 1\n[timer]\n[insim]\nclickid 3\n");

    try {
        // With two timer blocks there is no telling which one is meant. The throw leaves both as
        // they were, as the dump at the end shows with k still 1.
        file->appendKey("timer", "k", "9");
        QFAIL("appending to an ambiguous section did not throw");
    } catch (const std::runtime_error &error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("can't append key to ambiguous section timer"));
    }
    // An existing key is replaced, 3 by 7, unlike a repeated key in a parsed file, where the first
    // value stays.
    file->appendKey("insim.clickid", "7");
    // The name is split at its first dot: section insim, key event.time. Without a dot, as with
    // bare, the key goes to the unnamed section.
    file->appendKey("insim.event.time", "20:30");
    file->appendKey("connection", "server", "host");
    file->appendKey("bare", "value");
    QVERIFY_EXCEPTION_THROWN(file->appendKey("timer.x", "1"), std::runtime_error);
    QCOMPARE(dump(*file), QByteArray("[] bare=value\n[connection] server=host\n[insim] clickid=7 event.time=20:30\n"
                                    "[timer] k=1\n[timer]\n"));
}

void TestMKeyFile::saveLoadsBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.ini"));
    const auto file = fromText("top 1\n# comment\n[timer]\nevent_time   20:30\n[a]\nk v w\n");
    QVERIFY(file->save(path));

    // Written in text mode: lines end as the system's text files do.
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // What is saved is the parsed content, not the original text: the comment is gone, blanks are
    // normalised, and [a] comes before [timer]. The unnamed section is written first and without a
    // header, or its keys would fall into another section.
    QByteArray expected = "top 1\n[a]\nk v w\n[timer]\nevent_time 20:30\n";
#ifdef Q_OS_WIN
    expected.replace("\n", "\r\n");
#endif
    QCOMPARE(saved.readAll(), expected);
    // Loading the saved file must give the same sections and keys as the object it came from.
    QCOMPARE(dump(MKeyFile(path)), dump(*file));
}

void TestMKeyFile::saveToUnwritablePlace()
{
    QTemporaryDir dir;
    const auto file = fromText(QByteArray());
    // The folders don't exist and saving doesn't create them. Failure is reported by the return
    // value, not by an exception as in loading.
    QVERIFY(!file->save(dir.filePath(QStringLiteral("no/such/folder/x.ini"))));
}

void TestMKeyFile::missingFile()
{
    QTemporaryDir dir;
    // The second name is an existing folder, which must fail in the same way as a file that isn't
    // there.
    for (const QString &name : {dir.filePath(QStringLiteral("config.ini")), dir.path()}) {
        try {
            MKeyFile file(name);
            QFAIL("loading did not throw");
        } catch (const MKeyFile::file_not_found &error) {
            const QString message = QString::fromStdString(error.what());
            QVERIFY2(message.startsWith(QLatin1String("MKeyFile: failed to load ") + name + QLatin1String(" (")),
                     qPrintable(message));
            // The fixed text is 28 characters: 25 before the name, the blank and bracket after it,
            // and the closing bracket. A longer message therefore has a reason between the
            // brackets, whose wording is left to the system.
            QVERIFY2(message.endsWith(QLatin1Char(')')) && message.size() > 28 + name.size(),
                     qPrintable(message));
        }
    }
}

void TestMKeyFile::readErrorFailsLoading()
{
    FailingDevice device;
    try {
        // The section and key served before the error are valid, but loading must fail as a whole
        // and not give half a file.
        MKeyFile file(device, QStringLiteral("config.ini"));
        QFAIL("a read error was taken for the end of the file");
    } catch (const MKeyFile::file_not_found &error) {
        // The device sets its own error text, so here the reason can be compared word for word.
        QCOMPARE(QByteArray(error.what()), QByteArray("MKeyFile: failed to load config.ini (Input/output error)"));
    }
}

QTEST_GUILESS_MAIN(TestMKeyFile)
#include "tst_mkeyfile.moc"
