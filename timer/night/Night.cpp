/*
 * Drives a night of timed steps from one state machine. begin() gives instants to the event step
 * and to steps with a time of day, then takes in what the record says. After that schedule() is
 * the hub: it picks the earliest waiting step, arms it or runs it, and is called again after a
 * step ends, a session ends or an admin's command changes something. Outcomes are collected in
 * mOutcomes, which decides what is still pending and what status the night has. Steps that follow
 * another get their instant from its session, or are held when it gave them none. begin() must
 * come before connected(), since nothing is armed or run without a connection.
 */
#include "night/Night.h"

#include "config/Settings.h"
#include "effect/SessionReport.h"
#include "insim/InSim.h"
#include "insim/IsRstPacket.h"
#include "insim/IsStaPacket.h"
#include "record/RecordStore.h"
#include "report/Console.h"
#include "text/DurationFormat.h"
#include "text/TimeText.h"

#include <algorithm>
#include <limits>

namespace {

// In milliseconds, 86,400,000. That still fits an int, which the cast in watchSessionEnd() relies
// on.
constexpr qint64 Day = 24 * 60 * 60 * 1000;

// A step skipped by an admin is stored as StepConfirmed too, so this one test covers both good
// endings.
bool isGood(ExitStatus pStatus)
{
    return pStatus == StepConfirmed;
}

QString outcomeText(ExitStatus pStatus)
{
    switch (pStatus) {
    case StepConfirmed:
        return QStringLiteral("done");
    case StepFailed:
        return QStringLiteral("not sent");
    case StepUnconfirmed:
        return QStringLiteral("sent, never confirmed (status 3)");
    case CommandsRefused:
        return QStringLiteral("confirmed, a command refused (status 4)");
    case CancelledByAdmin:
        return QStringLiteral("cancelled (status 5)");
    case RecordUnusable:
        return QStringLiteral("not sent: the record (status 8)");
    case TooLate:
        return QStringLiteral("missed (status 10)");
    case EffectNotSeen:
        return QStringLiteral("confirmed, no effect (status 11)");
    case StepNotSent:
        return QStringLiteral("skipped, not sent (status 12)");
    // A status without a case of its own still shows its number, so a new one stays readable in
    // the summary and in the reasons given for a hold.
    default:
        return QStringLiteral("status %1").arg(int(pStatus));
    }
}

} // namespace

Night::Night(const Setup &pSetup, PacketLink &pLink, RecordStore &pStore)
    : mSetup(pSetup)
    , mLink(pLink)
    , mStore(pStore)
{
    // Steps are built in the order of mSetup.plans and never reordered or removed: plan() and
    // begin() pair a step with its plan by index alone.
    for (const StepPlan &plan : mSetup.plans) {
        EventStep::Setup setup;
        setup.commandFolder = mSetup.commandFolder;
        // Seconds to milliseconds, widened first so that the product is computed in 64 bits: a
        // limit of 90 becomes 90000.
        setup.lateLimitMs = qint64(plan.lateLimit) * 1000;
        setup.confirmMs = mSetup.confirmMs;
        setup.stopConfirmMs = mSetup.stopConfirmMs;
        setup.clockUs = mSetup.clockUs;
        setup.expect = plan.expect;
        // A timeout set for the whole run wins over the plan's own. With 0 there and 30 in the
        // plan, the step gets 30000 ms.
        setup.effectTimeoutMs = mSetup.effectTimeoutMs > 0 ? mSetup.effectTimeoutMs : plan.effectTimeout * 1000;
        setup.name = plan.name;
        setup.commandFile = plan.commandFile;
        setup.noCommands = plan.noCommands;
        setup.definition = plan.start == StepPlan::Start::Event ? QByteArray() : plan.definition;
        // The step is created without an instant. begin() sets those that are known at the start,
        // resolveFollowers() or an admin the others.
        auto step = std::make_unique<EventStep>(setup, mLink, mStore, QDateTime());
        EventStep *raw = step.get();
        // The lambdas keep a raw pointer, which stays good because mSteps owns the step as long as
        // the night lives. A due step goes through runStep() in order, so an earlier one that is
        // also due can take its place.
        connect(raw, &EventStep::due, this, [this, raw] { runStep(raw, true); });
        connect(raw, &EventStep::started, this, [this, raw] { emit stepStarted(raw); });
        connect(raw, &EventStep::awaitingEffect, this, [this, raw] { emit awaitingEffect(raw); });
        // The name is put in front only when there is more than one step to tell apart.
        connect(raw, &EventStep::adminsToTell, this, [this, raw](const QString &pText) {
            emit adminsToTell(hasSteps() ? raw->name() + QStringLiteral(": ") + pText : pText);
        });
        connect(raw, &EventStep::finished, this, [this, raw](ExitStatus pStatus) { stepFinished(raw, pStatus); });
        mSteps.push_back(std::move(step));
    }
    // Fires once when a qualifying session's minutes are over. It is one of two ways to
    // sessionEnded(), the other being a packet.
    mQualifyingEnd.setSingleShot(true);
    connect(&mQualifyingEnd, &QTimer::timeout, this, [this] { sessionEnded(now()); });
}

