// Runs the real tarvel binary in a folder of its own against the substitute
// host, through a session: the wire, the countdown, the commands. The
// program's clock is set with faketime, and runs faster where the case allows.
#include "ProgramSession.h"

#include "insim/InSim.h"
#include "insim/IsIsiPacket.h"
#include "insim/IsMtcPacket.h"
#include "insim/IsVerPacket.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Builds the expected first packet of a run, byte for byte: 12 header bytes, the password padded
// with zeros to the field's size, then the six letters of Tarvel and ten zeros. With a field of 16
// that makes 12 + 16 + 16 = 44 bytes, the 0x2c the packet opens with. The countdown test compares
// it with what reached the host.
QByteArray isiWithPassword(const QByteArray &pPassword)
{
    // The padding count is the field's size less the password's, so pPassword must fit the field.
    // A longer one would get no padding, and the expected packet would come out too long.
    const QByteArray admin = pPassword + QByteArray(IsIsiPacket::TextFieldSize - pPassword.size(), '\0');
    return QByteArray::fromHex("2c0101000000000000000000") + admin + "Tarvel" + QByteArray(10, '\0');
}

} // namespace

// Lets a test table carry these types: addColumn and QFETCH go through QVariant, which needs the
// type declared. The macro specialises a Qt template, so it stands at global scope, after the
// unnamed namespace has closed.
Q_DECLARE_METATYPE(InSimHost::Options)
Q_DECLARE_METATYPE(QFile::Permissions)

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void countdownToEvent();
    // QtTest runs the private slots in the order declared here. A slot whose name ends in _data is
    // not a test of its own: it is called first and fills the table that the test of the same name
    // is then run over, once per row. The pair has to keep matching names, or the test finds no
    // columns to fetch.
    void eventAtItsInstant_data();
    void eventAtItsInstant();
    void stepAtTheFakedInstant_data();
    void stepAtTheFakedInstant();
    void eventAlreadyPast();
    void commandFiles_data();
    void commandFiles();
    void captionInUtf8();
    void longCaptionLeavesRoomForTheTime();
    void noCommandFileAtTick();
    void missingConfig();
    void commandLine_data();
    void commandLine();
    void awkwardDelivery_data();
    void awkwardDelivery();
    void commandsSentOnceWhileOutputIsQueued();
    void versionFloodDoesNotStall();
    void logFile();
    void tellsSystemdHowItIsDoing();
    void eventInTheLeaguesZone();
    void effectOfTheCommands_data();
    void effectOfTheCommands();
    void passwordOthersCanRead_data();
    void passwordOthersCanRead();
    void checkConnects_data();
    void checkConnects();
};

