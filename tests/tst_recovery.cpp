// What a start of tarvel makes of the night, as a table of the run sheet, the
// record, the time and the boot: each step's verdict (waits, with its instant
// or none yet, held, to be held, done with its status, or a stop for a
// person), the session each step started and whether it still runs, and which
// day's night a run without event_date is for.
#include "MKeyFile/MKeyFile.h"
#include "config/Settings.h"
#include "night/EventOccurrence.h"
#include "night/Recovery.h"
#include "record/RecordStore.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A league night: qualifying at the event, race 1 five minutes after its
// finish, race 2 ten minutes after race 1's, prizes at a time of day.
const QByteArray leagueNight = "[step race1]\nafter event finish 5\n[step race2]\nafter race1 finish 10\n"
                               "[step prizes]\nat 21:30\n";

// The folder is made on the first call and lives until the program ends, so every Settings built
// by settingsOf can point to the same command files. initTestCase fills it before the first table
// row runs.
QTemporaryDir &commandFolder()
{
    static QTemporaryDir folder;
    return folder;
}

// pTimer continues the [timer] section, so it may hold only bare keys of that section. pSteps
// opens sections of its own and therefore comes last; in the other order the timer keys would land
// in the last step's section.
Settings settingsOf(const QByteArray &pTimer, const QByteArray &pSteps)
{
    QByteArray text = "[connection]\nserver 127.0.0.1\nport 1\n[timer]\ntime_zone UTC\n" + pTimer + pSteps;
    // The buffer reads from text by pointer and does not copy it, so text has to stay alive and
    // unchanged until MKeyFile has read it.
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    return Settings(MKeyFile(buffer, QStringLiteral("config.ini")), commandFolder().path());
}

// Puts the text through a real file and RecordStore::read, so the tables are parsed just as a
// record on disk is. A failure gives an empty record and not a test failure of its own: a mistyped
// row shows up as verdicts that do not match.
RecordStore::Record recordOf(const QByteArray &pContent)
{
    QTemporaryDir folder;
    QFile file(folder.filePath(QString::fromLatin1(RecordStore::FileName)));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(pContent);
    // Closing flushes what QFile still buffers. The store opens the file by its path, and could
    // otherwise find it empty or cut short.
    file.close();
    RecordStore store(folder.path());
    std::optional<RecordStore::Record> record;
    QString problem;
    // Both checks are needed: read also succeeds when there is no record file, and then leaves the
    // optional empty.
    if (!store.read(&record, &problem) || !record)
        return {};
    // Facts marked as written under a shifted clock are dropped here, before Recovery sees the
    // record. The row with a rehearsal's race 1 depends on this.
    return record->withoutShiftedFacts();
}

// Shows the time of day in UTC and leaves out the date and the milliseconds, so 20:55:02.001 reads
// 20:55:02. An instant on the wrong day would look the same in the expected strings; whichNight is
// the test that compares days.
QString clock(const QDateTime &pInstant)
{
    return pInstant.isValid() ? pInstant.toUTC().toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("-");
}

