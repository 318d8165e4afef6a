/*
 * Follows the game through LFS's events and keeps a numbered record of the latest sessions. handle
 * feeds the roster first; a start, the setup screen and a result then act directly, while states
 * and answers go through runningNow, which works out whether the last session goes on. The last
 * entry of mSessions is the current one, so finishCurrent has to run before startSession adds
 * another. One timer ends a qualifying by the wall clock: armQualifyingEnd sets it, finishCurrent
 * stops it.
 */
#include "host/HostModel.h"
#include "time/ProgramClock.h"

using namespace HostEvents;

namespace {

constexpr qint64 MinuteUs = 60LL * 1000 * 1000;
// Qt's timers take an int of milliseconds.
constexpr qint64 LongestWaitMs = 24LL * 60 * 60 * 1000;

HostModel::Phase phaseOf(int pRaceInProg)
{
    switch (pRaceInProg) {
    case GameState::Race:
        return HostModel::Phase::Race;
    case GameState::Qualifying:
        return HostModel::Phase::Qualifying;
    default:
        return HostModel::Phase::Setup;
    }
}

} // namespace

HostModel::HostModel(std::function<qint64()> pClockUs)
    : mClockUs(std::move(pClockUs))
{
    mQualifyingEnd.setSingleShot(true);
    connect(&mQualifyingEnd, &QTimer::timeout, this, [this] {
        Session *running = currentSession();
        if (!running || running->finished || running->phase != Phase::Qualifying || running->startedUs == 0)
            return;
        const qint64 endUs = running->startedUs + running->qualMins * MinuteUs;
        // Qt's timer may wake a little early: the end is on the wall clock.
        if (mClockUs() < endUs) {
            armQualifyingEnd();
            return;
        }
        // The recorded end is the start plus the minutes, not the moment the timer woke.
        finishCurrent(endUs);
    });
}

const HostModel::Session *HostModel::current() const
{
    return mSessions.empty() ? nullptr : &mSessions.back();
}

HostModel::Session *HostModel::currentSession()
{
    return mSessions.empty() ? nullptr : &mSessions.back();
}

// The pointer leads into the deque: sessions added later leave it valid, until its own session is
// dropped.
const HostModel::Session *HostModel::session(quint32 pNumber) const
{
    for (const Session &known : mSessions) {
        if (known.number == pNumber)
            return &known;
    }
    return nullptr;
}

quint32 HostModel::adopt(Phase pPhase, qint64 pStartedUs, int pQualMins)
{
    startSession(pPhase, pStartedUs, pQualMins, 0);
    mContinuityUnknown = true;
    // With the phase unknown and mContinuityUnknown set, the next state of the same kind counts as
    // this session, not as a new one.
    mPhase = Phase::Unknown;
    Session &adopted = mSessions.back();
    if (adopted.phase == Phase::Qualifying && adopted.startedUs > 0 && adopted.qualMins > 0) {
        const qint64 endUs = adopted.startedUs + adopted.qualMins * MinuteUs;
        if (endUs <= mClockUs()) {
            // Over while tarvel was down, at a moment that is known.
            mQualifyingEnd.stop();
            // Marked without finishCurrent, so no sessionFinished goes out; the end can be read
            // from current().
            adopted.finished = true;
            adopted.finishedUs = endUs;
        }
    }
    return mLastNumber;
}

// The sessions and the qualifying timer are left alone, so a qualifying still finishes on time
// without a connection.
void HostModel::connectionLost()
{
    mPhase = Phase::Unknown;
    mPlayers = -1;
    mFinishedPlayers = -1;
    mContinuityUnknown = true;
    mRoster.clear();
}

