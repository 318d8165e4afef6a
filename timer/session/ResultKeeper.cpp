/*
 * Collects the driver results of the sessions that the night's steps started and brings them to
 * disk, console and chat. Host events enter through handle, which first completes kept results
 * whose session is over and then adds the new row to the entry that keptFor finds or makes in
 * mKept. A changed entry is marked unwritten and passes through writeSoon, writeDue and write, so
 * disk work runs later from the event loop and can be put off near a step's instant. mWriteQueued
 * and mDeferred keep requests from piling up, and mFailing keeps a lasting failure from being
 * reported at each try. The host model has to be up to date before handle runs, because the
 * session is read from it and not from the event.
 */
#include "session/ResultKeeper.h"

#include "host/HostModel.h"
#include "insim/InSim.h"
#include "insim/IsMtcPacket.h"
#include "insim/IsTinyPacket.h"
#include "insim/InSimLink.h"
#include "night/Night.h"
#include "night/NightStep.h"
#include "platform/DurableFile.h"
#include "report/Console.h"
#include "time/ProgramClock.h"
#include "time/TimeText.h"

#include <QDir>
#include <QFile>

namespace {

// The commands of a step due this soon go first: a result waits for them.
constexpr qint64 LastSecondUs = 1500 * 1000;
// How long a result that could not be written waits for another try.
constexpr int RetryMs = 10000;
// Sessions whose results stay in memory: the one that runs and a few before.
constexpr size_t KeptSessions = 8;

bool keepsResults(const NightStep *pStep)
{
    // A plan that leaves the setting unset counts as keeping no results.
    return pStep->plan().results.value_or(false);
}

} // namespace

ResultKeeper::ResultKeeper(const QString &pStateFolder, PacketLink &pLink, const HostModel &pHost, Night &pNight,
                           std::function<qint64()> pClockUs)
    : mFolder(QDir(pStateFolder).filePath(QStringLiteral("results")))
    , mLink(pLink)
    , mHost(pHost)
    , mNight(pNight)
    , mClockUs(std::move(pClockUs))
{
    mDeferred.setSingleShot(true);
    connect(&mDeferred, &QTimer::timeout, this, &ResultKeeper::writeDue);
    // The commands have left: what waited may go to the disk.
    connect(&mNight, &Night::stepStarted, this, [this] {
        // The timer has to stop before writeSoon, which returns at once while it is active. A
        // retry after a failed write uses the same timer, so a step's start brings that forward
        // too.
        if (mDeferred.isActive()) {
            mDeferred.stop();
            writeSoon();
        }
    });
}

bool ResultKeeper::isOn() const
{
    for (const auto &step : mNight.steps()) {
        if (keepsResults(step.get()))
            return true;
    }
    return false;
}

void ResultKeeper::connected()
{
    if (!isOn())
        return;
    const IsTinyPacket request(InSim::TINY_RES, InSimLink::SessionReqI);
    mLink.send(request.data(), IsTinyPacket::Size);
}

QString ResultKeeper::resultWords(const NightStep *pStep) const
{
    const auto words = [](const SessionResult &pResult) {
        // Without a winner the words stay empty, and the caller shows nothing for the step.
        if (pResult.winnerName().isEmpty())
            return QString();
        return pResult.kind() == SessionResult::Kind::Race ? QStringLiteral("won by %1").arg(pResult.winnerName())
                                                           : QStringLiteral("pole: %1").arg(pResult.winnerName());
    };
    // Memory comes before the file, since an entry here may hold rows that are not on the disk
    // yet.
    for (const auto &entry : mKept) {
        if (entry.second.step == pStep)
            return words(entry.second.result);
    }
    // A start after the night tells what the files kept, as the night did.
    if (!keepsResults(pStep))
        return QString();
    QFile file(pathOf(pStep, ".json"));
    // A missing or unreadable file is no error here: there is simply nothing to tell yet.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString error;
    const std::optional<SessionResult> kept = SessionResult::fromJson(file.readAll(), &error);
    return kept ? words(*kept) : QString();
}

const NightStep *ResultKeeper::stepOf(quint32 pSession) const
{
    for (const auto &step : mNight.steps()) {
        if (step->session() == pSession)
            return step.get();
    }
    return nullptr;
}

QDate ResultKeeper::nightDate() const
{
    // The date is the event step's, whichever step is asked about. With an event at 21:00 and a
    // later step at 00:30, both files carry the date of the evening.
    return mNight.eventStep()->instant().toTimeZone(displayZone()).date();
}

const NightStep *ResultKeeper::awaited() const
{
    const HostModel::Session *session = mHost.current();
    if (!session || mHost.phase() == HostModel::Phase::Setup)
        return nullptr;
    // A kept entry decides before the night's steps do: once it is complete nothing is awaited,
    // even while the session still runs.
    const auto kept = mKept.find(session->number);
    if (kept != mKept.end())
        return kept->second.result.isComplete() ? nullptr : kept->second.step;
    // No driver has a result yet, so no entry exists, but a session whose step keeps results is
    // awaited from its start.
    const NightStep *step = stepOf(session->number);
    return step && keepsResults(step) ? step : nullptr;
}

