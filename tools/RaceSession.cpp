/*
 * Plays a race host's session on a clock of its own: parse() turns a typed line into a Command,
 * and run() either changes a setting or loads, starts or ends a race or qualifying. What is typed
 * goes into mNext, and begin() copies that into mRunning, so a session keeps the settings it
 * started with. Finishes, laps and the end of a load are callbacks planned on the one mTimeline,
 * which is restarted when a load, a session or the way back to the setup screen begins, so that
 * plans of the one before cannot fire into it. Packets leave through send() and lines for people
 * through said(); sendStateIfChanged() compares IS_STA with the last one sent, so it has to run
 * after the fields it reports are set.
 */
#include "RaceSession.h"

#include "insim/InSim.h"
#include "insim/IsResPacket.h"
#include "insim/IsRstPacket.h"
#include "insim/IsStaPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/RaceLaps.h"
#include "text/LfsText.h"

#include <cmath>

namespace {

template <typename Packet>
QByteArray bytesOf(const Packet &pPacket)
{
    // This constructor copies the bytes, so the result outlives the packet, which is often a
    // temporary built in the call.
    return QByteArray(pPacket.data(), int(pPacket.size()));
}

QString count(int pNumber, const QString &pOne, const QString &pMany)
{
    return pNumber == 1 ? QStringLiteral("1 ") + pOne : QStringLiteral("%1 %2").arg(pNumber).arg(pMany);
}

// For places counted from 1. The teens are tested first because they break the last-digit rule: 21
// gives 21st, but 12 and 112 both have 12 as their last two digits and keep "th".
QString ordinal(int pNumber)
{
    const int lastTwo = pNumber % 100;
    const int last = pNumber % 10;
    const char *suffix = "th";
    if (lastTwo < 11 || lastTwo > 13)
        suffix = last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
    return QString::number(pNumber) + QLatin1String(suffix);
}

// A time as LFS shows lap and race times: 1:00.500, or 1:02:03.000 from an hour on.
QString timeText(qint64 pMs)
{
    const qint64 seconds = pMs / 1000;
    // Both parts are padded with zeros, so 65007 ms ends in 05.007 and not in 5.7.
    const QString rest = QStringLiteral("%1.%2")
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                             .arg(pMs % 1000, 3, 10, QLatin1Char('0'));
    if (seconds < 3600)
        return QStringLiteral("%1:").arg(seconds / 60) + rest;
    // The division and remainder run from left to right: 3723 seconds are 62 minutes, and 62 % 60
    // leaves the 02 of 1:02:03.
    return QStringLiteral("%1:%2:").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0')) + rest;
}

// The number after a command's word, within pLowest to pHighest, or -1.
int numberIn(const QByteArray &pArgument, int pLowest, int pHighest)
{
    bool ok = false;
    // An empty argument or one with other characters after the number clears ok, so a command
    // typed without its value is refused too. The callers' lowest values are 0 or 1, which keeps
    // -1 free to mean refused.
    const int value = pArgument.toInt(&ok);
    return ok && value >= pLowest && value <= pHighest ? value : -1;
}

bool isTrackName(const QByteArray &pName)
{
    if (pName.isEmpty() || pName.size() > RaceSession::MaxTrackLength)
        return false;
    for (const char character : pName) {
        // Only ASCII capitals and digits pass, so the caller must turn the name into capitals
        // first.
        if (!(character >= '0' && character <= '9') && !(character >= 'A' && character <= 'Z'))
            return false;
    }
    return true;
}

} // namespace

RaceSession::RaceSession(const Options &pOptions, QObject *pParent)
    : QObject(pParent)
    , mOptions(pOptions)
    , mTimeline(pOptions.speed)
{
    mNext.raceLaps = pOptions.raceLaps;
    mNext.qualMins = pOptions.qualMins;
    mNext.track = pOptions.track;
    mNext.weather = pOptions.weather;
    mNext.wind = pOptions.wind;
    // Must come after mNext is filled, because IS_STA carries those settings. With the starting
    // state taken as already sent, the first IS_STA goes out only once something differs from it.
    mLastState = statePacket(0);
}

QByteArray RaceSession::wordOf(const QByteArray &pLine)
{
    int end = 0;
    // The size is tested before the character is read. A line with neither a blank nor an = is a
    // word as a whole, and an empty line gives an empty word.
    while (end < pLine.size() && pLine.at(end) != ' ' && pLine.at(end) != '=')
        ++end;
    return pLine.left(end);
}

