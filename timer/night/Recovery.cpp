/*
 * Works out where each step of the night stands from the sheet's plans, the stored record and the
 * current time: ended with a status, held, waiting, or in need of a person. recover() first
 * rebuilds the sessions that the steps started, then judges the steps in dependency order, because
 * a step's instant and its hold can come from the verdict of the step it follows. nightStillRuns()
 * takes the same verdicts to decide whether the record's night goes on or gives way to the next
 * event. Nothing here writes the record or prints: the lines for a person travel in the verdicts.
 */
#include "night/Recovery.h"

#include "platform/BootId.h"
#include "report/NightLines.h"
#include "report/StepLines.h"
#include "time/TimeText.h"
#include "time/ZoneClock.h"

#include <QCryptographicHash>

#include <algorithm>

namespace {

using Verdict = Recovery::StepVerdict;

bool isEvent(const StepPlan &pPlan)
{
    return pPlan.start == StepPlan::Start::Event;
}

// Both kinds take their instant from another step, so that step must be judged before them.
bool follows(const StepPlan &pPlan)
{
    return pPlan.start == StepPlan::Start::After || pPlan.start == StepPlan::Start::AfterFinish;
}

// The calendar day of pInstant on the night's clock.
QDate dayOf(const Recovery::Input &pInput, const QDateTime &pInstant)
{
    // The zone decides where midnight falls, so one instant can belong to different days with and
    // without a zone set.
    return (pInput.zoneSet ? pInstant.toTimeZone(pInput.zone) : pInstant.toLocalTime()).date();
}

QString said(const StepPlan &pPlan, const QString &pLine)
{
    return StepLines(pPlan.name, isEvent(pPlan)).said(pLine);
}

// "The event step" or "The step", as a line about pPlan begins.
QString theStep(const StepPlan &pPlan)
{
    return StepLines(pPlan.name, isEvent(pPlan)).theStep();
}

// Names match without regard to case. The result is -1 when no plan has the name, which must be
// ruled out before it serves as an index.
int indexOf(const std::vector<StepPlan> &pPlans, const QString &pName)
{
    for (size_t index = 0; index < pPlans.size(); ++index) {
        if (pPlans[index].name.compare(pName, Qt::CaseInsensitive) == 0)
            return int(index);
    }
    return -1;
}

// The steps in an order in which each comes after the one it follows.
std::vector<size_t> dependencyOrder(const std::vector<StepPlan> &pPlans)
{
    std::vector<size_t> order;
    std::vector<bool> placed(pPlans.size(), false);
    // Each pass places the steps whose anchor is already placed. For a sheet listing C after B, B
    // after A, then A, the first pass places A, the second B and the third C.
    while (order.size() < pPlans.size()) {
        bool progress = false;
        for (size_t index = 0; index < pPlans.size(); ++index) {
            if (placed[index])
                continue;
            // An anchor that matches no plan counts as none, so the step is placed at once instead
            // of waiting for something that never comes.
            const int anchor = follows(pPlans[index]) ? indexOf(pPlans, pPlans[index].anchor) : -1;
            if (anchor >= 0 && !placed[size_t(anchor)])
                continue;
            placed[index] = true;
            order.push_back(index);
            progress = true;
        }
        // The sheet was checked for circles when it was read.
        if (!progress) {
            // If a circle gets here all the same, its steps are placed in sheet order: the loop
            // ends, and each index is still in the result once.
            for (size_t index = 0; index < pPlans.size(); ++index) {
                if (!placed[index]) {
                    placed[index] = true;
                    order.push_back(index);
                }
            }
        }
    }
    return order;
}

// What removing the record would do, after pCheck ("Check the host, then "
// or "("): alone, pAlone says it as it always has; in a night it would send
// every step again, qualifying first, so only the step's own section is
// offered, and the event step's the whole record's meaning.
QString removal(const Recovery::Input &pInput, const StepPlan &pPlan, const QString &pCheck, const QString &pAlone)
{
    if (pInput.plans.size() == 1)
        return pCheck + pAlone.arg(pInput.recordPath);
    // For the event step pCheck only tells which of two wordings fits: one that opens a bracket,
    // or a full sentence. The closing bracket is left to the caller in both this and the other
    // cases.
    if (isEvent(pPlan)) {
        return pCheck.startsWith(QLatin1Char('(')) ? QStringLiteral("(removing %1 would send the whole night again, "
                                                                    "this step first")
                                                         .arg(pInput.recordPath)
                                                   : QStringLiteral("Check the host; removing %1 would send the whole "
                                                                    "night again, this step first")
                                                         .arg(pInput.recordPath);
    }
    return pCheck + QStringLiteral("remove [step %1] from %2 to run this step again")
                        .arg(pPlan.name.toLower(), pInput.recordPath);
}

// What the record says of a step whose commands went out.
void startedVerdict(const Recovery::Input &pInput, const StepPlan &pPlan, const StepRecord &pEntry, Verdict &pVerdict)
{
    const QString path = pInput.recordPath;
    const QString instant = pVerdict.instant.isValid() ? localTimeText(pVerdict.instant) : QString();
    // Whatever the facts below say, the step is done and its commands do not go out again. The
    // order of the checks sets the status: an entry that is confirmed, lacks its expected effect
    // and has 2 refused commands becomes EffectNotSeen, not CommandsRefused.
    pVerdict.kind = Verdict::Kind::Done;
    // An empty expected means that no effect was awaited, so a missing one says nothing against
    // the step.
    if (pEntry.confirmed.isValid() && !pEntry.expected.isEmpty() && !pEntry.effect.isValid()) {
        std::optional<SessionEffect::Kind> kind;
        SessionEffect::fromSetting(pEntry.expected, &kind);
        const QString awaited = SessionEffect::awaitedText(kind.value_or(SessionEffect::Kind::None));
        pVerdict.status = EffectNotSeen;
        // Only the note "missing" says that LFS did not show the effect. With another note, or
        // none, the outcome is unknown, and the line says that instead.
        pVerdict.lines.append(said(
            pPlan, pEntry.effectNote == "missing"
                       ? theStep(pPlan) + QStringLiteral(" for %1 ran at %2 and LFS confirmed it, but LFS did not show %3: "
                                        "the commands are not sent again. ")
                             .arg(instant, localTimeText(pEntry.started), awaited)
                             + removal(pInput, pPlan, QStringLiteral("Check the host, then "),
                                       QStringLiteral("remove %1 to run the step again"))
                       : theStep(pPlan) + QStringLiteral(" for %1 ran at %2 and LFS confirmed it, but whether LFS showed "
                                        "%3 is unknown: the commands are not sent again. ")
                             .arg(instant, localTimeText(pEntry.started), awaited)
                             + removal(pInput, pPlan, QStringLiteral("Check the host, then "),
                                       QStringLiteral("remove %1 to run the step again"))));
        return;
    }
    if (pEntry.confirmed.isValid() && pEntry.refused > 0) {
        pVerdict.status = CommandsRefused;
        pVerdict.lines.append(said(pPlan, theStep(pPlan) + QStringLiteral(" for %1 already ran at %2 and LFS confirmed it, "
                                                         "but refused %3 of its commands; they are not sent again ")
                                              .arg(instant, localTimeText(pEntry.started))
                                              .arg(pEntry.refused)
                                              + removal(pInput, pPlan, QStringLiteral("("),
                                                        QStringLiteral("remove %1 to run the step again"))
                                              + QLatin1Char(')')));
        return;
    }
    // What is left here has nothing refused, and its effect was either seen or never expected.
    if (pEntry.confirmed.isValid()) {
        pVerdict.status = StepConfirmed;
        pVerdict.lines.append(said(pPlan, theStep(pPlan) + QStringLiteral(" for %1 already ran at %2 and LFS confirmed "
                                                         "it; the commands are not sent again ")
                                              .arg(instant, localTimeText(pEntry.started))
                                              + removal(pInput, pPlan, QStringLiteral("("),
                                                        QStringLiteral("remove %1 to run it again"))
                                              + QLatin1Char(')')));
        return;
    }
    // Without a confirmation the record cannot tell how many commands arrived. Sending them again
    // could run some twice, so the step ends as unconfirmed and a person decides.
    pVerdict.status = StepUnconfirmed;
    pVerdict.lines.append(said(pPlan, theStep(pPlan) + QStringLiteral(" for %1 started at %2, but LFS never confirmed "
                                                     "it: some or all commands may have run. ")
                                          .arg(instant, localTimeText(pEntry.started))
                                          + removal(pInput, pPlan, QStringLiteral("Check the host, then "),
                                                    QStringLiteral("remove %1 to run it again"))));
}

// The session a step's commands started, from its facts alone.
struct SessionFacts
{
    // None marks a step without a session; its start and end are then invalid and running is
    // false.
    SessionEffect::Kind kind = SessionEffect::Kind::None;
    QDateTime start;
    int qualMins = 0;
    QDateTime end;
    bool running = false;
};

// Each race or qualifying ends when the next session event came (another
// start, the setup screen), when its end was recorded, or when qualifying's
// minutes are up; the last one may still run.
std::vector<SessionFacts> sessionsOf(const Recovery::Input &pInput)
{
    // Sessions keep the index of their plan. Only the indexes in events are sorted by time, so
    // callers can look a session up by its step.
    std::vector<SessionFacts> sessions(pInput.plans.size());
    std::vector<size_t> events;
    for (size_t index = 0; index < pInput.plans.size(); ++index) {
        const StepRecord entry = pInput.record.step(pInput.plans[index].name);
        std::optional<SessionEffect::Kind> kind;
        SessionEffect::fromSetting(entry.expected, &kind);
        // Without a recorded effect there is no moment at which the session began, so the step
        // takes no part in the order of events.
        if (!entry.started.isValid() || !entry.effect.isValid() || !kind || *kind == SessionEffect::Kind::None)
            continue;
        // An entry without an end keeps an invalid one here, which the loop below takes as an end
        // still to be derived.
        sessions[index] = {*kind, entry.effect.toUTC(), entry.qualMins, entry.ended.toUTC(), false};
        events.push_back(index);
    }
    // The order is that in which LFS showed the sessions, not that of the sheet, since admins can
    // move steps. Equal times keep the sheet's order.
    std::stable_sort(events.begin(), events.end(),
                     [&sessions](size_t pLeft, size_t pRight) { return sessions[pLeft].start < sessions[pRight].start; });
    for (size_t at = 0; at < events.size(); ++at) {
        SessionFacts &session = sessions[events[at]];
        // A setup screen stays among the events because it ends the session before it, but needs
        // no end itself. An end in the record wins over one derived here.
        if (session.kind == SessionEffect::Kind::Setup || session.end.isValid())
            continue;
        // Qualifying seen at 20:00 with no recorded end, followed by a race seen at 20:25, ended
        // at 20:25, whatever its own minutes say.
        if (at + 1 < events.size()) {
            session.end = sessions[events[at + 1]].start;
            continue;
        }
        // Only the last event gets this far. Qualifying of 15 minutes from 20:00 still runs at
        // 20:14 and has ended from 20:15 on. A race, or qualifying without minutes, offers no end
        // to derive and is taken to be running.
        const QDateTime qualifyingEnd = session.kind == SessionEffect::Kind::Qualifying && session.qualMins > 0
            ? session.start.addSecs(qint64(session.qualMins) * 60)
            : QDateTime();
        if (qualifyingEnd.isValid() && qualifyingEnd <= pInput.now)
            session.end = qualifyingEnd;
        else
            session.running = true;
    }
    // The setup screen is no session of its own.
    for (SessionFacts &session : sessions) {
        // This must wait until the ends are set: a setup screen cleared earlier would take away
        // the start that ends the session before it.
        if (session.kind == SessionEffect::Kind::Setup)
            session = SessionFacts();
    }
    return sessions;
}

QDateTime endOf(const std::vector<SessionFacts> &pSessions, size_t pIndex)
{
    return pSessions[pIndex].end;
}

// Where one step stands, once the step it follows has its verdict.
Verdict verdictOf(const Recovery::Input &pInput, size_t pIndex, const std::vector<Verdict> &pVerdicts,
                  const std::vector<SessionFacts> &pSessions)
{
    // The verdict of the step's anchor must already be in pVerdicts, which the dependency order
    // sees to. Below, the first fact that settles the step returns: a changed definition, a skip,
    // a cancel, a hold, and only then what became of its plan or its start.
    const StepPlan &plan = pInput.plans[pIndex];
    const StepRecord entry = pInput.record.step(plan.name);
    const QString path = pInput.recordPath;
    Verdict verdict;

    // Its instant before admins moved it.
    if (isEvent(plan)) {
        verdict.configured = pInput.event;
    } else if (plan.start == StepPlan::Start::At) {
        verdict.configured = Recovery::timeOfDayInstant(plan.at, pInput.event, pInput.zone, pInput.zoneSet);
    } else {
        // An anchor that is not in the sheet gives a null verdict and an empty entry, which leaves
        // the step without an instant.
        const int anchorIndex = indexOf(pInput.plans, plan.anchor);
        const Verdict *anchor = anchorIndex >= 0 ? &pVerdicts[size_t(anchorIndex)] : nullptr;
        const StepRecord anchorEntry = anchorIndex >= 0 ? pInput.record.step(plan.anchor) : StepRecord();
        // While the anchor has not ended, the step gets neither an instant nor a hold from it.
        if (anchor && anchor->kind == Verdict::Kind::Done) {
            // The status alone is not enough: a step skipped by an admin also carries
            // StepConfirmed, yet it started nothing that a follower could count from.
            const bool tookEffect = anchor->status == StepConfirmed && !anchorEntry.skipped.isValid()
                && !anchorEntry.cancelled.isValid();
            // A skipped or failed anchor asks for a hold, with the reason in holdNow. A cancelled
            // one gives neither a hold nor an instant.
            if (!tookEffect && !anchorEntry.cancelled.isValid()) {
                verdict.holdNow = anchorEntry.skipped.isValid() ? NightLines::followedSkipped(plan.anchor)
                                                                : NightLines::followedFailed(plan.anchor, anchor->status);
            } else if (tookEffect && plan.start == StepPlan::Start::After) {
                // The delay counts from when LFS showed the effect, or from the confirmation when
                // none was expected. An effect at 20:00:10 with a delayMs of 60000 gives 20:01:10.
                const QDateTime start = anchorEntry.effect.isValid()
                    ? anchorEntry.effect
                    : (anchorEntry.expected.isEmpty() ? anchorEntry.confirmed : QDateTime());
                if (start.isValid())
                    verdict.configured = start.toUTC().addMSecs(plan.delayMs);
            } else if (tookEffect && endOf(pSessions, size_t(anchorIndex)).isValid()) {
                // Reached only when the end is known. While the anchor's session still runs, the
                // follower of its finish has no instant and goes on waiting.
                verdict.configured = endOf(pSessions, size_t(anchorIndex)).addMSecs(plan.delayMs);
            }
        }
    }
    verdict.instant = verdict.configured;
    // Where admins moved it, whatever became of it after.
    if (entry.moved.isValid()) {
        // The configured instant stays as it was, so the line about the move can name both times.
        verdict.instant = entry.moved.toUTC();
        verdict.moved = true;
    }

    // A step that started and sends something else now is for a person: the
    // record may be another night's, or the step another one.
    if (entry.started.isValid() && !entry.definition.isEmpty() && entry.definition != Recovery::definitionOf(plan)
        && entry.definition != Recovery::legacyDefinitionOf(plan)) {
        // Either form of the hash counts as a match, and an entry without one is not compared.
        // This comes before the skip and the cancel, so a started step with another definition
        // stops here even if it carries one of those marks.
        verdict.kind = Verdict::Kind::Stop;
        verdict.status = RecordUnusable;
        verdict.lines.append(said(plan, QStringLiteral("The step started at %1, but config.ini defines it otherwise "
                                                       "now: a person must look at the host and at [step %2] (remove "
                                                       "the step's section of %3 to run it again)")
                                            .arg(localTimeText(entry.started), plan.name, path)));
        return verdict;
    }
    if (entry.skipped.isValid()) {
        verdict.kind = Verdict::Kind::Done;
        // The reason decides the status, so the step is done in each case but does not always
        // count as good.
        verdict.status = Recovery::skippedStatus(entry.skipReason);
        // A hold asked for by the anchor has no meaning for a step that has already ended.
        verdict.holdNow.clear();
        verdict.lines.append(said(plan, QStringLiteral("The step was skipped at %1 (%2%3): it is not run")
                                            .arg(localTimeText(entry.skipped), QString::fromUtf8(entry.skipReason),
                                                 entry.skippedBy.isEmpty() ? QString()
                                                                           : QStringLiteral(", ") + entry.skippedBy)));
        return verdict;
    }
    if (entry.cancelled.isValid()) {
        verdict.kind = Verdict::Kind::Done;
        verdict.status = CancelledByAdmin;
        verdict.holdNow.clear();
        verdict.lines.append(isEvent(plan) ? QStringLiteral("The event of %1 was cancelled at %2 by %3 from inside LFS: "
                                                            "nothing is sent (remove %4 to run it after all)")
                                                 .arg(localTimeText(pInput.event), localTimeText(entry.cancelled),
                                                      entry.cancelledBy, path)
                                           : said(plan, QStringLiteral("The night was cancelled at %1 by %2 from "
                                                                       "inside LFS: the step is not run")
                                                            .arg(localTimeText(entry.cancelled), entry.cancelledBy)));
        return verdict;
    }
    if (entry.moved.isValid() && !entry.started.isValid()) {
        // A time given by an admin overrides the hold that the anchor's outcome would bring.
        verdict.holdNow.clear();
        if (!entry.held.isValid()) {
            verdict.lines.append(said(plan, verdict.configured.isValid()
                                                ? QStringLiteral("The start of %1 was moved to %2 by %3 from inside LFS")
                                                      .arg(localTimeText(verdict.configured),
                                                           localTimeText(verdict.instant), entry.movedBy)
                                                : QStringLiteral("The start was moved to %1 by %2 from inside LFS")
                                                      .arg(localTimeText(verdict.instant), entry.movedBy)));
        }
    }
    // The hold is taken over from the record with its own time, holder and reason, so a restart
    // does not make it look new. That is why a fresh hold from the anchor is dropped.
    if (entry.held.isValid() && !entry.started.isValid()) {
        verdict.held = true;
        verdict.heldSince = entry.held.toUTC();
        verdict.heldBy = entry.heldBy;
        verdict.heldWhy = entry.heldWhy;
        verdict.holdNow.clear();
        // A hold that is not an admin's gets no line here; its reason still goes out in heldWhy.
        if (entry.isHeldByAdmin()) {
            verdict.lines.append(said(plan, QStringLiteral("The step was held at %1 by %2 from inside LFS: it waits "
                                                           "for a new time")
                                                .arg(localTimeText(entry.held), entry.heldBy)));
        }
        return verdict;
    }
    if (!entry.started.isValid()) {
        // Without a noted plan, or with an instant unknown or still ahead, the verdict goes back
        // as it stands. How late a step may still start is not judged here.
        if (!entry.planned.isValid() || !verdict.instant.isValid() || verdict.instant > pInput.now)
            return verdict;
        // Planned a second ahead of an instant that the last run did not live
        // to see. In the same boot a note of the start would still be there
        // (the page cache keeps it through a kill); in another, a power cut
        // may have taken it before it reached the disk.
        if (!entry.boot.isEmpty() && !sameBoot(entry.boot, pInput.boot)) {
            // After another boot the missing note proves nothing, so the step ends as unconfirmed
            // rather than risk sending its commands twice.
            verdict.kind = Verdict::Kind::Done;
            verdict.status = StepUnconfirmed;
            verdict.lines.append(said(plan, theStep(plan) + QStringLiteral(" for %1 was about to start when the "
                                                           "machine last ran, and it has started again since: a "
                                                           "power cut may have lost the note that the commands went "
                                                           "out. ")
                                                .arg(localTimeText(verdict.instant))
                                                + removal(pInput, plan, QStringLiteral("Check the host, then "),
                                                          QStringLiteral("remove %1 to run it again"))));
            return verdict;
        }
        // This is the same boot, or an entry that names none. The missing start note is then taken
        // to mean that nothing was sent, and the step is left to run.
        verdict.plannedNotStarted = true;
        verdict.lines.append(said(plan, theStep(plan) + QStringLiteral(" for %1 was about to start when tarvel last "
                                                       "ended, but never started: it runs now")
                                            .arg(localTimeText(verdict.instant))));
        return verdict;
    }
    // Once a step has started, it no longer matters how the one it follows turned out.
    verdict.holdNow.clear();
    // A step that started before it had a time of its own ran at its start.
    if (!verdict.instant.isValid())
        verdict.instant = entry.started.toUTC();
    startedVerdict(pInput, plan, entry, verdict);
    return verdict;
}

} // namespace

