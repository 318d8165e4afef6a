/*
 * Fixes the timetable of the simulated night, renders it as tarvel's configuration, and turns
 * recorded events into sorted entries and readable lines. The timetable exists twice, as the
 * constructor's steps and as literal text in config(), so a change to a time, a delay or the date
 * has to be made in both. The packet helpers serve describe() here and NightVerdict, which
 * compares message texts with the plan's command lines byte for byte.
 */
#include "NightJournal.h"

#include "insim/InSim.h"
#include "insim/IsMstPacket.h"
#include "insim/IsMtcPacket.h"
#include "insim/PacketCatalogue.h"
#include "text/LfsText.h"

#include <algorithm>

namespace Faults {

// UTC keeps the host's time zone and daylight saving out of the sum: 19:30 gives 1936812600000 on
// any machine. The date has to equal event_date in config().
qint64 nightTime(const QTime &pTime)
{
    return QDateTime(QDate(2031, 5, 17), pTime, Qt::UTC).toMSecsSinceEpoch();
}

QString clockText(qint64 pMs)
{
    // The date is dropped, so a time past midnight reads as an early hour of the same night.
    return QDateTime::fromMSecsSinceEpoch(pMs, Qt::UTC).toString(QStringLiteral("hh:mm:ss.zzz"));
}

NightPlan::NightPlan()
    : startMs(nightTime(QTime(19, 28)))
    , qualifyingMs(2 * 60000)
{
    using Effect = PlannedStep::Effect;
    // A non-zero atMs marks a step with its own time of day; NightVerdict takes 0 to mean that the
    // step follows another.
    steps.push_back({QStringLiteral("event"), QStringLiteral("timeout_commands.txt"),
                     {"/msg Qualifying now", "/qual 2", "/qualify"}, Effect::Qualifying, nightTime(QTime(19, 30)),
                     QString(), 0});
    // Both races send the same second and third lines, so a "/restart" can be assigned only
    // through the opening "/msg" before it. That first line must stay unique in the plan.
    steps.push_back({QStringLiteral("race1"), QStringLiteral("race1.txt"), {"/msg Race 1 now", "/laps 1", "/restart"},
                     Effect::Race, 0, QStringLiteral("event"), 60000});
    steps.push_back({QStringLiteral("race2"), QStringLiteral("race2.txt"), {"/msg Race 2 now", "/laps 1", "/restart"},
                     Effect::Race, 0, QStringLiteral("race1"), 60000});
    steps.push_back({QStringLiteral("prizes"), QStringLiteral("prizes.txt"), {"/msg Prizes: well done, everybody"},
                     Effect::None, nightTime(QTime(19, 40)), QString(), 0});
}

// The pointer leads into steps, so it dangles once that vector grows or the plan goes.
// NightVerdict also compares these addresses to tell steps apart. An unknown or empty name gives
// null.
const PlannedStep *NightPlan::step(const QString &pName) const
{
    for (const PlannedStep &step : steps) {
        if (step.name == pName)
            return &step;
    }
    return nullptr;
}

QByteArray NightPlan::config(quint16 pPort) const
{
    // "finish 1" is the 60000 ms of afterFinishMs written in minutes. The limits are divided down
    // to whole seconds, 600000 becoming 600, so a fraction of a second would be lost.
    return "[connection]\nserver 127.0.0.1\nport " + QByteArray::number(pPort) + "\nreconnect "
        + QByteArray::number(reconnectS)
        + "\n[timer]\ntimer_string Qualifying in\nevent_date 2031-05-17\nevent_time 19:30\nannounce 60 10\n"
          "blink_last 5\nlate_limit "
        + QByteArray::number(lateLimitMs / 1000) + "\neffect_timeout " + QByteArray::number(effectTimeoutMs / 1000)
        + "\n[step race1]\nafter event finish 1\ntimer_string Race 1 in\nshow_before 60\nannounce 30\n"
          "[step race2]\nafter race1 finish 1\ntimer_string Race 2 in\nshow_before 60\n"
          "[step prizes]\nat 19:40\ncommands prizes.txt\ntimer_string Prizes in\nshow_before 0\n"
          "[control]\nprefix !\n";
}

void NightJournal::add(const JournalEntry &pEntry)
{
    entries.push_back(pEntry);
}

std::vector<JournalEntry> NightJournal::ordered() const
{
    std::vector<JournalEntry> sorted = entries;
    // Stability matters when lines share a millisecond: if "/laps 1" moved ahead of its "/msg Race
    // 1 now", NightVerdict would count it as outside any step.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const JournalEntry &pA, const JournalEntry &pB) { return pA.atMs < pB.atMs; });
    return sorted;
}

quint8 packetType(const QByteArray &pPacket)
{
    // A packet too short to hold a type reads as 0, so messageText() gives empty text for it.
    return pPacket.size() > InSim::TypeOffset ? quint8(pPacket.at(InSim::TypeOffset)) : 0;
}

QByteArray messageText(const QByteArray &pPacket)
{
    int offset = 0;
    if (packetType(pPacket) == InSim::ISP_MST)
        offset = IsMstPacket::MsgOffset;
    else if (packetType(pPacket) == InSim::ISP_MTC)
        offset = IsMtcPacket::TextOffset;
    else
        return QByteArray();
    // The text ends at the first zero byte, so "/qual 2" followed by padding equals the plan's
    // line. A field filled to its last byte has no zero and is taken whole.
    const QByteArray field = pPacket.mid(offset);
    const int end = field.indexOf('\0');
    return end < 0 ? field : field.left(end);
}

QString NightJournal::describe(const JournalEntry &pEntry)
{
    const QString at = clockText(pEntry.atMs) + QLatin1Char(' ');
    const QString host = QStringLiteral("host %1: ").arg(pEntry.host);
    switch (pEntry.kind) {
    case JournalEntry::Kind::Packet: {
        const QString name = QString::fromLatin1(packetTypeName(pEntry.packet.constData(), false));
        const QByteArray text = messageText(pEntry.packet);
        if (packetType(pEntry.packet) == InSim::ISP_MTC) {
            const quint8 ucid = quint8(pEntry.packet.at(IsMtcPacket::UcidOffset));
            return at + host + name
                + (ucid == InSim::UCID_ALL ? QStringLiteral(" to everyone ") : QStringLiteral(" to %1 ").arg(ucid))
                + readableText(text);
        }
        return at + host + name + (text.isEmpty() ? QString() : QLatin1Char(' ') + readableText(text));
    }
    case JournalEntry::Kind::Session:
        return at + host + QStringLiteral("session ") + pEntry.text;
    case JournalEntry::Kind::Connect:
        return at + host + QStringLiteral("client %1 connected").arg(pEntry.number);
    case JournalEntry::Kind::Disconnect:
        return at + host + QStringLiteral("client %1 disconnected").arg(pEntry.number);
    case JournalEntry::Kind::HostUp:
        return at + host + QStringLiteral("listening");
    case JournalEntry::Kind::HostDown:
        return at + host + QStringLiteral("killed (dropped)");
    case JournalEntry::Kind::TarvelStart:
        return at + QStringLiteral("tarvel started") + (pEntry.number ? QStringLiteral(" (after the night)") : QString());
    case JournalEntry::Kind::TarvelSignal:
        return at + QStringLiteral("tarvel sent ") + pEntry.text;
    case JournalEntry::Kind::TarvelExit:
        return at + (pEntry.number < 0 ? QStringLiteral("tarvel ended by a signal")
                                       : QStringLiteral("tarvel ended with status %1").arg(pEntry.number));
    case JournalEntry::Kind::DiskFull:
        return at + QStringLiteral("state folder's disk filled");
    case JournalEntry::Kind::DiskFree:
        return at + QStringLiteral("state folder's disk freed");
    case JournalEntry::Kind::Verb:
        // Both values go into one arg() call, so a "%2" inside the typed verb is left as typed.
        return at + QStringLiteral("Anna typed \"%1\"%2")
                        .arg(pEntry.text, pEntry.number == 1   ? QStringLiteral(", handed to tarvel")
                                          : pEntry.number == 2 ? QStringLiteral(", said as chat while tarvel was connected")
                                                               : QStringLiteral(", which reached no tarvel"));
    }
    // Reached only by a kind outside the enum. Without a default case, compilers can warn when a
    // new kind is not handled above.
    return at;
}

} // namespace Faults
