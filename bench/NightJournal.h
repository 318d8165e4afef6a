#ifndef NIGHTJOURNAL_H
#define NIGHTJOURNAL_H

// The league night that tarvel_faults plays, and the journal of one night
// under faults: every line the substitute host logged (the packets tarvel sent
// it, its sessions, the connections) and everything the soak did (starts and
// signals of tarvel, the host dropped, the disk filled, what admins typed), on
// the night's faked clock. FaultNight writes it as the night runs;
// NightVerdict reads it afterwards.

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

namespace Faults {

// One step of the night as config.ini plans it, with its command file.
struct PlannedStep
{
    enum class Effect { Qualifying, Race, None };

    QString name;
    QString file;
    // The command file's lines; the first names the step, so that each line
    // the host receives can be told apart from the other steps'.
    QByteArrayList lines;
    Effect effect = Effect::None;
    // A step at a time of day (atMs, on the faked clock), or one that follows
    // another's finish by afterFinishMs.
    qint64 atMs = 0;
    QString follows;
    qint64 afterFinishMs = 0;
};

// The night itself: qualifying at 19:30, race 1 and race 2 each a minute after
// the session before finished, prizes in chat at a time of day.
struct NightPlan
{
    NightPlan();

    // The night's faked clock starts here, two minutes before qualifying.
    qint64 startMs = 0;
    qint64 qualifyingMs = 0;
    std::vector<PlannedStep> steps;
    int effectTimeoutMs = 30000;
    int lateLimitMs = 600000;
    int reconnectS = 2;

    const PlannedStep *step(const QString &pName) const;
    // config.ini for the host on pPort.
    QByteArray config(quint16 pPort) const;
};

// A time of the faked clock as the night's lines show it, hh:mm:ss.zzz.
QString clockText(qint64 pMs);
// 2031-05-17 hh:mm:ss on the faked clock (UTC): the time of day of the night.
qint64 nightTime(const QTime &pTime);

// One thing that happened in the night: a line of the host's log, or an act
// of the soak's.
struct JournalEntry
{
    enum class Kind {
        // From the host's log.
        Packet,
        Session,
        Connect,
        Disconnect,
        // What the soak did or saw.
        HostUp,
        HostDown,
        TarvelStart,
        TarvelSignal,
        TarvelExit,
        DiskFull,
        DiskFree,
        Verb,
    };

    qint64 atMs = 0;
    Kind kind = Kind::Packet;
    // The host's incarnation (each start of tarvel-host is one), from 1 on.
    int host = 0;
    QByteArray packet;
    // A session's description, a verb as typed, a signal's name.
    QString text;
    // A client's number, an exit status (-1 for a crash), a signal's number;
    // for a verb, 1 when the host handed it to tarvel, 2 when it said it as
    // chat while a tarvel was connected; for the host's end, 1 when the soak
    // stopped it after the night; for tarvel's start, 1 after the night.
    int number = 0;
};

// One run of tarvel, from its start to its end, with what it printed.
struct TarvelRun
{
    qint64 startMs = 0;
    qint64 endMs = 0;
    int status = -1;
    bool crashed = false;
    // The soak signalled it (SIGKILL, SIGTERM).
    bool signalled = false;
    // The start after the night had ended.
    bool replay = false;
    QByteArray console;
};

// Everything one night under faults left behind, on the night's faked clock:
// FaultNight adds to it as the night runs, NightVerdict reads it afterwards.
struct NightJournal
{
    quint64 seed = 0;
    NightPlan plan;
    std::vector<JournalEntry> entries;
    std::vector<TarvelRun> runs;
    // Set when the night did not end in the time it was given.
    QString unfinished;
    // Lines of the host's output that a sanitizer wrote (in a build with them).
    QStringList hostReports;

    void add(const JournalEntry &pEntry);
    // The entries in the order they happened; the host's lines keep their
    // order among themselves.
    std::vector<JournalEntry> ordered() const;
    // A line for people, such as "19:30:00.004 host 1: IS_MST /qual 2".
    static QString describe(const JournalEntry &pEntry);
};

// The text of a packet's text field (IS_MST, IS_MTC), or empty.
QByteArray messageText(const QByteArray &pPacket);
quint8 packetType(const QByteArray &pPacket);

} // namespace Faults

#endif