// "race1: waits 20:41:00", "event: done 11", "race2: held since 20:31:00",
// "race1: to hold", "race2: stop 8", with the session a step started after
// its status: "race 20:31:10-20:40:00" or "qualifying 20:30:02- running".
QString describe(const StepPlan &pPlan, const Recovery::StepVerdict &pVerdict)
{
    QString text = pPlan.name + QStringLiteral(": ");
    // There is no default branch: a kind not handled here falls through to the last return and
    // gives only "race1: ", which matches no expected string, so the row fails.
    switch (pVerdict.kind) {
    case Recovery::StepVerdict::Kind::Stop:
        return text + QStringLiteral("stop %1").arg(int(pVerdict.status));
    case Recovery::StepVerdict::Kind::Done:
        text += QStringLiteral("done %1").arg(int(pVerdict.status));
        // A step that started no session ends after its status. For a running one the dash of the
        // format is followed by " running", as in "qualifying 20:30:02- running"; otherwise the
        // end follows the dash directly.
        if (pVerdict.session != SessionEffect::Kind::None) {
            text += QStringLiteral(" %1 %2-%3")
                        .arg(QString::fromLatin1(SessionEffect::settingName(pVerdict.session)), clock(pVerdict.sessionStart),
                             pVerdict.sessionRunning ? QStringLiteral(" running") : clock(pVerdict.sessionEnd));
        }
        return text;
    case Recovery::StepVerdict::Kind::Waits:
        // The order of the checks matters. A step already held is described by its hold alone,
        // then one that is to be held now, and only a step that is neither shows its instant. An
        // instant in a held verdict is therefore not compared.
        if (pVerdict.held) {
            return text + QStringLiteral("held since %1%2").arg(clock(pVerdict.heldSince),
                                                                 pVerdict.heldBy.isEmpty() ? QString()
                                                                                           : QStringLiteral(" by ") + pVerdict.heldBy);
        }
        if (!pVerdict.holdNow.isEmpty())
            return text + QStringLiteral("to hold");
        // An instant not known yet shows as "-". The marks have a fixed order, " moved" before "
        // late", which the expected strings must follow.
        return text + QStringLiteral("waits %1%2%3").arg(clock(pVerdict.instant), pVerdict.moved ? QStringLiteral(" moved") : QString(),
                                                          pVerdict.plannedNotStarted ? QStringLiteral(" late") : QString());
    }
    return text;
}

// The text ends inside the [event] section. Rows must append the event's own keys first and open a
// [step ...] section after them, or the keys would be read as that step's.
const QByteArray eventInstant = "[event]\ninstant 2031-05-17T20:30:00.000Z\n";
// Qualifying of 20 minutes that started at 20:30:02.
const QByteArray qualifyingRan = eventInstant + "started 2031-05-17T20:30:00.001Z\nconfirmed 2031-05-17T20:30:00.010Z\n"
                                                "expected qualifying\neffect 2031-05-17T20:30:02.000Z\nqual_mins 20\n";

} // namespace

// Qt Test runs initTestCase once before the rest, then each test slot once for every row of the
// slot with the same name and _data. The rows share only the command folder, which is not written
// to after initTestCase; settings and record are built anew for each.
class TestRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verdicts_data();
    void verdicts();
    void removalAdvice_data();
    void removalAdvice();
    void whichNight_data();
    void whichNight();
    void timesOfDayWhenTheClocksChange_data();
    void timesOfDayWhenTheClocksChange();
};

