// Measures the built tarvel beside a baseline taken in the same run on the same
// machine, and prints one table; scripts/bench runs it. Linux only.
#include "BenchHarness.h"
#include "InSimHost.h"
#include "MKeyFile/MKeyFile.h"
#include "config/SettingMap.h"
#include "insim/InSim.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"
#include "platform/WallClock.h"
#include "report/ExitStatus.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Bench;

namespace {

class StreamServer : public QObject
{
public:
    StreamServer(const QByteArray &pPattern, qint64 pRepeats)
        : mPattern(pPattern)
        , mRepeats(pRepeats)
    {
        mServer.listen(QHostAddress::LocalHost);
        connect(&mServer, &QTcpServer::newConnection, this, [this] {
            mClient = mServer.nextPendingConnection();
            connect(mClient, &QTcpSocket::readyRead, this, [this] { readClient(); });
            connect(mClient, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        });
    }

    quint16 port() const { return mServer.serverPort(); }
    qint64 totalBytes() const { return mPattern.size() * mRepeats + 4; }
    qint64 elapsedNs() const { return mElapsedNs; }

private:
    void readClient()
    {
        mReceived += mClient->readAll();
        if (!mTimer.isValid() && mReceived.size() >= IsIsiPacket::Size) {
            mReceived.remove(0, IsIsiPacket::Size);
            mTimer.start();
            pump();
        }
        if (mTimer.isValid() && mReceived.contains(QByteArray::fromHex("04030000")) && mElapsedNs < 0)
            mElapsedNs = mTimer.nsecsElapsed();
    }

    void pump()
    {
        if (!mTimer.isValid())
            return;
        while (mClient->bytesToWrite() < (8 << 20) && mSent < mRepeats) {
            mClient->write(mPattern);
            ++mSent;
        }
        if (mSent == mRepeats && !mFinished) {
            mClient->write(QByteArray::fromHex("04030000"));
            mFinished = true;
        }
    }

    QTcpServer mServer;
    QTcpSocket *mClient = nullptr;
    QByteArray mPattern;
    qint64 mRepeats;
    qint64 mSent = 0;
    bool mFinished = false;
    QByteArray mReceived;
    QElapsedTimer mTimer;
    qint64 mElapsedNs = -1;
};

// Seconds that the reader took for the whole stream, or -1.
double streamSeconds(const QByteArray &pPattern, qint64 pRepeats, bool pBaseline)
{
    StreamServer server(pPattern, pRepeats);
    QProcess process;
    RunFolder folder(server.port(), "2031-05-17", 1000);
    if (pBaseline) {
        process.start(baselinePath("baseline_reader"),
                      {QString::number(server.port()), QString::number(server.totalBytes())});
    } else {
        folder.start(process);
    }
    const bool done = waitFor([&] { return server.elapsedNs() >= 0; }, 600000);
    stop(process);
    return done ? server.elapsedNs() / 1e9 : -1;
}

void framing()
{
    struct Stream
    {
        QString name;
        QByteArray pattern;
        qint64 packetsPerPattern;
        qint64 repeats;
        bool packetGoal;
    };
    QByteArray big(240, '\0');
    big[InSim::SizeOffset] = char(240);
    big[InSim::TypeOffset] = char(InSim::ISP_BTN);
    QByteArray mixed;
    for (int size = 4; size <= 240; size += 4) {
        QByteArray packet(size, '\0');
        packet[InSim::SizeOffset] = char(size);
        packet[InSim::TypeOffset] = char(size % 3 == 0 ? InSim::ISP_BTN : InSim::ISP_MST);
        mixed += packet;
    }
    const QByteArray tiny = QByteArray::fromHex("04030001");
    const std::vector<Stream> streams{
        {QStringLiteral("240-byte packets, 1,000,000"), big.repeated(1000), 1000, 1000, false},
        {QStringLiteral("4-byte packets, 10,000,000"), tiny.repeated(100000), 100000, 100, true},
        {QStringLiteral("mixed 4-240 bytes, 1,200,000"), mixed.repeated(100), 5900, 200, false},
    };
    for (const Stream &stream : streams) {
        const double tarvel = streamSeconds(stream.pattern, stream.repeats, false);
        const double baseline = streamSeconds(stream.pattern, stream.repeats, true);
        const double packets = double(stream.packetsPerPattern) * stream.repeats + 1;
        const double megabytes = (double(stream.pattern.size()) * stream.repeats + 4) / 1e6;
        const bool measured = tarvel > 0 && baseline > 0;
        report({QStringLiteral("framing, ") + stream.name + QStringLiteral(", packets/s"), number(packets / tarvel),
                number(packets / baseline), number(baseline / tarvel, 2),
                stream.packetGoal ? QStringLiteral("at least 15,000,000 packets/s") : QStringLiteral("-"),
                measured && (!stream.packetGoal || packets / tarvel >= 15e6)});
        report({QStringLiteral("framing, ") + stream.name + QStringLiteral(", MB/s"), number(megabytes / tarvel, 1),
                number(megabytes / baseline, 1), number(baseline / tarvel, 2),
                stream.packetGoal ? QStringLiteral("-") : QStringLiteral("at least 0.8 of the baseline"),
                measured && (stream.packetGoal || baseline / tarvel >= 0.8)});
    }
}

// Button arrival times and texts as the host saw them.
struct ButtonLog
{
    std::vector<qint64> arrivalsNs;
    QList<QByteArray> texts;
};

void recordButtons(InSimHost &pHost, ButtonLog &pLog, const QElapsedTimer &pClock)
{
    QObject::connect(&pHost, &InSimHost::packetReceived, [&pLog, &pClock](const QByteArray &pPacket) {
        if (quint8(pPacket.at(InSim::TypeOffset)) != InSim::ISP_BTN)
            return;
        pLog.arrivalsNs.push_back(pClock.nsecsElapsed());
        const QByteArray text = pPacket.mid(IsBtnPacket::TextOffset);
        pLog.texts.append(text.left(text.indexOf('\0')));
    });
}

// The seconds left that a button text shows: the last H:MM:SS or M:SS in it.
qint64 shownSeconds(const QByteArray &pText)
{
    const QList<QByteArray> parts = pText.mid(pText.lastIndexOf(' ') + 1).split(':');
    qint64 seconds = 0;
    for (const QByteArray &part : parts)
        seconds = seconds * 60 + part.toLongLong();
    return seconds;
}

// The first button goes out at once and the refreshes follow in step with the
// seconds, so intervals and steps are counted from the second button on.
void precision(const ButtonLog &pLog, int pInterval, const QString &pName)
{
    std::vector<double> deviations;
    for (size_t i = 2; i < pLog.arrivalsNs.size(); ++i)
        deviations.push_back(std::abs((pLog.arrivalsNs[i] - pLog.arrivalsNs[i - 1]) / 1e6 - pInterval));
    std::sort(deviations.begin(), deviations.end());
    auto quantile = [&](double pQ) { return deviations.empty() ? -1 : deviations[size_t(pQ * (deviations.size() - 1))]; };
    int skipped = 0;
    int repeated = 0;
    for (int i = 2; i < pLog.texts.size(); ++i) {
        const qint64 step = shownSeconds(pLog.texts.at(i - 1)) - shownSeconds(pLog.texts.at(i));
        if (step > 1)
            ++skipped;
        if (step == 0 && pInterval >= 1000)
            ++repeated;
    }
    report({pName + QStringLiteral(", deviation median / p99 / max (ms)"),
            number(quantile(0.5), 3) + QStringLiteral(" / ") + number(quantile(0.99), 3) + QStringLiteral(" / ")
                + number(deviations.empty() ? -1 : deviations.back(), 3),
            QStringLiteral("%1 ms interval").arg(pInterval), QStringLiteral("-"), QStringLiteral("p99 under 2 ms"),
            !deviations.empty() && quantile(0.99) < 2});
    report({pName + QStringLiteral(", seconds skipped / repeated"),
            QStringLiteral("%1 / %2 over %3 buttons").arg(skipped).arg(repeated).arg(pLog.texts.size()),
            QStringLiteral("0 / 0"), QStringLiteral("-"), QStringLiteral("none"), skipped == 0 && repeated == 0});
}

void countdown()
{
    QTextStream &display = nullDisplay();
    QElapsedTimer clock;
    clock.start();

    InSimHost slowHost(quietHost(), display);
    InSimHost fastHost(quietHost(), display);
    // The ticking baseline's buttons go to a host of their own.
    InSimHost tickHost(quietHost(), display);
    slowHost.listen(nullptr);
    fastHost.listen(nullptr);
    tickHost.listen(nullptr);
    ButtonLog slow;
    ButtonLog fast;
    recordButtons(slowHost, slow, clock);
    recordButtons(fastHost, fast, clock);

    RunFolder slowFolder(slowHost.serverPort(), "2031-05-17", 1000);
    RunFolder fastFolder(fastHost.serverPort(), "2031-05-17", 100);
    QProcess slowProgram;
    QProcess fastProgram;
    QProcess idleBaseline;
    QProcess tickBaseline;
    // One countdown at a time: both refresh in step with the seconds, and two at
    // the same instant would make the host's own handling show up as jitter.
    fastFolder.start(fastProgram);
    waitFor([&] { return fast.texts.size() >= 601; }, 200000);
    stop(fastProgram);

    slowFolder.start(slowProgram);
    idleBaseline.start(baselinePath("baseline_idle"), {QString::number(slowHost.serverPort())});
    tickBaseline.start(baselinePath("baseline_tick"), {QString::number(tickHost.serverPort())});
    idleBaseline.waitForStarted();
    tickBaseline.waitForStarted();
    waitFor([&] { return !slow.texts.isEmpty(); }, 10000);
    const qint64 startNs = clock.nsecsElapsed();
    const ProcessFigures programStart = figuresOf(slowProgram.processId());
    const ProcessFigures baselineStart = figuresOf(idleBaseline.processId());
    const ProcessFigures tickStart = figuresOf(tickBaseline.processId());
    waitFor([&] { return slow.texts.size() >= 126; }, 200000);
    const double hours = (clock.nsecsElapsed() - startNs) / 3.6e12;
    const ProcessFigures programEnd = figuresOf(slowProgram.processId());
    const ProcessFigures baselineEnd = figuresOf(idleBaseline.processId());
    const ProcessFigures tickEnd = figuresOf(tickBaseline.processId());
    stop(slowProgram);
    stop(idleBaseline);
    stop(tickBaseline);

    precision(slow, 1000, QStringLiteral("ticks at 1000 ms"));
    precision(fast, 100, QStringLiteral("ticks at 100 ms"));
    report({QStringLiteral("peak resident memory while counting down (KiB)"), number(programEnd.peakKiB),
            number(baselineEnd.peakKiB), number(double(programEnd.peakKiB) / baselineEnd.peakKiB, 2),
            QStringLiteral("at most 1.1 times the baseline"), programEnd.peakKiB <= 1.1 * baselineEnd.peakKiB});
    const double programCpu = (programEnd.cpuNs - programStart.cpuNs) / 1e9 / hours;
    const double baselineCpu = (baselineEnd.cpuNs - baselineStart.cpuNs) / 1e9 / hours;
    const double tickCpu = (tickEnd.cpuNs - tickStart.cpuNs) / 1e9 / hours;
    report({QStringLiteral("CPU time per hour of a 1 s countdown (s, over %1 s)").arg(number(hours * 3600)),
            number(programCpu, 3), number(tickCpu, 3) + QStringLiteral(" (a button a second)"),
            number(programCpu / tickCpu, 2), QStringLiteral("at most 1.25 times the baseline"),
            tickCpu > 0 && programCpu <= 1.25 * tickCpu});
    report({QStringLiteral("CPU time per hour of a 1 s countdown, beside an idle socket (s)"), number(programCpu, 3),
            number(baselineCpu, 3) + QStringLiteral(" (idle socket)"), QStringLiteral("-"),
            QStringLiteral("under 0.5 s per hour"), programCpu < 0.5});
}

void soak()
{
    QTextStream &display = nullDisplay();
    QElapsedTimer clock;
    clock.start();
    InSimHost host(quietHost(), display);
    host.listen(nullptr);
    qint64 buttons = 0;
    qint64 outOfOrder = 0;
    qint64 lastShown = -1;
    QObject::connect(&host, &InSimHost::packetReceived, [&](const QByteArray &pPacket) {
        if (quint8(pPacket.at(InSim::TypeOffset)) != InSim::ISP_BTN)
            return;
        ++buttons;
        const QByteArray text = pPacket.mid(IsBtnPacket::TextOffset);
        const qint64 shown = shownSeconds(text.left(text.indexOf('\0')));
        if (lastShown >= 0 && (shown > lastShown || lastShown - shown > 1))
            ++outOfOrder;
        lastShown = shown;
    });
    RunFolder folder(host.serverPort(), "2031-05-17", 1);
    QProcess program;
    folder.start(program);
    constexpr qint64 ticks = 100000;
    waitFor([&] { return buttons >= 1000; }, 20000);
    const ProcessFigures start = figuresOf(program.processId());
    const qint64 startButtons = buttons;
    QElapsedTimer soakTime;
    soakTime.start();
    waitFor([&] { return buttons >= startButtons + ticks; }, 400000);
    const ProcessFigures end = figuresOf(program.processId());
    stop(program);
    report({QStringLiteral("soak: resident memory after %1 ticks at 1 ms (KiB)").arg(buttons - startButtons),
            number(end.residentKiB), number(start.residentKiB) + QStringLiteral(" at its start"),
            QStringLiteral("+%1 KiB").arg(end.residentKiB - start.residentKiB), QStringLiteral("growth under 64 KiB"),
            end.residentKiB - start.residentKiB < 64});
    report({QStringLiteral("soak: buttons received, out of order"),
            QStringLiteral("%1 in %2 s, %3 out of order").arg(buttons - startButtons).arg(number(soakTime.elapsed() / 1000.0, 1)).arg(outOfOrder),
            QStringLiteral("one per tick"), QStringLiteral("-"), QStringLiteral("every tick's button"),
            buttons - startButtons >= ticks && outOfOrder == 0});
}

void scaling()
{
    QTextStream &display = nullDisplay();
    double perLineAtTen = 0;
    for (int lines : {10, 1000, 100000}) {
        QElapsedTimer clock;
        InSimHost host(quietHost(), display);
        host.listen(nullptr);
        int messages = 0;
        qint64 lastNs = 0;
        QObject::connect(&host, &InSimHost::packetReceived, [&](const QByteArray &pPacket) {
            if (quint8(pPacket.at(InSim::TypeOffset)) == InSim::ISP_ISI)
                clock.start();
            if (quint8(pPacket.at(InSim::TypeOffset)) == InSim::ISP_MST) {
                ++messages;
                lastNs = clock.nsecsElapsed();
            }
        });
        QByteArrayList commands;
        for (int i = 0; i < lines; ++i)
            commands.append("/msg line " + QByteArray::number(i));
        RunFolder folder(host.serverPort(), "2020-01-01", 1000, commands.join('\n'));
        QProcess program;
        folder.start(program);
        waitFor([&] { return program.state() == QProcess::NotRunning && messages == lines; }, 120000);
        const double perLine = lastNs / 1e3 / lines;
        if (lines == 10)
            perLineAtTen = perLine;
        report({QStringLiteral("event step to last IS_MST, %1 lines (ms; µs per line)").arg(number(lines)),
                number(lastNs / 1e6, 2) + QStringLiteral("; ") + number(perLine, 2),
                number(perLineAtTen, 2) + QStringLiteral(" µs per line at 10 lines"),
                number(perLine / perLineAtTen, 2), QStringLiteral("no faster growth than the input"),
                messages == lines && perLine <= 1.5 * perLineAtTen});
    }

    double firstRatio = 0;
    for (int sections : {1000, 10000}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.ini"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        for (int i = 0; i < sections; ++i)
            file.write("[section" + QByteArray::number(i) + "]\nserver 127.0.0.1\nport 29999\ntimer_string Race starts in\n");
        file.close();
        QElapsedTimer timer;
        timer.start();
        qint64 entries = 0;
        for (int round = 0; round < 10; ++round)
            entries += qint64(flattenKeyFile(MKeyFile(path)).size());
        const double loadMs = timer.nsecsElapsed() / 1e7;
        timer.start();
        qint64 lines = 0;
        for (int round = 0; round < 10; ++round) {
            QFile plain(path);
            plain.open(QIODevice::ReadOnly);
            while (!plain.atEnd())
                lines += plain.readLine().isEmpty() ? 0 : 1;
        }
        const double readMs = timer.nsecsElapsed() / 1e7;
        const double ratio = loadMs / readMs;
        if (firstRatio == 0)
            firstRatio = ratio;
        report({QStringLiteral("config.ini of %1 sections: load and flatten (ms)").arg(number(sections)),
                number(loadMs, 2), number(readMs, 2) + QStringLiteral(" (reading its lines)"), number(ratio, 2),
                QStringLiteral("no faster growth than the input"), ratio <= 2 * firstRatio});
        Q_UNUSED(entries)
        Q_UNUSED(lines)
    }
}

// One line of 1, 16 and 64 MiB: loading must take time in step with the
// input, not with its square.
void keyFileLines()
{
    double perMiBAtOne = 0;
    for (int mebibytes : {1, 16, 64}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.ini"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("[timer]\ntimer_string ");
        const QByteArray chunk(1024 * 1024, 'x');
        for (int i = 0; i < mebibytes; ++i)
            file.write(chunk);
        file.write("\nevent_time 20:30\n");
        file.close();

        QElapsedTimer timer;
        timer.start();
        const qint64 entries = qint64(flattenKeyFile(MKeyFile(path)).size());
        const double loadMs = timer.nsecsElapsed() / 1e6;
        timer.start();
        QFile plain(path);
        plain.open(QIODevice::ReadOnly);
        const qint64 bytes = plain.readAll().size();
        const double readMs = timer.nsecsElapsed() / 1e6;
        const double perMiB = loadMs / mebibytes;
        if (mebibytes == 1)
            perMiBAtOne = perMiB;
        report({QStringLiteral("config.ini with a line of %1 MiB: load (ms; ms per MiB)").arg(mebibytes),
                number(loadMs, 1) + QStringLiteral("; ") + number(perMiB, 2),
                number(readMs, 1) + QStringLiteral(" (reading its %1 bytes)").arg(bytes), number(perMiB / perMiBAtOne, 2),
                QStringLiteral("ms per MiB no more than twice that at 1 MiB"), entries == 2 && perMiB <= 2 * perMiBAtOne});
    }
}

double median(std::vector<double> pValues)
{
    std::sort(pValues.begin(), pValues.end());
    return pValues[pValues.size() / 2];
}

QString spread(std::vector<double> pValues, int pDecimals)
{
    std::sort(pValues.begin(), pValues.end());
    return number(pValues[pValues.size() / 2], pDecimals) + QStringLiteral(" / ") + number(pValues.back(), pDecimals);
}

// CPU time of every thread of a process so far, in nanoseconds, by the
// scheduler's own count (/proc/PID/stat counts in 10 ms ticks).
qint64 processCpuNs(qint64 pPid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pPid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

// One event instant, for tarvel or for the anchor: how late its first IS_MST
// reached the host, and the CPU time the program spent in the last second
// until then.
struct EventRun
{
    double lateMs = 1e9;
    double cpuMs = -1;
};

// The event comes this long after the program starts: time enough to start
// and connect, also beside busy loops.
constexpr qint64 EventLeadMs = 1500;
// The CPU time is counted from this long before the instant: before the step's
// preparation a second ahead, after the refresh 1010 ms ahead.
constexpr qint64 CpuWindowMs = 1005;

// pStart starts the program against the host on the port it is given and
// returns the instant in real microseconds. With pRunsToItsEnd, the program is
// left to end once LFS confirms: libfaketime, preloaded, leaves its shared
// memory behind when it is killed.
EventRun eventRun(const std::function<qint64(quint16, QProcess &)> &pStart, bool pRunsToItsEnd)
{
    InSimHost host(quietHost(), nullDisplay());
    host.listen(nullptr);
    QProcess program;
    EventRun run;
    qint64 arrivalUs = -1;
    qint64 cpuAtStartNs = -1;
    QObject::connect(&host, &InSimHost::packetReceived, [&](const QByteArray &pPacket) {
        if (quint8(pPacket.at(InSim::TypeOffset)) != InSim::ISP_MST || arrivalUs >= 0)
            return;
        arrivalUs = wallClockUs();
        if (cpuAtStartNs >= 0)
            run.cpuMs = (processCpuNs(program.processId()) - cpuAtStartNs) / 1e6;
    });
    const qint64 instantUs = pStart(host.serverPort(), program);
    QTimer window;
    window.setTimerType(Qt::PreciseTimer);
    window.setSingleShot(true);
    QObject::connect(&window, &QTimer::timeout, [&] { cpuAtStartNs = processCpuNs(program.processId()); });
    window.start(int(qMax<qint64>(0, (instantUs - wallClockUs()) / 1000 - CpuWindowMs)));
    waitFor([&] { return arrivalUs >= 0 || program.state() == QProcess::NotRunning; }, 30000);
    if (arrivalUs >= 0)
        run.lateMs = (arrivalUs - instantUs) / 1000.0;
    if (pRunsToItsEnd)
        waitFor([&] { return program.state() == QProcess::NotRunning; }, 30000);
    // What follows the commands is no part of the figures.
    stop(program);
    return run;
}

EventRun tarvelEventRun(int pInterval)
{
    const qint64 eventMs = QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC).toMSecsSinceEpoch();
    std::unique_ptr<RunFolder> folder;
    return eventRun([&](quint16 pPort, QProcess &pProgram) {
        // tarvel's clock is shifted by whole milliseconds: the real instant of
        // its event is known here exactly.
        const qint64 offsetMs = eventMs - QDateTime::currentMSecsSinceEpoch() - EventLeadMs;
        folder = std::make_unique<RunFolder>(pPort, "2031-05-17", pInterval, "/end\n");
        folder->startShifted(pProgram, offsetMs);
        return (eventMs - offsetMs) * 1000;
    }, true);
}

EventRun anchorEventRun()
{
    return eventRun([](quint16 pPort, QProcess &pProgram) {
        const qint64 instantUs = (QDateTime::currentMSecsSinceEpoch() + EventLeadMs) * 1000;
        pProgram.setProcessChannelMode(QProcess::ForwardedChannels);
        pProgram.start(baselinePath("baseline_event"), {QString::number(pPort), QString::number(instantUs)});
        return instantUs;
    }, false);
}

// Two processes that never sleep, one per core of the build machine: the
// step must wake beside them as on a host machine busy running LFS.
class BusyLoops
{
public:
    BusyLoops()
    {
        for (QProcess &loop : mLoops) {
            loop.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            loop.waitForStarted();
        }
    }
    ~BusyLoops()
    {
        for (QProcess &loop : mLoops)
            stop(loop);
    }

private:
    QProcess mLoops[2];
};

void eventLateness()
{
    constexpr int runs = 50;
    const QString anchor = QStringLiteral(" (clock_nanosleep until the instant, then one write)");
    struct Case
    {
        int interval;
        bool busy;
    };
    for (const Case &measured : {Case{100, false}, Case{1000, false}, Case{7000, false}, Case{100, true},
                                 Case{1000, true}}) {
        std::unique_ptr<BusyLoops> busy(measured.busy ? new BusyLoops : nullptr);
        std::vector<double> tarvelLate;
        std::vector<double> anchorLate;
        std::vector<double> tarvelCpu;
        std::vector<double> anchorCpu;
        // Taken in turns, so that the machine's load moves both alike.
        for (int run = 0; run < runs; ++run) {
            const EventRun ours = tarvelEventRun(measured.interval);
            const EventRun theirs = anchorEventRun();
            tarvelLate.push_back(ours.lateMs);
            anchorLate.push_back(theirs.lateMs);
            tarvelCpu.push_back(ours.cpuMs);
            anchorCpu.push_back(theirs.cpuMs);
        }
        const double worst = *std::max_element(tarvelLate.begin(), tarvelLate.end());
        const double anchorWorst = *std::max_element(anchorLate.begin(), anchorLate.end());
        const QString beside = measured.busy ? QStringLiteral(" beside two busy loops") : QString();
        report({QStringLiteral("commands after the event instant at %1 ms%2, median / worst of %3 runs (ms)")
                    .arg(measured.interval)
                    .arg(beside)
                    .arg(runs),
                spread(tarvelLate, 2), spread(anchorLate, 2) + anchor, number(worst / anchorWorst, 2),
                measured.busy ? QStringLiteral("worst at most 1.5 times the anchor's worst")
                              : QStringLiteral("worst under 2 ms and at most 1.5 times the anchor's worst"),
                worst <= 1.5 * anchorWorst && (measured.busy || worst < 2)});
        if (measured.interval == 1000 && !measured.busy) {
            report({QStringLiteral("CPU time from 1 s before the instant to the commands at 1000 ms, median / max of "
                                   "%1 runs (ms)")
                        .arg(runs),
                    spread(tarvelCpu, 3), spread(anchorCpu, 3) + anchor, QStringLiteral("-"), QStringLiteral("-"),
                    true});
        }
    }
}

// Lines tarvel writes to standard error, as they arrive on the pipe.
class ConsoleReader
{
public:
    ConsoleReader(QProcess &pProcess, std::function<void(const QByteArray &)> pLine)
        : mProcess(pProcess)
        , mLine(std::move(pLine))
    {
        pProcess.setProcessChannelMode(QProcess::SeparateChannels);
        mConnection = QObject::connect(&pProcess, &QProcess::readyReadStandardError, [this] { read(); });
    }
    ~ConsoleReader() { QObject::disconnect(mConnection); }