RaceSession::Command RaceSession::parse(const QByteArray &pLine)
{
    // The kind starts as Other and stays so when no word below matches.
    Command command;
    command.text = pLine;
    const QByteArray word = wordOf(pLine).toLower();
    // Skips the one character that ended the word, be it a blank or an =, and trims further
    // blanks: "/laps=10" and "/laps   10" both leave "10". For a bare "/laps" the position lies
    // past the end, and the argument is empty.
    const QByteArray argument = pLine.mid(word.size() + 1).trimmed();
    // Fills in the command and hands it back, so that a branch can refuse and leave parse() in one
    // statement. The three texts go into one arg() call, which does not take a % in the typed
    // argument for a placeholder.
    auto invalid = [&command, &word, &argument](const QString &pWants) {
        command.kind = Command::Invalid;
        command.error = QStringLiteral("%1 wants %2, not \"%3\"").arg(readableText(word), pWants, readableText(argument));
        return command;
    };
    if (word == "/restart") {
        command.kind = Command::Restart;
    } else if (word == "/qualify") {
        command.kind = Command::Qualify;
    } else if (word == "/end") {
        command.kind = Command::End;
    } else if (word == "/laps") {
        const int laps = numberIn(argument, 0, RaceLaps::MaxLaps);
        // There are two ways to be refused, and one test below catches both: a number out of
        // range, and one in range for which fromLaps() gives a negative value.
        command.value = laps < 0 ? -1 : RaceLaps::fromLaps(laps);
        if (command.value < 0)
            return invalid(QStringLiteral("a number of laps: 0 (practice) to 99, or 100 to 1000 in tens"));
        command.kind = Command::Laps;
    } else if (word == "/hours") {
        const int hours = numberIn(argument, 1, RaceLaps::MaxHours);
        if (hours < 0)
            return invalid(QStringLiteral("a number of hours from 1 to %1").arg(RaceLaps::MaxHours));
        command.kind = Command::Hours;
        command.value = RaceLaps::fromHours(hours);
    } else if (word == "/qual") {
        // The upper limit is what a quint8 holds, since setting() narrows the value to one.
        command.value = numberIn(argument, 0, 255);
        if (command.value < 0)
            return invalid(QStringLiteral("a number of qualifying minutes from 0 (none) to 255"));
        command.kind = Command::Qual;
    } else if (word == "/track") {
        // Put in capitals before the check, so "bl1" is taken as BL1.
        command.track = argument.toUpper();
        if (!isTrackName(command.track))
            return invalid(QStringLiteral("a track's short name of up to %1 letters and digits, such as BL1 or SO4R")
                               .arg(MaxTrackLength));
        command.kind = Command::Track;
    } else if (word == "/wind") {
        command.value = numberIn(argument, 0, MaxWind);
        if (command.value < 0)
            return invalid(QStringLiteral("0 (none), 1 (low) or 2 (high)"));
        command.kind = Command::Wind;
    } else if (word == "/weather") {
        command.value = numberIn(argument, 0, 255);
        if (command.value < 0)
            return invalid(QStringLiteral("a number from 0 to 255"));
        command.kind = Command::Weather;
    }
    return command;
}

void RaceSession::run(const Command &pCommand)
{
    switch (pCommand.kind) {
    case Command::Restart:
        load(Phase::Race, pCommand.text);
        return;
    case Command::Qualify:
        load(Phase::Qualifying, pCommand.text);
        return;
    case Command::End:
        end();
        return;
    case Command::Laps:
    case Command::Hours:
    case Command::Qual:
    case Command::Track:
    case Command::Wind:
    case Command::Weather:
        setting(pCommand);
        return;
    // Neither kind has any effect here; the reason for an Invalid one is in its error, for the
    // caller to show.
    case Command::Other:
    case Command::Invalid:
        return;
    }
}

void RaceSession::startRace()
{
    // During a load from the setup screen no session runs yet, so the race starts at once, and
    // begin() drops the planned end of that load.
    if (!isRunning())
        begin(Phase::Race);
}

