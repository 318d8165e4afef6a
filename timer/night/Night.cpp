/*
 * Runs the steps of one night, one at a time, and keeps the record in step with them. begin()
 * restores each step from the record; from then on schedule(), queued on the event loop by
 * whatever changes something, decides what comes next and arms one clock for it. A StepRun carries
 * out a step, and its end gives the steps that follow it their times or holds them. What an admin
 * asks for is written to the record first and changed in memory only if that worked. The night
 * ends once, with the status of the first step in time order that went wrong.
 */
#include "night/Night.h"

#include "host/HostModel.h"
#include "insim/IsMstPacket.h"
#include "night/Recovery.h"
#include "platform/FreeMemory.h"
#include "platform/BootId.h"
#include "record/RecordStore.h"
#include "report/Console.h"
#include "report/NightLines.h"
#include "report/StepLines.h"
#include "config/CommandFile.h"
#include "step/StepRun.h"
#include "text/LfsText.h"
#include "time/DurationFormat.h"
#include "time/TimeText.h"
#include "time/ProgramClock.h"

#include <QDir>

#include <algorithm>
#include <limits>

namespace {

// Qt's timers take an int of milliseconds.
constexpr qint64 LongestWaitMs = 24LL * 60 * 60 * 1000;

// A step an admin skipped counts as good too, because skip() gives it StepConfirmed as its
// outcome.
bool isGood(ExitStatus pStatus)
{
    return pStatus == StepConfirmed;
}

// Below a minute one decimal is shown, so 12340 ms reads "12.3 s"; from 60000 ms on the general
// format takes over.
QString durationText(qint64 pMilliseconds)
{
    if (pMilliseconds < 60 * 1000)
        return QString::number(double(pMilliseconds) / 1000.0, 'f', 1) + QStringLiteral(" s");
    return QString::fromLatin1(formatDuration(pMilliseconds));
}

// pEntry with nothing left of a plan or a hold.
StepRecord withoutPlanOrHold(StepRecord pEntry)
{
    // The boot goes together with the planned instant it belongs to. Works on a copy, so the
    // caller's entry stays as it was until a write succeeds.
    pEntry.planned = QDateTime();
    pEntry.boot.clear();
    pEntry.held = QDateTime();
    pEntry.heldBy.clear();
    pEntry.heldWhy.clear();
    return pEntry;
}

// The step was skipped at pAt, why, and by whom.
StepRecord skippedEntry(const StepRecord &pEntry, const QDateTime &pAt, const char *pReason,
                        const QString &pWho = QString())
{
    // A time an admin gave the step earlier stays in the entry; only the plan and the hold go.
    StepRecord skipped = withoutPlanOrHold(pEntry);
    skipped.skipped = pAt;
    skipped.skipReason = pReason;
    skipped.skippedBy = pWho;
    return skipped;
}

// A new instant, given by pWho: a plan for the old instant is no plan for the
// new one, and a new instant ends a hold.
StepRecord movedEntry(const StepRecord &pEntry, const QDateTime &pInstant, const QString &pWho)
{
    StepRecord moved = withoutPlanOrHold(pEntry);
    moved.moved = pInstant.toUTC();
    moved.movedBy = pWho;
    return moved;
}

// Everything but qualifying maps to a race, so callers should ask only for a step that has a
// session.
HostModel::Phase phaseOf(SessionEffect::Kind pKind)
{
    return pKind == SessionEffect::Kind::Qualifying ? HostModel::Phase::Qualifying : HostModel::Phase::Race;
}

} // namespace

// The link, the store and the host model are kept by reference and must outlive the night. The
// step clock and now() read the same clock function, so a shifted clock moves both.
Night::Night(const Setup &pSetup, PacketLink &pLink, RecordStore &pStore, HostModel &pHost)
    : mSetup(pSetup)
    , mLink(pLink)
    , mStore(pStore)
    , mHost(pHost)
    , mClock(pSetup.clockUs)
{
    // The steps keep the order of the plans. begin() pairs plans, verdicts and steps by index, so
    // this order must not change.
    for (const StepPlan &plan : mSetup.plans)
        mSteps.push_back(std::make_unique<NightStep>(plan, mStore));
    connect(&mClock, &StepClock::prepareNow, this, &Night::prepareDue);
    // From the event loop, as every run starts.
    connect(&mClock, &StepClock::due, this, &Night::requestSchedule);
    connect(&mHost, &HostModel::sessionFinished, this, &Night::sessionFinished);
    mHeldTimer.setSingleShot(true);
    connect(&mHeldTimer, &QTimer::timeout, this, &Night::requestSchedule);
}

// Defined here, where the owned types are complete, which unique_ptr needs to delete what it
// holds.
Night::~Night() = default;

// Names match without regard to case. Null when there is no such step, so callers have to test the
// result.
NightStep *Night::stepNamed(const QString &pName) const
{
    for (const auto &step : mSteps) {
        if (step->name().compare(pName, Qt::CaseInsensitive) == 0)
            return step.get();
    }
    return nullptr;
}

// The clock counts microseconds; the rest below a millisecond is dropped.
QDateTime Night::now() const
{
    return QDateTime::fromMSecsSinceEpoch(mSetup.clockUs() / 1000, Qt::UTC);
}

QString Night::recordPath() const
{
    return QDir::toNativeSeparators(mStore.path());
}

std::vector<NightStep *> Night::inOrder() const
{
    std::vector<NightStep *> ordered;
    for (const auto &step : mSteps)
        ordered.push_back(step.get());
    // By instant, those without one after those with one, each in the order
    // of config.ini.
    std::stable_sort(ordered.begin(), ordered.end(), [](const NightStep *pLeft, const NightStep *pRight) {
        // A step without an instant gets the largest key and so sorts last; the stable sort leaves
        // equal keys in their configured order.
        const qint64 left = pLeft->hasInstant() ? pLeft->instantUs() : std::numeric_limits<qint64>::max();
        const qint64 right = pRight->hasInstant() ? pRight->instantUs() : std::numeric_limits<qint64>::max();
        return left < right;
    });
    return ordered;
}

// A sort key in milliseconds that also places steps whose time is not known yet. Such a step takes
// its anchor's key plus its delay, at least 1, so it cannot tie with its anchor: an anchor at
// 1000000 gives 1000001 without a delay and 1300000 with five minutes. The depth limit ends the
// recursion, and half of the maximum leaves room for the delays added on the way back.
qint64 Night::orderKey(const NightStep *pStep, int pDepth) const
{
    if (pStep->hasInstant())
        return pStep->instantUs() / 1000;
    const StepPlan &plan = pStep->plan();
    const NightStep *anchor = stepNamed(plan.anchor);
    // A step that waits for another comes after it, D later at least; a
    // circle was refused when the sheet was read.
    if (!anchor || pDepth > int(mSteps.size()))
        return std::numeric_limits<qint64>::max() / 2;
    return orderKey(anchor, pDepth + 1) + qMax<qint64>(plan.delayMs, 1);
}