// The one case that follows a whole run closely: the opening packets to the byte, the order of the
// rest, the button texts, the messages, and the record left on disk. Where timing may shift a
// result by a tick, it accepts a small range; the other checks are exact.
void TestProgram::countdownToEvent()
{
    InSimHost::Options options;
    options.password = "pw";
    // Short enough that a keep-alive from the host falls within the few seconds of this run. The
    // check for tarvel's answer further down depends on it.
    options.keepAliveMs = 500;
    ProgramSession session(options);
    // The extra text starts with a bare key, so pass lands in whatever section writeConfig has
    // open at that point; the program knows it as connection.pass. The click id of 200 comes back
    // as 0xc8 in the button bytes compared below.
    session.writeConfig(futureEvent, "pass pw\n[insim]\nclickid 200\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg Good luck\n/restart\n");
    // One second more of lead than the other countdown cases use, so that there is time for
    // buttons showing different seconds before the commands go.
    session.start(FakeClock::eventAfter(StartLeadSeconds + 1));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    // The race starts after the host's load, and tarvel says so.
    const QByteArray console = session.console();
    // A pattern rather than fixed text, because what LFS reports about the started race is not the
    // same from run to run. The commands in it are listed in the order of the file.
    QVERIFY2(matches(console, confirmedPattern({"/msg Good luck", "/restart"}, raceStarted)), console.constData());
    // The line after the first one says that LFS answered.
    QCOMPARE(session.errorOutput().split('\n').value(1),
             "Connected to LFS at 127.0.0.1 port " + QByteArray::number(session.port()));

    // Compared as hex so that a failure prints readable bytes. value() gives an empty array if the
    // host received fewer packets, so a run that broke off early fails here instead of reading
    // past the end of the list.
    QCOMPARE(session.mPackets.value(0).toHex(), isiWithPassword("pw").toHex());
    // The next two packets are small requests of four bytes, both with request id 1: first the one
    // that sequence() names TINY_RST, then TINY_SST. Their order matters to this test, as it does
    // to the sequence pattern below.
    QCOMPARE(session.mPackets.value(1).toHex(), QByteArray("04030113"));
    QCOMPARE(session.mPackets.value(2).toHex(), QByteArray("04030107"));
    // Two to four buttons may come before the commands, depending on how long the start took;
    // after them everything is fixed: both messages, one last button, the ping, and the clearing
    // of the button. The keep-alive answers checked next have no place in this pattern, so
    // sequence() has to leave them out.
    QVERIFY2(matches(session.sequence(), QStringLiteral("ISP_ISI TINY_RST TINY_SST (ISP_BTN ){2,4}ISP_MST ISP_MST "
                                                        "ISP_BTN TINY_PING ISP_BFN")),
             session.sequence().constData());
    // The answer to a keep-alive has request id 0 and subtype 0. Its position depends on the
    // host's timer, so the test asks only that it is there.
    QVERIFY(session.mPackets.contains(QByteArray::fromHex("04030000")));
    // The ping asks for a reply with its own request id.
    QVERIFY(session.mPackets.contains(QByteArray::fromHex("04030203")));

    // The first button comes between two and three seconds before the event,
    // after tarvel has started.
    const QByteArray first = session.packetsOfType(InSim::ISP_BTN).value(0);
    // The first byte, 0x20, is the packet's length: 12 bytes before the text, 19 characters of
    // "Race starts in 0:02" and a closing zero make 32. A caption of another length would need
    // another first byte. 0xc8 is the click id 200 from config.ini.
    const QByteArray expected = QByteArray::fromHex("202d01ffc80000003c14500a") + "Race starts in 0:02" + '\0';
    // Same bytes apart from the last digit, as both texts have 19 characters. Which of the two
    // comes first depends on how much of the lead the program's start used up.
    const QByteArray alsoFine = QByteArray::fromHex("202d01ffc80000003c14500a") + "Race starts in 0:01" + '\0';
    QVERIFY2(first == expected || first == alsoFine, first.toHex().constData());
    const QByteArrayList texts = session.buttonTexts();
    // 0:00 stands twice at the end: once from the refresh in the last second before the event, and
    // once from the step itself, sent after both commands. Only the last three texts are compared,
    // because the number before them varies.
    QCOMPARE(texts.mid(texts.size() - 3),
             (QByteArrayList{"Race starts in 0:01", "Race starts in 0:00", "Race starts in 0:00"}));
    // The lines go out as they stand in the file and in its order. An exact list also shows that
    // neither was sent twice.
    QCOMPARE(session.messages(), (QByteArrayList{"/msg Good luck", "/restart"}));

    // The record is what a later run reads to know that the step already ran, so its contents are
    // checked on disk and not just through the program's output.
    QFile record(session.path() + QStringLiteral("/event_step.ini"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QByteArray content = record.readAll();
    // The planned time is one millisecond after the event's instant, .001 against .000, which
    // keeps the step from coming early. The fractions of started and confirmed depend on the run,
    // so only their second is compared; the value after boot belongs to the machine, so only the
    // key is.
    QVERIFY2(content.contains("[event]\ninstant 2031-05-17T20:30:00.000Z\n")
                 && content.contains("\nplanned 2031-05-17T20:30:00.001Z\nboot ")
                 && content.contains("\nstarted 2031-05-17T20:30:00.") && content.contains("\nconfirmed 2031-05-17T20:30:00."),
             content.constData());
}

// Refresh intervals well below, equal to and well above the one second of delay that the test
// allows. The 7000 ms row is the one that would catch a step tied to the refresh.
void TestProgram::eventAtItsInstant_data()
{
    QTest::addColumn<int>("interval");
    QTest::newRow("100 ms") << 100;
    QTest::newRow("1000 ms") << 1000;
    QTest::newRow("7000 ms") << 7000;
}

// Unlike the cases with a fixed start, this one shifts the clock by an offset and leaves its speed
// alone. A packet's arrival on the wall's clock can then be converted to the event's time and the
// delay measured in milliseconds.
void TestProgram::eventAtItsInstant()
{
    // The step has a timer of its own: it does not wait for the next refresh,
    // which with 7 s between refreshes would be seconds late.
    QFETCH(int, interval);
    ProgramSession session;
    session.writeConfig(futureEvent, "[insim]\ninterval " + QByteArray::number(interval) + "\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg first\n/msg second\n");
    // The offset puts the event StartLeadSeconds after this line reads the clock. With a lead of 3
    // s, for example, the program would see the event 3 s ahead, less the time its own start
    // takes. Work added between here and start() eats into that lead.
    const qint64 offsetMs = futureEventMs - QDateTime::currentMSecsSinceEpoch() - StartLeadSeconds * 1000;
    session.start({QByteArray(), offsetMs});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.console(), confirmedLines({"/msg first", "/msg second"}));
    // The number of buttons before the commands depends on the interval, so one or more is
    // accepted; the order of everything after them is the same in each row.
    QVERIFY2(matches(session.sequence(), QStringLiteral("ISP_ISI TINY_RST TINY_SST (ISP_BTN )+ISP_MST ISP_MST ISP_BTN "
                                                        "TINY_PING ISP_BFN")),
             session.sequence().constData());
    QCOMPARE(session.messages(), (QByteArrayList{"/msg first", "/msg second"}));
    QCOMPARE(session.buttonTexts().last(), QByteArray("Race starts in 0:00"));

    // Never before the instant, and not a refresh later.
    const qint64 late = session.mArrivals.at(session.mPackets.indexOf(session.packetsOfType(InSim::ISP_MST).first()))
        - (futureEventMs - offsetMs);
    // Taking the offset from the event's time gives the wall time at which the first command was
    // due, and the arrival is measured from there. mArrivals must therefore run parallel to
    // mPackets and hold wall time. A negative value means the command came before the event; 1000
    // or more means it waited for something else.
    QVERIFY2(late >= 0 && late < 1000, qPrintable(QString::number(late)));
}

// The same case at the wall's pace and at ten times it. The second row shows that the wait follows
// the faked clock: a wait measured in real seconds would come out late on that clock.
void TestProgram::stepAtTheFakedInstant_data()
{
    QTest::addColumn<int>("speed");
    QTest::newRow("from a fixed start") << 1;
    QTest::newRow("ten times faster") << 10;
}

void TestProgram::stepAtTheFakedInstant()
{
    // The last second waits on the system's wall-clock timer, whose instant
    // libfaketime puts on the clock it fakes, at its speed too: the step comes
    // at the faked instant, neither before it nor a second late.
    QFETCH(int, speed);
    ProgramSession session;
    session.writeConfig(futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg now\n");
    session.start(FakeClock::eventAfter(StartLeadSeconds, speed));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.messages(), QByteArrayList{"/msg now"});
    QFile record(session.path() + QStringLiteral("/event_step.ini"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QByteArray content = record.readAll();
    // The prefix stops at the decimal point, so any millisecond within that second passes, while
    // 20:29:59 or 20:30:01 fails. At ten times the speed that faked second is 100 ms of real time,
    // which makes the second row the stricter one.
    QVERIFY2(content.contains("\nstarted 2031-05-17T20:30:00."), content.constData());
}

// With the event in 2020, the run has nothing to count down: it connects, sends the command, shows
// 0:00 and ends. Other cases use pastEvent in the same way when the countdown is not what they
// test, which also keeps them quick.
void TestProgram::eventAlreadyPast()
{
    ProgramSession session;
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start();
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    // At a setup screen already there, /end changes nothing LFS would say of
    // itself: the state asked for on connecting, answered after the commands
    // left, shows it, and nothing more is asked.
    QCOMPARE(session.sequence(), QByteArray("ISP_ISI TINY_RST TINY_SST ISP_MST ISP_BTN TINY_PING ISP_BFN"));
    // One button and no more: the one the step sends itself, after the command. A second one would
    // mean that the countdown had been started for an event already over.
    QCOMPARE(session.buttonTexts(), QByteArrayList{"Race starts in 0:00"});
    const QByteArray console = session.console();
    // How late the commands are grows with the date on the clock, so the hours are matched as any
    // number of digits. withoutLateLine removes this same line where a test compares the rest
    // exactly.
    QVERIFY2(matches(console, QStringLiteral("Sending the commands \\d+:\\d\\d:\\d\\d after the event time\\n")
                                  + confirmedPattern({"/end"}, setupScreen)),
             console.constData());
}

// Each row holds a file's bytes, the messages the host should receive, and the console text. The
// console column ends with the plain confirmedLine even when commands are expected; the test
// replaces it with the lines for the row's own commands, so a row need not spell them out.
void TestProgram::commandFiles_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArrayList>("messages");
    QTest::addColumn<QByteArray>("console");

    // 5 bytes of "/msg " and 95 of x make 100, well over the limit of 63. The row further down
    // expects the first 63: "/msg " and 58 of the x.
    const QByteArray hundred = "/msg " + QByteArray(95, 'x');
    // The missing file is reported twice: as a warning at the start, when there is still time to
    // add it, and again when the step comes to read it. The run still ends with the confirmation
    // and status 0, as it does for an empty file.
    QTest::newRow("missing") << false << QByteArray() << QByteArrayList()
                             << "Warning: timeout_commands.txt is not present; it is read at the event time\n"
                                "File timeout_commands.txt not present, not running any commands\n"
                                + confirmedLine;
    QTest::newRow("empty") << true << QByteArray() << QByteArrayList() << confirmedLine;
    QTest::newRow("LF, empty line skipped") << true << QByteArray("a\n\nb\n") << QByteArrayList{"a", "b"}
                                            << confirmedLine;
    QTest::newRow("CR LF") << true << QByteArray("a\r\n\r\nb\r\n") << QByteArrayList{"a", "b"} << confirmedLine;
    QTest::newRow("last line without line end") << true << QByteArray("a\nb") << QByteArrayList{"a", "b"}
                                                << confirmedLine;
    // A line of blanks is not an empty line: it is sent as it stands and warned about, whereas the
    // empty line in the rows above is dropped without a word.
    QTest::newRow("spaces kept, and said")
        << true << QByteArray("   \n") << QByteArrayList{"   "}
        << "Warning: timeout_commands.txt line 1 holds only blanks: it goes out as an empty chat line\n" + confirmedLine;
    QTest::newRow("long line cut, and said")
        << true << hundred << QByteArrayList{hundred.left(63)}
        << "Warning: timeout_commands.txt line 1 is longer than the 63 bytes LFS takes: it is cut\n" + confirmedLine;
    // A lone CR ends a line too. The bytes therefore read as "/msg a", then "  /restart", then an
    // empty line from the final CR LF, which is skipped. As the second message starts with a
    // blank, the test does not count it as a command that the host reports back.
    QTest::newRow("CR line ends, blanks before a command")
        << true << QByteArray("/msg a\r  /restart\r\r\n") << QByteArrayList{"/msg a", "  /restart"}
        << "Warning: timeout_commands.txt line 2 has blanks before its /: LFS takes it for chat, not for a command\n"
            + confirmedLine;
    // The é is two bytes in the file and the single byte 0xe9 on the wire. The Cyrillic word needs
    // another code page, so ^C goes in front of it and each of its letters then takes one byte.
    QTest::newRow("UTF-8 in LFS code pages")
        << true << QByteArray("/msg D\xc3\xa9part\n/msg \xd0\xa1\xd1\x82\xd0\xb0\xd1\x80\xd1\x82\n")
        << QByteArrayList{"/msg D\xe9part", "/msg ^C\xd1\xf2\xe0\xf0\xf2"} << confirmedLine;
    // The length has to be given: the text is full of zero bytes, and a plain literal would end at
    // the first of them. Two bytes of mark and eight characters of two bytes each, the line feed
    // included, make 18.
    QTest::newRow("UTF-16 with byte-order mark")
        << true << QByteArray("\xff\xfe/\0m\0s\0g\0 \0h\0i\0\n\0", 18) << QByteArrayList{"/msg hi"} << confirmedLine;
    // 0xe9 followed by a p is not valid UTF-8, so the line is taken as LFS text already and goes
    // out unchanged. The warning is itself printed in UTF-8, which is why the same letter stands
    // there as two bytes.
    QTest::newRow("saved in a Windows code page")
        << true << QByteArray("/msg D\xe9part\n") << QByteArrayList{"/msg D\xe9part"}
        << "Warning: timeout_commands.txt line 1 is not UTF-8: it goes out as LFS text, and players read \"/msg "
           "D\xc3\xa9part\"\n" + confirmedLine;
}

// Runs one kind of command file through a whole run with the event long past, so that the file is
// read and sent as soon as the host answers. What is compared is the bytes that arrive and the
// words on the console, not the parsing itself.
void TestProgram::commandFiles()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(QByteArrayList, messages);
    QFETCH(QByteArray, console);
    ProgramSession session;
    session.writeConfig(pastEvent);
    if (present)
        session.writeFile(QStringLiteral("timeout_commands.txt"), content);
    session.start();
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.messages(), messages);
    // The host reports every /command processed before it confirms the step.
    QByteArrayList commands;
    // Picks out the messages the host will report as processed. The test is on the very first
    // byte, so chat lines such as "a" and a command with blanks before its slash are left out, and
    // no report is expected for them.
    for (const QByteArray &message : messages) {
        if (message.startsWith('/'))
            commands.append(message);
    }
    // Swaps the row's general confirmation for the one that lists its commands. In the row with
    // "a" and "b" the list is empty, as neither starts with a slash. The late line is taken out
    // first, because its duration differs from run to run.
    QCOMPARE(withoutLateLine(session.console()), QByteArray(console).replace(confirmedLine, confirmedLines(commands)));
    QCOMPARE(session.buttonTexts(), QByteArrayList{"Race starts in 0:00"});
}