    const QByteArray &text() const { return mText; }

private:
    void read()
    {
        mPending += mProcess.readAllStandardError();
        int end;
        while ((end = mPending.indexOf('\n')) >= 0) {
            const QByteArray line = mPending.left(end);
            mPending.remove(0, end + 1);
            mText += line + '\n';
            mLine(line);
        }
    }

    QProcess &mProcess;
    std::function<void(const QByteArray &)> mLine;
    QMetaObject::Connection mConnection;
    QByteArray mPending;
    QByteArray mText;
};

// The line of a step that saw its race start; in a night of several steps
// after the step's name.
bool saysRaceStarted(const QByteArray &pLine)
{
    const QByteArray started = "The race started at ";
    return pLine.startsWith(started) || pLine.contains(": " + started);
}

// How long the substitute host's track loads after /restart: the race starts
// well after LFS confirmed the commands, as on a real host.
constexpr int EffectLoadMs = 500;

// One step whose /restart starts a race: how long from the host handing the
// race's IS_RST (ReqI 0) to its socket to tarvel's line about it arriving on
// the pipe of its standard error, both on the bench's clock; -1 when either
// is missing or tarvel did not end with status 0.
double effectLineMs()
{
    InSimHost::Options options = quietHost();
    options.session.loadMs = EffectLoadMs;
    InSimHost host(options, nullDisplay());
    host.listen(nullptr);
    QElapsedTimer clock;
    clock.start();
    qint64 resetNs = -1;
    qint64 lineNs = -1;
    // Connected after the host's own handler: the packet is on its way.
    QObject::connect(&host.session(), &RaceSession::send, [&](const QByteArray &pPackets) {
        if (resetNs < 0 && quint8(pPackets.at(InSim::TypeOffset)) == InSim::ISP_RST
            && pPackets.at(InSim::ReqIOffset) == 0)
            resetNs = clock.nsecsElapsed();
    });
    QProcess program;
    ConsoleReader console(program, [&](const QByteArray &pLine) {
        if (lineNs < 0 && saysRaceStarted(pLine))
            lineNs = clock.nsecsElapsed();
    });
    const qint64 eventMs = QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC).toMSecsSinceEpoch();
    RunFolder folder(host.serverPort(), "2031-05-17", 1000, "/restart\n");
    folder.startShifted(program, eventMs - QDateTime::currentMSecsSinceEpoch() - EventLeadMs,
                        QProcess::SeparateChannels);
    // Left to end by itself: libfaketime, preloaded, leaves its shared memory
    // behind when it is killed.
    waitFor([&] { return program.state() == QProcess::NotRunning; }, 60000);
    const bool ended = program.state() == QProcess::NotRunning && program.exitStatus() == QProcess::NormalExit
        && program.exitCode() == 0;
    stopFaked(program);
    if (!ended || resetNs < 0 || lineNs < 0) {
        std::printf("    no figure from this run:\n%s", console.text().constData());
        return -1;
    }
    return (lineNs - resetNs) / 1e6;
}

// About the size of the event step's record once its effect is in it.
constexpr int RecordBytes = 520;

// What tarvel does between reading the race's IS_RST and printing its line:
// the record's durable write, here alone, in a folder of the same file system
// as the run's: a file written and synced, renamed over the one before, and
// its folder synced. Milliseconds, or -1 when a call failed.
double durableWriteMs()
{
    const QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("record.ini")));
    const QByteArray written = path + ".new";
    const QByteArray content(RecordBytes, 'x');
    QElapsedTimer timer;
    timer.start();
    const int file = ::open(written.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool done = file >= 0 && ::write(file, content.constData(), size_t(content.size())) == content.size()
        && ::fdatasync(file) == 0;
    done = file >= 0 && ::close(file) == 0 && done;
    done = done && ::rename(written.constData(), path.constData()) == 0;
    const int directory = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    done = done && directory >= 0 && ::fsync(directory) == 0;
    if (directory >= 0)
        ::close(directory);
    return done ? timer.nsecsElapsed() / 1e6 : -1;
}