// Unlike inOrder(), puts a step that still waits for another right behind it in time instead of at
// the end.
std::vector<NightStep *> Night::nightOrder() const
{
    std::vector<NightStep *> ordered;
    for (const auto &step : mSteps)
        ordered.push_back(step.get());
    std::stable_sort(ordered.begin(), ordered.end(), [this](const NightStep *pLeft, const NightStep *pRight) {
        return orderKey(pLeft) < orderKey(pRight);
    });
    return ordered;
}

// Held steps and steps without an instant count here; next() leaves out those without an instant,
// and due() the held ones as well.
NightStep *Night::nextToRun() const
{
    for (NightStep *step : nightOrder()) {
        if (step->isWaiting())
            return step;
    }
    return nullptr;
}

// Direct followers only. A step further down the chain is dealt with when the step before it ends
// in turn.
std::vector<NightStep *> Night::followersOf(const NightStep *pStep) const
{
    std::vector<NightStep *> followers;
    for (const auto &step : mSteps) {
        const StepPlan &plan = step->plan();
        if ((plan.start == StepPlan::Start::After || plan.start == StepPlan::Start::AfterFinish)
            && plan.anchor.compare(pStep->name(), Qt::CaseInsensitive) == 0)
            followers.push_back(step.get());
    }
    return followers;
}

bool Night::anyStarted() const
{
    for (const auto &step : mSteps) {
        if (step->startedAt().isValid())
            return true;
    }
    return false;
}

// A running or held step is pending too, so the night stays open for it.
bool Night::hasPending() const
{
    return std::any_of(mSteps.begin(), mSteps.end(), [](const auto &pStep) { return !pStep->isDone(); });
}

// The mark is taken over from the run in runFinished(), since the run itself is gone by then.
bool Night::commandsCutShort() const
{
    for (const auto &step : mSteps) {
        if (step->mCutShort)
            return true;
    }
    return false;
}

// Returns a status when there is nothing to run or a person has to act first, and no status when
// the night can go on. It leaves the record alone: holds that begin here are only marked, and
// recordHolds() writes them later.
std::optional<ExitStatus> Night::begin(const QDateTime &pEvent)
{
    Recovery::Input input;
    input.plans = mSetup.plans;
    input.record = mStore.record();
    input.event = pEvent.toUTC();
    input.now = now();
    input.boot = currentBootId();
    input.zone = mSetup.zone;
    input.zoneSet = mSetup.zoneSet;
    input.recordPath = recordPath();
    // Holds one verdict for each step, in the order of the plans.
    const std::vector<Recovery::StepVerdict> verdicts = Recovery::recover(input);

    // The lines of the steps before a Stop are still printed, but no step has been changed when it
    // returns.
    for (size_t index = 0; index < mSteps.size(); ++index) {
        const Recovery::StepVerdict &verdict = verdicts[index];
        for (const QString &line : verdict.lines)
            printLine(line);
        // A record that cannot be trusted is for a person, before anything
        // more of the night runs.
        if (verdict.kind == Recovery::StepVerdict::Kind::Stop)
            return verdict.status;
    }
    // One step alone ends the run as it always did.
    if (!hasSteps() && verdicts.front().kind == Recovery::StepVerdict::Kind::Done)
        return verdicts.front().status;
    // A command file that cannot be read is the sheet's mistake while its step
    // has still to run; of a step that ran or was skipped, it says nothing.
    for (size_t index = 0; index < mSteps.size(); ++index) {
        if (verdicts[index].kind == Recovery::StepVerdict::Kind::Waits && !mSetup.plans[index].unreadable.isEmpty()) {
            printLine(mSetup.plans[index].unreadable);
            return ConfigInvalid;
        }
    }

    // Steps to be held from now on are set aside until the instants below have been worked out.
    std::vector<NightStep *> toHold;
    for (size_t index = 0; index < mSteps.size(); ++index) {
        NightStep &step = *mSteps[index];
        const Recovery::StepVerdict &verdict = verdicts[index];
        // The configured instant is what the sheet gives; the other is when the step really runs.
        // moveTo() changes only the second.
        step.mInstant = verdict.instant;
        step.mConfigured = verdict.configured;
        if (verdict.kind == Recovery::StepVerdict::Kind::Done) {
            step.mPhase = NightStep::Phase::Ended;
            step.mOutcome = verdict.status;
            step.mSessionKind = verdict.session;
            step.mSessionStart = verdict.sessionStart;
            step.mSessionEnd = verdict.sessionEnd;
            // An end that is already in the record is not written a second time by
            // sessionFinished().
            step.mEndNoted = step.record().ended.isValid();
            if (verdict.sessionRunning) {
                // It may still run: the host model follows it from here, and
                // knows when qualifying's minutes are up.
                step.mSession = mHost.adopt(phaseOf(verdict.session), verdict.sessionStart.toMSecsSinceEpoch() * 1000,
                                            verdict.qualMins);
                // The session may be over as soon as it is adopted, when its minutes ran out
                // during the downtime. Its end is then taken from the model here.
                const HostModel::Session *session = mHost.session(step.mSession);
                if (session && session->finished)
                    step.mSessionEnd = QDateTime::fromMSecsSinceEpoch(session->finishedUs / 1000, Qt::UTC);
            }
            continue;
        }
        // An empty name means tarvel holds the step itself. The start of the hold comes from the
        // record, so a restart does not give it a fresh hour.
        if (verdict.held) {
            step.mHold = verdict.heldBy.isEmpty() ? NightStep::Hold::Tarvel : NightStep::Hold::Admin;
            step.mHeldSince = verdict.heldSince;
            step.mHeldBy = verdict.heldBy;
            step.mHeldWhy = verdict.heldWhy;
            // Held by tarvel before the restart: still, until its time is up.
            if (step.mHold == NightStep::Hold::Tarvel)
                announceHeld({&step}, step.mHeldWhy);
        } else if (!verdict.holdNow.isEmpty()) {
            step.mHeldWhy = verdict.holdNow;
            toHold.push_back(&step);
        }
    }
    // A qualifying that ended while tarvel was down, at the moment its
    // minutes were up, gives the steps after its finish their instants.
    for (const auto &step : mSteps) {
        // Session number 0 means none, so this concerns only steps whose session was adopted
        // above.
        if (step->isDone() && step->mSession != 0 && step->mSessionEnd.isValid())
            resolveFollowers(step.get());
    }
    // Held from now on; the record hears of it once the night runs (a check
    // writes nothing).
    for (NightStep *step : toHold) {
        // The time limit of this hold starts now. The mark lets the first pass of schedule() put
        // it in the record.
        step->mHold = NightStep::Hold::Tarvel;
        step->mHeldSince = now();
        step->mHoldUnrecorded = true;
        announceHeld({step}, step->mHeldWhy);
    }
    armHeldTimer();

    if (!hasSteps()) {
        // A single event that is past its limit ends the run here, before any connection is
        // needed.
        NightStep *event = eventStep();
        return tooLate(event, true) ? std::optional<ExitStatus>(TooLate) : std::nullopt;
    }
    for (const auto &step : mSteps) {
        if (!step->isDone())
            return std::nullopt;
    }
    // The whole night already ran.
    mEnded = true;
    // mEnded is already set, so no later request can schedule anything after this summary.
    printSummary(status());
    return status();
}