void TestRecovery::initTestCase()
{
    // A temporary folder that could not be made would otherwise show up later as settings that
    // find no command files.
    QVERIFY(commandFolder().isValid());
    // The run sheets name no command files. A step's file goes by its name with .txt added, as the
    // text "commands race1.txt" hashed in verdicts_data shows, so a new step in the tables without
    // a commands key needs its file here too.
    for (const char *name : {"timeout_commands.txt", "race1.txt", "race2.txt", "prizes.txt"}) {
        QFile file(commandFolder().filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The three contents follow what the steps are in the records below: the event step starts
        // qualifying of 20 minutes, the same length as qual_mins in qualifyingRan, the races
        // restart, and the prizes step only sends a message.
        file.write(QByteArray(name) == "timeout_commands.txt" ? "/qual 20\n/qualify\n"
                   : QByteArray(name) == "prizes.txt"         ? "/msg prizes\n"
                                                              : "/laps 10\n/restart\n");
    }
}

// Each row gives the run sheet, the record left on disk, the present instant and the present boot.
// The expected list holds one string per step, the event step first and the others in the order of
// the sheet.
void TestRecovery::verdicts_data()
{
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("now");
    QTest::addColumn<QByteArray>("boot");
    QTest::addColumn<QByteArrayList>("expected");

    // Ten minutes into qualifying, which runs from 20:30:02 to 20:50:02, and later than the holds,
    // skips and cancels that the rows record between 20:31 and 20:35.
    const QByteArray during = "2031-05-17T20:40:00Z";
    // Race 1 has no instant because the finish it counts from is not known, and race 2 none
    // because it counts from race 1. The prizes have a time of day and depend on no other step.
    QTest::newRow("a first start: the event's time, the rest waits")
        << leagueNight << QByteArray() << QByteArray("2031-05-17T20:00:00Z") << QByteArray("b")
        << QByteArrayList{"event: waits 20:30:00", "race1: waits -", "race2: waits -", "prizes: waits 21:30:00"};
    // The record has no end for qualifying, and 20:40 is before 20:30:02 plus 20 minutes. It
    // counts as running, and race 1 gets no instant from the expected end.
    QTest::newRow("during qualifying: it may still run")
        << leagueNight << qualifyingRan << during << QByteArray("b")
        << QByteArrayList{"event: done 0 qualifying 20:30:02- running", "race1: waits -", "race2: waits -",
                       "prizes: waits 21:30:00"};
    // Qualifying's end is known: its start and its minutes.
    QTest::newRow("qualifying over while tarvel was down")
        << leagueNight << qualifyingRan << QByteArray("2031-05-17T20:55:00Z") << QByteArray("b")
        << QByteArrayList{"event: done 0 qualifying 20:30:02-20:50:02", "race1: waits 20:55:02", "race2: waits -",
                       "prizes: waits 21:30:00"};
    // Race 2 counts from the recorded end of race 1: 21:10:00 plus 10 minutes is 21:20:00, still
    // ahead at 21:12.
    QTest::newRow("race 1 ran; its end recorded")
        << leagueNight
        << qualifyingRan + "ended 2031-05-17T20:50:02.000Z\n[step race1]\nstarted 2031-05-17T20:55:02.001Z\n"
                           "confirmed 2031-05-17T20:55:02.010Z\nexpected race\neffect 2031-05-17T20:55:04.000Z\n"
                           "ended 2031-05-17T21:10:00.000Z\n"
        << QByteArray("2031-05-17T21:12:00Z") << QByteArray("b")
        << QByteArrayList{"event: done 0 qualifying 20:30:02-20:50:02", "race1: done 0 race 20:55:04-21:10:00",
                       "race2: waits 21:20:00", "prizes: waits 21:30:00"};
    // A later session's start ends the one before, whatever it recorded.
    QTest::newRow("race 1 run by now in the middle of qualifying")
        << leagueNight
        << qualifyingRan + "[step race1]\nmoved 2031-05-17T20:35:00.000Z\nmoved_by now\n"
                           "started 2031-05-17T20:35:00.001Z\nconfirmed 2031-05-17T20:35:00.010Z\nexpected race\n"
                           "effect 2031-05-17T20:35:02.000Z\n"
        << during << QByteArray("b")
        << QByteArrayList{"event: done 0 qualifying 20:30:02-20:35:02", "race1: done 0 race 20:35:02- running",
                       "race2: waits -", "prizes: waits 21:30:00"};
    // Only the step that directly follows the failed one is to be held. Race 2 just waits without
    // an instant, since race 1 has not run and may yet be released.
    QTest::newRow("qualifying did not start: race 1 to be held")
        << leagueNight
        << eventInstant + "started 2031-05-17T20:30:00.001Z\nconfirmed 2031-05-17T20:30:00.010Z\n"
                          "expected qualifying\neffect missing\n"
        << during << QByteArray("b")
        << QByteArrayList{"event: done 11", "race1: to hold", "race2: waits -", "prizes: waits 21:30:00"};
    // The time shown is the one in the record, 20:31:00, and not the 20:40:00 of this start.
    // Without a held_by there is no " by" part.
    QTest::newRow("race 1 held since 20:31, which a restart keeps")
        << leagueNight
        << eventInstant + "started 2031-05-17T20:30:00.001Z\nconfirmed 2031-05-17T20:30:00.010Z\n"
                          "expected qualifying\neffect missing\n[step race1]\nheld 2031-05-17T20:31:00.000Z\n"
                          "held_why event, which it follows, did not take effect\n"
        << during << QByteArray("b")
        << QByteArrayList{"event: done 11", "race1: held since 20:31:00", "race2: waits -", "prizes: waits 21:30:00"};
    // An admin's hold stands although the step before it is still running and nothing has failed.
    // The name comes from held_by.
    QTest::newRow("race 1 held by an admin")
        << leagueNight << qualifyingRan + "[step race1]\nheld 2031-05-17T20:32:00.000Z\nheld_by Anna\n" << during
        << QByteArray("b")
        << QByteArrayList{"event: done 0 qualifying 20:30:02- running", "race1: held since 20:32:00 by Anna",
                       "race2: waits -", "prizes: waits 21:30:00"};
    // The given time replaces the rule of five minutes after the finish: race 1 has an instant,
    // 20:45:00, although qualifying would run until 20:50:02.
    QTest::newRow("race 1 given a time by an admin before qualifying's end")
        << leagueNight << qualifyingRan + "[step race1]\nmoved 2031-05-17T20:45:00.000Z\nmoved_by Anna\n" << during
        << QByteArray("b")
        << QByteArrayList{"event: done 0 qualifying 20:30:02- running", "race1: waits 20:45:00 moved", "race2: waits -",
                       "prizes: waits 21:30:00"};
    // A skipped step is done with status 0, the same as one that ran well. The difference shows in
    // race 2: a skipped race 1 has no finish to count 10 minutes from.
    QTest::newRow("skipped by an admin: what follows it is held")
        << leagueNight << qualifyingRan + "[step race1]\nskipped 2031-05-17T20:35:00.000Z\nskip_reason admin\n" << during
        << QByteArray("b")
        << QByteArrayList{"event: done 0 qualifying 20:30:02- running", "race1: done 0", "race2: to hold",
                       "prizes: waits 21:30:00"};
    // Race 2 has an entry of its own here, so it is done with status 5 and not to be held, as it
    // is after a race 1 that was skipped.
    QTest::newRow("cancelled") << leagueNight
                               << qualifyingRan + "[step race1]\ncancelled 2031-05-17T20:35:00.000Z\ncancelled_by Anna\n"
                                                  "[step race2]\ncancelled 2031-05-17T20:35:00.000Z\ncancelled_by Anna\n"
                                                  "[step prizes]\ncancelled 2031-05-17T20:35:00.000Z\ncancelled_by Anna\n"
                               << during << QByteArray("b")
                               << QByteArrayList{"event: done 0 qualifying 20:30:02- running", "race1: done 5",
                                              "race2: done 5", "prizes: done 5"};
    // Planned a second ahead, never started: in this boot nothing went out;
    // in another, a power cut may have taken the note of the start.
    QTest::newRow("planned, this boot") << leagueNight << eventInstant + "planned 2031-05-17T20:30:00.001Z\nboot b\n"
                                        << QByteArray("2031-05-17T20:30:05Z") << QByteArray("b")
                                        << QByteArrayList{"event: waits 20:30:00 late", "race1: waits -", "race2: waits -",
                                                       "prizes: waits 21:30:00"};
    // The same record as the row before, apart from the boot: a in the record, b now. That alone
    // turns a late wait into done with status 3, so the commands are not sent a second time, and
    // race 1 is to be held.
    QTest::newRow("planned, another boot")
        << leagueNight << eventInstant + "planned 2031-05-17T20:30:00.001Z\nboot a\n"
        << QByteArray("2031-05-17T20:30:05Z") << QByteArray("b")
        << QByteArrayList{"event: done 3", "race1: to hold", "race2: waits -", "prizes: waits 21:30:00"};
    // Without a boot line the plan is taken as one of the present boot, so the event step still
    // runs, late.
    QTest::newRow("planned before boots were noted")
        << leagueNight << eventInstant + "planned 2031-05-17T20:30:00.001Z\n" << QByteArray("2031-05-17T20:30:05Z")
        << QByteArray("b")
        << QByteArrayList{"event: waits 20:30:00 late", "race1: waits -", "race2: waits -", "prizes: waits 21:30:00"};
    // What it sends is what counts; a record of an earlier version compared
    // all its keys.
    const QByteArray later = "2031-05-17T21:00:00Z";
    // The definition is "sends:" and the first 16 hex digits of the SHA-1 of what the step sends.
    // It matches the sheet, so race 1 is recognised as the step that started; with no confirmation
    // it is done with status 3, and race 2 is to be held.
    QTest::newRow("ran, and only its caption changed since")
        << leagueNight
        << qualifyingRan + "[step race1]\nstarted 2031-05-17T20:55:02.001Z\ndefinition sends:"
               + QCryptographicHash::hash("commands race1.txt\n", QCryptographicHash::Sha1).toHex().left(16) + "\n"
        << later << QByteArray("b")
        << QByteArrayList{"event: done 0 qualifying 20:30:02-20:50:02", "race1: done 3", "race2: to hold",
                       "prizes: waits 21:30:00"};
    // The hash was made from another file name, so the record does not fit the step as the sheet
    // has it now and a person must decide. Unlike after status 3, race 2 keeps waiting and is not
    // to be held.
    QTest::newRow("ran, and sends another file now")
        << leagueNight
        << qualifyingRan + "[step race1]\nstarted 2031-05-17T20:55:02.001Z\ndefinition sends:"
               + QCryptographicHash::hash("commands old.txt\n", QCryptographicHash::Sha1).toHex().left(16) + "\n"
        << later << QByteArray("b")
        << QByteArrayList{"event: done 0 qualifying 20:30:02-20:50:02", "race1: stop 8", "race2: waits -",
                       "prizes: waits 21:30:00"};
    // Without "sends:" the hash covers the step's keys as written in its section. The text hashed
    // must stay equal to race 1's line in leagueNight: changing the 5 there alone would break this
    // row.
    QTest::newRow("ran under an earlier version, keys as they were")
        << leagueNight
        << qualifyingRan + "[step race1]\nstarted 2031-05-17T20:55:02.001Z\ndefinition "
               + QCryptographicHash::hash("after event finish 5\n", QCryptographicHash::Sha1).toHex().left(16) + "\n"
        << later << QByteArray("b")
        << QByteArrayList{"event: done 0 qualifying 20:30:02-20:50:02", "race1: done 3", "race2: to hold",
                       "prizes: waits 21:30:00"};
    // Names are matched without regard to case, in the record as in the sheet.
    QTest::newRow("a section written in another case")
        << leagueNight << qualifyingRan + "[step Race1]\nskipped 2031-05-17T20:35:00.000Z\nskip_reason admin\n" << during
        << QByteArray("b")
        << QByteArrayList{"event: done 0 qualifying 20:30:02- running", "race1: done 0", "race2: to hold",
                       "prizes: waits 21:30:00"};
    // A rehearsal's facts are not the real night's; the real ones stay.
    QTest::newRow("a rehearsal's race 1 in the real night's record")
        << leagueNight
        << qualifyingRan + "ended 2031-05-17T20:50:02.000Z\n[step race1]\nstarted 2031-05-17T20:55:02.001Z\n"
                           "started_clock shifted\n"
        << QByteArray("2031-05-17T20:54:00Z") << QByteArray("b")
        << QByteArrayList{"event: done 0 qualifying 20:30:02-20:50:02", "race1: waits 20:55:02", "race2: waits -",
                       "prizes: waits 21:30:00"};
}

// Builds the input of Recovery::recover by hand, with a fixed date, time and boot, so that the
// result depends neither on the machine's clock nor on its boot.
void TestRecovery::verdicts()
{
    QFETCH(QByteArray, steps);
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, now);
    QFETCH(QByteArray, boot);
    QFETCH(QByteArrayList, expected);
    const Settings settings = settingsOf("event_date 2031-05-17\nevent_time 20:30\n", steps);
    Recovery::Input input;
    input.plans = settings.steps;
    // RecordStore::read refuses an empty file, so a night without a record is given as a default
    // Record and does not go through recordOf.
    input.record = record.isEmpty() ? RecordStore::Record() : recordOf(record);
    input.event = settings.eventDateTime.toUTC();
    input.now = QDateTime::fromString(QString::fromLatin1(now), Qt::ISODate);
    input.boot = boot;
    input.zone = QTimeZone::utc();
    input.zoneSet = true;
    // The verdicts carry no name for describe to use, so they are paired with the plans by index:
    // there must be one for each plan, in the same order.
    const std::vector<Recovery::StepVerdict> verdicts = Recovery::recover(input);
    QByteArrayList described;
    for (size_t index = 0; index < verdicts.size(); ++index)
        described.append(describe(input.plans[index], verdicts[index]).toUtf8());
    // The whole lists are compared, so a missing verdict fails the row as well as a wrong one.
    QCOMPARE(described, expected);
}