void effect()
{
    constexpr int runs = 25;
    std::vector<double> tarvel;
    std::vector<double> anchor;
    std::vector<double> record;
    bool complete = true;
    // Taken in turns, so that the machine's load moves all three alike.
    for (int run = 0; run < runs; ++run) {
        const double line = effectLineMs();
        complete = complete && line >= 0;
        if (line >= 0)
            tarvel.push_back(line);
        anchor.push_back(anchorEventRun().lateMs);
        record.push_back(durableWriteMs());
    }
    if (tarvel.empty())
        tarvel.push_back(-1);
    const QString name = QStringLiteral("LFS's IS_RST to tarvel's line \"The race started at ...\", median / worst of "
                                        "%1 runs (ms)")
                             .arg(tarvel.size());
    report({name, spread(tarvel, 2),
            spread(anchor, 2) + QStringLiteral(" (event anchor: clock_nanosleep until the instant, then one write)"),
            number(median(tarvel) / median(anchor), 2) + QStringLiteral(" (medians)"), QStringLiteral("-"), complete});
    report({name, spread(tarvel, 2),
            spread(record, 2)
                + QStringLiteral(" (the record's durable write alone: %1 bytes written, fdatasync, rename, fsync of "
                                 "the folder)")
                      .arg(RecordBytes),
            number(median(tarvel) / median(record), 2) + QStringLiteral(" (medians)"), QStringLiteral("-"),
            complete && *std::min_element(record.begin(), record.end()) >= 0});
}

