#include "NightVerdict.h"

#include "insim/InSim.h"
#include "insim/IsMtcPacket.h"
#include "text/LfsText.h"

#include <QRegularExpression>

#include <limits>

// The rules, each checked from the host's log (the packets tarvel sent it, its
// sessions, its connections) and from what the soak itself did. What the host
// received during the start after the night counts for "after" alone.
//
//  once    Every step's commands reach the host at most once: one block of
//          lines a step (its file's first line opens it, tarvel's ping closes
//          it), each line of its file once, and no command line outside a
//          step's block.
//  done    Every step the final summary calls done reached the host exactly
//          once, every line of its file.
//  race    A /restart that reaches a running race (one started on the host and
//          none of its drivers in yet) is the first block of a step, sent at
//          or after that step's own time.
//  time    No step's commands reach the host before its own time, while it is
//          held, after it was skipped, or after the night was cancelled.
//          A step's own time is the last one tarvel announced for it after an
//          admin's word ("race2 moved to 19:37:10 (2:00 later)", "race2 starts
//          at ...", "race2 starts now"); without one, its time of day, or the
//          finish of the session its predecessor's commands started on the host
//          (a driver in, the setup screen, the next session once loaded, or
//          the host gone) plus its delay. A follower whose predecessor started
//          no session on the host has no time: it is held; one whose
//          predecessor went out twice is not judged. A skip or a cancel is for
//          good. Late is no fault here ("late" judges it), since a step whose
//          time passed while tarvel or the host was down runs at once after.
//          The times may differ by the two seconds that the clocks of tarvel's
//          successive runs may lag the night's.
//  status  The final run's exit status is one that what the host saw allows,
//          and the one its summary names. A step may have earned:
//            its block received, confirmed (the host received tarvel's ping
//            after it), its session started within the effect timeout, and no
//            fault of the soak from a second before its first line to three
//            seconds after its effect (or its timeout): 0;
//            confirmed without its session: 11; never confirmed: 3;
//            a fault of the soak in that window: 0, 3 or 11;
//            not sent: 0 when an admin skipped it (tarvel answered "Done: STEP
//            is skipped"), 5 when an admin cancelled the night, else a
//            failure: 8 (only if the disk was full at some time), 10, 12, or 3
//            (only if tarvel was killed at some time: between the note of the
//            start and the first line).
//          The night's status is 0 only when every step may have earned 0;
//          otherwise it is a status that some step may have earned, other than
//          0 (the first failure in the order of the times, which the faults
//          and admins may reorder). After a cancel it is 5, or the failure of a
//          step sent before the cancel, or 8 after a full disk before it. An
//          admin's word that reached tarvel and got no answer in the log (the
//          host went at once) may have done what it says: a skip adds 0 to the
//          step's statuses, a cancel adds 5 to the night's.
//  late    A step goes out at its time when nothing stands in its way: by
//          twenty seconds after the first moment from its time on when tarvel
//          is connected to a host (its IS_ISI received) and stays so for those
//          twenty seconds. Its time is its time of day or the last one tarvel
//          announced for it (an admin's time for a follower too, whether or
//          not the session it follows has finished); without an announcement a follower's is its delay after tarvel could know of
//          its predecessor's finish (at the finish, or when tarvel next
//          connected), judged only when the predecessor's session started with
//          no kill or drop near it. Not judged while it is held, once skipped or
//          cancelled, while the disk is full from two seconds before its time
//          (its plan cannot be written), past the late limit, or when an
//          admin's word about it got no answer in the log.
//  verbs   A verb without a step's name is about the next step that waits,
//          and a cancel about the rest of the night: while a step still waits
//          (none of its commands reached the host, it was not skipped, no
//          step's commands are out), tarvel does not refuse either with "The
//          commands were sent at ...".
//  moved   Once a step's commands reached the host, no admin's word moves,
//          holds, skips or starts it again: tarvel announces nothing of the
//          kind for it.
//  after   A start after the night sends nothing, and ends with the night's
//          status and the same summary. Not checked after a full disk: its
//          failed writes leave the record saying less than the night knew, as
//          tarvel warns at the time, and a step that could not be planned surely
//          did not go out, which a later start may send.
//  told    A step that the host saw through with no fault near it is "done" in
//          the summary, and one an admin skipped is "skipped".
//  ends    The night ends in the time it is given, and its last run prints
//          the summary.
//  clean   No run of tarvel, and no host, printed a sanitizer's report (in a
//          build with AddressSanitizer and UndefinedBehaviorSanitizer).