void RaceSession::end()
{
    if (mPhase == Phase::SetupScreen) {
        if (mLoading) {
            // Drops the planned begin(). No packet has to take the load back, because load() sends
            // none.
            mTimeline.restart();
            mLoading = false;
            emit said(QStringLiteral("/end: the load stops and the setup screen stays: nothing sent"));
            emit changed();
        } else {
            emit said(QStringLiteral("/end: already on the setup screen, nothing sent"));
        }
        return;
    }
    // Takes away the finishes, laps or load still planned, which would otherwise act on the fields
    // cleared below. mNext is left alone, so typed settings last beyond /end.
    mTimeline.restart();
    mLoading = false;
    mPhase = Phase::SetupScreen;
    mRunning = Settings();
    mRunningDrivers = 0;
    mFinished = 0;
    mOver = false;
    mResults.clear();
    emit send(bytesOf(IsTinyPacket(InSim::TINY_REN, 0)));
    // Comes after the phase and the counts are reset, so that IS_STA reports no race, no drivers
    // and none finished.
    const bool stateSent = sendStateIfChanged();
    emit said(stateSent ? QStringLiteral("back to the setup screen: TINY_REN and IS_STA sent")
                        : QStringLiteral("back to the setup screen: TINY_REN sent, IS_STA unchanged"));
    emit changed();
}

bool RaceSession::setConnections(const QByteArrayList &pNames)
{
    mConnections = pNames;
    // Only the number of connections can make a difference here. The number of drivers in a
    // running session was fixed by begin(), though their names follow the new list at once.
    return sendStateIfChanged();
}

int RaceSession::drivers() const
{
    // Zero is a real choice, an empty grid; only a negative option means one driver per
    // connection.
    return mOptions.drivers >= 0 ? mOptions.drivers : mConnections.size();
}

QByteArray RaceSession::driverName(int pIndex) const
{
    // A grid larger than the list of connections is filled up with made-up names: with one
    // connection, index 1 becomes "Driver 2".
    return pIndex < mConnections.size() ? mConnections.at(pIndex) : "Driver " + QByteArray::number(pIndex + 1);
}

int RaceSession::lapMsOf(int pIndex) const
{
    // With laps of 60000 ms the third driver, index 2, takes 61000. As the time grows with the
    // index, drivers finish a race in index order.
    return mOptions.lapMs + pIndex * DriverGapMs;
}

void RaceSession::load(Phase pPhase, const QByteArray &pCommand)
{
    const QString command = readableText(pCommand);
    if (drivers() == 0) {
        emit said(command + QStringLiteral(": nobody on the grid, nothing happens"));
        return;
    }
    // Only qualifying needs this check: a race with 0 laps is practice and may start.
    if (pPhase == Phase::Qualifying && mNext.qualMins == 0) {
        emit said(command + QStringLiteral(": no qualifying time is set (/qual N), nothing happens"));
        return;
    }
    // A session still running loses its remaining finishes or laps here, but its phase and
    // mRunning stay until begin(), and description() goes on showing it with the next one loading.
    // A second load replaces the first and waits its full time again.
    mTimeline.restart();
    mLoading = true;
    mLoadingPhase = pPhase;
    // begin() reads mNext when the load ends, so settings typed during the load still count for
    // this start.
    mTimeline.plan(mOptions.loadMs, [this, pPhase] { begin(pPhase); });
    emit said(QStringLiteral("%1: the track loads for %2 s, then %3 of %4 starts")
                  .arg(command)
                  .arg(mOptions.loadMs / 1000.0)
                  .arg(pPhase == Phase::Race ? QStringLiteral("a race") : QStringLiteral("qualifying"),
                       lengthText(mNext, pPhase)));
    emit changed();
}

void RaceSession::begin(Phase pPhase)
{
    // Planned times count from here, which lets planRace() and planQualifying() use times since
    // the start.
    mTimeline.restart();
    mLoading = false;
    mPhase = pPhase;
    mRunning = mNext;
    // Both lengths were copied, and the one that does not belong to this phase is cleared, so
    // IS_RST names either laps or qualifying minutes.
    if (pPhase == Phase::Race)
        mRunning.qualMins = 0;
    else
        mRunning.raceLaps = RaceLaps::Practice;
    // Fixed for the whole session: connections that come or go later change neither the grid nor
    // the number of finishers the race waits for.
    mRunningDrivers = drivers();
    mFinished = 0;
    mOver = false;
    // Both lists get a fresh entry per driver before anything is planned, because laps and results
    // are stored by driver index.
    mBestLaps.assign(size_t(mRunningDrivers), 0);
    mResults.assign(size_t(mRunningDrivers), QByteArray());
    // Built from mRunning and mRunningDrivers, so it has to follow their assignment.
    emit send(startPacket(0));
    // Can well be unchanged: a /restart before anyone has finished, with the same grid and
    // settings, leaves IS_STA as it was.
    const bool stateSent = sendStateIfChanged();
    emit said(QStringLiteral("%1 started: %2, %3: %4")
                  .arg(pPhase == Phase::Race ? QStringLiteral("race") : QStringLiteral("qualifying"),
                       lengthText(mRunning, pPhase),
                       count(mRunningDrivers, QStringLiteral("driver"), QStringLiteral("drivers")),
                       stateSent ? QStringLiteral("IS_RST and IS_STA sent")
                                 : QStringLiteral("IS_RST sent, IS_STA unchanged")));
    if (pPhase == Phase::Race)
        planRace();
    else
        planQualifying();
    // Planned on the same timeline, so an /end or a new load before its time drops it with the
    // rest.
    if (pPhase == Phase::Race && !mOptions.raceInjection.isEmpty()) {
        mTimeline.plan(mOptions.raceInjectionAtMs, [this] {
            emit send(mOptions.raceInjection);
            emit said(QStringLiteral("%1 bytes sent to every client in the race, as asked: %2")
                          .arg(mOptions.raceInjection.size())
                          .arg(QString::fromLatin1(mOptions.raceInjection.toHex())));
        });
    }
    emit changed();
}