// CPU time and wake-ups of a process at one moment, on the bench's clock.
struct Usage
{
    qint64 atNs = -1;
    qint64 cpuNs = 0;
    qint64 wakeUps = 0;
};

// Times every thread of a process went to sleep of its own accord so far:
// each such sleep ends in one wake-up.
qint64 processWakeUps(qint64 pPid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pPid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return total;
}

// Keep-alives of LFS's own 30 s that the windows of the idle figures span.
constexpr int IdleKeepAlives = 10;

// A program connected to a host of its own and measured over IdleKeepAlives
// keep-alives: its window opens as its answer to one reaches the host, once
// the bench says it is in the state measured, and closes at the answer to the
// last, so that it holds the same number of keep-alives whatever their phase.
class IdleWindow
{
public:
    IdleWindow(InSimHost &pHost, QProcess &pProgram, const QElapsedTimer &pClock)
    {
        mConnection = QObject::connect(&pHost, &InSimHost::packetReceived, [this, &pProgram, &pClock](const QByteArray &pPacket) {
            if (!mOpen || pPacket != QByteArray::fromHex("04030000") || mEnd.atNs >= 0)
                return;
            const Usage now{pClock.nsecsElapsed(), processCpuNs(pProgram.processId()),
                            processWakeUps(pProgram.processId())};
            if (mStart.atNs < 0)
                mStart = now;
            else if (++mAnswers == IdleKeepAlives)
                mEnd = now;
        });
    }
    ~IdleWindow() { QObject::disconnect(mConnection); }

