/*
 * Writes config.ini and command files into a temporary folder, has Settings read them and compares
 * the steps it plans, or the line it refuses them with, as plain text. SheetFolder holds the files
 * and turns both kinds of refusal into one line, while describe() prints each step through
 * planOf() for when and what it sends, or valuesOf() for its caption, announcements and limits.
 * Most tests are tables of config texts, built on one base that ends inside [timer], so text
 * appended to it belongs to the event until a new section begins. The last test reads the shipped
 * example folder instead.
 */
#include "MKeyFile/MKeyFile.h"
#include "config/RunSheet.h"
#include "config/SettingMap.h"
#include "config/Settings.h"
#include "insim/IsMstPacket.h"
#include "config/CommandFile.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The connection and an event at 18:00 on a fixed day; a sheet adds to it.
const QByteArray base = "[connection]\nserver h\nport 1\n[timer]\nevent_date 2031-05-17\nevent_time 18:00\n";

// A night's folder as an admin sets it up: config.ini and the command files
// beside it. Each file is "NAME:CONTENT"; "NAME/" is a folder of that name.
class SheetFolder
{
public:
    // Builds the folder before anything reads it. QVERIFY may stand here because a constructor can
    // leave with a bare return; a failure is recorded, but the object still exists and the test
    // goes on with what was written.
    SheetFolder(const QByteArray &pConfig, const QByteArrayList &pFiles)
    {
        write(QStringLiteral("config.ini"), pConfig);
        for (const QByteArray &file : pFiles) {
            // The slash at the end is looked for before the colon, so file content that ends in a
            // slash would be taken for a folder's name.
            if (file.endsWith('/')) {
                QVERIFY(QDir(mDir.path()).mkdir(QString::fromUtf8(file.chopped(1))));
                continue;
            }
            // Splits at the first colon only: a file name can't hold one here, while its content
            // may have more of them.
            const int colon = file.indexOf(':');
            write(QString::fromUtf8(file.left(colon)), file.mid(colon + 1));
        }
    }

    QString path() const { return mDir.path(); }
    QString config() const { return mDir.filePath(QStringLiteral("config.ini")); }

    // The line the sheet is refused with, the folder written DIR, or
    // "(accepted)". A command file's mistake stops a run that has the step
    // still to send, which on a first run is every step.
    QByteArray refusal() const
    {
        // There are two ways to be refused: Settings throws for a mistake in the sheet, and an
        // unreadable command file is only noted in its step. Both end in this one text, so a table
        // of mistakes needn't know which is which.
        QByteArray line = "(accepted)";
        try {
            const Settings settings(config());
            for (const StepPlan &plan : settings.steps) {
                if (!plan.unreadable.isEmpty()) {
                    line = plan.unreadable;
                    // The first step in the order of the sheet is reported, and later ones are
                    // left aside as a run would stop there.
                    break;
                }
            }
        } catch (const SettingError &error) {
            line = error.what();
        }
        // The messages write the folder with the system's separators, so it is looked up in that
        // form. Putting DIR/ in its place makes the expected lines the same for each temporary
        // folder and system.
        return line.replace(QDir::toNativeSeparators(mDir.path() + QLatin1Char('/')).toUtf8(), "DIR/");
    }

private:
    void write(const QString &pName, const QByteArray &pContent)
    {
        // Opened without the Text flag, so Windows doesn't turn LF into CRLF and the zero bytes of
        // a UTF-16 file arrive as given.
        QFile file(mDir.filePath(pName));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A short write fails here and not later as a puzzling mistake in the sheet. The file is
        // flushed and closed when it goes out of scope, before a test reads it.
        QCOMPARE(file.write(pContent), qint64(pContent.size()));
    }

    // The folder is deleted with this object, so a SheetFolder has to live as long as its files
    // are read. It also makes the class impossible to copy.
    QTemporaryDir mDir;
};

// Says when a step starts, from the fields that count for its kind: a time of day for At, and the
// other step's name with a delay for the two kinds of After.
QByteArray startOf(const StepPlan &pStep)
{
    // The delay stays in the stored milliseconds, so the tables show how it was converted: a 5 in
    // the sheet has to become +300000 ms.
    const QByteArray delay = " +" + QByteArray::number(pStep.delayMs) + " ms";
    switch (pStep.start) {
    case StepPlan::Start::Event:
        return "at the event time";
    case StepPlan::Start::At:
        // Seconds are printed even when the sheet has none, so 17:30 is expected as 17:30:00.
        return "at " + pStep.at.toString(QStringLiteral("HH:mm:ss")).toUtf8();
    case StepPlan::Start::After:
        return "after " + pStep.anchor.toUtf8() + delay;
    case StepPlan::Start::AfterFinish:
        return "after " + pStep.anchor.toUtf8() + " finish" + delay;
    }
    // The switch has no default, so a compiler can warn of a start added without a case. Such a
    // value would print as a question mark and fail the comparison.
    return "?";
}

// "race1: after qualifying finish +300000 ms, race1.txt, shown 300 s before"
QByteArray planOf(const StepPlan &pStep)
{
    // noCommands is asked first, which keeps a step without commands apart from one whose file
    // name is empty.
    const QByteArray commands = pStep.noCommands ? QByteArray("no commands") : pStep.commandFile.toUtf8();
    // A value below 0 means no limit, as for the event step; 0 is a real value and shows the step
    // only from its start.
    const QByteArray shown = pStep.showBefore < 0 ? QByteArray("shown from the start")
                                                  : "shown " + QByteArray::number(pStep.showBefore) + " s before";
    return pStep.name.toUtf8() + ": " + startOf(pStep) + ", " + commands + ", " + shown;
}

// "race1: caption "Race", announce 60 10, announced as "Race", blink 5 s,
// expect race, effect 30 s, late 600 s"
QByteArray valuesOf(const StepPlan &pStep)
{
    // Collected in a list first, so that no announcements can be written as none instead of
    // leaving a gap in the text.
    QByteArrayList leads;
    for (const int lead : pStep.announce)
        leads.append(QByteArray::number(lead));
    // An expect that isn't set prints as auto, where the commands decide. That differs from a set
    // value of none, which SessionEffect names itself.
    return pStep.name.toUtf8() + ": caption \"" + pStep.timerString + "\", announce "
        + (leads.isEmpty() ? QByteArray("none") : leads.join(' ')) + ", announced as \"" + pStep.announceString
        + "\", blink " + QByteArray::number(pStep.blinkLast) + " s, expect "
        + (pStep.expect ? SessionEffect::settingName(*pStep.expect) : QByteArray("auto")) + ", effect "
        + QByteArray::number(pStep.effectTimeout) + " s, late " + QByteArray::number(pStep.lateLimit) + " s";
}