// The lines are what a person reads, compared word for word: whether to remove the whole record or
// one section of it depends on what else is in the night. REC is the path that removalAdvice sets.
void TestRecovery::removalAdvice_data()
{
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QStringList>("lines");
    // Start and confirmation are 1 ms and 2 ms after the event's instant. The lines show whole
    // seconds, so both times in them read 20:30:00.
    const QByteArray confirmed = "[event]\ninstant 2031-05-17T20:30:00.000Z\nstarted 2031-05-17T20:30:00.001Z\n"
                                 "confirmed 2031-05-17T20:30:00.002Z\n";
    const QString ran = QStringLiteral("The event step for 2031-05-17 20:30:00 UTC already ran at 2031-05-17 20:30:00 "
                                       "UTC and LFS confirmed it; the commands are not sent again ");
    // Alone, removing the record runs the step again, as it always said.
    QTest::newRow("alone") << QByteArray() << confirmed
                           << QStringList{ran + QStringLiteral("(remove REC to run it again)")};
    // In a night it would send every step again, qualifying first.
    QTest::newRow("in a night")
        << QByteArray("[step race1]\nat 21:00\n") << confirmed + "[step race1]\nstarted 2031-05-17T21:00:00.001Z\n"
        << QStringList{ran + QStringLiteral("(removing REC would send the whole night again, this step first)"),
                       QStringLiteral("race1: The step for 2031-05-17 21:00:00 UTC started at 2031-05-17 21:00:00 UTC, "
                                      "but LFS never confirmed it: some or all commands may have run. Check the host, "
                                      "then remove [step race1] from REC to run this step again")};
}