    void open() { mOpen = true; }
    bool isDone() const { return mEnd.atNs >= 0; }
    double hours() const { return (mEnd.atNs - mStart.atNs) / 3.6e12; }
    double cpuSecondsPerHour() const { return (mEnd.cpuNs - mStart.cpuNs) / 1e9 / hours(); }
    double wakeUpsPerHour() const { return (mEnd.wakeUps - mStart.wakeUps) / hours(); }

private:
    QMetaObject::Connection mConnection;
    bool mOpen = false;
    int mAnswers = 0;
    Usage mStart;
    Usage mEnd;
};

// A night whose event step, on the real clock at pEvent, starts a race; pRest
// holds the steps after it.
QByteArray idleNightConfig(quint16 pPort, const QDateTime &pEvent, const QByteArray &pRest)
{
    return "[connection]\nserver 127.0.0.1\nport " + QByteArray::number(pPort)
        + "\n[timer]\ntimer_string Race 1 starts in\nevent_date "
        + pEvent.toString(QStringLiteral("yyyy-MM-dd")).toLatin1() + "\nevent_time "
        + pEvent.toString(QStringLiteral("HH:mm")).toLatin1() + '\n' + pRest;
}

void between()
{
    QElapsedTimer clock;
    clock.start();
    // A race that runs for hours: nothing but keep-alives comes from LFS.
    InSimHost::Options options = quietHost();
    options.session.lapMs = 3 * 60 * 60 * 1000;
    InSimHost finishHost(options, nullDisplay());
    InSimHost showBeforeHost(options, nullDisplay());
    InSimHost anchorHost(options, nullDisplay());
    for (InSimHost *host : {&finishHost, &showBeforeHost, &anchorHost})
        host->listen(nullptr);

    // config.ini takes the event's time in minutes: tarvel runs on the real
    // clock, free of libfaketime, and the event is the next whole minute with
    // time enough to start and connect.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch() + 15000;
    const QDateTime event = QDateTime::fromMSecsSinceEpoch((nowMs / 60000 + 1) * 60000, Qt::UTC);
    RunFolder finishFolder(idleNightConfig(finishHost.serverPort(), event,
                                           "[step race2]\nafter event finish 3:00:00\n"));
    RunFolder showBeforeFolder(idleNightConfig(
        showBeforeHost.serverPort(), event,
        "[step race2]\nat " + event.addSecs(3 * 60 * 60).toString(QStringLiteral("HH:mm")).toLatin1()
            + "\nshow_before 60\n"));
    for (RunFolder *folder : {&finishFolder, &showBeforeFolder}) {
        folder->write(QStringLiteral("timeout_commands.txt"), "/restart\n");
        folder->write(QStringLiteral("race2.txt"), "/restart\n");
    }

    QProcess finishProgram;
    QProcess showBeforeProgram;
    QProcess anchor;
    int racesStarted = 0;
    const auto countRace = [&racesStarted](const QByteArray &pLine) {
        racesStarted += saysRaceStarted(pLine) ? 1 : 0;
    };
    ConsoleReader finishConsole(finishProgram, countRace);
    ConsoleReader showBeforeConsole(showBeforeProgram, countRace);
    IdleWindow finishWindow(finishHost, finishProgram, clock);
    IdleWindow showBeforeWindow(showBeforeHost, showBeforeProgram, clock);
    IdleWindow anchorWindow(anchorHost, anchor, clock);
    QProcessEnvironment utc;
    utc.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    finishFolder.startWith(finishProgram, utc);
    showBeforeFolder.startWith(showBeforeProgram, utc);
    anchor.start(baselinePath("baseline_keepalive"), {QString::number(anchorHost.serverPort())});
    anchor.waitForStarted();

    const bool started = waitFor([&] { return racesStarted == 2; }, 120000);
    for (IdleWindow *window : {&finishWindow, &showBeforeWindow, &anchorWindow})
        window->open();
    const bool measured = started && waitFor([&] {
        return finishWindow.isDone() && showBeforeWindow.isDone() && anchorWindow.isDone();
    }, (IdleKeepAlives + 3) * 30000);
    const bool stillRunning = finishProgram.state() == QProcess::Running
        && showBeforeProgram.state() == QProcess::Running;
    for (QProcess *process : {&finishProgram, &showBeforeProgram, &anchor}) {
        process->terminate();
        if (!process->waitForFinished(10000))
            stop(*process);
    }
    if (!measured || !stillRunning) {
        std::printf("    no figures: the races did not start, or a window did not close\n%s%s",
                    finishConsole.text().constData(), showBeforeConsole.text().constData());
        return;
    }

    const double anchorCpu = anchorWindow.cpuSecondsPerHour();
    const QString anchorText = number(anchorCpu, 4) + QStringLiteral(" (a Qt client that answers keep-alives)");
    const QString over = QStringLiteral(", over %1 keep-alives").arg(IdleKeepAlives);
    const QString goal = QStringLiteral("at most 1.5 times the anchor");
    report({QStringLiteral("CPU time per hour between steps, after event finish 3:00:00 while its race runs (s%1)")
                .arg(over),
            number(finishWindow.cpuSecondsPerHour(), 4), anchorText,
            number(finishWindow.cpuSecondsPerHour() / anchorCpu, 2), goal,
            finishWindow.cpuSecondsPerHour() <= 1.5 * anchorCpu});
    report({QStringLiteral("CPU time per hour between steps, show_before 60 and the step 3 h away while a race runs "
                           "(s%1)")
                .arg(over),
            number(showBeforeWindow.cpuSecondsPerHour(), 4), anchorText,
            number(showBeforeWindow.cpuSecondsPerHour() / anchorCpu, 2), goal,
            showBeforeWindow.cpuSecondsPerHour() <= 1.5 * anchorCpu});
    report({QStringLiteral("wake-ups per hour between steps: after finish / show_before"),
            number(finishWindow.wakeUpsPerHour()) + QStringLiteral(" / ") + number(showBeforeWindow.wakeUpsPerHour()),
            number(anchorWindow.wakeUpsPerHour()) + QStringLiteral(" (the anchor)"), QStringLiteral("-"),
            QStringLiteral("-"), true});
}