// Reports on the command files of steps still to run, without stopping the night for them: a
// missing file may still appear before its step. What it sees is passed on to the run through
// mCommandsSeen.
void Night::checkCommandFiles()
{
    for (const auto &owned : mSteps) {
        NightStep *step = owned.get();
        if (step->isDone())
            continue;
        const StepPlan &plan = step->plan();
        const CommandFile::Loaded commands = plan.noCommands
            ? CommandFile::Loaded()
            : CommandFile::load(mSetup.commandFolder, plan.commandFile, IsMstPacket::MaxTextLength);
        step->mCommandsSeen = commands.state != CommandFile::Loaded::Missing;
        const StepLines lines(step->name(), step->isEvent());
        // A file that was there when the step was planned and is gone now gets a line of its own,
        // apart from one that has not been written yet.
        if (!plan.noCommands && commands.state == CommandFile::Loaded::Missing && step->record().commandsPresent)
            printLine(lines.fileMissingSincePlanned(plan.commandFile));
        else if (commands.state == CommandFile::Loaded::Missing && !plan.noCommands)
            printLine(lines.fileNotPresentYet(plan.commandFile));
        else if (commands.state == CommandFile::Loaded::Unreadable)
            printLine(lines.fileUnreadable(plan.commandFile, commands.error));
        for (const QString &warning : commands.content.warnings)
            printLine(lines.said(warning));
    }
}

// Loads the file at each call, so an edit made during the night shows in the count.
int Night::commandLineCount(const NightStep *pStep) const
{
    const StepPlan &plan = pStep->plan();
    if (plan.noCommands)
        return 0;
    return int(CommandFile::load(mSetup.commandFolder, plan.commandFile, IsMstPacket::MaxTextLength)
                   .content.messages.size());
}

// A setting wins over the commands. Without one, the effect is worked out from the command file as
// it reads at the moment of the call.
SessionEffect::Kind Night::expectedEffect(const NightStep *pStep) const
{
    const StepPlan &plan = pStep->plan();
    if (plan.expect)
        return *plan.expect;
    if (plan.noCommands)
        return SessionEffect::Kind::None;
    return SessionEffect::fromCommands(
        CommandFile::load(mSetup.commandFolder, plan.commandFile, IsMstPacket::MaxTextLength).content.messages);
}

void Night::connected()
{
    // Set before the pass is requested, because schedule() starts nothing without a connection.
    mConnected = true;
    // Whoever runs the night in LFS hears of what waits for them, also after
    // a restart of tarvel or of LFS.
    if (hasSteps())
        tellAdminsOfHolds();
    requestSchedule();
}

// A running step is told and decides for itself how it ends, so it stays active. A step that was
// merely prepared loses its run and is prepared anew after the next connection. The timer for
// holds goes on, since a hold can expire without LFS.
void Night::disconnected()
{
    mConnected = false;
    if (mActive && mActive->mRun)
        mActive->mRun->connectionLost();
    if (mArmed && !mArmed->isRunning())
        dropRun(mArmed);
    mClock.disarm();
    mArmed = nullptr;
}

void Night::handle(const HostEvent &pEvent)
{
    // While a step runs, the event is its own, and a session that starts then is not reported as
    // unasked.
    if (mActive && mActive->mRun) {
        mActive->mRun->handle(pEvent);
        return;
    }
    // Between steps a session that starts is nobody's: an admin's by hand,
    // or LFS's own. The host model has numbered it already.
    const auto *started = std::get_if<HostEvents::SessionStarted>(&pEvent);
    const HostModel::Session *session = mHost.current();
    if (!started || !started->isStart() || !session)
        return;
    // Remembered by number so that sessionFinished() can report the end of the same session.
    mUnasked.insert(session->number);
    printLine(NightLines::unaskedStart(started->isQualifying(), readableText(started->track)));
}

void Night::stop(const QString &pWhat)
{
    if (mEnded)
        return;
    // The first reason stays when a second request comes while a step is still finishing.
    if (mStoppedBy.isEmpty())
        mStoppedBy = pWhat;
    // The night does not end here: the run finishes first, endStep() asks for a pass, and
    // schedule() then sees the stop and ends.
    if (mActive && mActive->mRun) {
        mActive->mRun->stopRequested(pWhat);
        return;
    }
    NightStep *waiting = next();
    const QString when = localTimeText(now());
    printLine(NightLines::stopped(pWhat, when, !hasSteps() || waiting == eventStep(),
                                  waiting ? waiting->name() : QString()));
    end();
}

// Ends the night from outside, for instance when no connection can be had. The status goes back to
// the caller, and finished() is not emitted.
ExitStatus Night::giveUp(ExitStatus pStatus)
{
    if (mEnded)
        return status();
    mEnded = true;
    if (mArmed && !mArmed->isRunning())
        dropRun(mArmed);
    mClock.disarm();
    mHeldTimer.stop();
    // A step that already went wrong keeps its status. Otherwise, with one step confirmed and two
    // pending, StepFailed becomes StepNotSent; if nothing had started, StepFailed is returned as
    // given.
    ExitStatus ended = status();
    // Once a step went out, the night never ends with a status the service
    // would restart for: the rest would go out hours late. A night whose
    // steps have all ended ends as they did.
    if (ended == StepConfirmed && hasPending())
        ended = hasSteps() && anyStarted() && pStatus == StepFailed ? StepNotSent : pStatus;
    if (hasSteps())
        printSummary(ended);
    return ended;
}

void Night::stopNow()
{
    if (mActive && mActive->mRun)
        mActive->mRun->endWaitNow();
}

// The earliest waiting step that may start by itself. A held step is passed over, so it does not
// block a later one.
NightStep *Night::due() const
{
    for (NightStep *step : inOrder()) {
        if (step->isWaiting() && step->hasInstant() && !step->isHeld())
            return step;
    }
    return nullptr;
}