// Checks the caption at both ends: the raw bytes on the wire, where é is the single byte 0xe9, and
// the host's readable log, where it must be é again. No command file is written, as only the
// button matters here; since the event is past, there is just the one for 0:00.
void TestProgram::captionInUtf8()
{
    ProgramSession session;
    session.writeConfig("[timer]\ntimer_string D\xc3\xa9part dans\nevent_date 2020-01-01\nevent_time 20:30\n");
    session.start();
    QVERIFY(session.finished());
    QCOMPARE(session.buttonTexts(), QByteArrayList{"D\xe9part dans 0:00"});
    QVERIFY2(session.mShown.contains(QStringLiteral("Départ dans 0:00")), qPrintable(session.mShown));
}

void TestProgram::longCaptionLeavesRoomForTheTime()
{
    // The last minutes are in tst_hostile (hugeConfigLine): 221 bytes of
    // caption, a space and 0:00.
    InSimHost::Options options;
    // The host closes after the first button; otherwise the case would have to sit through an
    // hour's countdown. The exit status is not compared, since the connection is cut on purpose.
    options.closeAfterButtons = 1;
    ProgramSession session(options);
    session.writeConfig("[timer]\ntimer_string " + QByteArray(300, 'x') + "\nevent_date 2031-05-17\nevent_time 20:30\n");
    // Two seconds more than an hour before the event, so the time left reads 1:00:02 at the start
    // and the first button still shows hours, provided it comes within those two seconds.
    session.start({"2031-05-17 19:29:58"});
    QVERIFY(session.finished());
    const QByteArrayList texts = session.buttonTexts();
    QCOMPARE(texts.size(), 1);
    // Hours take two more bytes than minutes; the caption gives way to them.
    QVERIFY2(texts.first().startsWith(QByteArray(219, 'x') + " 1:00:0"), texts.first().constData());
    // 219 bytes of caption, a space and the seven characters of a time such as 1:00:01 make 227.
    // Checking the total as well as the beginning shows that the time was not cut off at the end.
    QCOMPARE(texts.first().size(), 227);
}

// The missing file again, but with a countdown before the event. The warning comes at the start
// and the second message at the event, and the run still confirms and ends with status 0, having
// sent no messages.
void TestProgram::noCommandFileAtTick()
{
    ProgramSession session;
    session.writeConfig(futureEvent);
    session.start(FakeClock::eventAfter(StartLeadSeconds));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.console(), QByteArray("Warning: timeout_commands.txt is not present; it is read at the event "
                                           "time\nFile timeout_commands.txt not present, not running any commands\n"
                                           + confirmedLine));
    // Refreshes come just after each shown second changes, so one of them
    // shows 0:00 before the event; the step's own 0:00 button follows.
    const QByteArrayList texts = session.buttonTexts();
    QCOMPARE(texts.count("Race starts in 0:00"), 2);
    QCOMPARE(texts.last(), QByteArray("Race starts in 0:00"));
    QVERIFY(session.messages().isEmpty());
}

// Without config.ini the program does not know where to connect, so it must stop before it
// contacts anything. The output is compared whole: the one line has to name the file, the system's
// reason and the folder, and nothing may follow it.
void TestProgram::missingConfig()
{
    ProgramSession session;
    session.start();
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 1);
    QCOMPARE(session.errorOutput(), "MKeyFile: failed to load config.ini (No such file or directory) in "
                                        + QDir::toNativeSeparators(session.path()).toUtf8()
                                        + ", the folder tarvel was started in\n");
    QCOMPARE(session.mConnections, 0);
}