void ResultKeeper::noteAwaiting()
{
    // The signal belongs to the change from awaiting to not awaiting, so the old value is saved
    // before it is overwritten. It is queued because this also runs in the middle of handle and
    // complete, and receivers should see their work finished.
    const bool wasAwaiting = mAwaiting;
    mAwaiting = isAwaiting();
    // The wait after the night ends however the session does, with a result or none.
    if (wasAwaiting && !mAwaiting)
        QMetaObject::invokeMethod(this, &ResultKeeper::allComplete, Qt::QueuedConnection);
}

bool ResultKeeper::isAwaiting() const
{
    return awaited() != nullptr;
}

QString ResultKeeper::awaitedStep() const
{
    const NightStep *step = awaited();
    return step ? step->name() : QString();
}

ResultKeeper::Kept *ResultKeeper::keptFor(quint32 pSession)
{
    // Finds the entry of a session or makes it at its first result. The pointer leads into a
    // std::map, so adding other sessions leaves it valid; erasing this entry does not. It is
    // nullptr when no step started the session, the host model does not know it or the step keeps
    // no results.
    const auto found = mKept.find(pSession);
    if (found != mKept.end())
        return &found->second;
    const NightStep *step = stepOf(pSession);
    const HostModel::Session *session = mHost.session(pSession);
    if (!step || !session || !keepsResults(step))
        return nullptr;
    // The kind is settled here once, from the phase at the time the entry is made: qualifying if
    // the host says so, a race for any other phase.
    Kept kept{step,
              SessionResult(session->phase == HostModel::Phase::Qualifying ? SessionResult::Kind::Qualifying
                                                                          : SessionResult::Kind::Race,
                            step->name().toLower(), mNight.playersName(step), nightDate()),
              false};
    const QDateTime started = step->sessionStart();
    // The start time tells two runs of one step apart, as both use the same file name. An unknown
    // start is stored as 0 and so matches only a file that holds 0 as well.
    kept.result.setSessionStartMs(started.isValid() ? started.toMSecsSinceEpoch() : 0);
    // A restart adds to what an earlier run kept of the same session; one
    // that a step run again left behind is replaced.
    QFile earlier(pathOf(step, ".json"));
    if (earlier.open(QIODevice::ReadOnly)) {
        QString error;
        const std::optional<SessionResult> read = SessionResult::fromJson(earlier.readAll(), &error);
        if (read && read->kind() == kept.result.kind() && read->sessionStartMs() == kept.result.sessionStartMs()) {
            for (const SessionResult::Row &row : read->rows())
                kept.result.add(row);
            // Taking over the completed state keeps complete from telling the same result on the
            // console and in chat a second time after a restart.
            if (read->isComplete())
                kept.result.setComplete();
        } else if (read) {
            printLine(QStringLiteral("%1 holds the result of another session of %2: it is written anew")
                          .arg(QDir::toNativeSeparators(earlier.fileName()), step->name()));
        } else {
            printLine(QStringLiteral("Warning: %1 cannot be read (%2): it is written anew")
                          .arg(QDir::toNativeSeparators(earlier.fileName()), error));
        }
    }
    // The oldest written one makes room; one not written yet stays.
    for (auto oldest = mKept.begin(); mKept.size() >= KeptSessions && oldest != mKept.end();)
        oldest = oldest->second.unwritten ? std::next(oldest) : mKept.erase(oldest);
    // The map is ordered by session number, so the loop above starts at the lowest. With 8 entries
    // it erases one written entry, and this insertion brings the count back to 8. If all 8 are
    // unwritten none is erased and the map grows to 9.
    return &mKept.emplace(pSession, std::move(kept)).first->second;
}

void ResultKeeper::handle(const HostEvent &pEvent)
{
    // Checked before the early return below, because a session can be awaited, and stop being so,
    // without any entry in mKept.
    noteAwaiting();
    if (mKept.empty() && !std::holds_alternative<HostEvents::DriverResult>(pEvent))
        return;
    // Whatever told of it (the setup screen, a start, a state after a
    // reconnect), a session that no longer runs is over.
    if (mHost.phase() == HostModel::Phase::Setup)
        completeAllBut(0);
    else if (mHost.current() && mHost.phase() != HostModel::Phase::Unknown)
        completeAllBut(mHost.current()->number);
    if (const auto *result = std::get_if<HostEvents::DriverResult>(&pEvent)) {
        const HostModel::Session *session = mHost.current();
        if (!session)
            return;
        Kept *kept = keptFor(session->number);
        if (!kept)
            return;
        SessionResult::Row row;
        row.userName = result->userName;
        row.nickName = result->nickName;
        row.plate = result->plate;
        row.car = result->car;
        row.totalMs = result->totalMs;
        row.bestMs = result->bestMs;
        row.lapsDone = result->lapsDone;
        row.numStops = result->numStops;
        row.confirm = result->confirm;
        row.penaltySeconds = result->penaltySeconds;
        row.resultNum = result->resultNum;
        // Only a row that add reports as a change causes a write.
        if (kept->result.add(row)) {
            kept->unwritten = true;
            writeSoon();
        }
        // A race is over for results once every driver in it has one.
        const int drivers = qMax(session->drivers, mHost.players());
        if (kept->result.kind() == SessionResult::Kind::Race && drivers > 0
            && int(kept->result.rows().size()) >= drivers)
            complete(*kept);
    }
}