// Held steps are included: this is the step to show, which need not be the one the clock is armed
// for.
NightStep *Night::next() const
{
    for (NightStep *step : inOrder()) {
        if (step->isWaiting() && step->hasInstant())
            return step;
    }
    return nullptr;
}

// Looks only at steps with a fixed time of day, because steps that follow another move along with
// it.
NightStep *Night::nextAtStep(const NightStep *pStep) const
{
    bool after = false;
    for (NightStep *step : inOrder()) {
        if (step == pStep) {
            after = true;
            continue;
        }
        if (after && step->isWaiting() && step->plan().start == StepPlan::Start::At)
            return step;
    }
    return nullptr;
}

// With a limit of 600 seconds, 600000 ms late still runs and 600001 ms does not. A limit of 0 or
// below means none, and a step without an instant cannot be late.
bool Night::tooLate(const NightStep *pStep, bool pSay) const
{
    const qint64 limitMs = qint64(pStep->plan().lateLimit) * 1000;
    if (limitMs <= 0 || !pStep->hasInstant())
        return false;
    const qint64 late = pStep->instant().msecsTo(now());
    if (late <= limitMs)
        return false;
    if (pSay) {
        printLine(StepLines(pStep->name(), pStep->isEvent())
                      .tooLate(localTimeText(pStep->instant()), durationText(late), limitMs / 1000));
    }
    return true;
}

void Night::requestSchedule()
{
    // Several requests before the next turn of the event loop become one pass.
    if (mScheduleQueued || mEnded)
        return;
    mScheduleQueued = true;
    QMetaObject::invokeMethod(this, &Night::schedule, Qt::QueuedConnection);
}

// The one place that decides what happens next. The order counts: a stop comes before everything
// else, a running step blocks all others, holds are settled before the night is judged finished,
// and an admin's now goes ahead of the clock. Each pass starts at most one step; the end of that
// step asks for the next pass.
void Night::schedule()
{
    // Cleared first, so that a change made during this pass queues another one.
    mScheduleQueued = false;
    if (mEnded)
        return;
    // A disk that has room again takes what a run could not write.
    writeUnwritten();
    if (!mStoppedBy.isEmpty()) {
        if (!mActive)
            end();
        return;
    }
    if (mActive)
        return;
    recordHolds();
    // One call skips one step, which can hold others, so it is repeated until no hold has run out.
    while (skipHeldTooLong()) {
    }
    if (!hasPending()) {
        end();
        return;
    }
    // Forgotten before it is tested, so a request that cannot be met now is not tried again as a
    // now. In a night the step has the new instant anyway and comes up as due.
    if (NightStep *asked = mRunNow) {
        mRunNow = nullptr;
        if (asked->isWaiting() && mConnected) {
            runStep(asked);
            return;
        }
    }
    NightStep *candidate = due();
    // Reported only on a change. moveTo() and hold() clear mShown, so the same step is reported
    // again with its new time or state.
    if (NightStep *shown = next(); shown != mShown) {
        mShown = shown;
        emit nextChanged();
    }
    // Another step has become the first, for example after a move, so what was prepared for the
    // old one is given up.
    if (mArmed && mArmed != candidate) {
        dropRun(mArmed);
        mClock.disarm();
        mArmed = nullptr;
    }
    // Without a connection no instant is waited for; connected() asks for a new pass.
    if (!candidate || !mConnected) {
        mClock.disarm();
        mArmed = nullptr;
        return;
    }
    // Includes a step whose time passed during a lost connection or a long step before it.
    // runStep() decides whether it is too late.
    if (candidate->instantUs() <= mSetup.clockUs()) {
        runStep(candidate);
        return;
    }
    // A clock armed for the same step and instant is left alone, which keeps the preparation
    // already made.
    if (mArmed != candidate || !mClock.isArmed() || mClock.armedUs() != candidate->instantUs()) {
        // The step is the same but its instant changed, so a run prepared for the old one must not
        // be used.
        if (mArmed == candidate)
            dropRun(candidate);
        mArmed = candidate;
        mClock.arm(candidate->instantUs());
    }
}

void Night::prepareDue()
{
    if (!mArmed || !mArmed->isWaiting() || mActive)
        return;
    // What the steps before freed goes back before this one starts: a long
    // night would otherwise keep every page it ever touched.
    releaseFreeMemory();
    // Creates the run here, ahead of time; runStep() later finds the same run through runOf() and
    // starts it prepared.
    runOf(mArmed)->prepare(mArmed->instant());
}

// One run for each step at a time, made at the first need and kept until it finishes or is
// dropped.
StepRun *Night::runOf(NightStep *pStep)
{
    if (pStep->mRun)
        return pStep->mRun.get();
    const StepPlan &plan = pStep->plan();
    StepRun::Setup setup;
    setup.name = plan.name;
    setup.isEvent = pStep->isEvent();
    setup.reqI = plan.reqI;
    setup.commandFolder = mSetup.commandFolder;
    setup.commandFile = plan.commandFile;
    setup.noCommands = plan.noCommands;
    setup.commandsSeen = pStep->mCommandsSeen;
    setup.confirmMs = mSetup.confirmMs;
    setup.stopConfirmMs = mSetup.stopConfirmMs;
    setup.clockUs = mSetup.clockUs;
    setup.expect = plan.expect;
    // The setup's value is in milliseconds and wins when above 0; the plan's is in seconds, so 90
    // becomes 90000.
    setup.effectTimeoutMs = mSetup.effectTimeoutMs > 0 ? mSetup.effectTimeoutMs : plan.effectTimeout * 1000;
    setup.definition = Recovery::definitionOf(plan);
    pStep->mRun = std::make_unique<StepRun>(setup, mLink, mStore, mHost);
    StepRun *run = pStep->mRun.get();
    // The handlers hold a pointer to the step, which stays valid because steps are kept until the
    // night itself goes.
    connect(run, &StepRun::started, this, [this, pStep] {
        // An admin's now is told to everyone once the record has the start,
        // and before the commands leave.
        if (pStep->mRunByNow)
            emit everyoneToTell(NightLines::startsNow(hasSteps(), playersName(pStep)));
        emit stepStarted(pStep);
    });
    connect(run, &StepRun::awaitingEffect, this, [this, pStep] { emit awaitingEffect(pStep); });
    connect(run, &StepRun::adminsToTell, this, [this, pStep](const QString &pText) {
        emit adminsToTell(NightLines::stepNotice(hasSteps(), pStep->name(), pText));
    });
    connect(run, &StepRun::finished, this, [this, pStep](ExitStatus pStatus) { runFinished(pStep, pStatus); });
    return run;
}

