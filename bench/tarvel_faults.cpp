// tarvel_faults: a night under faults. Plays the league night of NightPlan
// with the real tarvel against tarvel-host, both at a fast clock, injects
// faults at moments drawn from a seed (FaultNight), and checks tarvel's
// promises from the host's own log (NightVerdict). Each night's seed replays
// it: tarvel_faults --seed N --runs 1. Linux only.
#include "FaultNight.h"
#include "NightVerdict.h"
#include "insim/InSim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include <unistd.h>

using namespace Faults;

namespace {

// What a failing night prints of its journal: the packets that tell the
// night, not the button's refreshes and keep-alives.
bool tellsTheNight(const JournalEntry &pEntry)
{
    // Entries that are no packets pass whole; the filter below is for packets alone.
    if (pEntry.kind != JournalEntry::Kind::Packet)
        return true;
    switch (packetType(pEntry.packet)) {
    case InSim::ISP_ISI:
    case InSim::ISP_MST:
    case InSim::ISP_MTC:
        return true;
    case InSim::ISP_TINY:
        // The size is checked first because at() must not read past the end of a packet too short
        // to hold a SubT. Only pings count, so other TINY packets stay out of the printout.
        return pEntry.packet.size() > InSim::SubTOffset && quint8(pEntry.packet.at(InSim::SubTOffset)) == InSim::TINY_PING;
    default:
        return false;
    }
}

// Prints one night from its journal. A night with violations starts with their number and texts;
// one without them, printed for --verbose, goes straight to what happened.
void report(const FaultNight &pNight, const QStringList &pViolations)
{
    const NightJournal &journal = pNight.journal();
    if (!pViolations.isEmpty())
        std::printf("night %llu: %d promise(s) broken:\n", static_cast<unsigned long long>(journal.seed),
                    int(pViolations.size()));
    for (const QString &violation : pViolations)
        std::printf("  %s\n", qPrintable(violation));
    std::printf("  what happened (the night's clock; buttons and keep-alives left out):\n");
    for (const JournalEntry &entry : journal.ordered()) {
        if (tellsTheNight(entry))
            std::printf("    %s\n", qPrintable(NightJournal::describe(entry)));
    }
    int index = 0;
    for (const TarvelRun &run : journal.runs) {
        // The pointers qPrintable() gives point into temporaries that live until this printf
        // statement ends, so they cannot be moved into variables declared before it.
        std::printf("  tarvel run %d (%s to %s%s), %s; it printed:\n", ++index, qPrintable(clockText(run.startMs)),
                    qPrintable(clockText(run.endMs)), run.replay ? ", after the night" : "",
                    run.crashed ? "ended by a signal" : qPrintable(QStringLiteral("status %1").arg(run.status)));
        for (const QByteArray &line : run.console.split('\n')) {
            if (!line.isEmpty())
                std::printf("    | %s\n", line.constData());
        }
    }
    std::printf("  the night's files: %s\n  replay: tarvel_faults --seed %llu --runs 1\n\n", qPrintable(pNight.folder()),
                static_cast<unsigned long long>(journal.seed));
    // When stdout is a pipe or a file it is buffered in blocks, so the flush makes each night
    // readable as soon as it is told.
    std::fflush(stdout);
}

} // namespace

