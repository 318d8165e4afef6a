/*
 * Plays one night of tarvel against a host process on a sped-up clock, while faults and admin
 * verbs strike at drawn moments, and records what happens in a journal. The constructor draws the
 * planned actions from the seed; start() starts the host, and its first "listening" line brings
 * config.ini, the first tarvel and the timers. After that the host's log drives the night:
 * logLine() turns its lines into journal entries and signs, and signs and timers lead to fire().
 * Once tarvel has printed the night's summary it is started again as a replay, whose end calls
 * finish(). The journal, the faked clock and flags such as mSignalled, mHostDropped and mDone are
 * shared by the handlers, so the order in which they are set matters.
 */
#include "FaultNight.h"

#include "SmallDisk.h"
#include "insim/InSim.h"
#include "insim/IsMtcPacket.h"
#include "text/LfsText.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <signal.h>

namespace Faults {

namespace {

// Anna is the host's first guest: connection 1.
constexpr quint8 AnnaUcid = 1;
// The state folder's disk, a tmpfs this small.
constexpr int DiskKiB = 128;
// From here on the admin skips what waits, so that the night ends.
qint64 rescueFromMs()
{
    return nightTime(QTime(19, 45));
}

// The night has until here to end.
qint64 giveUpMs()
{
    return nightTime(QTime(21, 0));
}

// pFrom must not be empty, or size() - 1 would wrap round to a huge index. Callers repeat a value
// in the list to make it likelier.
template <typename T>
T pick(std::mt19937_64 &pRandom, const std::vector<T> &pFrom)
{
    return pFrom[std::uniform_int_distribution<size_t>(0, pFrom.size() - 1)(pRandom)];
}

// Both ends can be drawn, and pLow must not be above pHigh.
qint64 between(std::mt19937_64 &pRandom, qint64 pLow, qint64 pHigh)
{
    return std::uniform_int_distribution<qint64>(pLow, pHigh)(pRandom);
}

// The draw lies from 0 up to, but not including, 1, so a probability of 0.3 holds in about three
// calls of ten.
bool chance(std::mt19937_64 &pRandom, double pProbability)
{
    return std::uniform_real_distribution<double>(0, 1)(pRandom) < pProbability;
}

void writeFile(const QString &pPath, const QByteArray &pContent)
{
    QFile file(pPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(pContent);
}

void appendFile(const QString &pPath, const QByteArray &pContent)
{
    QFile file(pPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(pContent);
}

} // namespace

FaultNight::FaultNight(const NightSettings &pSettings, QObject *pParent)
    : QObject(pParent)
    , mSettings(pSettings)
    , mFolder(QDir(pSettings.workFolder).filePath(QStringLiteral("night-%1-XXXXXX").arg(pSettings.seed)))
    , mRandom(pSettings.seed)
{
    mJournal.seed = pSettings.seed;
    if (mSettings.diskFaults) {
        mDisk = std::make_unique<SmallDisk>(DiskKiB);
        // A disk that didn't mount is dropped at once and its reason kept, so that from here on a
        // non-null mDisk means a disk that can be filled.
        if (!mDisk->isMounted()) {
            mDiskWhyNot = mDisk->whyNot();
            mDisk.reset();
        }
    } else {
        mDiskWhyNot = QStringLiteral("mounting a small tmpfs needs root");
    }
    if (mDisk) {
        mStateFolder = mDisk->path();
    } else {
        mStateFolder = mFolder.filePath(QStringLiteral("state"));
        QDir().mkpath(mStateFolder);
    }
    // Comes after the disk is settled, because draw() adds the disk faults to its choices only
    // when there is one. The same seed therefore draws a different night with and without a disk.
    draw();

    connect(&mHost, &QProcess::readyReadStandardOutput, this, &FaultNight::hostOutput);
    connect(&mHost, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &FaultNight::hostFinished);
    connect(&mLogWatcher, &QFileSystemWatcher::fileChanged, this, &FaultNight::readLog);
    connect(&mTarvel, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &FaultNight::tarvelFinished);
}

FaultNight::~FaultNight()
{
    for (QProcess *process : {&mTarvel, &mHost}) {
        // Disconnected before the kill: waitForFinished() emits finished, and the handlers would
        // otherwise write to the journal and plan restarts in an object that is being destroyed.
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
}

// The names double as keys of mTally, where draw() counts what was drawn and fire() what was
// applied, so both must get them from here.
QString FaultNight::kindName(Action::Kind pKind) const
{
    switch (pKind) {
    case Action::Kind::KillTarvel:
        return QStringLiteral("tarvel killed (SIGKILL)");
    case Action::Kind::StopTarvel:
        return QStringLiteral("tarvel stopped (SIGTERM)");
    case Action::Kind::DropHost:
        return QStringLiteral("host dropped");
    case Action::Kind::FillDisk:
        return QStringLiteral("disk filled");
    case Action::Kind::Verb:
        break;
    }
    return QStringLiteral("admin verb");
}

void FaultNight::drawMoment(std::mt19937_64 &pRandom, Action &pAction)
{
    // Half the moments are times of the night, the other half fall right
    // around what the host shows, or a follower's instant a minute after a
    // session's finish.
    const int where = int(between(pRandom, 0, 9));
    // Of the ten values, 0 to 3 give a plain time of the night, 4 a time close to a fixed instant,
    // and 5 to 9 a sign from the host.
    if (where < 4) {
        pAction.sign = Action::Sign::Time;
        pAction.atMs = between(pRandom, mJournal.plan.startMs + 20000, nightTime(QTime(19, 41)));
        return;
    }
    if (where == 4) {
        pAction.sign = Action::Sign::Time;
        const qint64 instant = chance(pRandom, 0.5) ? nightTime(QTime(19, 30)) : nightTime(QTime(19, 40));
        // Up to three seconds on either side of 19:30 or 19:40, so that the action can fall just
        // before, on or just after the instant.
        pAction.atMs = instant + between(pRandom, -3000, 3000);
        return;
    }
    // Commands stands twice among six entries and so is drawn a third of the time.
    pAction.sign = pick(pRandom, std::vector<Action::Sign>{Action::Sign::Commands, Action::Sign::Commands,
                                                           Action::Sign::QualifyingStarts, Action::Sign::QualifyingOver,
                                                           Action::Sign::RaceStarts, Action::Sign::FirstFinish});
    // Which appearance of the sign counts, starting from 1; sign() compares it with its own count.
    // Race starts and first finishes may also wait for the second one.
    pAction.occurrence = 1;
    if (pAction.sign == Action::Sign::Commands) {
        pAction.step = pick(pRandom, std::vector<QString>{QStringLiteral("event"), QStringLiteral("race1"),
                                                          QStringLiteral("race2"), QStringLiteral("prizes")});
    } else if (pAction.sign == Action::Sign::RaceStarts || pAction.sign == Action::Sign::FirstFinish) {
        pAction.occurrence = int(between(pRandom, 1, 2));
    }
    const bool followerInstant = (pAction.sign == Action::Sign::QualifyingOver || pAction.sign == Action::Sign::FirstFinish)
        && chance(pRandom, 0.5);
    // A follower's instant lies 57 to 63 seconds after the sign, other delays 0 to 3 seconds.
    pAction.delayMs = followerInstant ? 60000 + between(pRandom, -3000, 3000) : between(pRandom, 0, 3000);
    // About half of the delays below a second become 0, which sign() takes as "fire at once,
    // without a timer", so that the fault lands right on the event.
    if (pAction.delayMs < 1000 && chance(pRandom, 0.5))
        pAction.delayMs = 0;
}

// Builds a verb's text without deciding when it is typed; the caller sets the sign or the time. A
// pStep that is given is used as it is, even when empty; with a null one a step is drawn in four
// cases of five, and otherwise the verb names none.
FaultNight::Action FaultNight::drawVerb(std::mt19937_64 &pRandom, const QString &pVerb, const QString *pStep)
{
    Action action;
    action.kind = Action::Kind::Verb;
    QString step;
    if (pStep)
        step = *pStep;
    else if (chance(pRandom, 0.8))
        step = pick(pRandom, std::vector<QString>{QStringLiteral("event"), QStringLiteral("race1"), QStringLiteral("race2"),
                                                  QStringLiteral("prizes")});
    QString verb = pVerb;
    // "delay" with step race1 and the amount 0:30 ends up as "delay race1 0:30". The verbs status
    // and cancel stay without a step, even though one may have been drawn.
    if (pVerb != QLatin1String("status") && pVerb != QLatin1String("cancel") && !step.isEmpty())
        verb += QLatin1Char(' ') + step;
    if (pVerb == QLatin1String("delay"))
        verb += QLatin1Char(' ') + pick(pRandom, std::vector<QString>{QStringLiteral("2"), QStringLiteral("0:30"),
                                                                      QStringLiteral("1:15")});
    else if (pVerb == QLatin1String("resume") && chance(pRandom, 0.5))
        verb += QLatin1Char(' ') + pick(pRandom, std::vector<QString>{QStringLiteral("1"), QStringLiteral("0:40")});
    else if (pVerb == QLatin1String("at"))
        action.atInMs = between(pRandom, 20000, 240000);
    // For "at" the text still lacks its time: atInMs counts from the moment of typing, which
    // fire() knows and turns into a clock time.
    action.verb = verb;
    return action;
}

void FaultNight::draw()
{
    std::mt19937_64 &random = mRandom;
    // Repeats are weights: without a disk, three in eight faults are kills, two are stops and
    // three are host drops. The two disk entries make that ten.
    std::vector<Action::Kind> kinds{Action::Kind::KillTarvel, Action::Kind::KillTarvel, Action::Kind::KillTarvel,
                                    Action::Kind::StopTarvel, Action::Kind::StopTarvel, Action::Kind::DropHost,
                                    Action::Kind::DropHost,   Action::Kind::DropHost};
    if (mDisk) {
        kinds.push_back(Action::Kind::FillDisk);
        kinds.push_back(Action::Kind::FillDisk);
    }
    const int faults = int(between(random, 2, 6));
    for (int index = 0; index < faults; ++index) {
        Action action;
        action.kind = pick(random, kinds);
        drawMoment(random, action);
        // forMs is how long the fault lasts, in the night's time: until tarvel is started again,
        // until the host comes back, or until the disk is freed. In three of ten kills and stops
        // it is 0, an immediate restart.
        switch (action.kind) {
        case Action::Kind::KillTarvel:
        case Action::Kind::StopTarvel:
            action.forMs = chance(random, 0.3) ? 0 : between(random, 0, 40000);
            break;
        case Action::Kind::DropHost:
            action.forMs = between(random, 0, 90000);
            break;
        case Action::Kind::FillDisk:
            action.forMs = between(random, 5000, 120000);
            break;
        // Not among the kinds drawn here; verbs are added further down.
        case Action::Kind::Verb:
            break;
        }
        mActions.push_back(action);
    }
    const std::vector<QString> verbs{QStringLiteral("status"), QStringLiteral("delay"), QStringLiteral("delay"),
                                     QStringLiteral("at"),     QStringLiteral("at"),    QStringLiteral("now"),
                                     QStringLiteral("now"),    QStringLiteral("skip"),  QStringLiteral("hold"),
                                     QStringLiteral("hold"),   QStringLiteral("resume")};
    const int typed = int(between(random, 1, 6));
    for (int index = 0; index < typed; ++index) {
        Action action = drawVerb(random, pick(random, verbs));
        drawMoment(random, action);
        mActions.push_back(action);
    }
    // A race started early by an admin, between the finish it follows and its
    // own time: the step after it must still wait for its finish.
    if (chance(random, 0.3)) {
        const QString step = QStringLiteral("race1");
        Action action = drawVerb(random, QStringLiteral("now"), &step);
        action.sign = Action::Sign::QualifyingOver;
        // At most 55 seconds, so the verb is typed ahead of the follower's instant a minute after
        // the finish. The race2 case below keeps the same margin.
        action.delayMs = between(random, 0, 55000);
        mActions.push_back(action);
    }
    if (chance(random, 0.2)) {
        const QString step = QStringLiteral("race2");
        Action action = drawVerb(random, QStringLiteral("now"), &step);
        action.sign = Action::Sign::FirstFinish;
        action.delayMs = between(random, 0, 55000);
        mActions.push_back(action);
    }
    if (chance(random, 0.12)) {
        // A cancel, often while a step's commands are out.
        Action action = drawVerb(random, QStringLiteral("cancel"));
        drawMoment(random, action);
        mActions.push_back(action);
    }
    // Verbs are counted by their first word, so "delay race1 2" and "delay 0:30" both go under
    // "admin delay".
    for (const Action &action : mActions)
        ++mTally[action.kind == Action::Kind::Verb ? QStringLiteral("admin ") + action.verb.section(QLatin1Char(' '), 0, 0)
                                                   : kindName(action.kind)]
              .drawn;
}

// The night's clock: real time since start(), multiplied by the speed and added to the plan's
// start. At speed 60, two real seconds are two minutes of the night. It means nothing before
// start() has set mRealStartMs.
qint64 FaultNight::nowMs() const
{
    return mJournal.plan.startMs + qint64(mSettings.speed) * (QDateTime::currentMSecsSinceEpoch() - mRealStartMs);
}

// Turns a span of the night into real milliseconds: 30000 at speed 60 gives 500. A moment already
// past gives 0, so its timer goes off at the next turn of the event loop.
qint64 FaultNight::realDelay(qint64 pFakeMs) const
{
    return qMax<qint64>(0, pFakeMs / mSettings.speed);
}

// mDone is tested when the timer expires, not when it is set, so timers left over at the end do
// nothing. As this object is the timer's context, its destruction cancels them too.
void FaultNight::after(qint64 pFakeMs, const std::function<void()> &pThen)
{
    QTimer::singleShot(int(realDelay(pFakeMs)), this, [this, pThen] {
        if (!mDone)
            pThen();
    });
}

void FaultNight::start()
{
    const NightPlan &plan = mJournal.plan;
    // The command files have to be there before the first tarvel starts. config.ini must wait
    // until the host has told its port.
    for (const PlannedStep &step : plan.steps) {
        QByteArray content;
        for (const QByteArray &line : step.lines)
            content += line + '\n';
        writeFile(mFolder.filePath(step.file), content);
    }
    // The zero point of the night's clock, set before the host starts because nowMs() and
    // logLine() both count from it.
    mRealStartMs = QDateTime::currentMSecsSinceEpoch();
    startHost();
    // The last resort against a night that hangs. The extra 20 seconds are real time, not the
    // night's, and give a slow machine room to end by itself.
    QTimer::singleShot(int(realDelay(giveUpMs() - plan.startMs)) + 20000, this, [this] {
        if (mDone)
            return;
        // Tells a hanging replay from a hanging night, so that the journal names the right one.
        const bool replaying = !mJournal.runs.empty() && mJournal.runs.back().replay && tarvelRunning();
        const QString what = replaying ? QStringLiteral("the start after the night") : QStringLiteral("the night");
        finish(QStringLiteral("%1 had not ended by %2").arg(what, clockText(giveUpMs())));
    });
}

void FaultNight::startHost()
{
    // Each host gets a log of its own, so the offset and the unfinished lines of the one before
    // must not carry over. The session is cleared too, as logLine() compares each session with the
    // one before it.
    ++mHostNumber;
    mHostUp = false;
    mLogPath = mFolder.filePath(QStringLiteral("host%1.log").arg(mHostNumber));
    mLogOffset = 0;
    mLogPartial.clear();
    mHostPartial.clear();
    mSession.clear();
    mClientsConnected = 0;
    // mPort is 0 for the first host and the port it reported for later ones, so that the address
    // in config.ini stays valid. The keepalive is 30 seconds of the night in real seconds: 0.500
    // at speed 60.
    const QStringList arguments{
        QStringLiteral("--port"),      QString::number(mPort),
        QStringLiteral("--log"),       mLogPath,
        QStringLiteral("--log-sessions"),
        QStringLiteral("--console"),
        QStringLiteral("--admin"),     QStringLiteral("Anna"),
        QStringLiteral("--speed"),     QString::number(mSettings.speed),
        QStringLiteral("--keepalive"), QString::number(30.0 / mSettings.speed, 'f', 3),
        QStringLiteral("--lap-time"),  QStringLiteral("60"),
    };
    mHost.setProcessChannelMode(QProcess::MergedChannels);
    mHost.start(mSettings.host, arguments);
}

void FaultNight::hostOutput()
{
    const QByteArray output = mHost.readAllStandardOutput();
    appendFile(mFolder.filePath(QStringLiteral("host%1.out").arg(mHostNumber)), output);
    // A read can end in the middle of a line; the rest stays here until its line break arrives.
    mHostPartial += output;
    int end;
    while ((end = mHostPartial.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(mHostPartial.left(end));
        mHostPartial.remove(0, end + 1);
        if (line.contains(QLatin1String("Sanitizer")) || line.contains(QLatin1String("runtime error:")))
            mJournal.hostReports.append(line);
        static const QRegularExpression listening(QStringLiteral("^tarvel-host listening on \\S+ port (\\d+)$"));
        const QRegularExpressionMatch match = listening.match(line);
        if (match.hasMatch() && !mHostUp) {
            mHostUp = true;
            mHostAttempts = 0;
            // True for the first host alone. Later hosts get neither a new config.ini nor a
            // tarvel: the one that runs has to find its own way back to the same port.
            const bool first = mPort == 0;
            mPort = quint16(match.captured(1).toUInt());
            // QFileSystemWatcher can't watch a file that doesn't exist yet, and each host writes
            // to a new one, so the path is added once the host is up.
            mLogWatcher.addPath(mLogPath);
            mJournal.add({nowMs(), JournalEntry::Kind::HostUp, mHostNumber, QByteArray(), QString(), 0});
            if (first) {
                writeFile(mFolder.filePath(QStringLiteral("config.ini")), mJournal.plan.config(mPort));
                QFile::setPermissions(mFolder.filePath(QStringLiteral("config.ini")), QFile::ReadOwner | QFile::WriteOwner);
                startTarvel(false);
                // Actions bound to a time get their timers here; the others wait for sign().
                for (const Action &action : mActions) {
                    if (action.sign == Action::Sign::Time)
                        after(action.atMs - nowMs(), [this, action] { fire(action); });
                }
                after(rescueFromMs() - nowMs(), [this] { rescue(); });
            }
            continue;
        }
        // Which of Anna's lines reached a tarvel: the host hands a prefixed
        // line to the clients that asked for the prefix, or says it as chat.
        if (!mPendingVerbs.empty() && line.contains(QLatin1String("Anna typed !countdown"))
            && line.endsWith(QLatin1String("IS_MSO (MSO_PREFIX) sent to this client alone"))) {
            // Verbs are answered in the order they were typed, so the front one belongs to this
            // line. The entry's number tells its fate: 1 when it was handed to a client, 2 when it
            // was said as chat with a client connected, 0 when it was said with none.
            mJournal.entries[mPendingVerbs.front()].number = 1;
            mPendingVerbs.erase(mPendingVerbs.begin());
        } else if (!mPendingVerbs.empty() && line.contains(QLatin1String("host: Anna says: !countdown"))) {
            mJournal.entries[mPendingVerbs.front()].number = mClientsConnected > 0 ? 2 : 0;
            mPendingVerbs.erase(mPendingVerbs.begin());
        }
    }
    // Also read here, so that the journal doesn't depend on the watcher's notice alone.
    readLog();
}

void FaultNight::readLog()
{
    QFile log(mLogPath);
    // Reads on from where the last call stopped. A call that finds nothing new changes nothing,
    // which is why several handlers can call this freely.
    if (!log.open(QIODevice::ReadOnly) || !log.seek(mLogOffset))
        return;
    const QByteArray added = log.readAll();
    mLogOffset += added.size();
    mLogPartial += added;
    int end;
    while ((end = mLogPartial.indexOf('\n')) >= 0) {
        const QByteArray line = mLogPartial.left(end);
        // The line is removed before it is handled, since logLine() can fire a host drop, whose
        // end calls readLog() again from within this loop. A line still in the buffer would be
        // journaled twice.
        mLogPartial.remove(0, end + 1);
        logLine(line);
    }
}

void FaultNight::logLine(const QByteArray &pLine)
{
    const int space = pLine.indexOf(' ');
    if (space < 0)
        return;
    const qint64 realMs = pLine.left(space).toLongLong();
    JournalEntry entry;
    // The same sum as in nowMs(), but with the time the host wrote down, so an entry carries the
    // moment it happened and not the moment it was read.
    entry.atMs = mJournal.plan.startMs + qint64(mSettings.speed) * (realMs - mRealStartMs);
    entry.host = mHostNumber;
    const QByteArray rest = pLine.mid(space + 1);
    const QByteArray kind = rest.left(rest.indexOf(' '));
    const QByteArray value = rest.mid(kind.size() + 1);
    if (kind == "SESSION") {
        entry.kind = JournalEntry::Kind::Session;
        entry.text = QString::fromUtf8(value);
        // The session before is needed to see a change: the qualifying signs are given when the
        // state is entered, not each time the host repeats it.
        const QString previous = mSession;
        mSession = entry.text;
        mJournal.add(entry);
        const bool loading = mSession.contains(QLatin1String("loading"));
        if (!loading && mSession.startsWith(QLatin1String("Qualifying:")) && previous != mSession)
            sign(Action::Sign::QualifyingStarts);
        if (mSession.startsWith(QLatin1String("Qualifying over")) && !previous.startsWith(QLatin1String("Qualifying over")))
            sign(Action::Sign::QualifyingOver);
        if (!loading && mSession.startsWith(QLatin1String("Race:")) && mSession.contains(QLatin1String(", 0 finished")))
            sign(Action::Sign::RaceStarts);
        if (mSession.startsWith(QLatin1String("Race:")) && mSession.contains(QLatin1String(", 1 finished")))
            sign(Action::Sign::FirstFinish);
        return;
    }
    if (kind == "CONNECT" || kind == "DISCONNECT") {
        entry.kind = kind == "CONNECT" ? JournalEntry::Kind::Connect : JournalEntry::Kind::Disconnect;
        entry.number = value.toInt();
        mClientsConnected += kind == "CONNECT" ? 1 : -1;
        mJournal.add(entry);
        return;
    }
    entry.kind = JournalEntry::Kind::Packet;
    // The packet stands in hexadecimal as the last field of the line, whatever comes before it.
    entry.packet = QByteArray::fromHex(rest.mid(rest.lastIndexOf(' ') + 1));
    mJournal.add(entry);
    const QByteArray text = messageText(entry.packet);
    if (packetType(entry.packet) == InSim::ISP_MST) {
        for (const PlannedStep &step : mJournal.plan.steps) {
            // A step counts as sent once its first line reaches the host. This needs every planned
            // step to have at least one line, and a first line that no other step shares.
            if (step.lines.first() == text) {
                mSentSteps.insert(step.name);
                sign(Action::Sign::Commands, step.name);
            }
        }
    } else if (packetType(entry.packet) == InSim::ISP_MTC
               && quint8(entry.packet.at(IsMtcPacket::UcidOffset)) == AnnaUcid) {
        // tarvel's answer to a skip: "Done: Race1 is skipped" puts "race1" into the set. The lower
        // case matches the names rescue() looks up.
        static const QRegularExpression skipped(QStringLiteral("^Done: (\\S+) is skipped$"));
        const QRegularExpressionMatch match = skipped.match(readableText(text));
        if (match.hasMatch())
            mSkippedSteps.insert(match.captured(1).toLower());
    }
}

void FaultNight::sign(Action::Sign pSign, const QString &pStep)
{
    // Counted per sign and step, so the commands of race1 and race2 don't add up. The count goes
    // on across host restarts, and an action fires when it equals its occurrence.
    const int seen = ++mSignsSeen[{int(pSign), pStep}];
    for (const Action &action : mActions) {
        if (action.sign != pSign || action.step != pStep || action.occurrence != seen)
            continue;
        if (action.delayMs == 0)
            fire(action);
        else
            after(action.delayMs, [this, action] { fire(action); });
    }
}

void FaultNight::hostFinished()
{
    // Must come before anything else: startHost() resets the offset and changes the path, after
    // which the last lines of this log would be lost.
    readLog();
    mLogWatcher.removePath(mLogPath);
    if (mDone)
        return;
    // The host ended before it listened, and not by this program's hand. It is tried again every
    // 100 ms, for about five seconds; these are real milliseconds, since the port is freed in real
    // time.
    if (!mHostUp && !mHostDropped) {
        // The port may still be held a moment after the last host went.
        if (++mHostAttempts > 50) {
            finish(QStringLiteral("tarvel-host could not listen again on port %1").arg(mPort));
            return;
        }
        QTimer::singleShot(100, this, [this] {
            if (!mDone)
                startHost();
        });
        return;
    }
    mHostUp = false;
    // When the host was dropped on purpose, the caller that killed it writes the journal entry,
    // and fire() also plans the return.
    if (!mHostDropped) {
        // A host that ended by itself counts as dropped, and comes back.
        mJournal.add({nowMs(), JournalEntry::Kind::HostDown, mHostNumber, QByteArray(),
                      QStringLiteral("ended by itself"), 0});
        after(1000, [this] { startHost(); });
    }
}

void FaultNight::startTarvel(bool pReplay)
{
    ++mTarvelRuns;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // systemd's notification socket, if the bench itself runs as a service: without the removal,
    // tarvel would report its state to that service's manager.
    environment.remove(QStringLiteral("NOTIFY_SOCKET"));
    // If this were inherited, tarvel's timers would keep real time while its wall clock ran at the
    // night's speed.
    environment.remove(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"));
    environment.insert(QStringLiteral("STATE_DIRECTORY"), mStateFolder);
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    environment.insert(QStringLiteral("LD_PRELOAD"), mSettings.libfaketime);
    // Relative to the real clock, so that the faked one goes on from where
    // the last run left it, at the night's speed.
    const qint64 realMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 offsetMs = nowMs() - realMs;
    // An offset of 90061500 ms at speed 60 gives "+90061.500 x60"; a negative one brings its own
    // minus sign.
    environment.insert(QStringLiteral("FAKETIME"), QStringLiteral("%1%2 x%3")
                                                       .arg(offsetMs >= 0 ? QStringLiteral("+") : QString())
                                                       .arg(QString::number(offsetMs / 1000.0, 'f', 3))
                                                       .arg(mSettings.speed));
    mTarvel.setProcessEnvironment(environment);
    mTarvel.setWorkingDirectory(mFolder.path());
    mTarvel.setProcessChannelMode(QProcess::MergedChannels);
    TarvelRun run;
    run.startMs = nowMs();
    run.replay = pReplay;
    // Added before the start, because tarvelFinished() takes the last run in the list to be the
    // one that ended.
    mJournal.runs.push_back(run);
    mJournal.add({run.startMs, JournalEntry::Kind::TarvelStart, 0, QByteArray(), QString(), pReplay ? 1 : 0});
    mTarvel.start(mSettings.tarvel, QStringList());
    // Kept because processId() is 0 once the process has ended, and removeClockLeftovers() still
    // needs it then.
    mTarvelPid = mTarvel.processId();
}

bool FaultNight::tarvelRunning() const
{
    return mTarvel.state() != QProcess::NotRunning;
}

void FaultNight::tarvelFinished(int pCode, QProcess::ExitStatus pStatus)
{
    // Puts what the host has logged so far into the journal ahead of the exit entry.
    readLog();
    TarvelRun &run = mJournal.runs.back();
    run.endMs = nowMs();
    run.crashed = pStatus != QProcess::NormalExit;
    run.status = run.crashed ? -1 : pCode;
    run.signalled = mSignalled;
    run.console = mTarvel.readAll();
    writeFile(mFolder.filePath(QStringLiteral("tarvel%1.console").arg(mTarvelRuns)), run.console);
    mJournal.add({run.endMs, JournalEntry::Kind::TarvelExit, 0, QByteArray(), QString(), run.status});
    removeClockLeftovers();
    if (mDone)
        return;
    // The order of these tests decides what an exit means: the replay's end closes everything, a
    // signal sent from here leads to a restart even if the summary was printed, and only then does
    // the summary end the night.
    if (run.replay) {
        finish();
        return;
    }
    if (mSignalled) {
        mSignalled = false;
        after(mRestartAfterMs, [this] { startTarvel(false); });
        return;
    }
    if (run.console.contains("The night ends with status ")) {
        mNightEnded = true;
        // The night is over, and so are its faults: once more, as after a
        // reboot the next morning.
        if (mDiskFull)
            freeDisk();
        // If the host happens to be down, it gets five more seconds of the night; after that the
        // replay starts whether the host is back or not.
        after(5000, [this] {
            if (mHostUp)
                startTarvel(true);
            else
                after(5000, [this] { startTarvel(true); });
        });
        return;
    }
    // Six ends without a summary are followed by a restart, the seventh gives up, so that a
    // program that fails at once can't loop until the night's limit.
    if (++mSelfEnds > 6) {
        finish(QStringLiteral("tarvel ended %1 times without the night's summary").arg(mSelfEnds));
        return;
    }
    // Started again, as a person would once the disk has room.
    if (mDiskFull)
        mStartWhenFree = true;
    else
        after(3000, [this] { startTarvel(false); });
}

void FaultNight::removeClockLeftovers()
{
    // libfaketime keeps shared memory named after the process, which a killed
    // one leaves behind.
    for (const QString &name : {QStringLiteral("/dev/shm/faketime_shm_%1"), QStringLiteral("/dev/shm/sem.faketime_sem_%1")})
        QFile::remove(name.arg(mTarvelPid));
}

void FaultNight::fire(const Action &pAction)
{
    // Timers and signs may still arrive after the summary; a fault during the replay would spoil
    // the check of an undisturbed start.
    if (mNightEnded || mDone)
        return;
    Tally &tally = mTally[pAction.kind == Action::Kind::Verb
                              ? QStringLiteral("admin ") + pAction.verb.section(QLatin1Char(' '), 0, 0)
                              : kindName(pAction.kind)];
    switch (pAction.kind) {
    case Action::Kind::KillTarvel:
    case Action::Kind::StopTarvel: {
        // While a signal is pending a second one is left out, as it would overwrite the restart
        // delay of the first. Left-out actions stay drawn but not applied in the tally.
        if (!tarvelRunning() || mSignalled)
            return;
        const bool kill = pAction.kind == Action::Kind::KillTarvel;
        // Set before the signal goes out, so that tarvelFinished() knows this end as a planned
        // one.
        mSignalled = true;
        mRestartAfterMs = pAction.forMs;
        mJournal.add({nowMs(), JournalEntry::Kind::TarvelSignal, 0, QByteArray(),
                      kill ? QStringLiteral("SIGKILL") : QStringLiteral("SIGTERM"), kill ? SIGKILL : SIGTERM});
        ::kill(pid_t(mTarvel.processId()), kill ? SIGKILL : SIGTERM);
        ++tally.applied;
        return;
    }
    case Action::Kind::DropHost:
        if (!mHostUp)
            return;
        // Noted once everything it logged is read: what it received came before.
        mHostDropped = true;
        // waitForFinished() runs hostFinished() before it returns. mHostDropped is set around it
        // so that the handler reads the log but doesn't restart the host itself.
        mHost.kill();
        mHost.waitForFinished();
        mJournal.add({nowMs(), JournalEntry::Kind::HostDown, mHostNumber, QByteArray(), QString(), 0});
        mHostDropped = false;
        ++tally.applied;
        after(pAction.forMs, [this] { startHost(); });
        return;
    case Action::Kind::FillDisk:
        if (!mDisk || mDiskFull)
            return;
        fillDisk(pAction.forMs);
        ++tally.applied;
        return;
    case Action::Kind::Verb: {
        if (!mHostUp)
            return;
        // Fired at 18:00:00 with 90000 ms, "at race1" is typed as "at race1 18:01:30".
        QString verb = pAction.verb;
        if (pAction.atInMs > 0)
            verb += QLatin1Char(' ') + QDateTime::fromMSecsSinceEpoch(nowMs() + pAction.atInMs, Qt::UTC)
                                           .toString(QStringLiteral("hh:mm:ss"));
        type(verb);
        // The verb is typed in either case, but counts as applied only if a client was there to
        // receive it.
        if (mClientsConnected > 0)
            ++tally.applied;
        if (verb.startsWith(QLatin1String("hold")) && chance(mRandom, 0.85)) {
            // An admin who holds a step mostly gives it a time again.
            const QString step = verb.section(QLatin1Char(' '), 1, 1);
            // Drawn while the night runs, from the same generator as the plan, so the results
            // depend on the order in which the holds fire. A hold without a step gives an empty
            // one, and the follow-up then names none either.
            const Action then = drawVerb(mRandom,
                                         pick(mRandom, std::vector<QString>{QStringLiteral("resume"), QStringLiteral("resume"),
                                                                            QStringLiteral("at"), QStringLiteral("now"),
                                                                            QStringLiteral("skip")}),
                                         &step);
            // Counted as drawn here, because draw() couldn't know of it.
            ++mTally[QStringLiteral("admin ") + then.verb.section(QLatin1Char(' '), 0, 0)].drawn;
            after(between(mRandom, 20000, 150000), [this, then] { fire(then); });
        }
        return;
    }
    }
}

void FaultNight::type(const QString &pVerb)
{
    const QString text = QStringLiteral("!countdown ") + pVerb;
    mJournal.add({nowMs(), JournalEntry::Kind::Verb, mHostNumber, QByteArray(), text, 0});
    // An index and not a pointer, since the list of entries keeps growing. hostOutput() uses it to
    // fill in what became of the verb.
    mPendingVerbs.push_back(mJournal.entries.size() - 1);
    mHost.write(QByteArray("Anna: ") + text.toUtf8() + '\n');
}

void FaultNight::rescue()
{
    // A night that still runs this late has a step that waits for an admin:
    // Anna skips what has not gone out, so that the night ends.
    if (mNightEnded || mDone)
        return;
    if (mHostUp && mClientsConnected > 0) {
        // Each in turn: one that tarvel refuses to skip (it went out in a way
        // the host did not see) must not keep the others waiting.
        const std::vector<PlannedStep> &steps = mJournal.plan.steps;
        for (size_t tried = 0; tried < steps.size(); ++tried) {
            // mRescued goes on from call to call, so each round starts behind the step tried last.
            // With four steps of which the first two were sent, the first round skips the third
            // and the next round begins at the fourth.
            const PlannedStep &step = steps[mRescued++ % steps.size()];
            if (!mSentSteps.contains(step.name) && !mSkippedSteps.contains(step.name)) {
                ++mTally[QStringLiteral("admin skip (rescue)")].drawn;
                ++mTally[QStringLiteral("admin skip (rescue)")].applied;
                type(QStringLiteral("skip ") + step.name);
                break;
            }
        }
    }
    // At most one skip every 30 seconds of the night, repeated until the night has ended; with the
    // host down or no client connected, the round just passes.
    after(30000, [this] { rescue(); });
}

void FaultNight::fillDisk(qint64 pForMs)
{
    mDisk->fill();
    mDiskFull = true;
    mJournal.add({nowMs(), JournalEntry::Kind::DiskFull, 0, QByteArray(), QString(), 0});
    after(pForMs, [this] {
        // tarvelFinished() may have freed the disk already when the night ended.
        if (mDiskFull)
            freeDisk();
    });
}

void FaultNight::freeDisk()
{
    mDisk->free();
    mDiskFull = false;
    mJournal.add({nowMs(), JournalEntry::Kind::DiskFree, 0, QByteArray(), QString(), 0});
    // tarvel ended by itself while the disk was full, and tarvelFinished() left its restart to
    // this moment.
    if (mStartWhenFree) {
        mStartWhenFree = false;
        after(3000, [this] { startTarvel(false); });
    }
}

void FaultNight::finish(const QString &pUnfinished)
{
    if (mDone)
        return;
    mJournal.unfinished = pUnfinished;
    if (tarvelRunning()) {
        // Disconnected, so that tarvelFinished() doesn't treat this kill as an end of tarvel's own
        // and plan a restart. What it would have noted about the run is filled in below instead.
        mTarvel.disconnect(this);
        mTarvel.kill();
        mTarvel.waitForFinished();
        TarvelRun &run = mJournal.runs.back();
        run.endMs = nowMs();
        run.crashed = true;
        run.console = mTarvel.readAll();
        writeFile(mFolder.filePath(QStringLiteral("tarvel%1.console").arg(mTarvelRuns)), run.console);
        removeClockLeftovers();
    }
    if (mHost.state() != QProcess::NotRunning) {
        // mDone isn't set yet, so this flag is what keeps hostFinished() from bringing the host
        // back.
        mHostDropped = true;
        mHost.kill();
        mHost.waitForFinished();
        readLog();
        // The number 1 and the text set this end apart from a drop during the night, which is
        // journaled with 0.
        mJournal.add({nowMs(), JournalEntry::Kind::HostDown, mHostNumber, QByteArray(), QStringLiteral("the night is over"), 1});
    }
    // Copied out while the state folder still exists, as it may lie on the small disk and not in
    // the night's folder.
    QFile::copy(QDir(mStateFolder).filePath(QStringLiteral("event_step.ini")), mFolder.filePath(QStringLiteral("event_step.ini")));
    // Set after the last entries are in and before the signal, so that timers still pending find
    // the night closed and a second finish() returns at once.
    mDone = true;
    emit finished();
}

} // namespace Faults