void Night::dropRun(NightStep *pStep)
{
    // An active run is left alone: its commands may be out, and only its own end may close it.
    if (!pStep->mRun || pStep->mRun->isActive())
        return;
    pStep->mRun->unprepare();
    // It may be in the middle of saying something: it goes from the event loop.
    pStep->mRun.release()->deleteLater();
}

// Checks everything again, because it is reached both from the clock and from an admin's now.
void Night::runStep(NightStep *pStep)
{
    if (mEnded || mActive || !mConnected || !pStep->isWaiting())
        return;
    mClock.disarm();
    mArmed = nullptr;
    // Lateness is judged at the last moment, so time lost to a connection or a long step before
    // counts.
    if (tooLate(pStep, true)) {
        dropRun(pStep);
        // A single event just ends too late. In a night the step is noted as skipped, so that a
        // restart does not take it up again.
        if (!hasSteps())
            endStep(pStep, TooLate);
        else
            skipMissed(pStep);
        return;
    }
    // The button is this step's while it runs, also when it runs while an
    // earlier step is held.
    emit aboutToRun(pStep);
    StepRun *run = runOf(pStep);
    // Set before run() is called, so that a run that ends at once finds its step active and is
    // cleared properly.
    mActive = pStep;
    pStep->mPhase = NightStep::Phase::Running;
    run->run(pStep->instant(), mLastButton);
}

// Takes everything the night still needs out of the run before letting it go.
void Night::runFinished(NightStep *pStep, ExitStatus pStatus)
{
    StepRun *run = pStep->mRun.get();
    if (!run)
        return;
    pStep->mCutShort = run->wasCutShort();
    const quint32 session = run->sessionNumber();
    // An entry the run could not write is kept with the step, and writeChanges() adds it to the
    // next write.
    pStep->mUnwritten = run->unwritten();
    if (mActive == pStep)
        mActive = nullptr;
    // Its own signal is being delivered: it goes from the event loop.
    pStep->mRun.release()->deleteLater();
    const StepRecord entry = pStep->record();
    if (session != 0) {
        pStep->mSession = session;
        std::optional<SessionEffect::Kind> kind;
        SessionEffect::fromSetting(entry.expected, &kind);
        pStep->mSessionKind = kind.value_or(SessionEffect::Kind::None);
        pStep->mSessionStart = entry.effect;
        // The session may have ended while the step was still running. sessionFinished() could not
        // match it then, as the step had no session number yet, so the end is fetched here.
        const HostModel::Session *known = mHost.session(session);
        if (known && known->finished)
            pStep->mSessionEnd = QDateTime::fromMSecsSinceEpoch(known->finishedUs / 1000, Qt::UTC);
    }
    endStep(pStep, pStatus);
}

// Closes a step and passes the result on. A good end gives followers their times and a bad one
// holds them; a cancel does neither, since cancel() has already closed the steps that were
// waiting.
void Night::endStep(NightStep *pStep, ExitStatus pStatus)
{
    pStep->mPhase = NightStep::Phase::Ended;
    pStep->mHold = NightStep::Hold::None;
    ExitStatus status = pStatus;
    QList<QPair<QString, StepRecord>> changes;
    // In a night, a step that could not be sent is skipped for good: a
    // restart of the service would send it hours late.
    if (hasSteps() && status == StepFailed && !pStep->record().skipped.isValid()) {
        // A failed write is reported but does not keep the step open.
        const StepRecord skipped = skippedEntry(pStep->record(), now(), Recovery::SkippedFailed);
        QString error;
        if (!writeChanges({{pStep->name(), skipped}}, &error))
            printLine(NightLines::skipNotNoted(pStep->name(), error));
    }
    // Changed only after the skip above, which still depends on the original status.
    if (hasSteps() && status == StepFailed)
        status = StepNotSent;
    pStep->mOutcome = status;
    emit stepEnded(pStep, status);
    if (hasSteps()) {
        const StepRecord record = pStep->record();
        // The record is read again here so that a skip just written is seen; a skipped step holds
        // its followers even if its status is good.
        if (status == StepConfirmed && !record.skipped.isValid())
            resolveFollowers(pStep);
        else if (status != CancelledByAdmin)
            holdFollowers(pStep, record.skipped.isValid() || status == StepNotSent
                                     ? NightLines::followedSkipped(pStep->name())
                                     : NightLines::followedFailed(pStep->name(), status));
    }
    requestSchedule();
}

// Gives an instant to followers that have none yet. It can be called again for the same step, as
// those already timed are passed over; sessionFinished() does so when a session ends after its
// step.
void Night::resolveFollowers(NightStep *pStep)
{
    const StepRecord record = pStep->record();
    for (NightStep *follower : followersOf(pStep)) {
        // A step skipped, cancelled or held before it had a time still gets
        // the one it would have had, as a restart finds it in the record (a
        // held one keeps waiting for an admin all the same).
        if (follower->hasInstant() || follower->isRunning() || follower->startedAt().isValid())
            continue;
        const StepPlan &plan = follower->plan();
        QDateTime from;
        // Counts from the moment the effect was seen, or from LFS's confirmation when none was
        // expected. An effect at 21:00:04 and a delay of five minutes give 21:05:04. When an
        // effect was expected and not seen there is no start to count from.
        if (plan.start == StepPlan::Start::After)
            from = record.effect.isValid() ? record.effect : (record.expected.isEmpty() ? record.confirmed : QDateTime());
        else
            from = pStep->mSessionEnd;
        // For a step after a finish this is the usual case while the session runs: it waits
        // without an instant.
        if (!from.isValid())
            continue;
        follower->mConfigured = from.toUTC().addMSecs(plan.delayMs);
        follower->mInstant = follower->mConfigured;
        if (follower->isWaiting() && !follower->isHeld()) {
            printLine(NightLines::followerTimed(pStep->name(), pStep->isEvent(),
                                                plan.start == StepPlan::Start::After && !record.effect.isValid()
                                                    ? SessionEffect::Kind::None
                                                    : pStep->mSessionKind,
                                                plan.start == StepPlan::Start::AfterFinish, clockText(from),
                                                follower->name(), clockZoneText(follower->mInstant)));
        }
    }
    requestSchedule();
}

// Collects the record entries and the steps without changing a step, so that the caller can put
// them in one write with its own change. skip() relies on this.
std::vector<NightStep *> Night::followersToHold(const NightStep *pStep, QList<QPair<QString, StepRecord>> *pChanges,
                                                const QString &pWhy)
{
    std::vector<NightStep *> held;
    const QDateTime at = now();
    for (NightStep *follower : followersOf(pStep)) {
        // A step an admin gave a time keeps it: the admin said when.
        if (!follower->isWaiting() || follower->isHeld() || follower->record().moved.isValid())
            continue;
        StepRecord entry = follower->record();
        entry.held = at;
        entry.heldWhy = pWhy;
        entry.heldBy.clear();
        // A hold replaces the plan, so the entry does not keep an instant at which the step would
        // have gone out.
        entry.planned = QDateTime();
        entry.boot.clear();
        pChanges->append({follower->name(), entry});
        held.push_back(follower);
    }
    return held;
}