// The exit status is 0 when every promise held, 1 when a night broke one, 2 for numbers out of
// range and 77 when the run is skipped.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A night under faults: plays a league night (qualifying, two races, prizes at a time of day) with tarvel "
        "against tarvel-host at a fast clock, kills and stops tarvel, drops the host, fills the state folder's disk "
        "and types admins' verbs at seeded random moments, and checks tarvel's promises from the host's log."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("runs"), QStringLiteral("Nights to play (default 20)."), QStringLiteral("n"), QStringLiteral("20")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the first night; the others follow it (default 1)."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("jobs"), QStringLiteral("Nights played at once (default 1)."), QStringLiteral("n"),
         QStringLiteral("1")},
        {QStringLiteral("speed"), QStringLiteral("How much faster than the wall's the night's clocks run (default 60)."),
         QStringLiteral("n"), QStringLiteral("60")},
        {QStringLiteral("keep"), QStringLiteral("Keep every night's folder, not only those of failing nights.")},
        {QStringLiteral("verbose"), QStringLiteral("Tell what happened in every night, not only in failing ones.")},
    });
    parser.process(application);
    bool ok = false;
    const int runs = parser.value(QStringLiteral("runs")).toInt(&ok);
    const quint64 firstSeed = parser.value(QStringLiteral("seed")).toULongLong(&ok);
    // Zero, a negative number or text that is no number gives one night at a time, since toInt()
    // turns such text into 0.
    const int jobs = qMax(1, parser.value(QStringLiteral("jobs")).toInt());
    const int speed = parser.value(QStringLiteral("speed")).toInt();
    // Text that is no number has become 0 by now, so it is refused here together with real zeros
    // and negative values.
    if (runs < 1 || speed < 1 || speed > 200) {
        std::fprintf(stderr, "tarvel_faults: --runs wants 1 or more, --speed 1 to 200\n");
        return 2;
    }
    const bool keepAll = parser.isSet(QStringLiteral("keep"));
    const bool verbose = parser.isSet(QStringLiteral("verbose"));

    // What the nights share. Each night gets its own copy below, with only the seed set apart.
    NightSettings settings;
    settings.speed = speed;
    settings.tarvel = QStringLiteral(TARVEL);
    settings.host = QStringLiteral(TARVEL_HOST);
    settings.libfaketime = QStringLiteral(LIBFAKETIME);
    // Disk faults are asked for only when running as root. A night can still refuse them, and says
    // why through diskWhyNot().
    settings.diskFaults = ::geteuid() == 0;
    settings.workFolder = QDir::tempPath();
    if (settings.libfaketime.isEmpty() || !QFile::exists(settings.libfaketime)) {
        std::printf("skipped: a night under faults sets tarvel's clock with libfaketime, which is not installed "
                    "(Debian package faketime)\n");
        // Exit status 77 is the usual sign to a test runner that a test was skipped, neither
        // passed nor failed.
        return 77;
    }

    std::printf("night under faults: %d night(s) from seed %llu, %d at once, clocks at x%d\n", runs,
                static_cast<unsigned long long>(firstSeed), jobs, speed);
    std::fflush(stdout);
    QElapsedTimer elapsed;
    elapsed.start();
    std::map<QString, FaultNight::Tally> tally;
    // Seeds by the name of the promise they broke. A set counts a night once, even when it broke
    // the same promise several times.
    std::map<QString, std::set<quint64>> broken;
    std::set<quint64> failing;
    // Owns the nights in play. The raw pointer the handlers below hold is valid until the night's
    // entry is erased here.
    std::vector<std::unique_ptr<FaultNight>> playing;
    quint64 next = firstSeed;
    int ended = 0;
    bool diskTold = false;

    // Tops the nights in play up to the number of jobs. With --seed 5 --runs 3 --jobs 2, seeds 5
    // and 6 start at once and 7 when either ends. It is a named std::function because the handler
    // of an ended night calls it again, and its captures by reference hold because main() stays in
    // exec() while nights play.
    std::function<void()> startNext = [&] {
        while (int(playing.size()) < jobs && next < firstSeed + quint64(runs)) {
            NightSettings night = settings;
            night.seed = next++;
            playing.push_back(std::make_unique<FaultNight>(night));
            FaultNight *started = playing.back().get();
            // The reason is printed once for the whole run, not once for each night.
            if (!diskTold && !started->diskWhyNot().isEmpty()) {
                std::printf("the disk faults are skipped: %s\n", qPrintable(started->diskWhyNot()));
                diskTold = true;
            }
            // Connected before start(), so that no end of a night can be missed. The pointer is
            // captured by value, because the variable itself is gone after this turn of the loop.
            QObject::connect(started, &FaultNight::finished, &application, [&, started] {
                const QStringList violations = NightVerdict(started->journal()).violations();
                for (const auto &kind : started->tally()) {
                    tally[kind.first].drawn += kind.second.drawn;
                    tally[kind.first].applied += kind.second.applied;
                }
                const quint64 seed = started->journal().seed;
                if (violations.isEmpty()) {
                    std::printf("night %llu: every promise held\n", static_cast<unsigned long long>(seed));
                    if (verbose)
                        report(*started, violations);
                } else {
                    // A failing night's folder is kept before the report names it, so that the
                    // files can be looked at afterwards.
                    started->keep();
                    failing.insert(seed);
                    for (const QString &violation : violations)
                        broken[violation.section(QLatin1Char(':'), 0, 0)].insert(seed);
                    report(*started, violations);
                }
                if (keepAll)
                    started->keep();
                std::fflush(stdout);
                ++ended;
                // Deleted from the event loop: the signal comes from the night itself.
                QMetaObject::invokeMethod(&application, [&, started] {
                    // Looked up by pointer, because nights end in any order and erasing one moves
                    // those behind it. Erasing destroys the night and makes the iterator unusable,
                    // hence the break.
                    for (auto night = playing.begin(); night != playing.end(); ++night) {
                        if (night->get() == started) {
                            playing.erase(night);
                            break;
                        }
                    }
                    // The next night is started before the check for an empty list: only when none
                    // plays and none is left to start is the run over.
                    startNext();
                    if (playing.empty())
                        QCoreApplication::quit();
                }, Qt::QueuedConnection);
            });
            started->start();
        }
    };
    // At least one night starts here, since runs is 1 or more. The quit() that ends exec() comes
    // from a queued call, so it cannot run before the event loop does.
    startNext();
    application.exec();

    std::printf("\n%d night(s) in %.1f s, %d with a broken promise\n", ended, elapsed.elapsed() / 1000.0,
                int(failing.size()));
    // The counts are summed over all ended nights, whether they kept their promises or not.
    std::printf("faults tried (drawn / found their target):\n");
    for (const auto &kind : tally)
        std::printf("  %-28s %5d / %d\n", qPrintable(kind.first), kind.second.drawn, kind.second.applied);
    std::printf("promises:\n");
    // Goes through the rules rather than what was broken, so that a promise that held gets its
    // line too. The lookup works only if the text before a violation's first colon is exactly the
    // rule's name.
    for (const auto &rule : NightVerdict::rules()) {
        const auto found = broken.find(rule.first);
        QStringList seeds;
        if (found != broken.end()) {
            for (quint64 seed : found->second)
                seeds.append(QString::number(seed));
        }
        // The count is of all the seeds, the list of the first 20: with 25 nights it says 25 and
        // names the lowest 20.
        std::printf("  %-7s %-68s %s\n", qPrintable(rule.first), qPrintable(rule.second),
                    seeds.isEmpty() ? "held" : qPrintable(QStringLiteral("broken in %1 night(s): %2")
                                                              .arg(seeds.size())
                                                              .arg(seeds.mid(0, 20).join(QStringLiteral(" ")))));
    }
    return failing.empty() ? 0 : 1;
}