// The function passed in chooses what is said of a step. One line comes from each step in the
// order of the sheet, so a comparison also checks the order and number of steps.
QByteArrayList describe(const Settings &pSettings, QByteArray (*pLine)(const StepPlan &))
{
    QByteArrayList lines;
    for (const StepPlan &step : pSettings.steps)
        lines.append(pLine(step));
    return lines;
}

// What Qt says of a file that is not there, on this system.
QByteArray missingReason()
{
    // The reason comes from the system and differs between them, so the expected lines take it
    // from a real attempt. The open is meant to fail, which needs the working folder to hold no
    // file of this name.
    QFile missing(QStringLiteral("no such command file.txt"));
    missing.open(QIODevice::ReadOnly);
    return missing.errorString().toUtf8();
}

} // namespace

// Slots ending in _data fill the table of the slot they are named after. Nothing is kept between
// the tests, except that commandFolder() changes the working folder of the process and sets it
// back.
class TestRunSheet : public QObject
{
    Q_OBJECT

private slots:
    void withoutStepsTheEventAlone();
    void sheets_data();
    void sheets();
    void valuesFromTimer_data();
    void valuesFromTimer();
    void titles_data();
    void titles();
    void definitions();
    void requestIds();
    void reconnect_data();
    void reconnect();
    void commandFolder();
    void mistakes_data();
    void mistakes();
    void exampleNight();
};

// A sheet without a [step] section still gives one step, built from [timer] alone.
void TestRunSheet::withoutStepsTheEventAlone()
{
    // base ends in the [timer] section, so these keys land there without naming it again.
    const SheetFolder folder(base + "timer_string Race starts in\nannounce 600 10\nblink_last 5\nexpect race\n"
                                    "effect_timeout 45\nlate_limit 600\n",
                             {});
    const Settings settings(folder.config());
    // Has to hold before front() is used: QCOMPARE leaves the test when it fails.
    QCOMPARE(settings.steps.size(), size_t(1));
    const StepPlan &event = settings.steps.front();
    QCOMPARE(planOf(event), QByteArray("event: at the event time, timeout_commands.txt, shown from the start"));
    QCOMPARE(event.noCommands, false);
    QVERIFY(event.anchor.isEmpty());
    // The event step's values are today's fields, and a night of one step
    // still makes one connection attempt.
    QCOMPARE(event.timerString, settings.timerString);
    // Compared with the fields of Settings and then, through valuesOf(), with fixed text. The
    // first shows that the two agree, the second that they agree on what the sheet says.
    QCOMPARE(event.announce, settings.announce);
    QCOMPARE(event.announceString, settings.announceString);
    QCOMPARE(event.blinkLast, settings.blinkLast);
    QCOMPARE(event.expect, settings.expect);
    QCOMPARE(event.effectTimeout, settings.effectTimeout);
    QCOMPARE(event.lateLimit, settings.lateLimit);
    QCOMPARE(valuesOf(event), QByteArray("event: caption \"Race starts in\", announce 600 10, announced as \"Race "
                                         "starts in\", blink 5 s, expect race, effect 45 s, late 600 s"));
    // 0 is the default for a single step; with a second one it becomes 30, as reconnect_data() has
    // it.
    QCOMPARE(settings.reconnect, 0);
}

void TestRunSheet::sheets_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArrayList>("files");
    QTest::addColumn<QByteArrayList>("plans");

    // The event comes first in each table, and its own command file may be missing, as in the rows
    // without files.
    const QByteArray event = "event: at the event time, timeout_commands.txt, shown from the start";
    // /qualify in the event's file is what allows a step to wait for the event's finish; without a
    // session there would be none to wait for.
    const QByteArrayList races{"timeout_commands.txt:/qualify\n", "race1.txt:/restart\n", "race2.txt:/restart\n"};
    QTest::newRow("no steps") << base << QByteArrayList() << QByteArrayList{event};
    // A bare number is minutes and two parts are minutes and seconds: 5 gives 300000 ms and 10:00
    // gives 600000 ms. A step without show_before is shown 300 s ahead.
    QTest::newRow("a league night")
        << base + "[step race1]\nafter event finish 5\n[step race2]\nafter race1 finish 10:00\n" << races
        << QByteArrayList{event, "race1: after event finish +300000 ms, race1.txt, shown 300 s before",
                          "race2: after race1 finish +600000 ms, race2.txt, shown 300 s before"};
    // race2 names a step written further down. Names are therefore looked up after the whole sheet
    // is read, and the steps keep the order of the file, not of their starts.
    QTest::newRow("in the order of the file, whatever it names")
        << base + "[step race2]\nafter race1 finish 10:00\n[step race1]\nafter event finish 5\n" << races
        << QByteArrayList{event, "race2: after race1 finish +600000 ms, race2.txt, shown 300 s before",
                          "race1: after event finish +300000 ms, race1.txt, shown 300 s before"};
    // show_before 0 has to be kept as a value of its own and not be replaced by the default of
    // 300.
    QTest::newRow("at a time of day, with or without seconds")
        << base + "[step warmup]\nat 17:30\ncommands none\n[step briefing]\nat 17:45:30\ncommands none\n"
                  "show_before 0\n"
        << QByteArrayList()
        << QByteArrayList{event, "warmup: at 17:30:00, no commands, shown 300 s before",
                          "briefing: at 17:45:30, no commands, shown 0 s before"};
    // 1:30:00 is 5400 s and 2:30 is 150 s. A step is found in any case, but the plan names it as
    // its own section spells it, so RACE_2 is printed as race_2, and the default file is
    // Race-1.txt with its capital.
    QTest::newRow("after a start: hours, nothing, minutes and seconds; names without regard to case")
        << base + "[step Race-1]\nafter EVENT 1:30:00\nshow_before 86400\n[step race_2]\nafter race-1 0\n"
                  "[step r3]\nafter RACE_2 2:30\n"
        << QByteArrayList{"Race-1.txt:/restart", "race_2.txt:/restart", "r3.txt:hello"}
        << QByteArrayList{event, "Race-1: after event +5400000 ms, Race-1.txt, shown 86400 s before",
                          "race_2: after Race-1 +0 ms, race_2.txt, shown 300 s before",
                          "r3: after race_2 +150000 ms, r3.txt, shown 300 s before"};
    // The value of commands is the rest of the line, so a name may have a space in it. Two steps
    // may also send the same file, here the event's.
    QTest::newRow("command files named, shared and none")
        << base + "[step a]\nat 19:00\ncommands night file.txt\n[step b]\nat 20:00\ncommands none\n"
                  "[step c]\nat 21:00\ncommands timeout_commands.txt\n"
        << QByteArrayList{"night file.txt:/msg hello", "timeout_commands.txt:/end"}
        << QByteArrayList{event, "a: at 19:00:00, night file.txt, shown 300 s before",
                          "b: at 20:00:00, no commands, shown 300 s before",
                          "c: at 21:00:00, timeout_commands.txt, shown 300 s before"};
    // There are no commands that would tell what the step starts, so its expect alone makes
    // waiting for its finish possible.
    QTest::newRow("the finish of qualifying that only its expect says")
        << base + "[step qualifying]\nat 19:00\ncommands none\nexpect qualifying\n[step race]\n"
                  "after qualifying finish 0\ncommands none\n"
        << QByteArrayList()
        << QByteArrayList{event, "qualifying: at 19:00:00, no commands, shown 300 s before",
                          "race: after qualifying finish +0 ms, no commands, shown 300 s before"};
    // 24:00:00 is the longest delay accepted, 86400000 ms; one second more is among the mistakes.
    // The event has no command file here, and expect race takes its place.
    QTest::newRow("the finish of the event, which expects a race without a command file")
        << base + "expect race\n[step race2]\nafter event finish 24:00:00\ncommands none\n" << QByteArrayList()
        << QByteArrayList{event, "race2: after event finish +86400000 ms, no commands, shown 300 s before"};
    // The file asks for the setup screen first and for a race last, and the last one counts, so
    // race2 may wait for its finish. With the two swapped, the sheet is refused.
    QTest::newRow("the last /restart, /qualify or /end decides")
        << base + "[step race2]\nafter race1 finish 1\ncommands none\n[step race1]\nat 19:00\n"
        << QByteArrayList{"race1.txt:/end\n/track BL1\n/restart\n/laps 5\n"}
        << QByteArrayList{event, "race2: after race1 finish +60000 ms, no commands, shown 300 s before",
                          "race1: at 19:00:00, race1.txt, shown 300 s before"};
}