void Night::holdFollowers(NightStep *pStep, const QString &pWhy)
{
    QList<QPair<QString, StepRecord>> changes;
    const std::vector<NightStep *> held = followersToHold(pStep, &changes, pWhy);
    if (held.empty())
        return;
    QString error;
    writeChanges(changes, &error);
    const QDateTime at = now();
    for (NightStep *follower : held) {
        // A follower may already be prepared; that run was meant for an instant that no longer
        // holds.
        dropRun(follower);
        follower->mHold = NightStep::Hold::Tarvel;
        follower->mHeldSince = at;
        follower->mHeldWhy = pWhy;
    }
    // The lines of what caused the hold come first.
    QMetaObject::invokeMethod(
        this, [this, held, pWhy] { announceHeld(held, pWhy); }, Qt::QueuedConnection);
    armHeldTimer();
    requestSchedule();
}

void Night::announceHeld(const std::vector<NightStep *> &pHeld, const QString &pWhy)
{
    for (NightStep *step : pHeld) {
        // The call can come from the event loop, after an admin has released or skipped the step,
        // so the state is tested again.
        if (!step->isWaiting() || step->mHold != NightStep::Hold::Tarvel)
            continue;
        const QDateTime until = step->mHeldSince.addMSecs(mSetup.heldForMs);
        // A new hold of exactly one hour reads "in an hour", with a second of slack: 3599400 ms
        // left still does. After a restart with twenty minutes left, the clock time is given.
        const qint64 leftMs = now().msecsTo(until);
        printLine(NightLines::held(step->name(), pWhy,
                                   leftMs >= mSetup.heldForMs - 1000 && mSetup.heldForMs == 60 * 60 * 1000
                                       ? QStringLiteral("in an hour")
                                       : QStringLiteral("at %1").arg(clockText(until))));
        if (mConnected)
            emit adminsToTell(NightLines::heldNotice(step->name(), pWhy));
    }
}

void Night::recordHolds()
{
    QList<QPair<QString, StepRecord>> changes;
    for (const auto &step : mSteps) {
        if (!step->mHoldUnrecorded)
            continue;
        // Cleared whatever follows, so each of these holds is tried once and a failure is reported
        // once.
        step->mHoldUnrecorded = false;
        // An admin may have moved or skipped the step since begin() marked it; its hold must then
        // not go into the record.
        if (!step->isWaiting() || step->mHold != NightStep::Hold::Tarvel)
            continue;
        StepRecord entry = step->record();
        entry.held = step->mHeldSince;
        entry.heldWhy = step->mHeldWhy;
        entry.heldBy.clear();
        changes.append({step->name(), entry});
    }
    QString error;
    if (!changes.isEmpty() && !writeChanges(changes, &error))
        printLine(NightLines::holdsNotNoted(recordPath(), error));
}

// Works from the state in memory, so holds restored from the record are told as well. An admin's
// hold names who made it, tarvel's own says why.
void Night::tellAdminsOfHolds()
{
    for (const auto &step : mSteps) {
        if (!step->isWaiting() || !step->isHeld())
            continue;
        if (step->isHeldByAdmin())
            emit adminsToTell(NightLines::heldByNotice(step->name(), step->mHeldBy));
        else
            emit adminsToTell(NightLines::heldNotice(step->name(), step->mHeldWhy));
    }
}

void Night::armHeldTimer()
{
    qint64 soonest = -1;
    for (const auto &step : mSteps) {
        // An admin's hold has no time limit, so only tarvel's own holds set this timer.
        if (!step->isWaiting() || step->mHold != NightStep::Hold::Tarvel)
            continue;
        const qint64 left = now().msecsTo(step->mHeldSince.addMSecs(mSetup.heldForMs));
        soonest = soonest < 0 ? left : qMin(soonest, left);
    }
    if (soonest < 0) {
        mHeldTimer.stop();
        return;
    }
    // The extra millisecond puts the timer just past the limit. A longer wait is cut to 24 hours,
    // which fits an int; the pass it causes finds nothing to skip and arms the rest.
    mHeldTimer.start(ProgramClock::timerMs(qBound<qint64>(0, soonest + 1, LongestWaitMs)));
}

// Returns after the first skip, because ending a step can change the others the loop has yet to
// see. The caller repeats it until it returns false, which is also when the timer is set again.
bool Night::skipHeldTooLong()
{
    for (const auto &owned : mSteps) {
        NightStep *step = owned.get();
        if (!step->isWaiting() || step->mHold != NightStep::Hold::Tarvel
            || now() < step->mHeldSince.addMSecs(mSetup.heldForMs))
            continue;
        const StepRecord skipped = skippedEntry(step->record(), now(), Recovery::SkippedHeld);
        QString error;
        if (!writeChanges({{step->name(), skipped}}, &error))
            printLine(NightLines::skipNotNoted(step->name(), error));
        printLine(NightLines::skippedHeldTooLong(step->name()));
        emit everyoneToTell(NightLines::skippedNotice(playersName(step)));
        dropRun(step);
        // Ends the step after its skip is written, so endStep() sees the skip and holds the
        // followers for that reason.
        endStep(step, StepNotSent);
        return true;
    }
    armHeldTimer();
    return false;
}

// The skip is noted with its reason, while the outcome stays TooLate so that the night's status
// shows it.
void Night::skipMissed(NightStep *pStep)
{
    const StepRecord skipped = skippedEntry(pStep->record(), now(), Recovery::SkippedMissed);
    QString error;
    if (!writeChanges({{pStep->name(), skipped}}, &error))
        printLine(NightLines::skipNotNoted(pStep->name(), error));
    emit everyoneToTell(NightLines::missedNotice(playersName(pStep)));
    endStep(pStep, TooLate);
}