Night::~Night() = default;

// Finds the plan by the step's index. A pointer that is not one of the steps, nullptr included,
// gets the event step's plan.
const StepPlan &Night::plan(const EventStep *pStep) const
{
    for (size_t i = 0; i < mSteps.size(); ++i) {
        if (mSteps[i].get() == pStep)
            return mSetup.plans[i];
    }
    return mSetup.plans.front();
}

EventStep *Night::stepNamed(const QString &pName) const
{
    for (const auto &step : mSteps) {
        if (step->name().compare(pName, Qt::CaseInsensitive) == 0)
            return step.get();
    }
    return nullptr;
}

QDateTime Night::now() const
{
    // The clock counts microseconds. Going through mSetup.clockUs instead of the system clock
    // keeps these times in line with the instants schedule() compares with the same clock.
    return QDateTime::fromMSecsSinceEpoch(mSetup.clockUs() / 1000, Qt::UTC);
}

QDateTime Night::atInstant(const QTime &pTime, const QDateTime &pEvent) const
{
    // The first such time at or after the event step's instant, within a day.
    const QDate day = (mSetup.zoneSet ? pEvent.toTimeZone(mSetup.zone) : pEvent.toLocalTime()).date();
    // For an event at 23:30, a time of 00:15 fails on the event's own date, being earlier, and is
    // taken on the next, 45 minutes later. A time equal to the event's is taken at once.
    for (const QDate &date : {day, day.addDays(1)}) {
        const QDateTime candidate = (mSetup.zoneSet ? wallClockTime(date, pTime, mSetup.zone)
                                                    : localWallClockTime(date, pTime))
                                        .toUTC();
        // The upper bound matters when clocks go back overnight: after an event at 23:30, 23:00 on
        // the next date is 24.5 hours away and is refused. The caller then gets an invalid
        // QDateTime.
        if (candidate >= pEvent && pEvent.msecsTo(candidate) < Day)
            return candidate;
    }
    return QDateTime();
}

// Gives nullptr for the event step and for steps with a time of day, as well as for an anchor name
// that matches no step.
EventStep *Night::anchorOf(const EventStep *pStep) const
{
    const StepPlan &planned = plan(pStep);
    if (planned.start != StepPlan::Start::After && planned.start != StepPlan::Start::AfterFinish)
        return nullptr;
    return stepNamed(planned.anchor);
}

// Only direct followers are returned. pStep must not be nullptr, which would match the steps that
// have no anchor.
std::vector<EventStep *> Night::followersOf(const EventStep *pStep) const
{
    std::vector<EventStep *> followers;
    for (const auto &step : mSteps) {
        if (anchorOf(step.get()) == pStep)
            followers.push_back(step.get());
    }
    return followers;
}