// The night's clocks run this much faster than the wall's: tarvel's by
// libfaketime, the host's session and keep-alives by its own options.
constexpr int NightSpeed = 50;
// Between one step's race start and the next step: 100 of them make four hours.
const QByteArray NightGap = "2:24";
// tarvel's memory is read this long after a step's line, in real time.
constexpr int SettleMs = 50;

// Resident memory (KiB) after each step of a night of the event step and
// pFollowing steps after it, each NightGap after the one before's race
// started; empty when a step did not run. With pBootId tarvel is handed the
// boot id as its systemd unit hands it over; without, it reads the kernel's.
std::vector<ProcessFigures> nightMemory(int pFollowing, const QByteArray &pBootId)
{
    InSimHost::Options options = quietHost();
    options.keepAliveMs = 30000 / NightSpeed;
    options.session.speed = NightSpeed;
    InSimHost host(options, nullDisplay());
    host.listen(nullptr);

    QByteArray config = "[connection]\nserver 127.0.0.1\nport " + QByteArray::number(host.serverPort())
        + "\n[control]\nprefix !\n[timer]\ntimer_string Race starts in\nevent_date 2031-05-17\nevent_time "
          "20:30\nannounce 60 10\nblink_last 10\n";
    QByteArray previous = "event";
    std::vector<std::pair<QString, QByteArray>> commandFiles{{QStringLiteral("timeout_commands.txt"), "/msg Race 0\n/restart\n"}};
    for (int step = 1; step <= pFollowing; ++step) {
        const QByteArray name = "s" + QByteArray::number(step);
        config += "[step " + name + "]\nafter " + previous + ' ' + NightGap + '\n';
        commandFiles.push_back({QString::fromLatin1(name + ".txt"), "/msg Race " + QByteArray::number(step) + "\n/restart\n"});
        previous = name;
    }
    // Keeps tarvel at work once the last step ran, so that its memory can be
    // read then; the bench stops it before this step comes.
    config += "[step later]\nafter " + previous + " 1:00:00\ncommands none\n";
    RunFolder folder(config);
    for (const auto &file : commandFiles)
        folder.write(file.first, file.second);

    QProcess program;
    std::vector<ProcessFigures> resident;
    int races = 0;
    ConsoleReader console(program, [&](const QByteArray &pLine) {
        if (!saysRaceStarted(pLine))
            return;
        ++races;
        // A moment later: the step has ended and the next one's countdown is
        // under way.
        QTimer::singleShot(SettleMs, &program, [&] {
            resident.push_back(figuresOf(program.processId()));
            if (int(resident.size()) == pFollowing + 1)
                program.terminate();
        });
    });
    QElapsedTimer elapsed;
    elapsed.start();
    QProcessEnvironment environment = fakedClock(QStringLiteral("@2031-05-17 20:28:30 x%1").arg(NightSpeed), true);
    if (!pBootId.isEmpty())
        environment.insert(QStringLiteral("TARVEL_BOOT_ID"), QString::fromLatin1(pBootId));
    folder.startWith(program, environment);
    // Four hours of the night at NightSpeed, and then some.
    waitFor([&] { return program.state() == QProcess::NotRunning; }, int(5 * 3600 * 1000 / NightSpeed));
    const bool stopped = program.state() == QProcess::NotRunning && program.exitStatus() == QProcess::NormalExit
        && program.exitCode() == StoppedBeforeStep;
    stopFaked(program);
    std::printf("    %d step(s) in %s s, ended with status %d\n", races, qPrintable(number(elapsed.elapsed() / 1000.0, 1)),
                program.exitCode());
    if (!stopped || races != pFollowing + 1 || int(resident.size()) != pFollowing + 1) {
        std::printf("%s", console.text().constData());
        return {};
    }
    return resident;
}