void RaceSession::planRace()
{
    // A length in hours is turned into laps below, rounded up: one hour at 70000 ms a lap is 51.4
    // laps, so the leader drives 52. The division is in floating point, since whole numbers would
    // lose the part to round up.
    int laps = RaceLaps::laps(mRunning.raceLaps);
    const int hours = RaceLaps::hours(mRunning.raceLaps);
    // The leader finishes the lap on which the time runs out, and the others
    // the same number of laps.
    if (hours > 0)
        laps = int(std::ceil(hours * 3600000.0 / lapMsOf(0)));
    // Practice has no finish, so nothing is planned, and the race runs until a command ends or
    // replaces it.
    if (laps == 0)
        return;
    // Five laps of 60000 ms bring the first driver in at 300000 ms and the second, at 60500 a lap,
    // at 302500. The product is made in 64 bits, because 1000 laps of 36 minutes would not fit an
    // int.
    for (int index = 0; index < mRunningDrivers; ++index)
        mTimeline.plan(qint64(laps) * lapMsOf(index), [this, index, laps] { finish(index, laps); });
}

void RaceSession::finish(int pIndex, int pLaps)
{
    // Counted first, since the result, IS_STA and the spoken place all use the new number.
    ++mFinished;
    const qint64 lapMs = lapMsOf(pIndex);
    const qint64 totalMs = pLaps * lapMs;
    // The result number counts from 0 and the number of results from 1, so the winner gets 0 and
    // 1. All laps of a race take the same time, which makes lapMs the best lap as well.
    sendResult(pIndex, totalMs, lapMs, pLaps, mFinished - 1, mFinished);
    const bool stateSent = sendStateIfChanged();
    emit said(QStringLiteral("driver %1 (%2) finished %3, %4 in %5: %6")
                  .arg(pIndex + 1)
                  .arg(readableText(driverName(pIndex)), ordinal(mFinished),
                       count(pLaps, QStringLiteral("lap"), QStringLiteral("laps")), timeText(totalMs),
                       stateSent ? QStringLiteral("IS_RES and IS_STA sent") : QStringLiteral("IS_RES sent")));
    // Only mOver is set; the phase stays Race, so isRunning() still holds and startRace() does
    // nothing.
    if (mFinished == mRunningDrivers) {
        mOver = true;
        emit said(QStringLiteral("race finished: every driver is in; it stays on the track until /end, /restart or "
                                 "/qualify"));
    }
    emit changed();
}

void RaceSession::planQualifying()
{
    // Only the first lap is planned here; each qualifyingLap() plans the one after it. A lap must
    // end before the time is up, not on it: with one minute of qualifying, a lap of 60000 ms is
    // not driven.
    for (int index = 0; index < mRunningDrivers; ++index) {
        const int lapMs = lapMsOf(index);
        if (lapMs < mRunning.qualMins * 60000)
            mTimeline.plan(lapMs, [this, index, lapMs] { qualifyingLap(index, 1, lapMs, lapMs); });
    }
    mTimeline.plan(qint64(mRunning.qualMins) * 60000, [this] { qualifyingOver(); });
}