// Sorted afresh on each call, because instants appear and move during the night.
std::vector<EventStep *> Night::inOrder() const
{
    std::vector<EventStep *> ordered;
    for (const auto &step : mSteps)
        ordered.push_back(step.get());
    // By instant, those without one after those with one, each in the order
    // of config.ini.
    std::stable_sort(ordered.begin(), ordered.end(), [](const EventStep *pLeft, const EventStep *pRight) {
        // A step without an instant is given the largest possible value, which puts it after those
        // that have one.
        const qint64 left = pLeft->hasInstant() ? pLeft->instantUs() : std::numeric_limits<qint64>::max();
        const qint64 right = pRight->hasInstant() ? pRight->instantUs() : std::numeric_limits<qint64>::max();
        return left < right;
    });
    return ordered;
}

bool Night::anyStarted() const
{
    for (const auto &step : mSteps) {
        if (step->record().started.isValid())
            return true;
    }
    return false;
}

bool Night::commandsCutShort() const
{
    for (const auto &step : mSteps) {
        if (step->wasCutShort())
            return true;
    }
    return false;
}

// Returns nothing when the night is to go on. A returned status ends the run without finished()
// being emitted.
std::optional<ExitStatus> Night::begin(const QDateTime &pEvent)
{
    eventStep()->setEvent(pEvent);
    // Starts at 1 because the event step, at index 0, has just been given pEvent itself.
    for (size_t i = 1; i < mSteps.size(); ++i) {
        if (mSetup.plans[i].start == StepPlan::Start::At)
            mSteps[i]->setEvent(atInstant(mSetup.plans[i].at, pEvent.toUTC()));
    }
    // Each step after the one it follows, so that what the record says of
    // that one's session gives it its instant first.
    mStarting = true;
    std::vector<EventStep *> unchecked;
    for (const auto &step : mSteps)
        unchecked.push_back(step.get());
    while (!unchecked.empty()) {
        // A step is ready when it has no anchor or its anchor has left the list. With C after B
        // and B after A, the order is A, B, C whatever their order in the sheet.
        const auto ready = std::find_if(unchecked.begin(), unchecked.end(), [this, &unchecked](EventStep *pStep) {
            EventStep *anchor = anchorOf(pStep);
            return !anchor || std::find(unchecked.begin(), unchecked.end(), anchor) == unchecked.end();
        });
        // The sheet was checked for circles when it was read.
        EventStep *step = ready == unchecked.end() ? unchecked.front() : *ready;
        unchecked.erase(std::find(unchecked.begin(), unchecked.end(), step));
        const std::optional<ExitStatus> earlier = step->checkRecord();
        if (!earlier)
            continue;
        // One step alone ends the run as it always did.
        if (!hasSteps()) {
            mStarting = false;
            return earlier;
        }
        // A record that cannot be trusted is for a person, before anything
        // more of the night runs.
        if (*earlier == RecordUnusable) {
            mStarting = false;
            return RecordUnusable;
        }
        // Replays the earlier outcome as if the step had just ended: its followers get their
        // instants or are held before their own records are looked at.
        stepFinished(step, *earlier);
    }
    mStarting = false;
    // A lone step that is too late ends the run here. In a longer night runStep() skips such a
    // step and the others go on.
    if (!hasSteps())
        return eventStep()->tooLate() ? std::optional<ExitStatus>(TooLate) : std::nullopt;
    for (const auto &step : mSteps) {
        const auto outcome = mOutcomes.find(step.get());
        if (outcome == mOutcomes.end() || !outcome->second.ended)
            return std::nullopt;
    }
    // The whole night already ran.
    mEnded = true;
    printSummary(status());
    return status();
}

void Night::checkCommandFiles()
{
    // Steps that already ended, by the record, no longer need their command file.
    for (const auto &step : mSteps) {
        const auto outcome = mOutcomes.find(step.get());
        if (outcome == mOutcomes.end() || !outcome->second.ended)
            step->checkCommandFile();
    }
}

void Night::connected()
{
    mConnected = true;
    schedule();
}

void Night::disconnected()
{
    // Cleared before the steps are told, so that a step which ends on the news cannot make
    // schedule() start the next one.
    mConnected = false;
    for (const auto &step : mSteps)
        step->connectionLost();
    mArmed = nullptr;
}