// The kernel's boot id as systemd's %b gives it to the unit: without dashes.
QByteArray unitBootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readLine().trimmed().replace('-', QByteArray());
}

void night()
{
    constexpr int following = 100;
    const QString goal = QStringLiteral("growth under 256 KiB");
    const std::vector<ProcessFigures> oneStep = nightMemory(0, QByteArray());
    const QByteArray bootId = unitBootId();
    for (const bool unit : {false, true}) {
        const QString way = unit ? QStringLiteral("as its systemd unit runs it (TARVEL_BOOT_ID given)")
                                 : QStringLiteral("run by hand");
        const QString name = QStringLiteral("resident memory after the first and the last of %1 steps, four hours at "
                                            "x%2, %3 (KiB)")
                                 .arg(following + 1)
                                 .arg(NightSpeed)
                                 .arg(way);
        if (unit && bootId.isEmpty()) {
            std::printf("    skipped %s: the kernel gives no boot id\n", qPrintable(way));
            continue;
        }
        const std::vector<ProcessFigures> figures = nightMemory(following, unit ? bootId : QByteArray());
        if (oneStep.empty() || figures.empty()) {
            report({name, QStringLiteral("no figure"), QStringLiteral("-"), QStringLiteral("-"), goal, false});
            continue;
        }
        std::vector<qint64> steps;
        for (const ProcessFigures &step : figures)
            steps.push_back(step.residentKiB);
        QStringList everyTenth;
        for (size_t step = 0; step < steps.size(); step += 10)
            everyTenth.append(number(steps[step]));
        std::printf("    %s: resident memory after steps 1, 11, 21 ... %d (KiB): %s\n", qPrintable(way), following + 1,
                    qPrintable(everyTenth.join(QStringLiteral(", "))));
        // Which of it grew: the program's own memory, or the pages of the
        // files it maps, which the code run for the first time brings in.
        std::printf("    %s: of it the program's own %s -> %s KiB, its files' pages %s -> %s KiB\n", qPrintable(way),
                    qPrintable(number(figures.front().anonymousKiB)), qPrintable(number(figures.back().anonymousKiB)),
                    qPrintable(number(figures.front().fileKiB)), qPrintable(number(figures.back().fileKiB)));
        const qint64 growth = steps.back() - steps.front();
        const auto [least, most] = std::minmax_element(steps.begin(), steps.end());
        report({name,
                QStringLiteral("%1 -> %2 (%3%4 KiB; %5 to %6 between)")
                    .arg(number(steps.front()), number(steps.back()), growth >= 0 ? QStringLiteral("+") : QString())
                    .arg(growth)
                    .arg(number(*least), number(*most)),
                number(oneStep.front().residentKiB) + QStringLiteral(" (a one-step night, run by hand)"),
                number(double(steps.back()) / oneStep.front().residentKiB, 2), goal, growth < 256});
    }
}