void TestRunSheet::sheets()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArrayList, files);
    QFETCH(QByteArrayList, plans);
    const SheetFolder folder(config, files);
    // Asked first, so that a sheet refused by mistake fails with its line and not with an
    // exception thrown by the next statement.
    QCOMPARE(folder.refusal(), QByteArray("(accepted)"));
    QCOMPARE(describe(Settings(folder.config()), planOf), plans);
}

void TestRunSheet::valuesFromTimer_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArrayList>("values");

    // Values that all differ from the defaults, so a step that took a default instead of the one
    // in [timer] shows.
    const QByteArray timer = base + "timer_string Race starts in\nannounce 600 60\nblink_last 5\nexpect race\n"
                                    "effect_timeout 45\nlate_limit 600\n";
    const QByteArray event = "event: caption \"Race starts in\", announce 600 60, announced as \"Race starts in\", "
                             "blink 5 s, expect race, effect 45 s, late 600 s";
    // What holds when neither section says anything: 30 s for the effect, 0 for blinking and
    // lateness, auto, and no texts or announcements.
    QTest::newRow("today's defaults") << base + "[step s]\nat 19:00\ncommands none\n"
                                      << QByteArrayList{"event: caption \"\", announce none, announced as \"\", blink "
                                                        "0 s, expect auto, effect 30 s, late 0 s",
                                                        "s: caption \"\", announce none, announced as \"\", blink 0 s, "
                                                        "expect auto, effect 30 s, late 0 s"};
    QTest::newRow("each from [timer]") << timer + "[step s]\nat 19:00\ncommands none\n"
                                       << QByteArrayList{event, "s: caption \"Race starts in\", announce 600 60, "
                                                                "announced as \"Race starts in\", blink 5 s, expect "
                                                                "race, effect 45 s, late 600 s"};
    // The step's own announce replaces the list from [timer], so 600 60 is gone and only 30 is
    // left. blink_last 0 and expect none are settings too and must not fall back to 5 and race.
    QTest::newRow("each of its own")
        << timer + "[step s]\nat 19:00\ncommands none\ntimer_string Race 2 in\nannounce 30\n"
                   "announce_string Second race in\nblink_last 0\nexpect none\neffect_timeout 600\nlate_limit 1\n"
        << QByteArrayList{event, "s: caption \"Race 2 in\", announce 30, announced as \"Second race in\", blink 0 s, "
                                 "expect none, effect 600 s, late 1 s"};
    // The text of an announcement is looked for in the step's announce_string, then in [timer]'s,
    // and only then in the step's caption. Here the second is found, so the caption Race 2 in
    // isn't used.
    QTest::newRow("announced with [timer]'s text when it has one")
        << base + "announce_string Start in\n[step s]\nat 19:00\ncommands none\ntimer_string Race 2 in\n"
        << QByteArrayList{"event: caption \"\", announce none, announced as \"Start in\", blink 0 s, expect auto, "
                          "effect 30 s, late 0 s",
                          "s: caption \"Race 2 in\", announce none, announced as \"Start in\", blink 0 s, expect "
                          "auto, effect 30 s, late 0 s"};
    // With no announce_string anywhere, the step's own caption is announced and not that of the
    // event.
    QTest::newRow("announced with its own caption otherwise")
        << timer + "[step s]\nat 19:00\ncommands none\ntimer_string Race 2 in\n"
        << QByteArrayList{event, "s: caption \"Race 2 in\", announce 600 60, announced as \"Race 2 in\", blink 5 s, "
                                 "expect race, effect 45 s, late 600 s"};
    // For announce an empty value is an answer: no announcements. It turns the list from [timer]
    // off, just as auto turns off its expect.
    QTest::newRow("auto and no announcements are values of their own")
        << timer + "[step s]\nat 19:00\ncommands none\nexpect auto\nannounce\n"
        << QByteArrayList{event, "s: caption \"Race starts in\", announce none, announced as \"Race starts in\", "
                                 "blink 5 s, expect auto, effect 45 s, late 600 s"};
    // A number can't be empty, so for these keys an empty value counts as not written, unlike
    // announce in the row above.
    QTest::newRow("a number key without a value keeps [timer]'s")
        << timer + "[step s]\nat 19:00\ncommands none\nblink_last\neffect_timeout\nlate_limit\n"
        << QByteArrayList{event, "s: caption \"Race starts in\", announce 600 60, announced as \"Race starts in\", "
                                 "blink 5 s, expect race, effect 45 s, late 600 s"};
}