void Night::handlePacket(const char *pPacket)
{
    // Only a session that started before this packet can end with it.
    EventStep *watched = mEndWatched;
    for (const auto &step : mSteps)
        step->handlePacket(pPacket);
    // The second test drops the packet when the watch changed hands while the steps were handling
    // it.
    if (!watched || watched != mEndWatched)
        return;
    // A race ends with its first result; any session ends when the setup
    // screen comes or another session starts.
    // A state that counts finishers says the same of a result missed while
    // the connection was down.
    const quint8 type = quint8(pPacket[InSim::TypeOffset]);
    const bool race = watched->sessionKind() == SessionEffect::Kind::Race;
    const bool finished = type == InSim::ISP_RES || (type == InSim::ISP_STA && IsStaPacket::numFinished(pPacket) > 0);
    if ((race && finished) || SessionReport::fromPacket(pPacket))
        sessionEnded(now());
}

void Night::stop(const QString &pWhat)
{
    if (mEnded)
        return;
    // The first reason is kept. A non-empty mStoppedBy is also what makes schedule() end the
    // night.
    if (mStoppedBy.isEmpty())
        mStoppedBy = pWhat;
    // The night is not ended here: the running step's finished signal leads through stepFinished()
    // to end().
    if (mActive) {
        mActive->stopRequested(pWhat);
        return;
    }
    EventStep *waiting = next();
    const QString when = localTimeText(now());
    if (!hasSteps() || waiting == eventStep())
        printLine(QStringLiteral("Stopped by %1 at %2, before the event step: the event commands were not sent")
                      .arg(pWhat, when));
    else if (waiting)
        printLine(QStringLiteral("Stopped by %1 at %2, before %3: the rest of the night was not sent")
                      .arg(pWhat, when, waiting->name()));
    else
        printLine(QStringLiteral("Stopped by %1 at %2: the rest of the night was not sent").arg(pWhat, when));
    for (const auto &step : mSteps)
        step->disarm();
    end();
}

ExitStatus Night::giveUp(ExitStatus pStatus)
{
    // A night that is already over keeps its status, whatever reason is given now.
    if (mEnded)
        return status();
    mEnded = true;
    for (const auto &step : mSteps) {
        if (step->isWaiting())
            step->disarm();
    }
    mHeldTimers.clear();
    mQualifyingEnd.stop();
    ExitStatus ended = status();
    // Once a step went out, the night never ends with a status the service
    // would restart for: the rest would go out hours late.
    if (ended == StepConfirmed)
        ended = hasSteps() && anyStarted() && pStatus == StepFailed ? StepNotSent : pStatus;
    if (hasSteps())
        printSummary(ended);
    return ended;
}

void Night::stopNow()
{
    if (mActive)
        mActive->endWaitNow();
}

// Steps without an instant are passed over, so a follower still waiting for its anchor does not
// block the steps that have a time.
EventStep *Night::next() const
{
    for (EventStep *step : inOrder()) {
        const auto outcome = mOutcomes.find(step);
        if (step->isWaiting() && step->hasInstant() && (outcome == mOutcomes.end() || !outcome->second.ended))
            return step;
    }
    return nullptr;
}

EventStep *Night::nextAtStep(const EventStep *pStep) const
{
    bool after = false;
    for (EventStep *step : inOrder()) {
        if (step == pStep) {
            after = true;
            continue;
        }
        // Steps that hang on another one are no limit, as their instants move with their anchor.
        if (after && step->isWaiting() && plan(step).start == StepPlan::Start::At)
            return step;
    }
    return nullptr;
}