void Night::sessionFinished(quint32 pNumber, qint64 pAtUs)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(pAtUs / 1000, Qt::UTC);
    // erase() returns how many it removed, so the end of an unasked session is reported once.
    if (mUnasked.erase(pNumber) > 0) {
        const HostModel::Session *session = mHost.session(pNumber);
        printLine(NightLines::unaskedEnd(session && session->phase == HostModel::Phase::Qualifying, clockText(at)));
    }
    for (const auto &owned : mSteps) {
        NightStep *step = owned.get();
        // The first end stays: a step that already has one is passed over.
        if (step->mSession != pNumber || step->mSessionEnd.isValid())
            continue;
        step->mSessionEnd = at;
        const std::vector<NightStep *> followers = followersOf(step);
        const bool afterFinish = std::any_of(followers.begin(), followers.end(), [](const NightStep *pFollower) {
            return pFollower->plan().start == StepPlan::Start::AfterFinish;
        });
        // The end goes into the record only when a step waits for it, since a restart needs it
        // just to time that step.
        if (afterFinish && !step->mEndNoted && step->isDone()) {
            StepRecord ended = step->record();
            ended.ended = at;
            QString error;
            // Tried once: a full disk changes nothing of the instants.
            step->mEndNoted = true;
            if (!writeChanges({{step->name(), ended}}, &error)) {
                printLine(StepLines(step->name(), step->isEvent()).endNotWritten(recordPath(), error));
            }
        }
        // The followers get their times even when the end could not be written.
        if (step->isDone())
            resolveFollowers(step);
    }
}

// Writes the changes together with what earlier writes failed to keep. Nothing in memory is lost
// on failure: the leftovers stay with their steps for the next attempt, and the caller must not
// act on its change.
bool Night::writeChanges(const QList<QPair<QString, StepRecord>> &pChanges, QString *pError)
{
    // What steps know and an earlier write could not keep goes along.
    QList<QPair<QString, StepRecord>> changes = pChanges;
    std::vector<NightStep *> carried;
    for (const auto &step : mSteps) {
        if (!step->mUnwritten)
            continue;
        carried.push_back(step.get());
        // A new entry for the same step wins over the leftover one, so a step is not written twice
        // in one go.
        const bool changed = std::any_of(changes.begin(), changes.end(), [&step](const auto &pChange) {
            return pChange.first == step->name();
        });
        if (!changed)
            changes.append({step->name(), *step->mUnwritten});
    }
    QString warning;
    if (!mStore.write(changes, pError, &warning))
        return false;
    // Dropped only now that the store has taken them.
    for (NightStep *step : carried)
        step->mUnwritten.reset();
    if (!warning.isEmpty())
        printLine(NightLines::recordWrittenBut(recordPath(), warning));
    if (!carried.empty())
        printLine(NightLines::recordNowHolds(recordPath()));
    return true;
}

void Night::writeUnwritten()
{
    const bool any = std::any_of(mSteps.begin(), mSteps.end(), [](const auto &pStep) { return bool(pStep->mUnwritten); });
    QString error;
    // An empty list is enough, since writeChanges() adds the leftovers itself. A failure is tried
    // again at the next pass.
    if (any)
        writeChanges({}, &error);
}

QStringList Night::statusLines() const
{
    QStringList lines;
    for (NightStep *step : inOrder()) {
        QString state;
        const StepRecord record = step->record();
        // The order of the tests matters: a skipped step is also done, and a held one may have no
        // instant, so each is caught before the more general case. An instant already past shows
        // as zero, not as a negative time.
        if (step->isDone())
            state = record.skipped.isValid() ? QStringLiteral("skipped") : outcomeText(step->outcome());
        else if (step == mActive)
            state = step->isAwaitingEffect() ? QStringLiteral("waiting for %1").arg(SessionEffect::awaitedText(step->awaitedEffect()))
                                             : QStringLiteral("sent, LFS confirms");
        else if (step->isHeld())
            state = QStringLiteral("held");
        else if (!step->hasInstant())
            state = QStringLiteral("waits for %1").arg(step->plan().anchor);
        else
            state = QStringLiteral("in %1").arg(QString::fromLatin1(formatDuration(qMax<qint64>(0, now().msecsTo(step->instant())))));
        lines.append(NightLines::statusLine(step->name(), step->hasInstant() ? clockText(step->instant()) : QString(),
                                            state));
    }
    return lines;
}

// Gives a waiting step a new time and releases it from a hold. On refusal or a failed write the
// reason is in pWhy and the step is unchanged.
bool Night::moveTo(NightStep *pStep, const QDateTime &pInstant, const QString &pWho, QString *pWhy)
{
    if (!pStep || !pStep->isWaiting()) {
        *pWhy = QStringLiteral("no step waits");
        return false;
    }
    // The order of fixed steps is kept, and equal times are refused too: with the next one at
    // 22:00, 21:59:59 is accepted and 22:00 is not.
    if (NightStep *at = nextAtStep(pStep); at && at->hasInstant() && pInstant >= at->instant()) {
        *pWhy = QStringLiteral("it would pass %1 at %2").arg(at->name(), clockText(at->instant()));
        return false;
    }
    if (!writeChanges({{pStep->name(), movedEntry(pStep->record(), pInstant, pWho)}}, pWhy))
        return false;
    dropRun(pStep);
    pStep->mInstant = pInstant.toUTC();
    pStep->mHold = NightStep::Hold::None;
    // Forces nextChanged() at the next pass, even if the same step is still next.
    mShown = nullptr;
    armHeldTimer();
    requestSchedule();
    return true;
}

// Starts nothing itself: it checks, records the new instant and leaves the request in mRunNow for
// the next pass of schedule().
bool Night::runNow(NightStep *pStep, QString *pWhy)
{
    if (!pStep || !pStep->isWaiting()) {
        *pWhy = QStringLiteral("no step waits");
        return false;
    }
    if (mActive) {
        *pWhy = QStringLiteral("%1 is running").arg(mActive->name());
        return false;
    }
    // The night's order stands: a step before it goes first, or is skipped.
    for (NightStep *step : nightOrder()) {
        if (step == pStep)
            break;
        if (step->isWaiting()) {
            *pWhy = QStringLiteral("%1 comes before %2 and has not run: skip %1 first to run %2 now")
                        .arg(step->name(), pStep->name());
            return false;
        }
    }
    // Nor does a step after a session's finish cut into that session.
    const StepPlan &plan = pStep->plan();
    if (plan.start == StepPlan::Start::AfterFinish) {
        const NightStep *anchor = stepNamed(plan.anchor);
        // A session that has ended, or an anchor without a session, does not stand in the way.
        if (anchor && anchor->mSession != 0 && !anchor->mSessionEnd.isValid()) {
            *pWhy = QStringLiteral("%1 waits for the finish of %2's %3, which still runs")
                        .arg(pStep->name(), anchor->name(),
                             anchor->mSessionKind == SessionEffect::Kind::Qualifying ? QStringLiteral("qualifying")
                                                                                    : QStringLiteral("race"));
            return false;
        }
    }
    const QDateTime at = now();
    // A step held or waiting for the one before it gets its instant now, in
    // the record too; in a night any step does, which orders it among the
    // others by when it ran.
    if (hasSteps() || !pStep->hasInstant() || pStep->isHeld()) {
        // The entry is written as a move, so a restart finds the step at the instant it was asked
        // for.
        if (!writeChanges({{pStep->name(), movedEntry(pStep->record(), at, QStringLiteral("now"))}}, pWhy))
            return false;
        dropRun(pStep);
    }
    // The same test as above, made before the hold is cleared below; in the other order a held
    // step would keep its old instant. A single event that was simply counting down keeps its
    // instant and its prepared run.
    if (hasSteps() || !pStep->hasInstant() || pStep->isHeld())
        pStep->mInstant = at;
    pStep->mHold = NightStep::Hold::None;
    pStep->mRunByNow = true;
    mRunNow = pStep;
    armHeldTimer();
    // From the event loop: the admin's command is answered first.
    requestSchedule();
    return true;
}