// One row per way of calling the program. The output column is a pattern for standard output and
// console one for standard error; an empty pattern means that the stream must stay empty, so a
// message on the wrong stream fails the row. The first row is the only one that connects, and
// thereby the only one allowed to change the folder.
void TestProgram::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("console");
    QTest::addColumn<int>("connections");

    const QString none;
    // The endings shared by the --check rows. Each starts with a group that takes any number of
    // whole lines, so a row can describe just the lines it is about and append one of these
    // without listing what lies between.
    const QString goesAhead = QStringLiteral("(.*\n)*A run would go ahead: it would connect, count down and send the "
                                             "commands at the event\n");
    const QString sendsAtOnce =
        QStringLiteral("(.*\n)*A run would go ahead: it would connect, send the commands as soon as LFS answers\n");
    const QString runsTheNight = QStringLiteral("(.*\n)*A run would go ahead: it would connect, count down and send "
                                                "each step's commands at its time\n");
    // A record of a step already done. Its instant is the same as futureEvent's, which is how the
    // program knows that the record belongs to this event; with another instant the check would
    // report a run going ahead.
    const QByteArray confirmed = "[event]\ninstant 2031-05-17T20:30:00.000Z\nstarted 2031-05-17T20:30:00.002Z\n"
                                 "confirmed 2031-05-17T20:30:00.009Z\n";
    QTest::newRow("no argument: a run") << QStringList() << pastEvent << QByteArray() << 0 << none
                                        << QStringLiteral("Event at .*\n(.*\n)*LFS confirmed the event commands\n")
            + raceStarted
                                        << 1;
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << pastEvent << QByteArray() << 0
                            // The verbs in the order --check lists them.
                            << QStringLiteral("Usage: tarvel \\[--check \\[--connect\\] \\| --help \\| --version\\]\n(.*\n)*.*"
                                              "!countdown VERB \\[STEP\\] \\[ARGUMENT\\].*\n  status  .*\n  delay "
                                              "\\[STEP\\] D .*\n  at \\[STEP\\] HH:MM.*\n  now .*\n  skip .*\n  "
                                              "hold .*\n  resume .*\n  cancel  .*\n\n(.*\n)*  0    LFS "
                                              "confirmed the event commands.*\n(.*\n)*More: man tarvel, and the README\\.\n")
                            << none << 0;
    // This row and the next have no config.ini at all, which shows that help and version answer
    // before any configuration is read.
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << QByteArray() << QByteArray() << 0
                        << QStringLiteral("Usage: tarvel (.*\n)*") << none << 0;
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << QByteArray() << QByteArray() << 0
                               << QStringLiteral("tarvel \\d+\\.\\d+\\.\\d+ \\(Qt 5\\.\\d+\\.\\d+\\)\n") << none << 0;
    // The clock starts at 20:00:00 and the event is at 20:30:00, so the time left is 30:00, or 29
    // minutes and some seconds once the first second has passed. The password is mentioned as set,
    // and the test checks that its text appears on neither stream.
    QTest::newRow("--check, counting down")
        << QStringList{QStringLiteral("--check")} << futureEvent + "[connection]\npass s3cret\n" << QByteArray() << 0
        << none
        << QStringLiteral("Checking the configuration in .*: nothing is contacted or written\n(.*\n)*Event: 2031-05-17 "
                          "20:30:00 UTC \\(this machine's zone\\), in (30:00|29:\\d\\d); this machine's clock says 2031-05-17 "
                          "20:00:\\d\\d UTC\n(.*\n)*LFS: 127\\.0\\.0\\.1 port \\d+, admin password set \\(not shown\\), "
                          "one connection attempt\n(.*\n)*1 line\\(s\\) of timeout_commands\\.txt, as LFS will receive "
                          "them:\n  1: /restart\n")
            + goesAhead
        << 0;
    // Colours as written and as players read them; the file every line goes to.
    QTest::newRow("--check, what players read")
        << QStringList{QStringLiteral("--check")}
        << QByteArray("[timer]\ntimer_string ^1Race ^7starts in\nevent_date 2031-05-17\nevent_time 20:30\nannounce 60\n"
                      "announce_string ^3Soon:\n[log]\nfile night.log\n")
        << QByteArray() << 0 << none
        << QStringLiteral("(.*\n)*The button says \"\\^1Race \\^7starts in 1:00\" \\(players read \"Race starts in "
                          "1:00\"\\), with the time left\n"
                          "Announcements to everyone: 1:00 before the start, the first as \"\\^3Soon: 1:00\" \\(players "
                          "read \"Soon: 1:00\"\\)\n"
                          "Every line also goes to .*night\\.log\n(.*\n)*")
            + goesAhead
        << 0;
    QTest::newRow("--check, the event passed")
        << QStringList{QStringLiteral("--check")} << pastEvent << QByteArray() << 0 << none
        << QStringLiteral("(.*\n)*Warning: the event was \\d+ day\\(s\\) ago: is 'timer\\.event_date' right\\?\n"
                          "The event time has passed: a run would send the commands as soon as LFS answers\n")
            + sendsAtOnce
        << 0;
    // late_limit is appended without a section header, so it relies on pastEvent ending within
    // [timer], the section the message names. The check itself ends with status 10, the status
    // that a run would end with.
    QTest::newRow("--check, passed beyond the limit")
        << QStringList{QStringLiteral("--check")} << pastEvent + "late_limit 600\n" << QByteArray() << 10 << none
        << QStringLiteral("(.*\n)*The event time .* passed .* ago, more than 'timer.late_limit' \\(600 s\\) allows: the "
                          "commands are not sent\nA run would end with status 10, as the line above says\n")
        << 0;
    QTest::newRow("--check, a step that already ran")
        << QStringList{QStringLiteral("--check")} << futureEvent << confirmed << 0 << none
        << QStringLiteral("(.*\n)*The event step for .* already ran at .* and LFS confirmed it; .*\nA run would end "
                          "with status 0, as the line above says\n")
        << 0;
    QTest::newRow("--check, a bad setting") << QStringList{QStringLiteral("--check")}
                                            << futureEvent + "[insim]\ninterval 0\n" << QByteArray() << 255 << none
                                            << QStringLiteral("'insim.interval' is \"0\", expected a number of "
                                                              "milliseconds of at least 1\n")
                                            << 0;
    QTest::newRow("an unknown option") << QStringList{QStringLiteral("--frob")} << pastEvent << QByteArray() << 255 << none
                                       << QStringLiteral("tarvel: unknown argument \"--frob\"; see tarvel --help\n") << 0;
    // A file name is not accepted as an argument. The message names config.ini and not --check, so
    // the complaint is about the argument that is wrong, not simply the first one.
    QTest::newRow("two arguments") << QStringList{QStringLiteral("--check"), QStringLiteral("config.ini")} << pastEvent
                                   << QByteArray() << 255 << none
                                   << QStringLiteral("tarvel: unknown argument \"config.ini\"; see tarvel --help\n") << 0;
    // A bare number after a step is minutes: 5 is shown as 5:00 and 10 as 10:00. The row has one
    // step of each kind: at a fixed time, after another step's start, and after a finish. The step
    // without commands has no effect to check, so it counts as done once LFS confirms.
    QTest::newRow("--check, a night")
        << QStringList{QStringLiteral("--check")}
        << futureEvent + "[step race2]\nafter event 5\ncommands none\n[step race3]\nafter event finish 10\ncommands timeout_commands.txt\n[control]\nprefix !\n"
        << QByteArray() << 0 << none
        << QStringLiteral("(.*\n)*Results of event, race2, race3 go to .*results\n"
                          "Admins steer it from inside LFS with !countdown status \\| delay \\| at \\| now \\| skip \\| "
                          "hold \\| resume \\| cancel, a step's name after the verb\n"
                          "(.*\n)*The night's run sheet, 3 steps:\n"
                          "  event: 2031-05-17 20:30:00 UTC; timeout_commands\\.txt \\(1 line\\(s\\)\\); checked against "
                          "the race to start within 30 s; button shown from the start; not yet run\n"
                          "  race2: 5:00 after event's session started; no commands; done once LFS confirms; button "
                          "shown 5:00 before; not yet run\n"
                          "  race3: 10:00 after the finish of event; timeout_commands\\.txt \\(1 line\\(s\\)\\); checked "
                          "against the race to start within 30 s; button shown 5:00 before; not yet run\n"
                          "1 line\\(s\\) of timeout_commands\\.txt, as LFS will receive them at race3's time:\n"
                          "  1: /restart\n")
            + runsTheNight
        << 0;
    // A wrapper's unset variable, or the end of options, is no run.
    QTest::newRow("an empty argument") << QStringList{QString()} << pastEvent << QByteArray() << 255 << none
                                       << QStringLiteral("tarvel: unknown argument \"\"; see tarvel --help\n") << 0;
    QTest::newRow("--") << QStringList{QStringLiteral("--")} << pastEvent << QByteArray() << 255 << none
                        << QStringLiteral("tarvel: unknown argument \"--\"; see tarvel --help\n") << 0;
    QTest::newRow("--connect without --check")
        << QStringList{QStringLiteral("--connect")} << pastEvent << QByteArray() << 255 << none
        << QStringLiteral("tarvel: --connect goes with --check \\(tarvel --check --connect\\); see tarvel --help\n") << 0;
    QTest::newRow("--check and --help") << QStringList{QStringLiteral("--check"), QStringLiteral("--help")} << pastEvent
                                        << QByteArray() << 255 << none
                                        << QStringLiteral("tarvel: one option at a time; see tarvel --help\n") << 0;
    // The check ends as the run would.
    const QByteArray noLog = pastEvent + "[log]\nfile no/such/folder/tarvel.log\n";
    const QString logLine = QStringLiteral("'log\\.file' is \"no/such/folder/tarvel\\.log\", expected a file tarvel can "
                                           "append to \\(No such file or directory\\)\n");
    // The run and the check share logLine, so both must give the same reason and the same status
    // 255. The check adds one more line, saying that this is how a run would end.
    QTest::newRow("a log that cannot be opened") << QStringList() << noLog << QByteArray() << 255 << none << logLine << 0;
    QTest::newRow("--check, a log that cannot be opened")
        << QStringList{QStringLiteral("--check")} << noLog << QByteArray() << 255 << none
        << QStringLiteral("(.*\n)*") + logLine + QStringLiteral("A run would end with status 255, as the line above says\n")
        << 0;
}