// Can be called at any time: it works out the next step from the current state and does nothing
// while a step runs. stepFinished() calls it again afterwards.
void Night::schedule()
{
    if (mEnded || mActive || mStarting)
        return;
    // A stop asked for while a step was running takes effect here, once that step has ended.
    if (!mStoppedBy.isEmpty()) {
        end();
        return;
    }
    bool pending = false;
    for (const auto &step : mSteps) {
        const auto outcome = mOutcomes.find(step.get());
        pending = pending || outcome == mOutcomes.end() || !outcome->second.ended;
    }
    if (!pending) {
        end();
        return;
    }
    EventStep *candidate = next();
    // Tells listeners only when the next step is another one. Callers that change the same step
    // set mShown to nullptr first, so that it is announced again.
    if (candidate != mShown) {
        mShown = candidate;
        emit nextChanged();
    }
    // Only one step is armed at a time. The former one is disarmed when an earlier step has come
    // up, for example by a move.
    if (mArmed && mArmed != candidate) {
        mArmed->disarm();
        mArmed = nullptr;
    }
    if (!candidate || candidate->isHeld() || !mConnected)
        return;
    // An instant that passed during a lost connection, a long step or a clock change is run at
    // once instead of being armed.
    if (candidate->instantUs() <= mSetup.clockUs()) {
        runStep(candidate, true);
        return;
    }
    mArmed = candidate;
    candidate->arm();
}

// With pInOrder false, used for an admin's command, a held step may run and no earlier step takes
// its place.
void Night::runStep(EventStep *pStep, bool pInOrder)
{
    if (mEnded || mActive || !mConnected || !pStep->isWaiting() || (pInOrder && pStep->isHeld()))
        return;
    // The steps go one at a time in the sheet's order: an earlier one runs
    // first.
    if (EventStep *first = next(); pInOrder && first && first != pStep && !first->isHeld())
        pStep = first;
    if (hasSteps() && pStep->tooLate()) {
        skipWithNotice(pStep, EventStep::SkippedMissed, QString(),
                       QStringLiteral("%1 was missed: it is skipped").arg(pStep->name()));
        // Goes on to the next step, which may be too late as well: a row of missed steps is
        // skipped one by one this way.
        schedule();
        return;
    }
    // Set before run(), so that a finished signal sent from inside it finds the step here and
    // clears it.
    mActive = pStep;
    mArmed = nullptr;
    pStep->run(mLastButton);
}

void Night::stepFinished(EventStep *pStep, ExitStatus pStatus)
{
    if (mActive == pStep)
        mActive = nullptr;
    if (mArmed == pStep)
        mArmed = nullptr;
    // Erasing the entry destroys the timer, so it can no longer fire for this step.
    mHeldTimers.erase(pStep);
    ExitStatus status = pStatus;
    // In a night, a step that could not be sent is skipped for good: a
    // restart of the service would send it hours late.
    if (hasSteps() && status == StepFailed && !pStep->record().skipped.isValid()) {
        QString why;
        if (!pStep->skip(EventStep::SkippedFailed, QString(), &why))
            printLine(QStringLiteral("Warning: cannot note in the record that %1 is skipped (%2)").arg(pStep->name(), why));
    }
    if (hasSteps() && status == StepFailed)
        status = StepNotSent;
    mOutcomes[pStep] = {true, status};
    if (!mStarting)
        emit stepEnded(pStep, status);
    if (!hasSteps()) {
        end();
        return;
    }
    // The skip mark has to be checked too, because a step skipped by an admin has the status
    // StepConfirmed but started no session its followers could count from.
    if (status == StepConfirmed && !pStep->record().skipped.isValid())
        resolveFollowers(pStep);
    else if (status != CancelledByAdmin)
        holdFollowers(pStep, pStep->record().skipped.isValid()
                                 ? QStringLiteral("%1, which it follows, was skipped").arg(pStep->name())
                                 : QStringLiteral("%1, which it follows, did not take effect (%2)")
                                       .arg(pStep->name(), outcomeText(status)));
    if (!mEnded)
        schedule();
}