namespace Faults {

namespace {

// The clocks of tarvel's runs lag the night's by the start-up of each run.
constexpr qint64 ClockToleranceMs = 2000;
// How long a step may take to go out once it may.
constexpr qint64 LateMs = 20000;
// How long an admin's word may take to be answered.
constexpr qint64 AnswerMs = 10000;
// Anna is the host's first guest: connection 1.
constexpr quint8 AnnaUcid = 1;

const QStringList timeGivingVerbs{QStringLiteral("at"), QStringLiteral("now"), QStringLiteral("resume"),
                                  QStringLiteral("hold"), QStringLiteral("skip"), QStringLiteral("cancel")};

QString plainText(const QByteArray &pLfsText)
{
    static const QRegularExpression colours(QStringLiteral("\\^[0-9]"));
    return readableText(pLfsText).remove(colours);
}

bool isRace(const QString &pSession)
{
    return pSession.startsWith(QLatin1String("Race:")) && pSession.contains(QLatin1String(", 0 finished"));
}

QString statusText(const QSet<int> &pStatuses)
{
    QList<int> sorted = pStatuses.values();
    std::sort(sorted.begin(), sorted.end());
    QStringList texts;
    for (int status : sorted)
        texts.append(QString::number(status));
    return texts.isEmpty() ? QStringLiteral("none") : texts.join(QStringLiteral(", "));
}

} // namespace

QList<QPair<QString, QString>> NightVerdict::rules()
{
    return {
        {QStringLiteral("once"), QStringLiteral("every step's commands at most once")},
        {QStringLiteral("done"), QStringLiteral("a step the summary calls done received exactly once")},
        {QStringLiteral("race"), QStringLiteral("no /restart into a running race but a step's own, at its time")},
        {QStringLiteral("time"), QStringLiteral("no step before its time, while held, after a skip or a cancel")},
        {QStringLiteral("status"), QStringLiteral("the exit status matches what the host saw")},
        {QStringLiteral("late"), QStringLiteral("a step goes out at its time when nothing stands in its way")},
        {QStringLiteral("verbs"), QStringLiteral("a verb for the next step, or cancel, not refused while one waits")},
        {QStringLiteral("moved"), QStringLiteral("no move, hold, skip or now of a step once it was sent")},
        {QStringLiteral("after"), QStringLiteral("a start after the night sends nothing, same status")},
        {QStringLiteral("told"), QStringLiteral("the summary says done of a step the host saw through")},
        {QStringLiteral("ends"), QStringLiteral("the night ends, with its summary")},
        {QStringLiteral("clean"), QStringLiteral("no sanitizer's report from tarvel or the host")},
    };
}

NightVerdict::NightVerdict(const NightJournal &pJournal)
    : mJournal(pJournal)
    , mEntries(pJournal.ordered())
{
    collect();
    if (!mJournal.unfinished.isEmpty())
        violate(QStringLiteral("ends"), mJournal.unfinished);
    int run = 0;
    for (const TarvelRun &each : mJournal.runs) {
        ++run;
        for (const QByteArray &line : each.console.split('\n')) {
            if (line.contains("Sanitizer") || line.contains("runtime error:")) {
                violate(QStringLiteral("clean"),
                        QStringLiteral("tarvel's run %1 printed \"%2\"").arg(run).arg(QString::fromUtf8(line.trimmed())));
                break;
            }
        }
    }
    if (!mJournal.hostReports.isEmpty())
        violate(QStringLiteral("clean"), QStringLiteral("tarvel-host printed \"%1\"").arg(mJournal.hostReports.first()));
    checkOnce();
    checkDone();
    checkRestartsAndTimes();
    checkStatus();
    checkLate();
    checkVerbs();
    checkMoves();
    checkAfterTheNight();
    checkTold();
}

void NightVerdict::violate(const QString &pRule, const QString &pText)
{
    mViolations.append(pRule + QStringLiteral(": ") + pText);
}

void NightVerdict::collect()
{
    // The night ends with the last run before the start after it.
    size_t nightEnd = mEntries.size();
    for (size_t index = 0; index < mEntries.size(); ++index) {
        if (mEntries[index].kind == JournalEntry::Kind::TarvelStart && mEntries[index].number != 0) {
            nightEnd = index;
            break;
        }
    }
    QMap<int, int> current;
    QMap<int, QString> session;
    QSet<const PlannedStep *> seen;
    QMap<int, qint64> online;
    qint64 fullSince = -1;
    for (size_t index = 0; index < nightEnd; ++index) {
        const JournalEntry &entry = mEntries[index];
        switch (entry.kind) {
        case JournalEntry::Kind::HostUp:
            session[entry.host] = QString();
            current[entry.host] = -1;
            break;
        case JournalEntry::Kind::HostDown:
            mHostGone[entry.host] = entry.atMs;
            session[entry.host] = QString();
            current[entry.host] = -1;
            if (online.contains(entry.host))
                mOnline.push_back({online.take(entry.host), entry.atMs});
            break;
        case JournalEntry::Kind::Connect:
            current[entry.host] = -1;
            break;
        case JournalEntry::Kind::Disconnect:
            current[entry.host] = -1;
            if (online.contains(entry.host))
                mOnline.push_back({online.take(entry.host), entry.atMs});
            break;
        case JournalEntry::Kind::DiskFull:
            if (fullSince < 0)
                fullSince = entry.atMs;
            break;
        case JournalEntry::Kind::DiskFree:
            if (fullSince >= 0)
                mDiskFull.push_back({fullSince, entry.atMs});
            fullSince = -1;
            break;
        case JournalEntry::Kind::TarvelExit:
            mNightEndMs = entry.atMs;
            break;
        case JournalEntry::Kind::Session:
            session[entry.host] = entry.text;
            mSessions[entry.host].push_back({index, entry.atMs, entry.text});
            break;
        case JournalEntry::Kind::Packet: {
            const quint8 type = packetType(entry.packet);
            if (type == InSim::ISP_ISI) {
                current[entry.host] = -1;
                if (!online.contains(entry.host))
                    online.insert(entry.host, entry.atMs);
            } else if (type == InSim::ISP_TINY && entry.packet.size() > InSim::SubTOffset
                       && quint8(entry.packet.at(InSim::SubTOffset)) == InSim::TINY_PING) {
                const int block = current.value(entry.host, -1);
                if (block >= 0 && mBlocks[size_t(block)].pingMs < 0)
                    mBlocks[size_t(block)].pingMs = entry.atMs;
                current[entry.host] = -1;
            } else if (type == InSim::ISP_MST) {
                const QByteArray text = messageText(entry.packet);
                const PlannedStep *opened = nullptr;
                for (const PlannedStep &step : mJournal.plan.steps) {
                    if (step.lines.first() == text)
                        opened = &step;
                }
                int block = current.value(entry.host, -1);
                if (opened) {
                    Block added;
                    added.step = opened;
                    added.host = entry.host;
                    added.firstMs = entry.atMs;
                    added.repeat = seen.contains(opened);
                    seen.insert(opened);
                    mBlocks.push_back(added);
                    block = int(mBlocks.size()) - 1;
                    current[entry.host] = block;
                }
                if (block >= 0 && mBlocks[size_t(block)].step->lines.contains(text)) {
                    mBlocks[size_t(block)].lines.append(text);
                    mBlocks[size_t(block)].lineIndexes.push_back(index);
                } else {
                    block = -1;
                    mStrays.push_back(index);
                }
                if (text == "/restart" && isRace(session.value(entry.host)))
                    mRestartsIntoRaces.push_back({index, block});
            }
            break;
        }
        default:
            break;
        }
    }
    for (auto open = online.cbegin(); open != online.cend(); ++open)
        mOnline.push_back({open.value(), mNightEndMs});
    std::sort(mOnline.begin(), mOnline.end());
    if (fullSince >= 0)
        mDiskFull.push_back({fullSince, std::numeric_limits<qint64>::max()});
}

const NightVerdict::Block *NightVerdict::firstBlock(const PlannedStep &pStep) const
{
    for (const Block &block : mBlocks) {
        if (block.step == &pStep)
            return &block;
    }
    return nullptr;
}

void NightVerdict::checkOnce()
{
    for (const PlannedStep &step : mJournal.plan.steps) {
        QStringList times;
        QMap<QByteArray, int> counts;
        for (const Block &block : mBlocks) {
            if (block.step != &step)
                continue;
            times.append(clockText(block.firstMs));
            for (const QByteArray &line : block.lines)
                ++counts[line];
        }
        if (times.size() > 1) {
            violate(QStringLiteral("once"),
                    QStringLiteral("%1's commands reached the host %2 times, at %3")
                        .arg(step.name)
                        .arg(times.size())
                        .arg(times.join(QStringLiteral(", "))));
        } else {
            for (auto count = counts.cbegin(); count != counts.cend(); ++count) {
                if (count.value() > 1)
                    violate(QStringLiteral("once"), QStringLiteral("%1's line \"%2\" reached the host %3 times")
                                                        .arg(step.name, QString::fromUtf8(count.key()))
                                                        .arg(count.value()));
            }
        }
    }
    for (size_t index : mStrays) {
        violate(QStringLiteral("once"), QStringLiteral("\"%1\" reached the host at %2 outside any step's commands")
                                            .arg(QString::fromUtf8(messageText(mEntries[index].packet)),
                                                 clockText(mEntries[index].atMs)));
    }
}

NightVerdict::Summary NightVerdict::summaryOf(const QByteArray &pConsole)
{
    Summary summary;
    const QString console = QString::fromUtf8(pConsole);
    static const QRegularExpression header(QStringLiteral("(?:^|\\n)The night ends with status (\\d+):\\n"));
    QRegularExpressionMatchIterator headers = header.globalMatch(console);
    QRegularExpressionMatch last;
    while (headers.hasNext())
        last = headers.next();
    if (!last.hasMatch())
        return summary;
    summary.found = true;
    summary.status = last.captured(1).toInt();
    static const QRegularExpression stepLine(QStringLiteral("^  (\\S+): at .+, sent \\S+, effect \\S+: (.+)$"));
    for (const QString &line : console.mid(last.capturedEnd()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = stepLine.match(line);
        if (!match.hasMatch())
            break;
        // What the step's result says after its state ("done, won by NAME") is no state.
        static const QRegularExpression resultWords(QStringLiteral(", (?:won by|pole:) .*$"));
        summary.states.insert(match.captured(1), match.captured(2).remove(resultWords));
        summary.lines.insert(match.captured(1), line.trimmed());
    }
    return summary;
}

const TarvelRun *NightVerdict::finalRun() const
{
    const TarvelRun *last = nullptr;
    for (const TarvelRun &run : mJournal.runs) {
        if (!run.replay)
            last = &run;
    }
    return last;
}

const TarvelRun *NightVerdict::replayRun() const
{
    for (const TarvelRun &run : mJournal.runs) {
        if (run.replay)
            return &run;
    }
    return nullptr;
}

void NightVerdict::checkDone()
{
    const TarvelRun *last = finalRun();
    if (!last)
        return;
    const Summary summary = summaryOf(last->console);
    for (auto state = summary.states.cbegin(); state != summary.states.cend(); ++state) {
        const PlannedStep *step = mJournal.plan.step(state.key());
        if (!step || state.value() != QLatin1String("done"))
            continue;
        int blocks = 0;
        QMap<QByteArray, int> counts;
        for (const Block &block : mBlocks) {
            if (block.step != step)
                continue;
            ++blocks;
            for (const QByteArray &line : block.lines)
                ++counts[line];
        }
        QStringList wrong;
        for (const QByteArray &line : step->lines) {
            if (counts.value(line) != 1)
                wrong.append(QStringLiteral("\"%1\" %2 times").arg(QString::fromUtf8(line)).arg(counts.value(line)));
        }
        if (blocks != 1 || !wrong.isEmpty()) {
            violate(QStringLiteral("done"), QStringLiteral("the summary calls %1 done, but the host received its "
                                                           "commands %2 times (%3)")
                                                .arg(step->name)
                                                .arg(blocks)
                                                .arg(wrong.isEmpty() ? QStringLiteral("each line once")
                                                                     : wrong.join(QStringLiteral(", "))));
        }
    }
}

std::optional<NightVerdict::SessionLine> NightVerdict::effectOf(const Block &pBlock) const
{
    const QByteArray command = pBlock.step->effect == PlannedStep::Effect::Qualifying ? QByteArray("/qualify")
                                                                                      : QByteArray("/restart");
    if (pBlock.step->effect == PlannedStep::Effect::None)
        return std::nullopt;
    const int line = pBlock.lines.indexOf(command);
    if (line < 0)
        return std::nullopt;
    const size_t from = pBlock.lineIndexes[size_t(line)];
    const qint64 sentMs = mEntries[from].atMs;
    for (const SessionLine &session : mSessions.value(pBlock.host)) {
        if (session.index <= from)
            continue;
        if (session.atMs > sentMs + mJournal.plan.effectTimeoutMs)
            break;
        if (session.text.contains(QLatin1String("loading")))
            continue;
        const bool started = pBlock.step->effect == PlannedStep::Effect::Qualifying
            ? session.text.startsWith(QLatin1String("Qualifying:"))
            : isRace(session.text);
        if (started)
            return session;
    }
    return std::nullopt;
}

std::optional<qint64> NightVerdict::finishOf(int pHost, const SessionLine &pStart) const
{
    // The next session starts once its load is over, and may read as the one
    // before did.
    bool loading = false;
    for (const SessionLine &session : mSessions.value(pHost)) {
        if (session.index <= pStart.index)
            continue;
        if (session.text.endsWith(QLatin1String("; the next one loading"))) {
            loading = true;
            continue;
        }
        if (loading || session.text != pStart.text)
            return session.atMs;
    }
    if (mHostGone.contains(pHost))
        return mHostGone.value(pHost);
    return std::nullopt;
}

bool NightVerdict::unclearWord(const QString &pStep, size_t pBeforeIndex, const QStringList &pVerbs) const
{
    for (size_t index = 0; index < pBeforeIndex && index < mEntries.size(); ++index) {
        const JournalEntry &verb = mEntries[index];
        if (verb.kind != JournalEntry::Kind::Verb || verb.number == 0)
            continue;
        const QStringList words = verb.text.simplified().split(QLatin1Char(' '));
        if (words.size() < 2 || !pVerbs.contains(words.at(1).toLower()))
            continue;
        const bool named = words.size() > 2 && mJournal.plan.step(words.at(2).toLower());
        if (named && words.at(2).toLower() != pStep)
            continue;
        bool answered = false;
        for (size_t later = index + 1; later < mEntries.size() && !answered; ++later) {
            const JournalEntry &entry = mEntries[later];
            if (entry.atMs > verb.atMs + AnswerMs)
                break;
            answered = entry.kind == JournalEntry::Kind::Packet && packetType(entry.packet) == InSim::ISP_MTC
                && quint8(entry.packet.at(IsMtcPacket::UcidOffset)) == AnnaUcid;
        }
        if (!answered)
            return true;
    }
    return false;
}

std::optional<NightVerdict::DueTime> NightVerdict::announcement(const JournalEntry &pEntry, const QString &pStep) const
{
    if (pEntry.kind != JournalEntry::Kind::Packet || packetType(pEntry.packet) != InSim::ISP_MTC
        || quint8(pEntry.packet.at(IsMtcPacket::UcidOffset)) != InSim::UCID_ALL)
        return std::nullopt;
    static const QRegularExpression timeGiven(QStringLiteral("^(\\S+) (?:starts at|moved to) (\\d\\d:\\d\\d:\\d\\d)"));
    static const QRegularExpression startsNow(QStringLiteral("^(\\S+) starts now$"));
    static const QRegularExpression held(QStringLiteral("^(\\S+) is held$"));
    static const QRegularExpression skipped(QStringLiteral("^(\\S+) is skipped$"));
    const QString text = plainText(messageText(pEntry.packet));
    const QString at = clockText(pEntry.atMs);
    if (text == QLatin1String("The rest of the night is cancelled"))
        return DueTime{DueTime::Kind::Cancelled, pEntry.atMs, QStringLiteral("the night was cancelled at %1").arg(at)};
    QRegularExpressionMatch match = timeGiven.match(text);
    if (match.hasMatch() && match.captured(1).toLower() == pStep) {
        return DueTime{DueTime::Kind::At, nightTime(QTime::fromString(match.captured(2), QStringLiteral("HH:mm:ss"))),
                       QStringLiteral("announced at %1 as \"%2\"").arg(at, text)};
    }
    if ((match = startsNow.match(text)).hasMatch() && match.captured(1).toLower() == pStep)
        return DueTime{DueTime::Kind::At, pEntry.atMs, QStringLiteral("announced at %1 as \"%2\"").arg(at, text), true};
    if ((match = held.match(text)).hasMatch() && match.captured(1).toLower() == pStep)
        return DueTime{DueTime::Kind::Held, pEntry.atMs, QStringLiteral("announced held at %1").arg(at)};
    if ((match = skipped.match(text)).hasMatch() && match.captured(1).toLower() == pStep)
        return DueTime{DueTime::Kind::Skipped, pEntry.atMs, QStringLiteral("announced skipped at %1").arg(at)};
    return std::nullopt;
}

NightVerdict::DueTime NightVerdict::dueTime(const Block &pBlock) const
{
    const PlannedStep &step = *pBlock.step;
    const size_t first = pBlock.lineIndexes.front();
    DueTime due;
    bool announced = false;
    for (size_t index = 0; index < first; ++index) {
        // A skip or a cancel is for good: no later word brings the step back.
        if (announced && (due.kind == DueTime::Kind::Skipped || due.kind == DueTime::Kind::Cancelled))
            break;
        if (const std::optional<DueTime> given = announcement(mEntries[index], step.name)) {
            due = *given;
            announced = true;
        }
    }
    if (announced)
        return due;
    if (step.atMs != 0)
        return {DueTime::Kind::At, step.atMs, QStringLiteral("its time of day")};
    const PlannedStep *before = mJournal.plan.step(step.follows);
    const Block *previous = before ? firstBlock(*before) : nullptr;
    for (const Block &block : mBlocks) {
        // Which of its predecessor's sessions it follows cannot be told.
        if (block.step == before && block.repeat)
            return {DueTime::Kind::Unknown, 0, QString()};
    }
    if (!previous || previous->firstMs > pBlock.firstMs)
        return {DueTime::Kind::Held, 0, QStringLiteral("%1, which it follows, had not been sent").arg(step.follows)};
    const std::optional<SessionLine> session = effectOf(*previous);
    if (!session) {
        return {DueTime::Kind::Held, 0,
                QStringLiteral("%1, which it follows, started no session on the host").arg(step.follows)};
    }
    const std::optional<qint64> finish = finishOf(previous->host, *session);
    if (!finish) {
        return {DueTime::Kind::Held, 0,
                QStringLiteral("the session of %1, which it follows, never finished").arg(step.follows)};
    }
    return {DueTime::Kind::At, *finish + step.afterFinishMs,
            QStringLiteral("%1 after %2's session (started %3) finished at %4")
                .arg(step.afterFinishMs / 1000)
                .arg(step.follows, clockText(session->atMs), clockText(*finish))};
}

void NightVerdict::checkRestartsAndTimes()
{
    QSet<const Block *> judged;
    for (const auto &restart : mRestartsIntoRaces) {
        const JournalEntry &entry = mEntries[restart.first];
        const QString at = clockText(entry.atMs);
        if (restart.second < 0) {
            violate(QStringLiteral("race"),
                    QStringLiteral("a /restart that no step sent reached the running race on host %1 at %2").arg(entry.host).arg(at));
            continue;
        }
        const Block &block = mBlocks[size_t(restart.second)];
        judged.insert(&block);
        if (block.repeat) {
            violate(QStringLiteral("race"), QStringLiteral("%1's /restart, sent again, reached the running race at %2")
                                                .arg(block.step->name, at));
            continue;
        }
        if (unclearWord(block.step->name, block.lineIndexes.front(), timeGivingVerbs))
            continue;
        const DueTime due = dueTime(block);
        if (due.kind == DueTime::Kind::Unknown
            || (due.kind == DueTime::Kind::At && block.firstMs >= due.atMs - ClockToleranceMs))
            continue;
        violate(QStringLiteral("race"),
                due.kind == DueTime::Kind::At
                    ? QStringLiteral("%1's /restart reached the running race at %2, before its time %3 (%4)")
                          .arg(block.step->name, at, clockText(due.atMs), due.why)
                    : QStringLiteral("%1's /restart reached the running race at %2, when it had no time: %3")
                          .arg(block.step->name, at, due.why));
    }
    for (const Block &block : mBlocks) {
        if (block.repeat || judged.contains(&block))
            continue;
        if (unclearWord(block.step->name, block.lineIndexes.front(), timeGivingVerbs))
            continue;
        const DueTime due = dueTime(block);
        const QString at = clockText(block.firstMs);
        switch (due.kind) {
        case DueTime::Kind::At:
            if (block.firstMs < due.atMs - ClockToleranceMs)
                violate(QStringLiteral("time"), QStringLiteral("%1's commands reached the host at %2, before its time %3 (%4)")
                                                    .arg(block.step->name, at, clockText(due.atMs), due.why));
            break;
        case DueTime::Kind::Held:
            violate(QStringLiteral("time"),
                    QStringLiteral("%1's commands reached the host at %2 while it was held: %3").arg(block.step->name, at, due.why));
            break;
        case DueTime::Kind::Skipped:
        case DueTime::Kind::Cancelled:
            violate(QStringLiteral("time"),
                    QStringLiteral("%1's commands reached the host at %2, after %3").arg(block.step->name, at, due.why));
            break;
        case DueTime::Kind::Unknown:
            break;
        }
    }
}

bool NightVerdict::skippedByAdmin(const PlannedStep &pStep) const
{
    const QString done = QStringLiteral("Done: %1 is skipped").arg(pStep.name);
    for (const JournalEntry &entry : mEntries) {
        if (entry.kind == JournalEntry::Kind::Packet && packetType(entry.packet) == InSim::ISP_MTC
            && quint8(entry.packet.at(IsMtcPacket::UcidOffset)) == AnnaUcid
            && plainText(messageText(entry.packet)).compare(done, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<qint64> NightVerdict::cancelledAt() const
{
    for (const JournalEntry &entry : mEntries) {
        if (entry.kind == JournalEntry::Kind::Packet && packetType(entry.packet) == InSim::ISP_MTC
            && quint8(entry.packet.at(IsMtcPacket::UcidOffset)) == InSim::UCID_ALL
            && plainText(messageText(entry.packet)) == QLatin1String("The rest of the night is cancelled"))
            return entry.atMs;
    }
    return std::nullopt;
}

bool NightVerdict::disturbed(qint64 pFromMs, qint64 pToMs) const
{
    qint64 fullSince = -1;
    for (const JournalEntry &entry : mEntries) {
        const bool inside = entry.atMs >= pFromMs && entry.atMs <= pToMs;
        switch (entry.kind) {
        case JournalEntry::Kind::TarvelSignal:
            if (inside)
                return true;
            break;
        case JournalEntry::Kind::HostDown:
            // The soak's own stop of the host after the night is no fault.
            if (inside && entry.number == 0)
                return true;
            break;
        case JournalEntry::Kind::DiskFull:
            fullSince = entry.atMs;
            break;
        case JournalEntry::Kind::DiskFree:
            if (fullSince >= 0 && fullSince <= pToMs && entry.atMs >= pFromMs)
                return true;
            fullSince = -1;
            break;
        default:
            break;
        }
    }
    return fullSince >= 0 && fullSince <= pToMs;
}

QSet<int> NightVerdict::outcomes(const PlannedStep &pStep) const
{
    const Block *block = firstBlock(pStep);
    if (!block) {
        if (skippedByAdmin(pStep))
            return {0};
        QSet<int> statuses;
        if (unclearWord(pStep.name, mEntries.size(), {QStringLiteral("skip")}))
            statuses.insert(0);
        if (cancelledAt()) {
            statuses.insert(5);
            return statuses;
        }
        statuses += {10, 12};
        bool killed = false;
        bool full = false;
        for (const JournalEntry &entry : mEntries) {
            killed = killed || entry.kind == JournalEntry::Kind::TarvelSignal;
            full = full || entry.kind == JournalEntry::Kind::DiskFull;
        }
        if (killed)
            statuses.insert(3);
        if (full)
            statuses.insert(8);
        return statuses;
    }
    const std::optional<SessionLine> session = effectOf(*block);
    const bool wanted = pStep.effect != PlannedStep::Effect::None;
    qint64 endMs = block->firstMs + mJournal.plan.effectTimeoutMs;
    if (!wanted)
        endMs = block->pingMs >= 0 ? block->pingMs : block->firstMs + 10000;
    else if (session)
        endMs = session->atMs;
    if (disturbed(block->firstMs - 1000, endMs + 3000))
        return {0, 3, 11};
    if (block->pingMs < 0)
        return {3};
    if (wanted && !session)
        return {11};
    return {0};
}

void NightVerdict::checkStatus()
{
    // The start after the night comes once the night has ended.
    const TarvelRun *last = finalRun();
    if (!last || (!mJournal.unfinished.isEmpty() && !replayRun()))
        return;
    if (last->crashed) {
        violate(QStringLiteral("status"), QStringLiteral("tarvel's last run ended by a signal"));
        return;
    }
    const Summary summary = summaryOf(last->console);
    if (!summary.found) {
        violate(QStringLiteral("ends"), QStringLiteral("tarvel's last run ended with status %1 without the night's summary")
                                            .arg(last->status));
        return;
    }
    if (summary.status != last->status) {
        violate(QStringLiteral("status"), QStringLiteral("the summary says status %1, tarvel ended with %2")
                                              .arg(summary.status)
                                              .arg(last->status));
    }
    QSet<int> allowed;
    const std::optional<qint64> cancel = cancelledAt();
    QStringList reasons;
    if (cancel) {
        allowed.insert(5);
        for (const PlannedStep &step : mJournal.plan.steps) {
            const Block *block = firstBlock(step);
            if (block && block->firstMs <= *cancel) {
                QSet<int> failures = outcomes(step);
                failures.remove(0);
                allowed += failures;
                reasons.append(QStringLiteral("%1 sent before the cancel: %2").arg(step.name, statusText(outcomes(step))));
            }
        }
        for (const JournalEntry &entry : mEntries) {
            if (entry.kind == JournalEntry::Kind::DiskFull && entry.atMs <= *cancel)
                allowed.insert(8);
        }
        reasons.prepend(QStringLiteral("the night was cancelled at %1").arg(clockText(*cancel)));
    } else {
        bool allZero = true;
        for (const PlannedStep &step : mJournal.plan.steps) {
            QSet<int> statuses = outcomes(step);
            reasons.append(QStringLiteral("%1 %2").arg(step.name, statusText(statuses)));
            allZero = allZero && statuses.contains(0);
            statuses.remove(0);
            allowed += statuses;
        }
        if (allZero)
            allowed.insert(0);
    }
    if (unclearWord(QString(), mEntries.size(), {QStringLiteral("cancel")}))
        allowed.insert(5);
    if (!allowed.contains(last->status)) {
        violate(QStringLiteral("status"), QStringLiteral("tarvel ended with status %1, but the host's log allows %2 (%3)")
                                              .arg(last->status)
                                              .arg(statusText(allowed), reasons.join(QStringLiteral("; "))));
    }
}

std::optional<qint64> NightVerdict::windowFrom(qint64 pFromMs) const
{
    for (const auto &interval : mOnline) {
        const qint64 start = qMax(interval.first, pFromMs);
        if (interval.second >= start + LateMs)
            return start;
    }
    return std::nullopt;
}

bool NightVerdict::diskFullBetween(qint64 pFromMs, qint64 pToMs) const
{
    for (const auto &full : mDiskFull) {
        if (full.first <= pToMs && full.second >= pFromMs)
            return true;
    }
    return false;
}

std::optional<qint64> NightVerdict::predecessorFinish(const PlannedStep &pStep) const
{
    const PlannedStep *before = mJournal.plan.step(pStep.follows);
    const Block *previous = before ? firstBlock(*before) : nullptr;
    const std::optional<SessionLine> session = previous ? effectOf(*previous) : std::nullopt;
    if (!session)
        return std::nullopt;
    const std::optional<qint64> finish = finishOf(previous->host, *session);
    if (!finish)
        return std::numeric_limits<qint64>::max();
    // tarvel learns of a finish when it sees it, or when it next connects: a
    // host that went ends its connection as it ends the session.
    for (const auto &interval : mOnline) {
        if (interval.first <= *finish && *finish < interval.second)
            return *finish;
        if (interval.first > *finish)
            return interval.first;
    }
    return std::numeric_limits<qint64>::max();
}

std::optional<NightVerdict::DueTime> NightVerdict::followerTime(const PlannedStep &pStep) const
{
    const PlannedStep *before = mJournal.plan.step(pStep.follows);
    const Block *previous = before ? firstBlock(*before) : nullptr;
    if (!previous)
        return std::nullopt;
    for (const Block &block : mBlocks) {
        if (block.step == before && block.repeat)
            return std::nullopt;
    }
    const std::optional<SessionLine> session = effectOf(*previous);
    if (!session)
        return std::nullopt;
    for (const JournalEntry &entry : mEntries) {
        const bool near = entry.atMs >= previous->firstMs - 1000 && entry.atMs <= session->atMs + 3000;
        if (near && (entry.kind == JournalEntry::Kind::TarvelSignal
                     || (entry.kind == JournalEntry::Kind::HostDown && entry.number == 0)))
            return std::nullopt;
    }
    const std::optional<qint64> learned = predecessorFinish(pStep);
    const std::optional<qint64> finish = finishOf(previous->host, *session);
    if (!learned || !finish || *learned == std::numeric_limits<qint64>::max()
        || diskFullBetween(*finish - 2000, *learned + pStep.afterFinishMs))
        return std::nullopt;
    return DueTime{DueTime::Kind::At, *learned + pStep.afterFinishMs,
                   QStringLiteral("%1 s after tarvel could know of the finish of %2's session at %3")
                       .arg(pStep.afterFinishMs / 1000)
                       .arg(pStep.follows, clockText(*learned)),
                   false};
}

void NightVerdict::checkLate()
{
    const TarvelRun *last = finalRun();
    if (!last || (!mJournal.unfinished.isEmpty() && !replayRun()))
        return;
    const std::optional<qint64> cancel = cancelledAt();
    for (const PlannedStep &step : mJournal.plan.steps) {
        const Block *block = firstBlock(step);
        bool repeated = false;
        for (const Block &other : mBlocks)
            repeated = repeated || (other.step == &step && other.repeat);
        if (repeated || unclearWord(step.name, mEntries.size(), timeGivingVerbs))
            continue;
        const qint64 sentMs = block ? block->firstMs : std::numeric_limits<qint64>::max();
        std::optional<DueTime> due = step.atMs != 0
            ? std::optional<DueTime>(DueTime{DueTime::Kind::At, step.atMs, QStringLiteral("its time of day")})
            : followerTime(step);
        // Each announcement opens a new stretch with the time it gives; a
        // stretch is judged once its deadline comes before the next one.
        std::vector<std::pair<qint64, std::optional<DueTime>>> stretches{{0, due}};
        for (const JournalEntry &entry : mEntries) {
            if (entry.atMs >= sentMs)
                break;
            if (const std::optional<DueTime> given = announcement(entry, step.name))
                stretches.push_back({entry.atMs, given});
        }
        for (size_t index = 0; index < stretches.size(); ++index) {
            std::optional<DueTime> stretch = stretches[index].second;
            if (!stretch || stretch->kind != DueTime::Kind::At)
                continue;
            // An admin's time is the step's: a follower given one goes at it,
            // whether or not the session it follows has finished.
            const qint64 untilMs = index + 1 < stretches.size() ? stretches[index + 1].first : mNightEndMs;
            const std::optional<qint64> window = windowFrom(stretch->atMs);
            if (!window || *window + LateMs > untilMs)
                continue;
            const qint64 deadline = *window + LateMs;
            if (sentMs <= deadline || diskFullBetween(stretch->atMs - 2000, deadline) || (cancel && *cancel <= deadline)
                || *window - stretch->atMs > mJournal.plan.lateLimitMs - 5000)
                break;
            violate(QStringLiteral("late"),
                    QStringLiteral("%1 was due at %2 (%3), tarvel was connected from %4 on, but its commands %5")
                        .arg(step.name, clockText(stretch->atMs), stretch->why, clockText(*window),
                             block ? QStringLiteral("reached the host only at %1").arg(clockText(block->firstMs))
                                   : QStringLiteral("never reached the host")));
            break;
        }
    }
}

void NightVerdict::checkVerbs()
{
    const std::optional<qint64> cancel = cancelledAt();
    for (size_t index = 0; index < mEntries.size(); ++index) {
        const JournalEntry &verb = mEntries[index];
        if (verb.kind != JournalEntry::Kind::Verb || verb.number != 1 || verb.atMs > mNightEndMs
            || (cancel && *cancel <= verb.atMs))
            continue;
        const QStringList words = verb.text.simplified().split(QLatin1Char(' '));
        const QString what = words.value(1).toLower();
        const bool named = mJournal.plan.step(words.value(2).toLower()) != nullptr;
        if (what != QLatin1String("cancel") && (named || what == QLatin1String("status")))
            continue;
        // Its answer comes before the next word typed, which may have one of
        // its own.
        QString answer;
        qint64 answerMs = 0;
        for (size_t later = index + 1; later < mEntries.size() && answer.isEmpty(); ++later) {
            const JournalEntry &entry = mEntries[later];
            if (entry.atMs > verb.atMs + AnswerMs || entry.kind == JournalEntry::Kind::Verb)
                break;
            if (entry.kind == JournalEntry::Kind::Packet && packetType(entry.packet) == InSim::ISP_MTC
                && quint8(entry.packet.at(IsMtcPacket::UcidOffset)) == AnnaUcid) {
                answer = plainText(messageText(entry.packet));
                answerMs = entry.atMs;
            }
        }
        if (!answer.startsWith(QLatin1String("The commands were sent at ")))
            continue;
        QStringList waiting;
        bool out = false;
        for (const PlannedStep &step : mJournal.plan.steps) {
            const Block *block = firstBlock(step);
            // A step whose commands are out, or go out as the word comes, is
            // the one it is about.
            if (block && block->firstMs <= answerMs) {
                out = out || block->firstMs + mJournal.plan.effectTimeoutMs + 5000 >= verb.atMs;
                continue;
            }
            bool skipped = false;
            for (size_t before = 0; before < index && !skipped; ++before) {
                const std::optional<DueTime> given = announcement(mEntries[before], step.name);
                skipped = given && given->kind == DueTime::Kind::Skipped;
            }
            if (!skipped)
                waiting.append(step.name);
        }
        if (out || waiting.isEmpty())
            continue;
        violate(QStringLiteral("verbs"), QStringLiteral("Anna's \"%1\" at %2 was answered \"%3\" while %4 still waited")
                                             .arg(verb.text, clockText(verb.atMs), answer,
                                                  waiting.join(QStringLiteral(", "))));
    }
}

void NightVerdict::checkMoves()
{
    static const QRegularExpression moved(QStringLiteral("^(\\S+) (?:starts at|moved to|starts now|is held|is skipped)"));
    for (const Block &block : mBlocks) {
        if (block.repeat)
            continue;
        for (size_t index = block.lineIndexes.front(); index < mEntries.size(); ++index) {
            const JournalEntry &entry = mEntries[index];
            if (entry.kind == JournalEntry::Kind::TarvelStart && entry.number != 0)
                break;
            if (entry.kind != JournalEntry::Kind::Packet || packetType(entry.packet) != InSim::ISP_MTC
                || quint8(entry.packet.at(IsMtcPacket::UcidOffset)) != InSim::UCID_ALL)
                continue;
            const QString text = plainText(messageText(entry.packet));
            const QRegularExpressionMatch match = moved.match(text);
            if (match.hasMatch() && match.captured(1).toLower() == block.step->name) {
                violate(QStringLiteral("moved"), QStringLiteral("tarvel announced \"%1\" at %2, after %3's commands "
                                                                "reached the host at %4")
                                                     .arg(text, clockText(entry.atMs), block.step->name,
                                                          clockText(block.firstMs)));
            }
        }
    }
}

void NightVerdict::checkAfterTheNight()
{
    const TarvelRun *last = finalRun();
    const TarvelRun *replay = replayRun();
    // A start after the night that never ended is told under "ends".
    if (!last || !replay || last->crashed || last->status == 8 || !mJournal.unfinished.isEmpty())
        return;
    const Summary night = summaryOf(last->console);
    if (!night.found)
        return;
    // A full disk leaves the record saying less than the night knew, and
    // steps that could not be planned surely did not go out.
    if (!mDiskFull.empty())
        return;
    if (replay->crashed || replay->status != last->status) {
        violate(QStringLiteral("after"), QStringLiteral("a start after the night ended with %1, the night with %2")
                                             .arg(replay->crashed ? QStringLiteral("a signal") : QString::number(replay->status))
                                             .arg(last->status));
    }
    const Summary again = summaryOf(replay->console);
    if (again.lines != night.lines) {
        QStringList differences;
        for (auto line = night.lines.cbegin(); line != night.lines.cend(); ++line) {
            if (again.lines.value(line.key()) != line.value())
                differences.append(QStringLiteral("\"%1\", then \"%2\"").arg(line.value(), again.lines.value(line.key())));
        }
        violate(QStringLiteral("after"), QStringLiteral("a start after the night tells another summary: %1")
                                             .arg(differences.isEmpty() ? QStringLiteral("(none printed)")
                                                                        : differences.join(QStringLiteral("; "))));
    }
    bool running = false;
    for (const JournalEntry &entry : mEntries) {
        if (entry.kind == JournalEntry::Kind::TarvelStart)
            running = entry.number != 0;
        if (running && entry.kind == JournalEntry::Kind::Packet && packetType(entry.packet) == InSim::ISP_MST)
            violate(QStringLiteral("after"), QStringLiteral("a start after the night sent \"%1\" at %2")
                                                 .arg(QString::fromUtf8(messageText(entry.packet)), clockText(entry.atMs)));
        if (entry.kind == JournalEntry::Kind::TarvelExit)
            running = false;
    }
}

void NightVerdict::checkTold()
{
    const TarvelRun *last = finalRun();
    if (!last || last->crashed)
        return;
    const Summary summary = summaryOf(last->console);
    if (!summary.found)
        return;
    for (const PlannedStep &step : mJournal.plan.steps) {
        const QString state = summary.states.value(step.name);
        const Block *block = firstBlock(step);
        if (block && outcomes(step) == QSet<int>{0} && state != QLatin1String("done")) {
            violate(QStringLiteral("told"), QStringLiteral("the host took %1 (sent %2) with no fault near it, but the "
                                                           "summary says \"%3\"")
                                                .arg(step.name, clockText(block->firstMs), state));
        }
        if (!block && skippedByAdmin(step) && !state.startsWith(QLatin1String("skipped")))
            violate(QStringLiteral("told"), QStringLiteral("an admin skipped %1, but the summary says \"%2\"").arg(step.name, state));
    }
}

} // namespace Faults