void ResultKeeper::completeAllBut(quint32 pSession)
{
    for (auto &entry : mKept) {
        if (entry.first != pSession)
            complete(entry.second);
    }
}

void ResultKeeper::complete(Kept &pKept)
{
    // Makes a second call harmless, so completeAllBut can run on each event without repeating the
    // console and chat lines.
    if (pKept.result.isComplete())
        return;
    pKept.result.setComplete();
    pKept.unwritten = true;
    writeSoon();
    const QString winner = pKept.result.winnerLine();
    printLine(QStringLiteral("%1; the result is in %2")
                  .arg(!winner.isEmpty() ? winner
                                         : QStringLiteral("%1 (%2): no driver classified")
                                               .arg(pKept.result.title(), pKept.result.step()),
                       QDir::toNativeSeparators(pathOf(pKept.step, ".csv"))));
    const int count = pKept.step->plan().resultsChat;
    for (const QByteArray &line : pKept.result.chatLines(count, IsMtcPacket::MaxTextLength)) {
        const IsMtcPacket message(line, InSim::UCID_ALL, 0, IsMtcPacket::SND_SYSMESSAGE);
        mLink.send(message.data(), message.size());
    }
    // Comes after setComplete, so that awaited already sees this result as finished.
    noteAwaiting();
}

void ResultKeeper::writeSoon()
{
    // Never from inside the delivery of a packet.
    if (mWriteQueued || mDeferred.isActive())
        return;
    mWriteQueued = true;
    QMetaObject::invokeMethod(this, &ResultKeeper::writeDue, Qt::QueuedConnection);
}

bool ResultKeeper::inLastSecond() const
{
    // Any step that may run, not only the one players see: a held step's
    // followers run at their times.
    for (const auto &step : mNight.steps()) {
        if (!step->isWaiting() || !step->hasInstant() || step->isHeld())
            continue;
        // The window reaches to both sides of the instant: 1,000,000 us before or after it counts,
        // 2,000,000 us does not. A step that no longer waits was skipped above, so the window
        // closes early once it has started.
        const qint64 left = step->instantUs() - mClockUs();
        if (left > -LastSecondUs && left < LastSecondUs)
            return true;
    }
    return false;
}

void ResultKeeper::writeNow()
{
    // Goes straight to write without asking inLastSecond, since there may be no later chance.
    mDeferred.stop();
    write();
}

void ResultKeeper::writeDue()
{
    // Cleared first, so that results arriving from now on can queue a write of their own.
    mWriteQueued = false;
    if (inLastSecond()) {
        // Again when the commands have left, or in any case a little later.
        mDeferred.start(ProgramClock::timerMs(2 * LastSecondUs / 1000));
        return;
    }
    write();
}

void ResultKeeper::write()
{
    if (!QDir().mkpath(mFolder)) {
        if (!mFailing) {
            mFailing = true;
            printLine(QStringLiteral("Warning: the results cannot be kept: the folder %1 cannot be made")
                          .arg(QDir::toNativeSeparators(mFolder)));
            emit adminsToTell(QStringLiteral("tarvel cannot write the results: see its log"));
        }
        return;
    }
    for (auto &entry : mKept) {
        Kept &kept = entry.second;
        if (!kept.unwritten)
            continue;
        QString error;
        QString warning;
        DurableFile csv(pathOf(kept.step, ".csv"));
        DurableFile json(pathOf(kept.step, ".json"));
        // The JSON file is not tried when the CSV fails. The entry then stays unwritten, and the
        // next try replaces both.
        const bool written = csv.replace(kept.result.csv(), false, &error, &warning)
            && json.replace(kept.result.json(), false, &error, &warning);
        if (!written) {
            if (!mFailing) {
                mFailing = true;
                printLine(QStringLiteral("Warning: the result of %1 cannot be written (%2): it is kept here and "
                                         "written with the next result")
                              .arg(kept.result.step(), error));
                emit adminsToTell(QStringLiteral("tarvel cannot write the result of %1: see its log")
                                      .arg(kept.result.title()));
            }
            // Tried again, whether or not another result comes.
            mDeferred.start(ProgramClock::timerMs(RetryMs));
            // One entry that fails does not keep the others from being written.
            continue;
        }
        if (mFailing) {
            mFailing = false;
            printLine(QStringLiteral("The results are written again, to %1").arg(QDir::toNativeSeparators(mFolder)));
        }
        kept.unwritten = false;
    }
}

QString ResultKeeper::pathOf(const NightStep *pStep, const char *pSuffix) const
{
    // For a step named Race1 and the suffix .csv the name ends in -race1.csv, after the ISO date.
    return QDir(mFolder).filePath(nightDate().toString(Qt::ISODate) + QLatin1Char('-') + pStep->name().toLower()
                                  + QLatin1String(pSuffix));
}