// Called when a step took effect and again when its session ended, so a step with both kinds of
// follower is served in two rounds.
void Night::resolveFollowers(EventStep *pStep)
{
    for (EventStep *follower : followersOf(pStep)) {
        // A follower that has an instant, such as one an admin gave it, keeps it.
        if (!follower->isWaiting() || follower->hasInstant())
            continue;
        const StepPlan &planned = plan(follower);
        if (planned.start == StepPlan::Start::After && pStep->sessionStart().isValid()) {
            // Counted from the session's start, not from when the commands were sent: a start at
            // 21:00:05 and a delay of 600000 ms give 21:10:05.
            follower->setEvent(pStep->sessionStart().addMSecs(planned.delayMs));
        } else if (planned.start == StepPlan::Start::AfterFinish) {
            // The end may already be known from the record after a restart. Otherwise the instant
            // has to wait for sessionEnded().
            if (pStep->record().ended.isValid())
                follower->setEvent(pStep->record().ended.addMSecs(planned.delayMs));
            else
                watchSessionEnd(pStep);
        }
    }
}

void Night::holdFollowers(EventStep *pStep, const QString &pWhy)
{
    for (EventStep *follower : followersOf(pStep)) {
        const auto outcome = mOutcomes.find(follower);
        if (!follower->isWaiting() || (outcome != mOutcomes.end() && outcome->second.ended)
            || mHeldTimers.count(follower))
            continue;
        printLine(QStringLiteral("%1 is held: %2. Admins can run it with now or give it a time with at; with no word "
                                 "from them it is skipped in an hour")
                      .arg(follower->name(), pWhy));
        emit adminsToTell(QStringLiteral("%1 is held: %2").arg(follower->name(), pWhy));
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        connect(timer.get(), &QTimer::timeout, this, [this, follower] { heldTooLong(follower); });
        // The messages speak of an hour, which is the default of heldForMs. Changing the setting
        // does not change the text.
        timer->start(mSetup.heldForMs);
        mHeldTimers[follower] = std::move(timer);
    }
}

void Night::heldTooLong(EventStep *pStep)
{
    mHeldTimers.erase(pStep);
    // An instant means that the step no longer waits for a word from an admin.
    if (!pStep->isWaiting() || pStep->hasInstant())
        return;
    skipWithNotice(pStep, EventStep::SkippedHeld,
                   QStringLiteral("%1 is skipped: it was held an hour with no word from an admin").arg(pStep->name()),
                   QStringLiteral("%1 is skipped").arg(pStep->name()));
    schedule();
}

// Shared by missed steps and those held too long. It does not call schedule(), which is left to
// the caller, and it holds the step's own followers, so a chain is held one link at a time.
void Night::skipWithNotice(EventStep *pStep, const char *pReason, const QString &pLine, const QString &pNotice)
{
    QString why;
    // A record that cannot be written only brings a warning: the night goes on with the outcome
    // kept in memory.
    if (!pStep->skip(pReason, QString(), &why))
        printLine(QStringLiteral("Warning: cannot note in the record that %1 is skipped (%2)").arg(pStep->name(), why));
    if (!pLine.isEmpty())
        printLine(pLine);
    emit everyoneToTell(pNotice);
    const ExitStatus status = EventStep::skippedStatus(pReason);
    mOutcomes[pStep] = {true, status};
    emit stepEnded(pStep, status);
    holdFollowers(pStep, QStringLiteral("%1, which it follows, was skipped").arg(pStep->name()));
}

// Only one session is watched at a time; a new watch replaces the former one.
void Night::watchSessionEnd(EventStep *pStep)
{
    mEndWatched = pStep;
    const int minutes = pStep->record().qualMins;
    // Without a known length or start there is no timer, and the end is left to handlePacket().
    if (pStep->sessionKind() == SessionEffect::Kind::Qualifying && minutes > 0 && pStep->sessionStart().isValid()) {
        const qint64 left = now().msecsTo(pStep->sessionStart().addSecs(qint64(minutes) * 60));
        // A 15-minute session that started at 21:00 and is looked at by 21:04 gives 660000 ms. A
        // session whose time is already over gives 0, so the timer fires as soon as the event loop
        // runs.
        mQualifyingEnd.start(int(qBound<qint64>(0, left, Day)));
    }
}