void RaceSession::qualifyingLap(int pIndex, int pLap, qint64 pTotalMs, int pLapMs)
{
    int &best = mBestLaps[size_t(pIndex)];
    // Zero stands for no time yet, so a driver's first lap counts whatever it is. A lap that is no
    // better sends nothing, but the next one is still planned below.
    if (best == 0 || pLapMs < best) {
        best = pLapMs;
        int position = 0;
        int timed = 0;
        // Counts the drivers ahead and those with a time. This driver's best is already stored, so
        // it is among the timed. If driver 1 sets 60500 while driver 0 has 60000 and driver 2 has
        // none, position is 1 and timed is 2: 2nd of 2.
        for (int other = 0; other < mRunningDrivers; ++other) {
            const int otherBest = mBestLaps[size_t(other)];
            if (otherBest == 0)
                continue;
            ++timed;
            // Equal times go to the lower index, so two drivers never share a position.
            if (other != pIndex && (otherBest < best || (otherBest == best && other < pIndex)))
                ++position;
        }
        sendResult(pIndex, pTotalMs, best, pLap, position, timed);
        emit said(QStringLiteral("driver %1 (%2) set %3 in qualifying, %4 of %5: IS_RES sent")
                      .arg(pIndex + 1)
                      .arg(readableText(driverName(pIndex)), timeText(best), ordinal(position + 1))
                      .arg(timed));
    }
    // Each lap a little faster than the last, as drivers find the limit.
    const int nextLapMs = qMax(lapMsOf(pIndex) - pLap * QualifyingGainMs, lapMsOf(pIndex) / 2);
    // Laps of 60000 ms go on with 59900 and 59800, down to a floor of half the first, 30000, which
    // keeps a long session from reaching laps of no length. The total is the time since the start,
    // as plan() wants it.
    const qint64 nextTotalMs = pTotalMs + nextLapMs;
    // The same strict limit as for the first lap; the chain of laps ends here when the next would
    // not fit.
    if (nextTotalMs < qint64(mRunning.qualMins) * 60000) {
        mTimeline.plan(nextTotalMs, [this, pIndex, pLap, nextTotalMs, nextLapMs] {
            qualifyingLap(pIndex, pLap + 1, nextTotalMs, nextLapMs);
        });
    }
}

void RaceSession::qualifyingOver()
{
    // The phase stays Qualifying, so the results stay available until /end or the next start.
    mOver = true;
    emit said(QStringLiteral("qualifying over after %1: nothing sent (LFS's documentation names no packet for it)")
                  .arg(count(mRunning.qualMins, QStringLiteral("minute"), QStringLiteral("minutes"))));
    emit changed();
}

void RaceSession::setting(const Command &pCommand)
{
    QString what;
    switch (pCommand.kind) {
    case Command::Laps:
    case Command::Hours:
        // Laps and hours share this one byte, so whichever is typed last replaces the other.
        mNext.raceLaps = quint8(pCommand.value);
        what = QStringLiteral("next race %1").arg(RaceLaps::text(mNext.raceLaps));
        break;
    case Command::Qual:
        mNext.qualMins = quint8(pCommand.value);
        what = mNext.qualMins ? QStringLiteral("next qualifying %1")
                                    .arg(count(mNext.qualMins, QStringLiteral("minute"), QStringLiteral("minutes")))
                              : QStringLiteral("no qualifying");
        break;
    case Command::Track:
        mNext.track = pCommand.track;
        what = QStringLiteral("next track %1").arg(QString::fromLatin1(mNext.track));
        break;
    case Command::Wind:
        mNext.wind = quint8(pCommand.value);
        what = QStringLiteral("next wind %1").arg(pCommand.value);
        break;
    case Command::Weather:
        mNext.weather = quint8(pCommand.value);
        what = QStringLiteral("next weather %1").arg(pCommand.value);
        break;
    default:
        return;
    }
    // IS_STA takes its settings from mNext, so a change typed during a race goes out at once
    // though that race keeps its own. Typing the value already set sends nothing.
    const bool stateSent = sendStateIfChanged();
    emit said(QStringLiteral("%1: %2: %3")
                  .arg(readableText(pCommand.text), what,
                       stateSent ? QStringLiteral("IS_STA sent") : QStringLiteral("IS_STA unchanged, nothing sent")));
    emit changed();
}

bool RaceSession::sendStateIfChanged()
{
    const QByteArray state = statePacket(0);
    if (state == mLastState)
        return false;
    // Stored before the signal, so a slot that leads back here during send() does not send the
    // same state twice.
    mLastState = state;
    emit send(state);
    return true;
}