void TestRunSheet::valuesFromTimer()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArrayList, values);
    const SheetFolder folder(config, {});
    QCOMPARE(folder.refusal(), QByteArray("(accepted)"));
    // The table has one line for each step, the event's first, so a step's values leaking into the
    // event would be noticed too.
    QCOMPARE(describe(Settings(folder.config()), valuesOf), values);
}

void TestRunSheet::titles_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("titles");
    const QByteArray steps = "[step race1]\nat 19:00\ncommands none\n[step r_2]\nat 20:00\ncommands none\n";
    // Just the first letter changes: r_2 becomes R_2, with the underscore kept. The event has no
    // name in the sheet and gets Event.
    QTest::newRow("none written: Event and each name with its first letter upper case")
        << base + steps << QStringList{QStringLiteral("Event"), QStringLiteral("Race1"), QStringLiteral("R_2")};
    // The first title stands in [timer] and belongs to the event. In the second the bytes C3 A1
    // have to be read as one letter.
    QTest::newRow("written, in UTF-8")
        << base + "title Kvalifikace\n[step race1]\nat 19:00\ncommands none\ntitle Z\xc3\xa1vod 1\n"
        << QStringList{QStringLiteral("Kvalifikace"), QStringLiteral("Z\u00e1vod 1")};
    // One byte a character, so this title is exactly as long as allowed and must still be
    // accepted.
    QTest::newRow("the longest")
        << base + "[step race1]\nat 19:00\ncommands none\ntitle " + QByteArray(RunSheet::MaxTitleLength, 'x') + '\n'
        << QStringList{QStringLiteral("Event"), QString(RunSheet::MaxTitleLength, QLatin1Char('x'))};
}

void TestRunSheet::titles()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, titles);
    const SheetFolder folder(config, {});
    QCOMPARE(folder.refusal(), QByteArray("(accepted)"));
    QStringList read;
    // The loop holds on to the temporary Settings whose member it walks through, so the steps stay
    // valid until it ends.
    for (const StepPlan &step : Settings(folder.config()).steps)
        read.append(step.title);
    QCOMPARE(read, titles);
}

void TestRunSheet::definitions()
{
    // Sorted by key, as written; the event step's are [timer]'s keys that
    // say when it is and what it does, not how the button blinks.
    const SheetFolder folder(base + "time_zone UTC\nexpect race\nblink_shown_time 500\n"
                                    "[step race2]\nshow_before 60\nafter  race1\tfinish 5\ncommands none\n"
                                    "timer_string Race 2\ntitle Race 2\n[step race1]\nat 19:00\nexpect race\ncommands none\n",
                             {});
    const Settings settings(folder.config());
    QCOMPARE(settings.steps.size(), size_t(3));
    // blink_shown_time is left out although the sheet sets it, and the rest is sorted: time_zone
    // was written before expect but comes last.
    QCOMPARE(settings.steps[0].definition,
             QByteArray("event_date 2031-05-17\nevent_time 18:00\nexpect race\ntime_zone UTC\n"));
    // The double space and the tab in after have become single spaces, so a change of spacing
    // doesn't make another definition. The title isn't part of it, while the timer_string is.
    QCOMPARE(settings.steps[1].definition,
             QByteArray("after race1 finish 5\ncommands none\nshow_before 60\ntimer_string Race 2\n"));
    QCOMPARE(settings.steps[2].definition, QByteArray("at 19:00\ncommands none\nexpect race\n"));
    // What they send, which alone makes a step that ran one defined otherwise.
    QCOMPARE(settings.steps[1].sends, QByteArray("commands none\n"));
}

void TestRunSheet::requestIds()
{
    // Each step pings with an id of its own, from 4 on; a byte holds 253 steps.
    const auto sheetOf = [](int pSteps) {
        // Gives the sections that, with the event, make pSteps steps. That is why the count starts
        // at 1: for 253 steps there are s1 to s252.
        QByteArray steps;
        for (int index = 1; index < pSteps; ++index) {
            // Two steps can't start at one time, so each gets its own second: 19:00:01 for s1 and
            // so on, well clear of the event at 18:00.
            steps += "[step s" + QByteArray::number(index) + "]\nat "
                + QTime(19, 0).addSecs(index).toString(QStringLiteral("HH:mm:ss")).toLatin1() + "\ncommands none\n";
        }
        return steps;
    };
    // MaxSteps is used to build the sheet and 253 to check it, so a changed limit has to be
    // confirmed in the expected numbers.
    const SheetFolder full(base + sheetOf(RunSheet::MaxSteps), {});
    QCOMPARE(full.refusal(), QByteArray("(accepted)"));
    const Settings settings(full.config());
    QCOMPARE(settings.steps.size(), size_t(253));
    // The event keeps 2 and the others count on from 4, so step 252 after it has 4 + 251 = 255,
    // the largest value a byte can hold. One more would wrap round to 0.
    QCOMPARE(int(settings.steps.front().reqI), 2);
    QCOMPARE(int(settings.steps[1].reqI), 4);
    QCOMPARE(int(settings.steps.back().reqI), 255);
    const SheetFolder tooMany(base + sheetOf(RunSheet::MaxSteps + 1), {});
    // The section named is the first one over the limit: s253 is the 254th step, as the event
    // counts too.
    QCOMPARE(tooMany.refusal(), QByteArray("'[step s253]' is one step too many: a night has at most 253 steps, since each "
                                           "step's ping needs a request id of its own"));
}