namespace Recovery {

ExitStatus skippedStatus(const QByteArray &pReason)
{
    // An admin's skip is the admin's night; a step missed counts as too late;
    // one that could not be sent, or waited for nothing, was not sent.
    if (pReason == SkippedByAdmin)
        return StepConfirmed;
    if (pReason == SkippedMissed)
        return TooLate;
    // A reason that is unknown or empty ends here too, so it can never pass for a good outcome.
    return StepNotSent;
}

QDateTime timeOfDayInstant(const QTime &pTime, const QDateTime &pEvent, const QTimeZone &pZone, bool pZoneSet)
{
    return firstTimeOfDay(pTime, pEvent, pZone, pZoneSet);
}

// A fingerprint of what the step sends, kept to notice that a started step was redefined. It is
// empty for the event step and for a step that sends nothing. The prefix sets it apart from the
// form below, and a change to the prefix, the hash or the 16 digits would make started steps in
// existing records look redefined.
QByteArray definitionOf(const StepPlan &pPlan)
{
    if (pPlan.sends.isEmpty() || isEvent(pPlan))
        return QByteArray();
    return "sends:" + QCryptographicHash::hash(pPlan.sends, QCryptographicHash::Sha1).toHex().left(16);
}

// The same kind of fingerprint, taken over the plan's definition instead of what it sends, and
// without a prefix. It serves only for comparison, so entries that hold this form still match.
QByteArray legacyDefinitionOf(const StepPlan &pPlan)
{
    if (pPlan.definition.isEmpty() || isEvent(pPlan))
        return QByteArray();
    return QCryptographicHash::hash(pPlan.definition, QCryptographicHash::Sha1).toHex().left(16);
}

// The verdicts come back in the order of the plans, although they are filled in dependency order.
std::vector<StepVerdict> recover(const Input &pInput)
{
    const std::vector<SessionFacts> sessions = sessionsOf(pInput);
    std::vector<StepVerdict> verdicts(pInput.plans.size());
    for (const size_t index : dependencyOrder(pInput.plans)) {
        verdicts[index] = verdictOf(pInput, index, verdicts, sessions);
        // Only a step that is done passes on its session. One that waits, or stops the night,
        // keeps the verdict's defaults even when its entry holds an effect.
        if (verdicts[index].kind == StepVerdict::Kind::Done) {
            verdicts[index].session = sessions[index].kind;
            verdicts[index].sessionStart = sessions[index].start;
            verdicts[index].qualMins = sessions[index].qualMins;
            verdicts[index].sessionEnd = sessions[index].end;
            verdicts[index].sessionRunning = sessions[index].running;
        }
    }
    return verdicts;
}

// True when the night of pInput.event goes on at pInput.now instead of giving way to the event at
// pNext. One step that still belongs to it is enough, so the loop returns at the first it finds
// and a step that does not qualify only moves the search on.
bool nightStillRuns(const Input &pInput, const QDateTime &pNext)
{
    // Once the next event's time has come, nothing left of this night can hold it back.
    if (pInput.now >= pNext)
        return false;
    const std::vector<StepVerdict> verdicts = recover(pInput);
    const bool recorded = !pInput.record.steps.isEmpty();
    // A start belongs to the night it is nearer to: what is left of the last
    // one never takes the place of the next.
    const auto nearer = [&pInput, &pNext](const QDateTime &pFrom) {
        // With a start at 20:00 and the next event a day later, 07:00 is 11 hours from one and 13
        // from the other, so it is nearer. At 08:00 both are 12 hours away, and a tie goes to the
        // next night. An instant still ahead gives a negative distance and counts as nearer.
        return pFrom.msecsTo(pInput.now) < pInput.now.msecsTo(pNext);
    };
    for (size_t index = 0; index < pInput.plans.size(); ++index) {
        const StepPlan &plan = pInput.plans[index];
        const StepRecord entry = pInput.record.step(plan.name);
        const QDateTime instant = verdicts[index].instant;
        // A step with an open entry is settled within this block; its late limit plays no part.
        if (!entry.isEmpty() && !entry.isFinished()) {
            // A plan a second ahead is what the last run began: whatever it
            // became, it is this night's to tell.
            if (entry.planned.isValid())
                return true;
            // Moved or held by admins: while its time is ahead, or nearer.
            if ((instant.isValid() && instant > pInput.now) || nearer(instant.isValid() ? instant : pInput.event))
                return true;
            continue;
        }
        // A finished entry, or a verdict other than waiting, leaves nothing to run, but another
        // step may still keep the night going.
        if (!entry.isEmpty() || verdicts[index].kind != StepVerdict::Kind::Waits)
            continue;
        // The limit is in seconds and widened to 64 bits before the multiplication: 300 becomes
        // 300000. Zero means no limit, and the tests below then go by the calendar day or by
        // nearness.
        const qint64 limitMs = qint64(plan.lateLimit) * 1000;
        if (isEvent(plan)) {
            // With a limit of 300 seconds, an event at 20:00 keeps the night until just before
            // 20:05. Without a limit it keeps it for the rest of its calendar day on the night's
            // clock. An event still ahead passes the first test, as its distance is negative.
            if (limitMs > 0 ? pInput.event.msecsTo(pInput.now) < limitMs
                            : dayOf(pInput, pInput.event) == dayOf(pInput, pInput.now))
                return true;
            continue;
        }
        // Nothing of a night without a record ran: it goes by its event step.
        if (!recorded)
            continue;
        if (instant.isValid() && instant > pInput.now)
            return true;
        if (limitMs > 0 && instant.isValid()) {
            // The limit itself still counts: a step due at 21:00 with 300 seconds keeps the night
            // at exactly 21:05. Past that it is passed over, even if it is nearer to this night
            // than to the next.
            if (instant.msecsTo(pInput.now) <= limitMs)
                return true;
            continue;
        }
        // Left here are steps without a limit whose time has passed, and steps that have no
        // instant yet. For the latter the event's time stands in.
        if (nearer(instant.isValid() ? instant : pInput.event))
            return true;
    }
    return false;
}

} // namespace Recovery