void Night::sessionEnded(const QDateTime &pAt)
{
    // The timer and a packet can both report the same end. The first clears the watch and the
    // second finds nothing to do.
    EventStep *step = mEndWatched;
    if (!step)
        return;
    mEndWatched = nullptr;
    mQualifyingEnd.stop();
    // Has to come before resolveFollowers(), which reads the end from the record.
    step->noteSessionEnd(pAt);
    resolveFollowers(step);
    schedule();
}

QStringList Night::statusLines() const
{
    QStringList lines;
    for (EventStep *step : inOrder()) {
        const auto outcome = mOutcomes.find(step);
        QString state;
        // The order of these tests matters: an ended step may still have an instant and would
        // otherwise be shown counting down.
        if (outcome != mOutcomes.end() && outcome->second.ended)
            state = step->record().skipped.isValid() ? QStringLiteral("skipped") : outcomeText(outcome->second.status);
        else if (step == mActive)
            state = step->isAwaitingEffect() ? QStringLiteral("waiting for %1").arg(SessionEffect::awaitedText(step->awaitedEffect()))
                                             : QStringLiteral("sent, LFS confirms");
        else if (step->isHeld() || mHeldTimers.count(step))
            state = QStringLiteral("held");
        else if (!step->hasInstant())
            state = QStringLiteral("waits for %1").arg(plan(step).anchor);
        else
            state = QStringLiteral("in %1").arg(QString::fromLatin1(formatDuration(qMax<qint64>(0, now().msecsTo(step->instant())))));
        // The three values are filled in by one arg() call, so a percent sign followed by a digit
        // in a step's name is not taken for a place to fill.
        lines.append(QStringLiteral("%1 %2: %3")
                         .arg(step->name(), step->hasInstant() ? clockText(step->instant()) : QStringLiteral("--:--:--"),
                              state));
    }
    return lines;
}

bool Night::moveTo(EventStep *pStep, const QDateTime &pInstant, const QString &pWho, QString *pWhy)
{
    if (!pStep || !pStep->isWaiting()) {
        *pWhy = QStringLiteral("no step waits");
        return false;
    }
    // The limit itself is refused too: with the next timed step at 22:00, 21:59 passes this test
    // and 22:00 does not.
    if (EventStep *at = nextAtStep(pStep); at && at->hasInstant() && pInstant >= at->instant()) {
        *pWhy = QStringLiteral("it would pass %1 at %2").arg(at->name(), clockText(at->instant()));
        return false;
    }
    if (!pStep->moveTo(pInstant, pWho, pWhy))
        return false;
    // The admin has acted, so the step must no longer be skipped for being held too long.
    mHeldTimers.erase(pStep);
    if (mArmed == pStep)
        mArmed = nullptr;
    mShown = nullptr;
    schedule();
    return true;
}

bool Night::runNow(EventStep *pStep, QString *pWhy)
{
    if (!pStep || !pStep->isWaiting()) {
        *pWhy = QStringLiteral("no step waits");
        return false;
    }
    if (mActive) {
        *pWhy = QStringLiteral("%1 is running").arg(mActive->name());
        return false;
    }
    // A step held or waiting for the one before it gets its instant now.
    if (!pStep->hasInstant() || pStep->isHeld()) {
        if (!pStep->moveTo(now(), QStringLiteral("now"), pWhy))
            return false;
        mHeldTimers.erase(pStep);
    }
    mShown = nullptr;
    // Passing false lets this step go ahead of earlier ones that wait, which keep their instants.
    runStep(pStep, false);
    return true;
}

bool Night::skip(EventStep *pStep, const QString &pWho, QString *pWhy)
{
    if (!pStep || !pStep->isWaiting()) {
        *pWhy = QStringLiteral("no step waits");
        return false;
    }
    if (!pStep->skip(EventStep::SkippedByAdmin, pWho, pWhy))
        return false;
    mHeldTimers.erase(pStep);
    if (mArmed == pStep)
        mArmed = nullptr;
    // Counted as good, so status() passes over it. The skip mark in the record is what makes the
    // summary say skipped instead of done.
    mOutcomes[pStep] = {true, StepConfirmed};
    emit stepEnded(pStep, StepConfirmed);
    holdFollowers(pStep, QStringLiteral("%1, which it follows, was skipped").arg(pStep->name()));
    // From the event loop: the admin's command is answered first.
    QMetaObject::invokeMethod(this, [this] { schedule(); }, Qt::QueuedConnection);
    return true;
}