void TestRunSheet::reconnect_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<qint32>("reconnect");

    const QByteArray step = "[step s]\nat 19:00\ncommands none\n";
    // The default depends on the sheet: a single step makes one attempt, while a night of several
    // goes on trying.
    QTest::newRow("one step: one attempt") << base << 0;
    QTest::newRow("several steps: every 30 s") << base + step << 30;
    // A second [connection] section adds to the one in base. The written 0 has to be told from a
    // key that isn't there, which would give 30.
    QTest::newRow("several steps, reconnect 0") << base + step + "[connection]\nreconnect 0\n" << 0;
    QTest::newRow("several steps, reconnect 5") << base + step + "[connection]\nreconnect 5\n" << 5;
    // Without a value the key counts as not written, so the default for several steps holds.
    QTest::newRow("several steps, reconnect without value") << base + step + "[connection]\nreconnect\n" << 30;
}

void TestRunSheet::reconnect()
{
    QFETCH(QByteArray, config);
    QFETCH(qint32, reconnect);
    const SheetFolder folder(config, {});
    QCOMPARE(Settings(folder.config()).reconnect, reconnect);
}

void TestRunSheet::commandFolder()
{
    // Settings from a key file look in the folder they are given, else in
    // the working one.
    const SheetFolder folder(QByteArray(), {"race.txt:/restart\n"});
    // No commands key, so the step looks for race.txt, a name made from its own.
    const QByteArray config = base + "[step race]\nat 19:00\n";
    // Gives the file's name if it was found, else the reason, whether thrown or noted in the step.
    // The return type is written out because the branches return different types.
    const auto fromText = [&config](const QString &pFolder) -> QByteArray {
        // QBuffer wants a byte array it may write to, and config is const, so it works on a copy.
        QByteArray text = config;
        QBuffer buffer(&text);
        buffer.open(QIODevice::ReadOnly);
        try {
            // The step is copied, since the Settings it belongs to is a temporary that ends with
            // this statement.
            const StepPlan step = Settings(MKeyFile(buffer, QStringLiteral("config.ini")), pFolder).steps.back();
            return step.unreadable.isEmpty() ? step.commandFile.toUtf8() : step.unreadable;
        } catch (const SettingError &error) {
            return error.what();
        }
    };
    // Checked before the working folder is changed, so the file is found through the folder passed
    // in.
    QCOMPARE(fromText(folder.path()), QByteArray("race.txt"));
    // The working folder belongs to the whole process. It is set back before the comparisons
    // below, as a failing QCOMPARE leaves the test and later ones would run in a folder that has
    // been deleted.
    const QString working = QDir::currentPath();
    QDir::setCurrent(folder.path());
    const QByteArray inWorking = fromText(QString());
    // A new empty folder, so that race.txt is missing there whatever lies in the folder the tests
    // were started from.
    const QTemporaryDir empty;
    QDir::setCurrent(empty.path());
    const QByteArray elsewhere = fromText(QString());
    QDir::setCurrent(working);
    QCOMPARE(inWorking, QByteArray("race.txt"));
    // With no folder given, the message has just race.txt in the brackets, without a path in front
    // of it.
    QCOMPARE(elsewhere, "'step race.commands' is not set, so the step sends race.txt, which cannot be read (race.txt: "
                            + missingReason() + "): write the file, or commands none for a step without commands");
}