void TestRecovery::removalAdvice()
{
    QFETCH(QByteArray, steps);
    QFETCH(QByteArray, record);
    QFETCH(QStringList, lines);
    const Settings settings = settingsOf("event_date 2031-05-17\nevent_time 20:30\n", steps);
    Recovery::Input input;
    input.plans = settings.steps;
    input.record = recordOf(record);
    // A fixed word in place of a real path keeps the expected lines free of the temporary folder's
    // name, which differs from run to run.
    input.recordPath = QStringLiteral("REC");
    input.event = settings.eventDateTime.toUTC();
    // Ten minutes after race 1's time, so both steps of the longer row lie in the past.
    input.now = QDateTime(QDate(2031, 5, 17), QTime(21, 10), Qt::UTC);
    input.zone = QTimeZone::utc();
    input.zoneSet = true;
    QStringList said;
    // The lines of all verdicts are joined in the order of the steps, so the event step's advice
    // comes before race 1's.
    for (const Recovery::StepVerdict &verdict : Recovery::recover(input))
        said += verdict.lines;
    QCOMPARE(said, lines);
}

// These rows have no event_date: the day has to be chosen from the time, the record and the steps
// still to come. Each expects either the night of the record or the next one.
void TestRecovery::whichNight_data()
{
    QTest::addColumn<QByteArray>("timer");
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QByteArray>("now");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("expected");

    // Every day at 19:30 (the weekly timer picks the day); race 1 at 19:50.
    const QByteArray daily = "event_time 19:30\n";
    // Ten minutes: race 1 at 19:50 can still run until 20:00. The rows at 19:59 and 20:01 lie on
    // either side of that.
    const QByteArray limit = "late_limit 600\n";
    const QByteArray race = "[step race1]\nat 19:50\n";
    const QByteArray after = "[step race1]\nafter event finish 5\n";
    const QByteArray ran = "[event]\ninstant 2031-05-17T19:30:00.000Z\nstarted 2031-05-17T19:30:00.001Z\n"
                           "confirmed 2031-05-17T19:30:00.010Z\n";
    // Qualifying ends at 19:30:02 plus 10 minutes, 19:40:02, so a race 1 five minutes after it is
    // due at 19:45:02, three minutes after a restart at 19:42.
    const QByteArray qualifying = ran + "expected qualifying\neffect 2031-05-17T19:30:02.000Z\nqual_mins 10\n";
    const QByteArray tonight = "2031-05-17T19:30:00Z";
    const QByteArray tomorrow = "2031-05-18T19:30:00Z";
    // The event step has run, and in a night of one step that alone would move the choice to
    // tomorrow. Race 1 at 19:50 is still ahead and keeps tonight.
    QTest::newRow("restarted at 19:42: race 1 is still to come") << daily << race << QByteArray("2031-05-17T19:42:00Z") << ran << tonight;
    QTest::newRow("the same with a late_limit") << daily + limit << race << QByteArray("2031-05-17T19:42:00Z") << ran << tonight;
    QTest::newRow("race 1 after qualifying's finish") << daily + limit << after << QByteArray("2031-05-17T19:42:00Z") << qualifying
                                                       << tonight;
    QTest::newRow("race 1 within its late_limit") << daily + limit << race << QByteArray("2031-05-17T19:59:00Z") << ran << tonight;
    QTest::newRow("race 1 beyond its late_limit") << daily + limit << race << QByteArray("2031-05-17T20:01:00Z") << ran << tomorrow;
    QTest::newRow("the next morning") << daily + limit << race << QByteArray("2031-05-18T09:00:00Z") << ran << tomorrow;
    // Race 1 was due at 19:45:02 and its limit passed at 19:55:02 the evening before, so nothing
    // is left to wait for.
    QTest::newRow("the next morning, after qualifying's finish")
        << daily + limit << after << QByteArray("2031-05-18T09:00:00Z") << qualifying << tomorrow;
    // One minute before the next event. Without a limit last night's race 1 would never be too
    // late, yet it must not take the place of tonight's event step.
    QTest::newRow("a day after, without a limit") << daily << race << QByteArray("2031-05-18T19:29:00Z") << ran << tomorrow;
    // A night that crosses midnight.
    QTest::newRow("across midnight, before race 1")
        << QByteArray("event_time 23:30\n") << QByteArray("[step race1]\nat 00:10\n") << QByteArray("2031-05-18T00:05:00Z")
        << QByteArray(ran).replace("19:30", "23:30") << QByteArray("2031-05-17T23:30:00Z");
    // Still before midnight, when 00:10 has already passed on the calendar day. It must be read as
    // the day after the event. The replace works on a copy of ran and shifts all three of its
    // times to 23:30.
    QTest::newRow("across midnight, from 23:50") << QByteArray("event_time 23:30\n")
                                                 << QByteArray("[step race1]\nat 00:10\n") << QByteArray("2031-05-17T23:50:00Z")
                                                 << QByteArray(ran).replace("19:30", "23:30") << QByteArray("2031-05-17T23:30:00Z");
    // Last night's race 1 after midnight never takes tonight's place.
    QTest::newRow("last night's step after midnight, just before tonight's")
        << QByteArray("event_time 23:30\n") << QByteArray("[step race1]\nat 00:05\n") << QByteArray("2031-05-18T23:26:00Z")
        << QByteArray(ran).replace("19:30", "23:30") << QByteArray("2031-05-18T23:30:00Z");
    // A step held last night does not keep tonight's from running.
    QTest::newRow("last night's step held, just before tonight's")
        << daily << race << QByteArray("2031-05-18T19:25:00Z")
        << ran + "[step race1]\nheld 2031-05-17T19:49:00.000Z\nheld_by Anna\n" << QByteArray("2031-05-18T19:30:00Z");
    // The same hold as in the row before, but at 21:00 the next event is more than 22 hours away,
    // so the held step still keeps its night and can be released.
    QTest::newRow("a step held, later that night")
        << daily << race << QByteArray("2031-05-17T21:00:00Z")
        << ran + "[step race1]\nheld 2031-05-17T19:49:00.000Z\nheld_by Anna\n" << tonight;
    // Nothing of a night without a record ran: its event step decides.
    QTest::newRow("no record, the event missed, race 1 ahead")
        << daily + limit << race << QByteArray("2031-05-17T19:45:00Z") << QByteArray() << tomorrow;
    // Race 1 has run too, so nothing of the night is left, although no limit is set and it is only
    // ten minutes past race 1's time.
    QTest::newRow("all of the night ran") << daily << race
                                          << QByteArray("2031-05-17T20:00:00Z")
                                          << ran + "[step race1]\nstarted 2031-05-17T19:50:00.001Z\n"
                                                   "confirmed 2031-05-17T19:50:00.010Z\n"
                                          << tomorrow;
    // One step alone, as always.
    QTest::newRow("one step, ran") << daily << QByteArray() << QByteArray("2031-05-17T19:42:00Z") << ran << tomorrow;
    // Ninety minutes late, but without a limit and without a record that it ran, today's event is
    // still the one to run.
    QTest::newRow("one step, passed without a record") << daily << QByteArray() << QByteArray("2031-05-17T21:00:00Z") << QByteArray()
                                                       << tonight;
}