bool Night::skip(NightStep *pStep, const QString &pWho, QString *pWhy)
{
    if (!pStep || !pStep->isWaiting()) {
        *pWhy = QStringLiteral("no step waits");
        return false;
    }
    // The skip and the holds it makes, in one write.
    QList<QPair<QString, StepRecord>> changes{
        {pStep->name(), skippedEntry(pStep->record(), now(), Recovery::SkippedByAdmin, pWho)}};
    const QString why = NightLines::followedSkipped(pStep->name());
    // Only lists the followers; they are held in memory below once the write has succeeded.
    const std::vector<NightStep *> held = followersToHold(pStep, &changes, why);
    if (!writeChanges(changes, pWhy))
        return false;
    dropRun(pStep);
    pStep->mPhase = NightStep::Phase::Ended;
    pStep->mHold = NightStep::Hold::None;
    // An admin's choice is not a failure, so the night can still end well.
    pStep->mOutcome = StepConfirmed;
    const QDateTime at = now();
    for (NightStep *follower : held) {
        dropRun(follower);
        follower->mHold = NightStep::Hold::Tarvel;
        follower->mHeldSince = at;
        follower->mHeldWhy = why;
    }
    // endStep() is not used here, because the followers' holds are already in the write above.
    emit stepEnded(pStep, StepConfirmed);
    // The admin's line comes before those of what the skip caused.
    QMetaObject::invokeMethod(
        this, [this, held, why] { announceHeld(held, why); }, Qt::QueuedConnection);
    armHeldTimer();
    requestSchedule();
    return true;
}

// Stops the countdown of a step until an admin moves, runs, skips or cancels it. With the plan
// removed from the record, a restart finds the step held and not due.
bool Night::hold(NightStep *pStep, const QString &pWho, QString *pWhy)
{
    if (!pStep || !pStep->isWaiting()) {
        *pWhy = QStringLiteral("no step counts down");
        return false;
    }
    StepRecord held = pStep->record();
    held.held = now();
    held.heldBy = pWho;
    held.heldWhy.clear();
    held.planned = QDateTime();
    held.boot.clear();
    if (!writeChanges({{pStep->name(), held}}, pWhy))
        return false;
    dropRun(pStep);
    pStep->mHold = NightStep::Hold::Admin;
    pStep->mHeldSince = held.held;
    pStep->mHeldBy = pWho;
    mShown = nullptr;
    armHeldTimer();
    requestSchedule();
    emit nextChanged();
    return true;
}

// Closes the steps that have not started. A running step is left to finish, and its own result
// still counts.
bool Night::cancel(const QString &pWho, QString *pWhy)
{
    std::vector<NightStep *> waiting;
    for (const auto &step : mSteps) {
        if (step->isWaiting())
            waiting.push_back(step.get());
    }
    if (waiting.empty()) {
        *pWhy = QStringLiteral("no step waits");
        return false;
    }
    // Every step that has not run, in one write, or none.
    QList<QPair<QString, StepRecord>> changes;
    const QDateTime at = now();
    // Builds the entries first and changes the steps only after the write, so a failure leaves the
    // whole night as it was.
    for (NightStep *step : waiting) {
        StepRecord cancelled = step->record();
        cancelled.cancelled = at;
        cancelled.cancelledBy = pWho;
        cancelled.planned = QDateTime();
        cancelled.boot.clear();
        changes.append({step->name(), cancelled});
    }
    if (!writeChanges(changes, pWhy))
        return false;
    for (NightStep *step : waiting) {
        dropRun(step);
        step->mPhase = NightStep::Phase::Ended;
        step->mHold = NightStep::Hold::None;
        step->mOutcome = CancelledByAdmin;
    }
    mHeldTimer.stop();
    // Nothing is left to wait for, neither an instant nor the end of a hold.
    mClock.disarm();
    mArmed = nullptr;
    // A step whose commands are out ends as LFS says; then the night ends,
    // from the event loop, once everyone was told.
    requestSchedule();
    return true;
}

// The first bad outcome by instant wins: if the second step was rejected and the third came too
// late, the second decides. Unfinished steps alone give StepConfirmed unless a stop was asked for,
// which is why giveUp() also looks at hasPending().
ExitStatus Night::status() const
{
    bool unfinished = false;
    for (NightStep *step : inOrder()) {
        if (!step->isDone()) {
            unfinished = true;
            continue;
        }
        if (!isGood(step->outcome()))
            return step->outcome();
    }
    return unfinished && !mStoppedBy.isEmpty() ? StoppedBeforeStep : StepConfirmed;
}

// Guarded so that finished() is emitted at most once. What is still unwritten gets a last try, and
// the summary is printed before the signal because its receiver may quit the program.
void Night::end()
{
    if (mEnded)
        return;
    mEnded = true;
    if (mArmed && !mArmed->isRunning())
        dropRun(mArmed);
    mClock.disarm();
    mArmed = nullptr;
    mHeldTimer.stop();
    writeUnwritten();
    if (hasSteps())
        printSummary(status());
    emit finished(status());
}

// Takes the status as an argument because giveUp() can end with another one than status() gives.
void Night::printSummary(ExitStatus pStatus) const
{
    printLine(NightLines::summaryHeader(pStatus));
    for (NightStep *step : inOrder()) {
        const StepRecord record = step->record();
        QString state;
        if (!step->isDone())
            state = QStringLiteral("not run");
        else if (record.skipped.isValid())
            state = QStringLiteral("skipped (%1)").arg(QString::fromUtf8(record.skipReason));
        else
            state = outcomeText(step->outcome());
        // The extra words come from a function that may not be set; without it the state stands
        // alone.
        const QString result = mResultWords ? mResultWords(step) : QString();
        if (!result.isEmpty())
            state += QStringLiteral(", ") + result;
        printLine(NightLines::summaryLine(step->name(), step->hasInstant() ? localTimeText(step->instant()) : QString(),
                                          record.started.isValid() ? preciseClockText(record.started) : QString(),
                                          record.effect.isValid() ? preciseClockText(record.effect) : QString(), state));
    }
}