// Sets up a folder from the row, starts the program in it with the clock at 20:00 on the day of
// futureEvent, and compares status, both streams and connections. For the rows that do not
// connect, it also compares the folder before and after.
void TestProgram::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, record);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QString, console);
    QFETCH(int, connections);
    ProgramSession session;
    // An empty config column means no config.ini in the folder, not an empty one. The record is
    // handled the same way further down, while the command file is there for every row.
    if (!config.isEmpty())
        session.writeConfig(config);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    if (!record.isEmpty())
        session.writeFile(QStringLiteral("event_step.ini"), record);
    // What is in the folder, to the byte and the millisecond.
    auto folder = [&session] {
        QStringList entries;
        for (const QFileInfo &entry : QDir(session.path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            entries.append(entry.fileName() + QLatin1Char(' ') + QString::number(entry.size()) + QLatin1Char(' ')
                           + entry.lastModified().toString(Qt::ISODateWithMs));
        return entries;
    };
    // Taken once the row's files are written and before the program starts, so that any difference
    // afterwards is the program's doing.
    const QStringList before = folder();
    session.start({"2031-05-17 20:00:00"}, arguments);
    QVERIFY(session.finished());
    COMPARE_STATUS(session, status);
    const QByteArray printed = session.standardOutput();
    QVERIFY2(output.isEmpty() ? printed.isEmpty() : matches(printed, output), printed.constData());
    const QByteArray lines = session.errorOutput();
    QVERIFY2(console.isEmpty() ? lines.isEmpty() : matches(lines, console), lines.constData());
    QCOMPARE(session.mConnections, connections);
    // Only a run writes; the rest leave the folder as it was.
    if (connections == 0)
        QCOMPARE(folder(), before);
    // The password used in the check row must not turn up on either stream, whatever else is
    // printed. The rows without a password pass this trivially.
    QVERIFY(!lines.contains("s3cret") && !printed.contains("s3cret"));
}

// Ways in which the host's bytes may reach the program: split into single bytes, two packets in
// one write, and extra packets after the version. The injected bytes are whole packets set end to
// end, so each literal starts with a packet's own length.
void TestProgram::awkwardDelivery_data()
{
    QTest::addColumn<bool>("splitBytes");
    QTest::addColumn<bool>("coalesce");
    QTest::addColumn<QByteArray>("inject");

    QTest::newRow("one byte at a time") << true << false << QByteArray();
    QTest::newRow("version and keep-alive in one write") << false << true << QByteArray();
    QTest::newRow("keep-alive with request id, other packets")
        << false << false << QByteArray::fromHex("04030700" "04030009" "08040000ffffffff");
    // Both packets are replies, with request ids 1 and 0. The program's ping carries id 2, as the
    // countdown case shows, so neither may be taken as the confirmation of the commands.
    QTest::newRow("a reply to another request is no confirmation")
        << false << false << QByteArray::fromHex("04030104" "04030004");
    QTest::newRow("all of it, byte by byte") << true << true << QByteArray::fromHex("04030700" "04030009");
}

// Whatever the delivery, the run must look the same from outside: same console, same order of
// packets, status 0. The number of keep-alive answers is the one thing that changes with the row.
void TestProgram::awkwardDelivery()
{
    QFETCH(bool, splitBytes);
    QFETCH(bool, coalesce);
    QFETCH(QByteArray, inject);
    InSimHost::Options options;
    options.splitBytes = splitBytes;
    options.coalesce = coalesce;
    options.injectAfterVer = inject;
    ProgramSession session(options);
    session.writeConfig(futureEvent, "[insim]\ninterval 400\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    // A byte a millisecond takes a tenth of a second for IS_VER and the rest:
    // the event comes well after.
    session.start(FakeClock::eventAfter(StartLeadSeconds));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    const QByteArray console = session.console();
    QVERIFY2(matches(console, confirmedPattern({"/end"}, setupScreen)), console.constData());
    // Here the setup screen was reported long before /end went out, so the program asks for the
    // state once more after the button is cleared, hence the TINY_SST at the end. In the case with
    // the event already past, the first request served for this.
    QVERIFY2(matches(session.sequence(),
                     QStringLiteral("ISP_ISI TINY_RST TINY_SST (ISP_BTN )+ISP_MST ISP_BTN TINY_PING ISP_BFN TINY_SST")),
             qPrintable(session.mShown));
    // Counts the packets that need an answer: the one sent with the version when coalesce is set,
    // plus the injected small packets less those that are no keep-alives. The row with other
    // packets gives 2 - 1 = 1, the one with foreign replies 2 - 1 - 1 = 0, and the last one 1 + 2
    // - 1 = 2.
    const int keepAlives = (coalesce ? 1 : 0) + inject.count(QByteArray::fromHex("0403"))
        - inject.count(QByteArray::fromHex("04030009")) - inject.count(QByteArray::fromHex("04030104"))
        - inject.count(QByteArray::fromHex("04030004"));
    // An exact count, so neither a missed keep-alive nor a needless answer passes. The answer has
    // request id 0 even where the keep-alive came with id 7. The host's own keep-alive interval is
    // left unset in this case, since extra ones would upset the sum.
    QCOMPARE(int(session.mPackets.count(QByteArray::fromHex("04030000"))), keepAlives);
}

void TestProgram::commandsSentOnceWhileOutputIsQueued()
{
    // The host stops reading while the program refreshes every millisecond, so
    // the command packets stay queued for many ticks.
    InSimHost::Options options;
    options.stallMs = 700;
    ProgramSession session(options);
    session.writeConfig(pastEvent, "[insim]\ninterval 1\n");
    QByteArrayList commands;
    // Enough text that the packets cannot all leave while the host is not reading, so the output
    // is still queued when later refreshes come.
    constexpr int lines = 100000;
    for (int i = 0; i < lines; ++i)
        commands.append("/msg line " + QByteArray::number(i));
    session.writeFile(QStringLiteral("timeout_commands.txt"), commands.join('\n'));
    session.start();
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(withoutLateLine(session.console()), confirmedLines(commands));
    const QByteArrayList messages = session.messages();
    // The right number together with the right last line rules out a second sending as well as a
    // lost end. The size is compared first, so last() is not reached on an empty list.
    QCOMPARE(messages.size(), lines);
    QCOMPARE(messages.last(), QByteArray("/msg line 99999"));
    // With refreshes a millisecond apart, hundreds could have come due during the stall. A single
    // button shows that they stop once the step has begun.
    QCOMPARE(session.buttonTexts(), QByteArrayList{"Race starts in 0:00"});
}

void TestProgram::versionFloodDoesNotStall()
{
    // Each IS_VER used to set the countdown up again.
    InSimHost::Options options;
    const IsVerPacket version(0);
    // The size is passed because the packet contains zero bytes, which would otherwise end the
    // array early. The 40000 copies arrive straight after the real version answer, before the
    // event.
    options.injectAfterVer = QByteArray(version.data(), IsVerPacket::Size).repeated(40000);
    ProgramSession session(options);
    session.writeConfig(futureEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.start(FakeClock::eventAfter(StartLeadSeconds));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QCOMPARE(session.messages(), QByteArrayList{"/end"});
    // TINY_RST belongs to the opening requests, so counting it shows that the 40000 further
    // versions did not make the program begin again. The bound on the buttons below checks the
    // same for the countdown: one per second of a short lead, with some margin, not one per
    // version.
    QCOMPARE(session.sequence().count("TINY_RST"), 1);
    QVERIFY2(session.buttonTexts().size() <= 6, session.sequence().constData());
}

void TestProgram::logFile()
{
    // Task Scheduler throws standard error away: the lines go to a file too,
    // each after its date and time, appended run after run.
    ProgramSession session;
    session.writeConfig(pastEvent, "[log]\nfile tarvel.log\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    session.writeFile(QStringLiteral("tarvel.log"), "an earlier line\n");
    session.start();
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QFile log(session.path() + QStringLiteral("/tarvel.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QByteArrayList lines;
    // The warning about the clock depends on the machine the test runs on. It is dropped from the
    // log because the sizes compared below agree only if both sides are without it.
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (!line.contains("Warning: this machine's clock is not synchronised"))
            lines.append(line);
    }
    const QByteArrayList printed = session.errorOutput().split('\n');
    // Both texts end with a line end, so split gives each a last empty entry, and the log has the
    // earlier line on top. Three printed lines would make 4 entries here and 5 in the log.
    QCOMPARE(lines.size(), printed.size() + 1);
    QCOMPARE(lines.first(), QByteArray("an earlier line"));
    const QString stamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} [+-]\\d\\d:\\d\\d ");
    // Stops before the empty last entry, and looks one entry further on in the log because of the
    // earlier line. The printed text is escaped, since brackets and dots in it would otherwise act
    // as parts of the pattern.
    for (int i = 0; i + 1 < printed.size(); ++i)
        QVERIFY2(matches(lines.at(i + 1), stamp + QRegularExpression::escape(QString::fromUtf8(printed.at(i)))),
                 lines.at(i + 1).constData());

    // A log that cannot be written is a mistake in config.ini.
    ProgramSession unwritable;
    unwritable.writeConfig(pastEvent, "[log]\nfile no/such/folder/tarvel.log\n");
    unwritable.start();
    QVERIFY(unwritable.finished());
    COMPARE_STATUS(unwritable, 255);
    // The comparison ends at the opening bracket, because the system's own wording of the reason
    // follows it.
    QVERIFY2(unwritable.errorOutput().startsWith("'log.file' is \"no/such/folder/tarvel.log\", expected a file tarvel "
                                                 "can append to ("),
             unwritable.errorOutput().constData());
    QCOMPARE(unwritable.mConnections, 0);
}

// Plays systemd's part: binds a socket, hands its path to the program in NOTIFY_SOCKET, and reads
// what was sent once the program has ended. The kernel keeps the datagrams in order until then, so
// no reading is needed during the run.
void TestProgram::tellsSystemdHowItIsDoing()
{
    // A datagram socket where systemd's notify socket would be.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("notify")));
    // Non-blocking, so that the reading loop further down ends when the queue is empty; a blocking
    // socket would wait there for ever. As it is a datagram socket, each message arrives whole and
    // separate from the next.
    const int systemd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The braces zero the whole structure, so the path copied into it is followed by a zero byte.
    // The path has to be shorter than sun_path, which a file directly in a temporary folder
    // normally is.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Has to happen before the program is started: the socket's file must exist by the time the
    // first message is sent to it.
    QCOMPARE(::bind(systemd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    ProgramSession session;
    session.writeConfig(pastEvent);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(path));
    session.start({}, {}, environment);
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    QByteArrayList messages;
    char buffer[4096];
    // One call to recv takes one datagram, so each entry in the list is one message of the
    // program's. An empty queue gives -1 and ends the loop.
    for (ssize_t size; (size = ::recv(systemd, buffer, sizeof buffer, 0)) > 0;)
        messages.append(QByteArray(buffer, int(size)));
    ::close(systemd);
    QCOMPARE(messages.size(), 5);
    QVERIFY2(matches(messages.at(0), QStringLiteral("READY=1\nSTATUS=Event at 2020-01-01 20:30:00 UTC, [\\d ]+h \\d\\d "
                                                    "min ago; connecting to 127\\.0\\.0\\.1 port \\d+")),
             messages.at(0).constData());
    // Connected, the line says so at once.
    QVERIFY2(matches(messages.at(1), QStringLiteral("STATUS=Next: event at 2020-01-01 20:30:00 UTC, .*; connected to "
                                                    "127\\.0\\.0\\.1 port \\d+")),
             messages.at(1).constData());
    QCOMPARE(messages.at(2), QByteArray("STATUS=Commands sent, waiting for LFS to confirm"));
    QCOMPARE(messages.at(3), QByteArray("STATUS=Commands confirmed; waiting for the setup screen (0 s)"));
    // setupScreen ends with a line end, as a console line does; the status sent to systemd has
    // none, so the last character is taken off before matching.
    QVERIFY2(matches(messages.at(4), QStringLiteral("STATUS=") + setupScreen.chopped(1)), messages.at(4).constData());
}

void TestProgram::eventInTheLeaguesZone()
{
    // The machine in UTC, the league in Prague: 22:30 there is 20:30 here, and
    // the lines say so on Prague's clock.
    ProgramSession session;
    session.writeConfig("[timer]\ntime_zone Europe/Prague\ntimer_string Race starts in\nevent_date 2031-05-17\n"
                        "event_time 22:30\n");
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/end\n");
    // Five minutes after 20:30 UTC. In May Prague is two hours ahead, so 22:30 there is that same
    // instant, and the message must say 5:00 ago. Had the configured time been read as UTC, the
    // event would still lie almost two hours ahead.
    session.start({"2031-05-17 20:35:00"});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    const QByteArray console = session.errorOutput();
    QVERIFY2(console.startsWith("Event at 2031-05-17 22:30:00 UTC+02:00, 5:00 ago;"), console.constData());
}

// Rows for what the host does with /restart once it has confirmed it, and what the program makes
// of that: the race starts, nothing happens, nobody is there to race, or no effect is expected at
// all. A confirmed command without its effect ends with status 11.
void TestProgram::effectOfTheCommands_data()
{
    QTest::addColumn<InSimHost::Options>("options");
    QTest::addColumn<QByteArray>("timer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("console");
    QTest::addColumn<QByteArrayList>("notices");
    QTest::addColumn<QString>("sequenceEnd");

    // Cuts the wait for the effect to one second; the run sheet in the --check case shows 30 s
    // where nothing is set. The failing rows would otherwise each take that long.
    const QByteArray quick = "effect_timeout 1\n";
    InSimHost::Options options;
    QTest::newRow("the race starts") << options << QByteArray() << 0 << confirmedPattern({"/restart"}, raceStarted)
                                     << QByteArrayList() << QStringLiteral("TINY_PING ISP_BFN");
    // How a real LFS refuses a restart is not documented; the host stands for
    // every such case by taking the command and doing nothing.
    options.ignoredCommands = {"/restart"};
    const QByteArrayList notStarted{"The race did not start: LFS shows the setup screen"};
    QTest::newRow("LFS ignores /restart")
        << options << quick << 11
        << confirmedPattern({"/restart"}, QStringLiteral("The race did not start within 1 s of LFS confirming the "
                                                         "commands: LFS shows the setup screen\n"))
        << notStarted << QStringLiteral("TINY_PING ISP_BFN ISP_MTC TINY_NCN");
    // Starts again from the defaults, or the ignored /restart of the row above would carry over
    // and this row would fail for the wrong reason. Rows already added keep their own copy of the
    // options.
    options = {};
    options.session.drivers = 0;
    QTest::newRow("nobody on the grid")
        << options << quick << 11
        << confirmedPattern({"/restart"}, QStringLiteral("The race did not start within 1 s of LFS confirming the "
                                                         "commands: LFS shows the setup screen\n"))
        << notStarted << QStringLiteral("TINY_PING ISP_BFN ISP_MTC TINY_NCN");
    // Checked against nothing more: the wire of today.
    QTest::newRow("expect none") << InSimHost::Options() << QByteArray("expect none\n") << 0
                                 << QRegularExpression::escape(QString::fromLatin1(confirmedLines({"/restart"})))
                                 << QByteArrayList() << QStringLiteral("TINY_PING ISP_BFN");
}

// Runs the step once and compares console, notices and the end of the packet sequence. For a row
// that failed, it then starts the program a second time in the same folder, to see that the result
// recorded there is respected.
void TestProgram::effectOfTheCommands()
{
    QFETCH(InSimHost::Options, options);
    QFETCH(QByteArray, timer);
    QFETCH(int, status);
    QFETCH(QString, console);
    QFETCH(QByteArrayList, notices);
    QFETCH(QString, sequenceEnd);
    ProgramSession session(options);
    session.writeConfig(futureEvent + timer);
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    session.start(FakeClock::eventAfter(StartLeadSeconds));
    QVERIFY(session.finished());
    COMPARE_STATUS(session, status);
    const QByteArray output = session.console();
    QVERIFY2(matches(output, console), output.constData());
    // Collects the texts of the messages sent to players inside LFS, cut out of each packet from
    // its text offset. The list must be empty when all went well, so a needless notice fails the
    // row too.
    QByteArrayList told;
    for (const QByteArray &packet : session.packetsOfType(InSim::ISP_MTC))
        told.append(InSim::textAt(packet.constData(), IsMtcPacket::TextOffset));
    QCOMPARE(told, notices);
    QVERIFY2(session.sequence().endsWith(sequenceEnd.toLatin1()), session.sequence().constData());
    if (status == 0)
        return;

    // Final: a restart sends nothing, connects to nobody and says why.
    session.start({"2031-05-17 20:31:00"});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, status);
    // Connections and messages are counted over the whole session, so the values of the first run
    // must still stand after the second: one connection and a single /restart.
    QCOMPARE(session.mConnections, 1);
    QCOMPARE(session.messages(), QByteArrayList{"/restart"});
    QVERIFY2(matches(session.errorOutput(), QStringLiteral("The event step for .* ran at .* and LFS confirmed it, but LFS did "
                                                           "not show the race to start: .*\n")),
             session.errorOutput().constData());
}

// Six situations, each for --check and for a real run, which makes twelve rows. They vary where
// the password stands and who may read that file; the last column names the file the warning must
// be about, if there is to be one.
void TestProgram::passwordOthersCanRead_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QFile::Permissions>("configMode");
    // pass.txt, when keys name it, in the folder or among systemd's credentials.
    QTest::addColumn<QFile::Permissions>("passFileMode");
    QTest::addColumn<bool>("credential");
    // The file the warning names; empty for none.
    QTest::addColumn<QString>("warnsAbout");

    // These are the modes 0644 and 0600. A config.ini with the first is no reason to warn in
    // itself: the rows where it holds no password expect silence about it.
    const QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    const QString config = QStringLiteral("config.ini");
    const QString passFile = QStringLiteral("pass.txt");
    const QByteArray pass = "pass s3cret-pw\n";
    const QByteArray fromFile = "pass_file pass.txt\n";
    for (const QStringList &arguments : {QStringList{QStringLiteral("--check")}, QStringList()}) {
        const char *const how = arguments.isEmpty() ? "a run" : "--check";
        QTest::addRow("%s, config.ini with pass, every user may read it", how)
            << arguments << pass << everyone << owner << false << config;
        QTest::addRow("%s, config.ini without a password, every user may read it", how)
            << arguments << QByteArray() << everyone << owner << false << QString();
        QTest::addRow("%s, config.ini with pass, its owner's alone", how)
            << arguments << pass << owner << owner << false << QString();
        QTest::addRow("%s, pass_file, every user may read it", how)
            << arguments << fromFile << everyone << everyone << false << passFile;
        QTest::addRow("%s, pass_file, its owner's alone", how)
            << arguments << fromFile << everyone << owner << false << QString();
        // systemd keeps a credential for the unit alone, whatever its mode.
        QTest::addRow("%s, pass_file among systemd's credentials, every user may read it", how)
            << arguments << fromFile << everyone << everyone << true << QString();
    }
}

// Puts the password where the row says, sets the modes, and counts the warnings. The host asks for
// the password as well, so a run that connects and ends with status 0 shows that it was read
// correctly in spite of the warning.
void TestProgram::passwordOthersCanRead()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, keys);
    QFETCH(QFile::Permissions, configMode);
    QFETCH(QFile::Permissions, passFileMode);
    QFETCH(bool, credential);
    QFETCH(QString, warnsAbout);
    InSimHost::Options options;
    if (!keys.isEmpty())
        options.password = "s3cret-pw";
    ProgramSession session(options);
    session.writeConfig(pastEvent, keys);
    // Set explicitly, because the mode a new file gets depends on the umask of whoever runs the
    // tests.
    QVERIFY(QFile::setPermissions(session.path() + QStringLiteral("/config.ini"), configMode));
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/msg hello\n");
    QTemporaryDir credentials;
    QProcessEnvironment environment;
    const QString passFolder = credential ? credentials.path() : session.path();
    if (credential)
        environment.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), credentials.path());
    if (keys.startsWith("pass_file")) {
        QFile file(passFolder + QStringLiteral("/pass.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written with a line end, as an editor would leave it. The host is given the password
        // without one, so the run rows succeed only if the program drops it.
        QVERIFY(file.write("s3cret-pw\n") > 0);
        file.close();
        QVERIFY(file.setPermissions(passFileMode));
    }
    session.start({}, arguments, environment);
    QVERIFY(session.finished());
    COMPARE_STATUS(session, 0);
    const QByteArray printed = session.standardOutput();
    const QByteArray lines = session.errorOutput();
    const int warnings = lines.count("holds the admin password");
    if (warnsAbout.isEmpty()) {
        QVERIFY2(warnings == 0, lines.constData());
    } else {
        // The temporary folder may be reached through a symbolic link, while the warning names the
        // file by its resolved path, so the expected path is resolved in the same way.
        const QString path = QDir(session.path()).canonicalPath() + QLatin1Char('/') + warnsAbout;
        // The file has its maker's group: the fix gives it to the service's
        // group where there is one, and to its owner alone where not.
        const QString advice = ::getgrnam("tarvel")
            ? QStringLiteral("keep it to its owner and the group tarvel (chgrp tarvel %1 && chmod 0640 %1)")
            : QStringLiteral("keep it to its owner (chmod 0600 %1)");
        // The path goes into the advice first, where %1 may stand twice, and the result then goes
        // into the line. The form of arg with two arguments fills both places in one pass, so a
        // percent sign in the path is not taken for a placeholder.
        const QByteArray line = QStringLiteral("\nWarning: %1 holds the admin password, and every user can read it: %2\n")
                                    .arg(path, advice.arg(path))
                                    .toUtf8();
        QVERIFY2(warnings == 1 && lines.contains(line), lines.constData());
    }
    // The run went ahead with the password.
    QCOMPARE(session.mConnections, arguments.isEmpty() ? 1 : 0);
    QVERIFY(!lines.contains("s3cret") && !printed.contains("s3cret"));
}

// Rows for --check --connect: what the check prints after its usual lines, the status it ends
// with, and the packets the host saw. The list of packets matters most, as it shows how far the
// check went.
void TestProgram::checkConnects_data()
{
    QTest::addColumn<QByteArray>("pass");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<bool>("racing");
    QTest::addColumn<int>("status");
    // What follows the check's own lines.
    QTest::addColumn<QString>("lines");
    // What reached the host, by name.
    QTest::addColumn<QByteArray>("received");

    const QString connecting = QStringLiteral("Connecting to LFS at 127\\.0\\.0\\.1 port \\d+ once \\(--connect\\): tarvel asks "
                                              "what LFS is, where the game is and who is connected, and sends nothing "
                                              "else\n");
    const QString answered = QStringLiteral("LFS 0\\.7F S3 answered at 127\\.0\\.0\\.1 port \\d+ in \\d+ ms, InSim "
                                            "version 9; the admin password was accepted\n");
    // No TINY_RST, button or message is among them, and the check closes the connection itself.
    // With a wrong password the list stops after the first packet; with a closed port it is empty.
    const QByteArray asked = "ISP_ISI TINY_SST TINY_NCN TINY_PING TINY_CLOSE";
    QTest::newRow("the right password, the setup screen")
        << QByteArray("s3cret") << true << false << 0
        << connecting + answered
            + QStringLiteral("On the setup screen, track BL1; 2 connections besides the host's own, 1 of them an admin\n")
        << asked;
    QTest::newRow("the right password, a race")
        << QByteArray("s3cret") << true << true << 0
        << connecting + answered
            + QStringLiteral("A race runs, track BL1; 2 connections besides the host's own, 1 of them an admin\n")
        << asked;
    QTest::newRow("a wrong password")
        << QByteArray("wrong") << true << false << 9
        << connecting
            + QStringLiteral("LFS at 127\\.0\\.0\\.1 port \\d+ closed the connection before answering: the admin "
                             "password in config\\.ini \\(connection\\.pass\\) is not the host's\n"
                             "The check ends with status 9, as the line above says\n")
        << QByteArray("ISP_ISI");
    // The port is captured the first time it appears in the refusal and referred to again in the
    // hint, so both have to show the same number.
    QTest::newRow("a closed port")
        << QByteArray("s3cret") << false << false << 2
        << connecting
            + QStringLiteral("LFS refused the connection at 127\\.0\\.0\\.1 port (?<port>\\d+): is the host running with "
                             "/insim=\\k<port>\\?\n"
                             "The check ends with status 2, as the line above says\n")
        << QByteArray();
}

// The two guests, one of them an admin, give the counts the expected lines mention: 2 connections
// besides the host's, 1 admin.
void TestProgram::checkConnects()
{
    QFETCH(QByteArray, pass);
    QFETCH(bool, portOpen);
    QFETCH(bool, racing);
    QFETCH(int, status);
    QFETCH(QString, lines);
    QFETCH(QByteArray, received);
    InSimHost::Options options;
    options.password = "s3cret";
    options.guests = {{"al", false}, {"bob", true}};
    ProgramSession session(options);
    // Done before the program starts, so that the host already reports a race when the check asks
    // for the state.
    if (racing)
        session.host().startRace();
    session.writeConfig(futureEvent, "pass " + pass + '\n');
    if (!portOpen) {
        // A port nobody listens on any more.
        QTcpServer gone;
        // Listening without a port number lets the system pick a free one. The server is destroyed
        // at the end of this block, before the check runs, so the port is known but closed.
        // config.ini is written anew with it, replacing the one that points to the session's host.
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        session.writeFile(QStringLiteral("config.ini"), "[connection]\nserver 127.0.0.1\nport "
                                                            + QByteArray::number(gone.serverPort()) + "\npass " + pass
                                                            + '\n' + futureEvent);
    }
    session.writeFile(QStringLiteral("timeout_commands.txt"), "/restart\n");
    const QStringList before = QDir(session.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    session.start({}, {QStringLiteral("--check"), QStringLiteral("--connect")});
    QVERIFY(session.finished());
    COMPARE_STATUS(session, status);
    const QByteArray console = session.errorOutput();
    QVERIFY2(matches(console, QStringLiteral("Checking the configuration in (.*\n)*A run would go ahead: it would connect, "
                                             "count down and send the commands at the event\n")
                                  + lines),
             console.constData());
    // Requests alone: no prefix, no flags, no button, no command.
    QCOMPARE(session.sequence(), received);
    // The bytes between the two offsets must all be zero, which covers the port, flags and prefix
    // of the request. In hex each byte takes two digits, hence twice the distance. With the closed
    // port there is no such packet, and the loop does nothing.
    for (const QByteArray &init : session.packetsOfType(InSim::ISP_ISI))
        QCOMPARE(init.mid(IsIsiPacket::UdpPortOffset, IsIsiPacket::AdminOffset - IsIsiPacket::UdpPortOffset).toHex(),
                 QByteArray(2 * (IsIsiPacket::AdminOffset - IsIsiPacket::UdpPortOffset), '0'));
    QCOMPARE(QDir(session.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    // Holds for the wrong password too: the message says that it is not the host's without quoting
    // it, and it avoids the word itself.
    QVERIFY(!console.contains(pass));
}

// Supplies a main with a QCoreApplication, so the tests have an event loop for the sockets and
// processes and need no display. The include after it brings in the moc output, required because
// the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