void HostModel::handle(const HostEvent &pEvent)
{
    mRoster.handle(pEvent);
    if (const auto *started = std::get_if<SessionStarted>(&pEvent)) {
        const Phase phase = started->isQualifying() ? Phase::Qualifying : Phase::Race;
        mPlayers = started->drivers;
        if (started->isStart()) {
            mFinishedPlayers = 0;
            finishCurrent(mClockUs());
            startSession(phase, mClockUs(), started->isQualifying() ? started->qualMins : 0, started->drivers);
            mContinuityUnknown = false;
            mPhase = phase;
            emit sessionStarted(mLastNumber);
        } else {
            // Zero finishers ends nothing; a later state or result tells whether the race is over.
            runningNow(phase, 0);
        }
        emit placeReported(false);
    } else if (std::get_if<SetupScreen>(&pEvent)) {
        finishCurrent(mClockUs());
        mContinuityUnknown = false;
        mPhase = Phase::Setup;
        emit placeReported(true);
    } else if (const auto *state = std::get_if<GameState>(&pEvent)) {
        mPlayers = state->players;
        mFinishedPlayers = state->finished;
        runningNow(phaseOf(state->raceInProg), state->finished);
        emit placeReported(mPhase == Phase::Setup);
    } else if (const auto *result = std::get_if<DriverResult>(&pEvent)) {
        // A race finishes with its winner; in qualifying a result is a lap.
        if (result->reqI == 0 && mPhase == Phase::Race)
            finishCurrent(mClockUs());
    }
}

void HostModel::runningNow(Phase pPhase, int pFinished)
{
    const qint64 now = mClockUs();
    if (pPhase == Phase::Setup) {
        finishCurrent(now);
    } else {
        // The same session goes on as far as anyone can tell; otherwise one
        // started that tarvel did not see start, and the one before is over.
        const Session *running = current();
        // If the connection drops during race 3 and LFS then reports a race, it is still number 3;
        // if it reports qualifying, 3 finishes and 4 starts with startedUs 0. Without such a gap
        // mPhase must match too, so a race found after the setup screen is a new one.
        const bool same = running && running->phase == pPhase && (mContinuityUnknown || mPhase == pPhase);
        if (!same) {
            finishCurrent(now);
            startSession(pPhase, 0, 0, 0);
        }
        // A race that has finishers has finished, whether or not its first
        // result was seen.
        if (pPhase == Phase::Race && pFinished > 0)
            finishCurrent(now);
    }
    mContinuityUnknown = false;
    mPhase = pPhase;
}

void HostModel::startSession(Phase pPhase, qint64 pStartedUs, int pQualMins, int pDrivers)
{
    Session started;
    started.number = ++mLastNumber;
    started.phase = pPhase;
    started.startedUs = pStartedUs;
    started.qualMins = pPhase == Phase::Qualifying ? pQualMins : 0;
    started.drivers = pDrivers;
    mSessions.push_back(started);
    // With 16 kept, session 17 pushes out session 1, and session(1) then gives nullptr.
    while (mSessions.size() > KeptSessions)
        mSessions.pop_front();
    armQualifyingEnd();
}

void HostModel::finishCurrent(qint64 pAtUs)
{
    mQualifyingEnd.stop();
    Session *running = currentSession();
    // The first end stands: later results or the setup screen neither move it nor emit again.
    if (!running || running->finished)
        return;
    running->finished = true;
    running->finishedUs = pAtUs;
    emit sessionFinished(running->number, pAtUs);
}

void HostModel::armQualifyingEnd()
{
    const Session *running = current();
    if (!running || running->finished || running->phase != Phase::Qualifying || running->startedUs == 0
        || running->qualMins <= 0) {
        mQualifyingEnd.stop();
        return;
    }
    const qint64 leftMs = (running->startedUs + running->qualMins * MinuteUs - mClockUs()) / 1000;
    // The division drops part of a millisecond, so 1 is added: 1500 us left gives 2 ms. A
    // qualifying of 1500 minutes first waits 24 hours; the timer's handler then finds an hour left
    // and arms again.
    mQualifyingEnd.start(ProgramClock::timerMs(qBound<qint64>(0, leftMs + 1, LongestWaitMs)));
}