QByteArray RaceSession::statePacket(quint8 pReqI) const
{
    const quint8 raceInProg = mPhase == Phase::Race         ? IsStaPacket::Race
                              : mPhase == Phase::Qualifying ? IsStaPacket::Qualifying
                                                            : IsStaPacket::NoRace;
    // Mixes two sources: the phase and counts are those of the session that runs, while the
    // lengths, track, weather and wind are those for the next one. startPacket() takes them all
    // from mRunning.
    return bytesOf(IsStaPacket(pReqI, raceInProg)
                       .setNumP(quint8(mRunningDrivers))
                       .setNumConns(quint8(mConnections.size()))
                       .setNumFinished(quint8(mFinished))
                       .setQualMins(mNext.qualMins)
                       .setRaceLaps(mNext.raceLaps)
                       .setTrack(mNext.track)
                       .setWeather(mNext.weather)
                       .setWind(mNext.wind));
}

QByteArray RaceSession::startPacket(quint8 pReqI) const
{
    return bytesOf(IsRstPacket(pReqI, mRunning.raceLaps, mRunning.qualMins, mRunning.track)
                       .setNumP(quint8(mRunningDrivers))
                       .setWeather(mRunning.weather)
                       .setWind(mRunning.wind));
}

QString RaceSession::lengthText(const Settings &pSettings, Phase pPhase) const
{
    const QString track = QString::fromLatin1(pSettings.track);
    // The phase decides which length is read, because mNext holds both a race length and
    // qualifying minutes.
    if (pPhase == Phase::Qualifying)
        return count(pSettings.qualMins, QStringLiteral("minute"), QStringLiteral("minutes")) + QStringLiteral(" of ")
            + track;
    if (pSettings.raceLaps == RaceLaps::Practice)
        return QStringLiteral("practice on ") + track;
    return RaceLaps::text(pSettings.raceLaps) + QStringLiteral(" of ") + track;
}

QString RaceSession::description() const
{
    const QString drivers = count(mRunningDrivers, QStringLiteral("driver"), QStringLiteral("drivers"));
    // Applies when a load began over a session still on show; on the setup screen the load has its
    // own wording at the end.
    const QString loading = mLoading ? QStringLiteral("; the next one loading") : QString();
    switch (mPhase) {
    case Phase::Race:
        if (mOver)
            return QStringLiteral("Race finished: %1, %2 in").arg(lengthText(mRunning, mPhase), drivers) + loading;
        return QStringLiteral("Race: %1, %2, %3 finished")
                   .arg(lengthText(mRunning, mPhase), drivers)
                   .arg(mFinished)
            + loading;
    case Phase::Qualifying:
        return QStringLiteral("%1: %2, %3")
                   .arg(mOver ? QStringLiteral("Qualifying over") : QStringLiteral("Qualifying"),
                        lengthText(mRunning, mPhase), drivers)
            + loading;
    case Phase::SetupScreen:
        break;
    }
    if (mLoading)
        return QStringLiteral("Setup screen (lobby): loading %1 of %2")
            .arg(mLoadingPhase == Phase::Race ? QStringLiteral("a race") : QStringLiteral("qualifying"),
                 lengthText(mNext, mLoadingPhase));
    return QStringLiteral("Setup screen (lobby): no race runs; next race: %1").arg(lengthText(mNext, Phase::Race));
}

void RaceSession::sendResult(int pIndex, qint64 pTotalMs, qint64 pBestMs, int pLaps, int pResultNum, int pNumRes)
{
    // Player numbers start at 1, driver indexes at 0. The packet is kept under the driver's index
    // before it is sent, replacing an earlier one, so results() already has it when send() goes
    // out.
    const QByteArray result = bytesOf(IsResPacket(0, quint8(pIndex + 1))
                                          .setUName(driverName(pIndex))
                                          .setPName(driverName(pIndex))
                                          .setCName("XFG")
                                          .setTTime(quint32(pTotalMs))
                                          .setBTime(quint32(pBestMs))
                                          .setLapsDone(quint16(pLaps))
                                          .setConfirm(IsResPacket::CONF_MENTIONED | IsResPacket::CONF_CONFIRMED)
                                          .setResultNum(quint8(pResultNum))
                                          .setNumRes(quint8(pNumRes)));
    // The latest of each driver, for TINY_RES.
    if (size_t(pIndex) < mResults.size())
        mResults[size_t(pIndex)] = result;
    emit send(result);
}

std::vector<QByteArray> RaceSession::results() const
{
    std::vector<QByteArray> sent;
    for (const QByteArray &result : mResults) {
        // Drivers without a result are left out. The rest come in driver order, which in
        // qualifying need not be the order of their times.
        if (!result.isEmpty())
            sent.push_back(result);
    }
    return sent;
}