void TestRunSheet::mistakes_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArrayList>("files");
    QTest::addColumn<QByteArray>("line");

    // These files make the steps valid apart from the one mistake, so no complaint about a missing
    // file can come in its place.
    const QByteArrayList races{"timeout_commands.txt:/qualify\n", "race1.txt:/restart\n", "race2.txt:/restart\n"};
    // The rules shared by several messages are kept once. They are part of the expected text, so a
    // changed wording has to be changed here as well.
    const QByteArray nameRule = "expected [step NAME] with NAME a letter, then letters, digits, - or _";
    const QByteArray forms = "expected \"after NAME D\" or \"after NAME finish D\"";
    const QByteArray reason = missingReason();

    QTest::newRow("no name") << base + "[step]\nat 19:00\n" << races << "'[step]' names no step, " + nameRule;
    QTest::newRow("a name that starts with a digit")
        << base + "[step 2race]\nat 19:00\n" << races << "'[step 2race]' is not a step's name, " + nameRule;
    QTest::newRow("two words") << base + "[step a b]\nat 19:00\n" << races
                               << "'[step a b]' is not a step's name, " + nameRule;
    // The letter is refused because names are held to ASCII, and the message must still show it
    // intact, as the same two bytes.
    QTest::newRow("a letter beyond ASCII") << base + "[step qualifikace\xc3\xa9]\nat 19:00\n" << races
                                           << "'[step qualifikace\xc3\xa9]' is not a step's name, " + nameRule;
    QTest::newRow("a dot in the name") << base + "[step race.1]\nat 19:00\n" << races
                                       << "'[step race.1]' is not a step's name, " + nameRule;
    // Event with a capital is taken as well, since names match without regard to case and after
    // event has to mean one step.
    QTest::newRow("the event's name")
        << base + "[step Event]\nat 19:00\n" << races
        << QByteArray("'[step Event]' takes the event step's name, expected [step NAME] with NAME other than event "
                      "([timer] plans the event step)");
    QTest::newRow("a name written twice")
        << base + "[step race1]\nat 19:00\n[step race1]\nat 20:00\n" << races
        << QByteArray("'[step race1]' repeats [step race1], expected each step once (names match without regard to "
                      "case)");
    // The message names the second section in its own spelling and the first in its own, so both
    // can be found in the file.
    QTest::newRow("a name written twice in other case")
        << base + "[step race1]\nat 19:00\n[step RACE1]\nat 20:00\n" << races
        << QByteArray("'[step RACE1]' repeats [step race1], expected each step once (names match without regard to "
                      "case)");
    QTest::newRow("an unknown key")
        << base + "[step race1]\natt 19:00\n" << races
        << QByteArray("DIR/config.ini line 8: 'att' is not a key of [step race1]; did you mean `at`?");
    // The limit is counted in bytes of LFS text, not in characters or in the UTF-8 of the file.
    const QByteArray titleRule = "expected a title of 1 to " + QByteArray::number(RunSheet::MaxTitleLength)
        + " bytes of LFS text";
    QTest::newRow("an empty title") << base + "[step race1]\nat 19:00\ntitle\n" << races
                                    << "'step race1.title' is \"\", " + titleRule;
    // Japanese takes two bytes a character in LFS, and two more for the switch to its page.
    const QByteArray japanese = QString(RunSheet::MaxTitleLength / 2, QChar(0x3042)).toUtf8();
    // Half the limit in characters fills it with two bytes each, and the switch to the page takes
    // it over. The title belongs to the event, so the message calls it timer.title.
    QTest::newRow("a title too long for its notices")
        << base + "title " + japanese + "\n[step race1]\nat 19:00\n" << races
        << "'timer.title' is \"" + japanese + "\", " + titleRule;
    // event_time is a real key, but of [timer], and close to none of a step's, so the message
    // lists all the keys allowed instead of suggesting one.
    QTest::newRow("a key of another section")
        << base + "[step race1]\nat 19:00\nevent_time 19:00\n" << races
        << QByteArray("DIR/config.ini line 9: 'event_time' is not a key of [step race1], expected at, after, "
                      "commands, show_before, title, timer_string, announce, announce_string, blink_last, expect, "
                      "effect_timeout, late_limit, results or results_chat");
    // Each step needs exactly one of the two keys: this row has none, and the next has both.
    QTest::newRow("neither at nor after")
        << base + "[step race1]\ncommands none\n" << races
        << QByteArray("neither 'step race1.at' nor 'step race1.after' was specified: a step starts at a time of day "
                      "or after another step");
    QTest::newRow("both at and after")
        << base + "[step race1]\nat 19:00\nafter event 5\n" << races
        << QByteArray("'step race1.at' and 'step race1.after' are both set: keep one of them");
    // As a time of day 24:00 doesn't exist, although the same length is accepted as a delay.
    QTest::newRow("a time that does not exist")
        << base + "[step race1]\nat 24:00\n" << races
        << QByteArray("'step race1.at' is \"24:00\", expected a time of day as HH:MM or HH:MM:SS, for example 21:15");
    // The hour needs two digits, so 9:00 is refused and not read as 09:00.
    QTest::newRow("a time of one hour digit")
        << base + "[step race1]\nat 9:00\n" << races
        << QByteArray("'step race1.at' is \"9:00\", expected a time of day as HH:MM or HH:MM:SS, for example 21:15");
    QTest::newRow("after without a delay")
        << base + "[step race1]\nafter event\n" << races << "'step race1.after' is \"event\", " + forms;
    QTest::newRow("after with a word that is not finish")
        << base + "[step race1]\nafter event ends 5\n" << races << "'step race1.after' is \"event ends 5\", " + forms;
    // A wrong delay adds its own part to the message and repeats the text at fault in brackets,
    // while a wrong number of words gets the bare forms.
    QTest::newRow("a delay that is no duration")
        << base + "[step race1]\nafter event 10x\n" << races
        << "'step race1.after' is \"event 10x\", " + forms
               + " with D minutes, M:SS or H:MM:SS, from 0 to 24 h (\"10x\" is none of them)";
    // One second over the longest delay, which sheets_data() has as accepted.
    QTest::newRow("a delay beyond a day")
        << base + "[step race1]\nafter event finish 24:00:01\n" << races
        << "'step race1.after' is \"event finish 24:00:01\", " + forms
               + " with D minutes, M:SS or H:MM:SS, from 0 to 24 h (\"24:00:01\" is none of them)";
    QTest::newRow("after a step that does not exist")
        << base + "[step qualifying]\nat 19:00\ncommands none\n[step race2]\nafter qualifyng 10\n" << races
        << QByteArray("'step race2.after' is \"qualifyng 10\", expected \"after NAME D\" or \"after NAME finish D\" "
                      "with NAME a step of this config.ini (there is no step qualifyng)");
    // Caught in any case: Race1 is found to be race1, and waiting for oneself gets its own words
    // instead of a circle of one.
    QTest::newRow("after itself")
        << base + "[step race1]\nafter Race1 5\n" << races
        << "'step race1.after' is \"Race1 5\", " + forms + " with NAME another step (a step cannot wait for itself)";
    // The circle is written out from the step reported and back to it, so that the admin sees
    // which after to change.
    QTest::newRow("two steps that wait for each other")
        << base + "[step race1]\nafter race2 finish 5\n[step race2]\nafter race1 finish 5\n" << races
        << "'step race1.after' is \"race2 finish 5\", " + forms
               + " with NAME a step that does not wait for this one (race1 -> race2 -> race1)";
    // race0 waits for the circle but isn't part of it, so it must not be blamed although it comes
    // first. The chain follows each after: race1 waits for race3, that for race2, and that for
    // race1 again.
    QTest::newRow("a circle of three behind a step that waits for it")
        << base + "[step race0]\nafter race2 1\n[step race1]\nafter race3 5\n[step race2]\nafter race1 5\n"
                  "[step race3]\nafter race2 5\n"
        << QByteArrayList{"race0.txt:a", "race1.txt:b", "race2.txt:c", "race3.txt:d"}
        << "'step race1.after' is \"race3 5\", " + forms
               + " with NAME a step that does not wait for this one (race1 -> race3 -> race2 -> race1)";
    // 18:00:00 and the 18:00 of the event are compared as times, not as text, and each is quoted
    // as it was written.
    QTest::newRow("at the event's time")
        << base + "[step race1]\nat 18:00:00\n" << races
        << QByteArray("'step race1.at' is \"18:00:00\", expected a time of day at which no other step starts "
                      "(timer.event_time is 18:00)");
    // The later of the two in the file is reported and the earlier one named in brackets.
    QTest::newRow("two steps at one time")
        << base + "[step race1]\nat 20:00\n[step race2]\nat 20:00:00\n" << races
        << QByteArray("'step race2.at' is \"20:00:00\", expected a time of day at which no other step starts (step "
                      "race1 starts at 20:00 too)");
    // The key isn't there, so the message says where the name came from; the next row has the key
    // set and its value is quoted instead.
    QTest::newRow("its command file missing")
        << base + "[step race1]\nat 19:00\n" << QByteArrayList()
        << "'step race1.commands' is not set, so the step sends race1.txt, which cannot be read (DIR/race1.txt: "
               + reason + "): write the file, or commands none for a step without commands";
    QTest::newRow("the command file it names missing")
        << base + "[step race1]\nat 19:00\ncommands first race.txt\n" << races
        << "'step race1.commands' is \"first race.txt\", expected a readable command file, or none (DIR/first "
           "race.txt: " + reason + ')';
    // The name exists but is a folder, which gets a reason of its own and not the system's text
    // for a missing file.
    QTest::newRow("a folder in the command file's place")
        << base + "[step race1]\nat 19:00\n" << QByteArrayList{"race1.txt/"}
        << QByteArray("'step race1.commands' is not set, so the step sends race1.txt, which cannot be read "
                      "(DIR/race1.txt: a folder): write the file, or commands none for a step without commands");
    const QByteArray plainName = "expected the name of a file in the folder of config.ini (no folder, / or \\), or "
                                 "none for a step without commands";
    // races has a race1.txt, yet the name is refused before any file is looked for, because it
    // leads out of the folder.
    QTest::newRow("a command file in the folder above")
        << base + "[step race1]\nat 19:00\ncommands ../race1.txt\n" << races
        << "'step race1.commands' is \"../race1.txt\", " + plainName;
    // Refused on each system, also where a backslash could be part of a file's name, so that one
    // sheet means the same everywhere.
    QTest::newRow("a command file in a folder, Windows style")
        << base + "[step race1]\nat 19:00\ncommands night\\race1.txt\n" << races
        << "'step race1.commands' is \"night\\race1.txt\", " + plainName;
    // There is no slash in it, but the colon would make Windows look on another drive.
    QTest::newRow("a drive") << base + "[step race1]\nat 19:00\ncommands C:race1.txt\n" << races
                             << "'step race1.commands' is \"C:race1.txt\", " + plainName;
    QTest::newRow("the folder itself") << base + "[step race1]\nat 19:00\ncommands ..\n" << races
                                       << "'step race1.commands' is \"..\", " + plainName;
    // An empty commands isn't taken for a missing key, which would mean race1.txt, nor for none:
    // the admin has to say which.
    QTest::newRow("no command file") << base + "[step race1]\nat 19:00\ncommands\n" << races
                                     << "'step race1.commands' is \"\", " + plainName;
    // Saved as UTF-16 without its mark, a file is its own step's mistake,
    // never that of a step that follows it.
    const QByteArray utf16 = QByteArray("/\0r\0e\0s\0t\0a\0r\0t\0\n\0", 18);
    const QByteArray notUtf16 = ", looks like UTF-16 without a byte-order mark, which tarvel cannot read: save it as UTF-8";
    // race2 waits for race1's finish, and what race1 starts can't be told from its file. The
    // complaint must be about that file and not about race2's after.
    QTest::newRow("a step's file in UTF-16 without its mark")
        << base + "[step race1]\nat 19:00\n[step race2]\nafter race1 finish 5\n"
        << QByteArrayList{"timeout_commands.txt:/qualify\n", "race1.txt:" + utf16, "race2.txt:/restart\n"}
        << "DIR/race1.txt, the command file of race1" + notUtf16;
    // Here the file is the event's, and the message calls it the event step since it has no
    // section to name.
    QTest::newRow("the event's file in UTF-16 without its mark")
        << base + "[step race1]\nafter event finish 5\n"
        << QByteArrayList{"timeout_commands.txt:" + utf16, "race1.txt:/restart\n"}
        << "DIR/timeout_commands.txt, the command file of the event step" + notUtf16;
    // The start shared by the rows below; each adds the reason why the step it waits for has no
    // finish.
    const QByteArray finish = "expected \"after NAME finish D\" with NAME a step that starts a race or qualifying (";
    // The same two commands as in an accepted sheet, but with /end last, so the step leads to the
    // setup screen.
    QTest::newRow("the finish of the setup screen")
        << base + "[step warmup]\nat 19:00\n[step race1]\nafter warmup finish 5\n"
        << QByteArrayList{"warmup.txt:/restart\n/end\n", "race1.txt:/restart"}
        << "'step race1.after' is \"warmup finish 5\", " + finish
               + "warmup starts neither: its commands ask for the setup screen)";
    // The space before /restart makes the line chat and not a command, so nothing in this file
    // starts a session.
    QTest::newRow("the finish of chat")
        << base + "[step warmup]\nat 19:00\n[step race1]\nafter warmup finish 5\n"
        << QByteArrayList{"warmup.txt:Good luck\n /restart\n", "race1.txt:/restart"}
        << "'step race1.after' is \"warmup finish 5\", " + finish
               + "warmup starts neither: its commands ask for nothing)";
    QTest::newRow("the finish of a step without commands")
        << base + "[step warmup]\nat 19:00\ncommands none\n[step race1]\nafter warmup finish 5\n" << races
        << "'step race1.after' is \"warmup finish 5\", " + finish + "warmup starts neither: it has no commands)";
    // race1.txt holds a /restart, but an expect that is set outweighs what the commands ask for.
    QTest::newRow("the finish of a step that expects the setup screen")
        << base + "[step warmup]\nat 19:00\nexpect setup\ncommands race1.txt\n[step race1]\nafter warmup finish 5\n"
        << races
        << "'step race1.after' is \"warmup finish 5\", " + finish + "warmup starts neither: its expect is setup)";
    // The step has no expect of its own and takes none from [timer]. The message quotes RACE1 as
    // written in after and then names the step as race1.
    QTest::newRow("the finish of a step that expects nothing, from [timer]")
        << base + "expect none\n[step race1]\nat 19:00\n[step race2]\nafter RACE1 finish 5\n" << races
        << "'step race2.after' is \"RACE1 finish 5\", " + finish + "race1 starts neither: its expect is none)";
    // A missing file is no mistake for the event itself, only for a step that waits for the
    // session it would have started.
    QTest::newRow("the finish of an event without commands")
        << base + "[step race1]\nafter event finish 5\n" << QByteArrayList{"race1.txt:/restart"}
        << "'step race1.after' is \"event finish 5\", " + finish
               + "event starts neither: its command file timeout_commands.txt is missing)";
    QTest::newRow("blink_last below 0")
        << base + "[step race1]\nat 19:00\nblink_last -1\n" << races
        << QByteArray("'step race1.blink_last' is \"-1\", expected a number of seconds, 0 for no blinking");
    // [timer] holds the value at fault, yet it is refused only because a step blinks: the event
    // has no blink_last here.
    QTest::newRow("a blink phase too short for a step's blinking")
        << base + "blink_shown_time 49\n[step race1]\nat 19:00\nblink_last 10\n" << races
        << QByteArray("'timer.blink_shown_time' is \"49\", expected at least 50 milliseconds while step "
                      "race1.blink_last is set");
    // The first lead time is good, but one bad entry refuses the list, and the message quotes all
    // of it.
    QTest::newRow("an announcement at 0")
        << base + "[step race1]\nat 19:00\nannounce 60 0\n" << races
        << QByteArray("'step race1.announce' is \"60 0\", expected lead times in whole seconds from 1 to 86400, "
                      "separated by spaces");
    QTest::newRow("an unknown effect")
        << base + "[step race1]\nat 19:00\nexpect start\n" << races
        << QByteArray("'step race1.expect' is \"start\", expected auto, race, qualifying, setup or none");
    // One above the largest value; 600 itself is used and accepted in valuesFromTimer_data().
    QTest::newRow("an effect timeout beyond 600")
        << base + "[step race1]\nat 19:00\neffect_timeout 601\n" << races
        << QByteArray("'step race1.effect_timeout' is \"601\", expected a number of seconds from 1 to 600");
    // A fraction isn't rounded, and it gets another message than a whole number out of range.
    QTest::newRow("an effect timeout with a fraction")
        << base + "[step race1]\nat 19:00\neffect_timeout 1.5\n" << races
        << QByteArray("'step race1.effect_timeout' is \"1.5\", expected a whole number");
    // Without the key there is no limit, which prints as 0, but writing 0 is refused: it could be
    // read as no lateness at all.
    QTest::newRow("a late limit of 0")
        << base + "[step race1]\nat 19:00\nlate_limit 0\n" << races
        << QByteArray("'step race1.late_limit' is \"0\", expected a number of seconds of at least 1");
    // 86400 is accepted in sheets_data(), so this is the first value beyond the range.
    QTest::newRow("show_before beyond a day")
        << base + "[step race1]\nat 19:00\nshow_before 86401\n" << races
        << QByteArray("'step race1.show_before' is \"86401\", expected a number of seconds from 0 to 86400");
    // Below 0 is how the event step says that it is shown from the start, and a sheet can't ask
    // for that on another step.
    QTest::newRow("show_before below 0")
        << base + "[step race1]\nat 19:00\nshow_before -1\n" << races
        << QByteArray("'step race1.show_before' is \"-1\", expected a number of seconds from 0 to 86400");
}