bool Night::hold(EventStep *pStep, const QString &pWho, QString *pWhy)
{
    // A step still waiting for its anchor has no countdown to stop and is refused.
    if (!pStep || !pStep->isWaiting() || !pStep->hasInstant()) {
        *pWhy = QStringLiteral("no step counts down");
        return false;
    }
    if (!pStep->hold(pWho, pWhy))
        return false;
    if (mArmed == pStep)
        mArmed = nullptr;
    mShown = nullptr;
    schedule();
    // Sent here as well because schedule() returns before its own signal while another step runs.
    emit nextChanged();
    return true;
}

bool Night::cancel(const QString &pWho, QString *pWhy)
{
    std::vector<EventStep *> waiting;
    for (const auto &step : mSteps) {
        if (step->isWaiting())
            waiting.push_back(step.get());
    }
    if (waiting.empty()) {
        *pWhy = QStringLiteral("no step waits");
        return false;
    }
    for (EventStep *step : waiting) {
        if (!step->cancel(pWho, pWhy))
            return false;
        // Written directly and not through stepFinished(), so no followers are held and no
        // stepEnded() is sent for steps that are all being cancelled.
        mOutcomes[step] = {true, CancelledByAdmin};
    }
    mHeldTimers.clear();
    mArmed = nullptr;
    // From the event loop: everyone is told first.
    QMetaObject::invokeMethod(this, [this] { end(); }, Qt::QueuedConnection);
    return true;
}

ExitStatus Night::status() const
{
    bool unfinished = false;
    // Goes by time, not by severity: with 21:00 confirmed, 21:10 EffectNotSeen and 21:20
    // StepNotSent, the night's status is EffectNotSeen.
    for (EventStep *step : inOrder()) {
        const auto outcome = mOutcomes.find(step);
        if (outcome == mOutcomes.end() || !outcome->second.ended) {
            unfinished = true;
            continue;
        }
        if (!isGood(outcome->second.status))
            return outcome->second.status;
    }
    // Steps not yet run count against the night only after a stop. Otherwise the result is
    // StepConfirmed, which giveUp() takes to mean that nothing has gone wrong so far.
    return unfinished && !mStoppedBy.isEmpty() ? StoppedBeforeStep : StepConfirmed;
}

void Night::end()
{
    // Makes finished() go out at most once, even when a queued call from cancel() arrives after
    // the night has ended another way.
    if (mEnded)
        return;
    mEnded = true;
    for (const auto &step : mSteps) {
        if (step->isWaiting())
            step->disarm();
    }
    mHeldTimers.clear();
    mQualifyingEnd.stop();
    if (hasSteps())
        printSummary(status());
    // Comes last, so that the summary is printed and the timers are gone before listeners act on
    // the end.
    emit finished(status());
}

void Night::printSummary(ExitStatus pStatus) const
{
    printLine(QStringLiteral("The night ends with status %1:").arg(int(pStatus)));
    for (EventStep *step : inOrder()) {
        const StepRecord &record = step->record();
        const auto outcome = mOutcomes.find(step);
        QString state;
        if (outcome == mOutcomes.end() || !outcome->second.ended)
            state = QStringLiteral("not run");
        else if (record.skipped.isValid())
            state = QStringLiteral("skipped (%1)").arg(QString::fromUtf8(record.skipReason));
        else
            state = outcomeText(outcome->second.status);
        printLine(QStringLiteral("  %1: at %2, sent %3, effect %4: %5")
                      .arg(step->name(),
                           step->hasInstant() ? localTimeText(step->instant()) : QStringLiteral("no time"),
                           record.started.isValid() ? preciseClockText(record.started) : QStringLiteral("-"),
                           record.effect.isValid() ? preciseClockText(record.effect) : QStringLiteral("-"), state));
    }
}