void TestRecovery::whichNight()
{
    QFETCH(QByteArray, timer);
    QFETCH(QByteArray, steps);
    QFETCH(QByteArray, now);
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, expected);
    const Settings settings = settingsOf(timer, steps);
    std::optional<RecordStore::Record> earlier;
    // No record is passed as an empty optional, which is not the same as a record with nothing in
    // it: the rows without one test the choice made by the event step alone.
    if (!record.isEmpty())
        earlier = recordOf(record);
    // The call wants a place for its message. Only the chosen instant is compared here; whether
    // there is a message is checked by the occurrence test of the record.
    QString said;
    QCOMPARE(eventOccurrence(settings, earlier, QDateTime::fromString(QString::fromLatin1(now), Qt::ISODate), &said),
             QDateTime::fromString(QString::fromLatin1(expected), Qt::ISODate));
}

// A time of day earlier than the event's own local time belongs to the next calendar day. The
// clock changes show that the day is counted on the local calendar and not by adding 24 hours.
void TestRecovery::timesOfDayWhenTheClocksChange_data()
{
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<QByteArray>("at");
    // The event is at 19:30 in London, on summer time, so 19:00 is the next day's. By then the
    // clocks are back and 19:00 local is 19:00 UTC, 24.5 hours after the event.
    QTest::addColumn<QByteArray>("expected");
    // London's clocks go back at 02:00 on 2031-10-26: that day has 25 hours.
    QTest::newRow("the next day, 24.5 elapsed hours on") << QByteArray("2031-10-25T18:30:00Z") << QByteArray("19:00")
                                                         << QByteArray("2031-10-26T19:00:00Z");
    // 21:00 comes after the event's 19:30 local time, so it stays on the same day, still on summer
    // time: 20:00 UTC.
    QTest::newRow("the same day") << QByteArray("2031-10-25T18:30:00Z") << QByteArray("21:00") << QByteArray("2031-10-25T20:00:00Z");
    // And forward at 01:00 on 2031-03-30: a day of 23 hours.
    QTest::newRow("across the spring change") << QByteArray("2031-03-29T19:30:00Z") << QByteArray("19:00") << QByteArray("2031-03-30T18:00:00Z");
}

// In the spring row the event is at 19:30 local and UTC alike. 19:00 the next day is on summer
// time, 18:00 UTC, only 22.5 hours later; adding a fixed day would miss it by an hour.
void TestRecovery::timesOfDayWhenTheClocksChange()
{
    QFETCH(QByteArray, event);
    QFETCH(QByteArray, at);
    QFETCH(QByteArray, expected);
    const QTimeZone london("Europe/London");
    // The zone comes from the time zone data at hand. Where that lacks London, the test fails here
    // and not with a puzzling difference of instants.
    QVERIFY(london.isValid());
    QCOMPARE(Recovery::timeOfDayInstant(QTime::fromString(QString::fromLatin1(at), QStringLiteral("HH:mm")),
                                        QDateTime::fromString(QString::fromLatin1(event), Qt::ISODate), london, true),
             QDateTime::fromString(QString::fromLatin1(expected), Qt::ISODate));
}

QTEST_GUILESS_MAIN(TestRecovery)
#include "tst_recovery.moc"