void TestRunSheet::mistakes()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArrayList, files);
    QFETCH(QByteArray, line);
    const SheetFolder folder(config, files);
    // The whole line is compared, so the tables above are also the place where the wording of each
    // message is fixed.
    QCOMPARE(folder.refusal(), line);
}

void TestRunSheet::exampleNight()
{
    // examples/night/ as it ships: the steps it plans, what each sends and
    // what each is checked against, so that the example says what tarvel does.
    const QString folder = QStringLiteral(EXAMPLES_DIR "/night");
    // Read where it lies and not through a SheetFolder, so a change to the example itself can fail
    // this test.
    const Settings settings(folder + QStringLiteral("/config.ini"));
    // The expected list is in extra parentheses because the macro would otherwise split it at the
    // commas between its braces. The sheet's delays of 5 and 10 minutes show as 300000 and 600000
    // ms.
    QCOMPARE(describe(settings, planOf),
             (QByteArrayList{"event: at the event time, timeout_commands.txt, shown from the start",
                             "race1: after event finish +300000 ms, race1.txt, shown 240 s before",
                             "race2: after race1 finish +600000 ms, race2.txt, shown 300 s before"}));
    QCOMPARE(describe(settings, valuesOf),
             (QByteArrayList{"event: caption \"Qualifying starts in\", announce 600 300 60, announced as \"Qualifying "
                             "starts in\", blink 10 s, expect auto, effect 30 s, late 600 s",
                             "race1: caption \"Race 1 starts in\", announce 180 60 10, announced as \"Race 1 starts "
                             "in\", blink 10 s, expect auto, effect 30 s, late 600 s",
                             "race2: caption \"Race 2 starts in\", announce 300 60 10, announced as \"Race 2 starts "
                             "in\", blink 10 s, expect auto, effect 30 s, late 600 s"}));
    QCOMPARE(settings.eventDateTime, QDateTime(QDate(2031, 5, 17), QTime(19, 30)));
    // Three steps, so the connection is tried again every 30 s.
    QCOMPARE(settings.reconnect, 30);
    QCOMPARE(settings.controlPrefix, '!');

    // Each command file read as its step sends it: no line LFS would take
    // otherwise than meant, and the session its commands ask for.
    QByteArrayList sent;
    for (const StepPlan &step : settings.steps) {
        const CommandFile::Loaded loaded = CommandFile::load(folder, step.commandFile, IsMstPacket::MaxTextLength);
        // Checked first, since the messages of a file that wasn't read would say nothing about the
        // example.
        QCOMPARE(loaded.state, CommandFile::Loaded::Read);
        // A warning fails the test and is printed as its message, so the example can't ship with a
        // line that LFS would cut or take for something else.
        QVERIFY2(loaded.content.warnings.isEmpty(), qPrintable(loaded.content.warnings.join(QLatin1Char('\n'))));
        // The name of the session is worked out from the messages just loaded, so it shows what
        // the commands really ask for: /qualify a qualifying, /restart a race.
        sent.append(step.name.toUtf8() + " (" + SessionEffect::name(SessionEffect::fromCommands(loaded.content.messages)).toUtf8()
                    + "): " + loaded.content.messages.join(" | "));
    }
    QCOMPARE(sent, (QByteArrayList{
                       "event (qualifying): /msg ^3Qualifying: 20 minutes. Good luck, everybody! | /qual 20 | /qualify",
                       "race1 (a race): /msg ^3Race 1: 10 laps. Good luck, everybody! | /laps 10 | /restart",
                       "race2 (a race): /msg ^3Race 2: 10 laps, the last race of the night. Good luck! | /laps 10 | "
                       "/restart"}));
}

// A QCoreApplication is enough, as nothing here opens a window. The moc output has to follow the
// class it describes, which is defined in this .cpp.
QTEST_GUILESS_MAIN(TestRunSheet)
#include "tst_runsheet.moc"