void failures()
{
    QTextStream &display = nullDisplay();

    // Peak memory of a quiet countdown, then of one whose host floods it with
    // keep-alives and never reads the answers.
    int floodStatus = -1;
    auto peakOf = [&](const InSimHost::Options &pOptions, int pQuietMs) {
        InSimHost host(pOptions, display);
        host.listen(nullptr);
        RunFolder folder(host.serverPort(), "2031-05-17", 1000, "/end\n");
        QProcess program;
        folder.start(program);
        qint64 peak = 0;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout,
                         [&] { peak = qMax(peak, figuresOf(program.processId()).peakKiB); });
        sampler.start(2);
        QElapsedTimer elapsed;
        elapsed.start();
        waitFor([&] { return program.state() == QProcess::NotRunning || elapsed.elapsed() > pQuietMs; }, 60000);
        if (program.state() == QProcess::NotRunning)
            floodStatus = program.exitCode();
        stop(program);
        return peak;
    };
    const qint64 quiet = peakOf(quietHost(), 2000);
    InSimHost::Options flood = quietHost();
    flood.stopReading = true;
    flood.floodKeepAlives = true;
    const qint64 flooded = peakOf(flood, 60000);
    // The program's own bound is 1 MiB of unsent output; the rest is the
    // system's buffers and Qt's reading ahead.
    report({QStringLiteral("peak resident memory under a keep-alive flood, host not reading (KiB)"), number(flooded),
            number(quiet) + QStringLiteral(" (quiet countdown)"), number(double(flooded) / quiet, 2),
            QStringLiteral("under the quiet countdown's + 4 MiB, then status 2"), flooded < quiet + 4096 && floodStatus == 2});

    // A host that stops (SIGSTOP) right after its IS_VER: silent from then on.
    QProcess hostProcess;
    hostProcess.setProcessChannelMode(QProcess::MergedChannels);
    hostProcess.start(tarvelHostPath(), {QStringLiteral("--port"), QStringLiteral("0")});
    QByteArray hostOutput;
    quint16 port = 0;
    waitFor([&] {
        hostOutput += hostProcess.readAll();
        const int at = hostOutput.indexOf(" port ");
        if (at >= 0 && hostOutput.indexOf('\n', at) > 0)
            port = quint16(hostOutput.mid(at + 6, hostOutput.indexOf('\n', at) - at - 6).toUInt());
        return port != 0;
    }, 10000);
    RunFolder folder(port, "2031-05-17", 1000, "/end\n");
    QProcess program;
    folder.start(program);
    waitFor([&] {
        hostOutput += hostProcess.readAll();
        return hostOutput.contains("button for connection");
    }, 10000);
    QElapsedTimer silent;
    silent.start();
    ::kill(pid_t(hostProcess.processId()), SIGSTOP);
    waitFor([&] { return program.state() == QProcess::NotRunning; }, 120000);
    const double noticed = silent.elapsed() / 1000.0;
    ::kill(pid_t(hostProcess.processId()), SIGCONT);
    stop(hostProcess);
    report({QStringLiteral("silent host noticed and the program ended, after (s)"), number(noticed, 2),
            QStringLiteral("70 (LFS drops a client silent for 70 s)"), number(noticed / 70, 3),
            QStringLiteral("70 s, then status 2"), noticed >= 69 && noticed <= 72 && program.exitCode() == 2});
}
} // namespace

int main(int argc, char *argv[])
{
    return Bench::run(argc, argv,
                      {
                          {"framing", "framing throughput", framing},
                          {"countdown", "tick precision, memory and idle cost (about three minutes)", countdown},
                          {"soak", "soak (100,000 ticks, about two minutes)", soak},
                          {"scaling", "scaling", scaling},
                          {"event", "event step lateness, also beside busy loops (about fourteen minutes)", eventLateness},
                          {"effect", "LFS's race start to tarvel's line, beside the event anchor (about two minutes)",
                           effect},
                          {"between", "a night between its steps beside an idle InSim client (about seven minutes)",
                           between},
                          {"night", "memory over a four-hour night of 101 steps at x50, twice (about eleven minutes)", night},
                          {"failures", "memory under a flood, a silent host (about eighty seconds)", failures},
                          {"keyfile", "key file lines of 1, 16 and 64 MiB", keyFileLines},
                      });
}
