// Measures the built tarvel beside a baseline taken in the same run on the same
// machine, and prints one table. Linux only: it reads /proc for memory and CPU.
#include "CountdownTiming.h"
#include "InSimHost.h"
#include "MKeyFile/MKeyFile.h"
#include "SettingMap.h"
#include "insim/InSim.h"
#include "insim/IsBtnPacket.h"
#include "insim/IsIsiPacket.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Row
{
    QString name;
    QString measured;
    QString baseline;
    QString ratio;
    QString goal;
};

std::vector<Row> rows;

void report(const Row &pRow)
{
    rows.push_back(pRow);
    std::printf("  %s: %s (baseline %s, ratio %s; goal %s)\n", qPrintable(pRow.name), qPrintable(pRow.measured),
                qPrintable(pRow.baseline), qPrintable(pRow.ratio), qPrintable(pRow.goal));
    std::fflush(stdout);
}

QString number(double pValue, int pDecimals = 0)
{
    return QLocale(QLocale::English).toString(pValue, 'f', pDecimals);
}

bool waitFor(const std::function<bool()> &pCondition, int pTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pCondition()) {
        if (timer.elapsed() > pTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Peak and current resident memory in KiB, and CPU time in nanoseconds.
struct ProcessFigures
{
    qint64 peakKiB = 0;
    qint64 residentKiB = 0;
    qint64 cpuNs = 0;
};

ProcessFigures figuresOf(qint64 pPid)
{
    ProcessFigures figures;
    QFile status(QStringLiteral("/proc/%1/status").arg(pPid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 2 && fields.at(0) == "VmHWM:")
                figures.peakKiB = fields.at(1).toLongLong();
            if (fields.size() >= 2 && fields.at(0) == "VmRSS:")
                figures.residentKiB = fields.at(1).toLongLong();
        }
    }
    // The scheduler's own count: nanoseconds, where /proc/PID/stat has 10 ms ticks.
    QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(pPid));
    if (schedstat.open(QIODevice::ReadOnly))
        figures.cpuNs = schedstat.readAll().split(' ').value(0).toLongLong();
    return figures;
}

QString tarvelPath;
QString benchDir;

// A folder with config.ini (and optionally timeout_commands.txt) for one run.
struct RunFolder
{
    QTemporaryDir dir;

    RunFolder(quint16 pPort, const QByteArray &pEventDate, int pInterval, const QByteArray &pCommands = QByteArray())
    {
        QFile config(dir.filePath(QStringLiteral("config.ini")));
        config.open(QIODevice::WriteOnly);
        config.write("[connection]\nserver 127.0.0.1\nport " + QByteArray::number(pPort)
                     + "\n[timer]\ntimer_string Race starts in\nevent_date " + pEventDate
                     + "\nevent_time 20:30\n[insim]\ninterval " + QByteArray::number(pInterval) + '\n');
        if (!pCommands.isNull()) {
            QFile commands(dir.filePath(QStringLiteral("timeout_commands.txt")));
            commands.open(QIODevice::WriteOnly);
            commands.write(pCommands);
        }
    }

    void start(QProcess &pProcess)
    {
        pProcess.setWorkingDirectory(dir.path());
        pProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pProcess.start(tarvelPath, QStringList());
        pProcess.waitForStarted();
    }

    // With the program's wall clock pOffsetSeconds ahead of the real one; its
    // timers keep real time.
    void startShifted(QProcess &pProcess, qint64 pOffsetSeconds)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        environment.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        pProcess.setProcessEnvironment(environment);
        pProcess.setWorkingDirectory(dir.path());
        pProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pProcess.start(QStringLiteral("faketime"),
                       {QStringLiteral("-f"), QStringLiteral("+%1").arg(pOffsetSeconds), tarvelPath});
        pProcess.waitForStarted();
    }
};

void stop(QProcess &pProcess)
{
    pProcess.kill();
    pProcess.waitForFinished();
}

// Streams a fixed sequence of packets to whoever connects, once that peer has
// sent its 44-byte IS_ISI, then one keep-alive; measures until the answer.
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
        process.start(benchDir + QStringLiteral("/baseline_reader"),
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
        report({QStringLiteral("framing, ") + stream.name + QStringLiteral(", packets/s"), number(packets / tarvel),
                number(packets / baseline), number(baseline / tarvel, 2),
                stream.packetGoal ? QStringLiteral("at least 15,000,000 packets/s") : QStringLiteral("-")});
        report({QStringLiteral("framing, ") + stream.name + QStringLiteral(", MB/s"), number(megabytes / tarvel, 1),
                number(megabytes / baseline, 1), number(baseline / tarvel, 2),
                stream.packetGoal ? QStringLiteral("-") : QStringLiteral("at least 0.8 of the baseline")});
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
            QStringLiteral("%1 ms interval").arg(pInterval), QStringLiteral("-"), QStringLiteral("p99 under 2 ms")});
    report({pName + QStringLiteral(", seconds skipped / repeated"),
            QStringLiteral("%1 / %2 over %3 buttons").arg(skipped).arg(repeated).arg(pLog.texts.size()),
            QStringLiteral("0 / 0"), QStringLiteral("-"), QStringLiteral("none")});
}

InSimHost::Options quietHost()
{
    InSimHost::Options options;
    options.port = 0;
    options.idleTimeoutMs = 24 * 3600 * 1000;
    return options;
}

void countdown()
{
    QFile null(QStringLiteral("/dev/null"));
    null.open(QIODevice::WriteOnly);
    QTextStream display(&null);
    QElapsedTimer clock;
    clock.start();

    InSimHost slowHost(quietHost(), display);
    InSimHost fastHost(quietHost(), display);
    slowHost.listen(nullptr);
    fastHost.listen(nullptr);
    ButtonLog slow;
    ButtonLog fast;
    recordButtons(slowHost, slow, clock);
    recordButtons(fastHost, fast, clock);

    RunFolder slowFolder(slowHost.serverPort(), "2031-05-17", 1000);
    RunFolder fastFolder(fastHost.serverPort(), "2031-05-17", 100);
    QProcess slowProgram;
    QProcess fastProgram;
    QProcess idleBaseline;
    // One countdown at a time: both refresh in step with the seconds, and two at
    // the same instant would make the host's own handling show up as jitter.
    fastFolder.start(fastProgram);
    waitFor([&] { return fast.texts.size() >= 601; }, 200000);
    stop(fastProgram);

    slowFolder.start(slowProgram);
    idleBaseline.start(benchDir + QStringLiteral("/baseline_idle"), {QString::number(slowHost.serverPort())});
    idleBaseline.waitForStarted();
    waitFor([&] { return !slow.texts.isEmpty(); }, 10000);
    const qint64 startNs = clock.nsecsElapsed();
    const ProcessFigures programStart = figuresOf(slowProgram.processId());
    const ProcessFigures baselineStart = figuresOf(idleBaseline.processId());
    waitFor([&] { return slow.texts.size() >= 126; }, 200000);
    const double hours = (clock.nsecsElapsed() - startNs) / 3.6e12;
    const ProcessFigures programEnd = figuresOf(slowProgram.processId());
    const ProcessFigures baselineEnd = figuresOf(idleBaseline.processId());
    stop(slowProgram);
    stop(idleBaseline);

    precision(slow, 1000, QStringLiteral("ticks at 1000 ms"));
    precision(fast, 100, QStringLiteral("ticks at 100 ms"));
    report({QStringLiteral("peak resident memory while counting down (KiB)"), number(programEnd.peakKiB),
            number(baselineEnd.peakKiB), number(double(programEnd.peakKiB) / baselineEnd.peakKiB, 2),
            QStringLiteral("at most 1.1 times the baseline")});
    const double programCpu = (programEnd.cpuNs - programStart.cpuNs) / 1e9 / hours;
    const double baselineCpu = (baselineEnd.cpuNs - baselineStart.cpuNs) / 1e9 / hours;
    report({QStringLiteral("CPU time per hour of a 1 s countdown (s, over %1 s)").arg(number(hours * 3600)),
            number(programCpu, 3), number(baselineCpu, 3) + QStringLiteral(" (idle socket)"), QStringLiteral("-"),
            QStringLiteral("under 0.5 s per hour")});
}

void soak()
{
    QFile null(QStringLiteral("/dev/null"));
    null.open(QIODevice::WriteOnly);
    QTextStream display(&null);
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
            QStringLiteral("+%1 KiB").arg(end.residentKiB - start.residentKiB), QStringLiteral("growth under 64 KiB")});
    report({QStringLiteral("soak: buttons received, out of order"),
            QStringLiteral("%1 in %2 s, %3 out of order").arg(buttons - startButtons).arg(number(soakTime.elapsed() / 1000.0, 1)).arg(outOfOrder),
            QStringLiteral("one per tick"), QStringLiteral("-"), QStringLiteral("every tick's button")});
}

void scaling()
{
    QFile null(QStringLiteral("/dev/null"));
    null.open(QIODevice::WriteOnly);
    QTextStream display(&null);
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
                number(perLine / perLineAtTen, 2), QStringLiteral("no faster growth than the input")});
    }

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
        report({QStringLiteral("config.ini of %1 sections: load and flatten (ms)").arg(number(sections)),
                number(loadMs, 2), number(readMs, 2) + QStringLiteral(" (reading its lines)"),
                number(loadMs / readMs, 2), QStringLiteral("no faster growth than the input")});
        Q_UNUSED(entries)
        Q_UNUSED(lines)
    }
}

// The step of the earlier design, measured on the same clock: the refreshes in
// step with the seconds, and the step at the first refresh that finds the
// clock past the event. Its lateness, in ms, once it has happened, else -1.
class RefreshBoundStep
{
public:
    RefreshBoundStep(qint64 pEventMs, int pInterval)
        : mEventMs(pEventMs)
    {
        mTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&mTimer, &QTimer::timeout, [this, pInterval] {
            mTimer.setInterval(pInterval);
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            if (now > mEventMs) {
                mLateMs = now - mEventMs;
                mTimer.stop();
            }
        });
        mTimer.start(int(alignedRefreshDelay(pEventMs - QDateTime::currentMSecsSinceEpoch(), pInterval)));
    }
    qint64 lateMs() const { return mLateMs; }

private:
    QTimer mTimer;
    qint64 mEventMs;
    qint64 mLateMs = -1;
};

QString spread(std::vector<double> pValues, int pDecimals)
{
    std::sort(pValues.begin(), pValues.end());
    return number(pValues[pValues.size() / 2], pDecimals) + QStringLiteral(" / ") + number(pValues.back(), pDecimals);
}

void eventLateness()
{
    QFile null(QStringLiteral("/dev/null"));
    null.open(QIODevice::WriteOnly);
    QTextStream display(&null);
    const qint64 eventMs = QDateTime(QDate(2031, 5, 17), QTime(20, 30), Qt::UTC).toMSecsSinceEpoch();
    constexpr int runs = 5;
    for (int interval : {100, 1000, 7000}) {
        std::vector<double> tarvel;
        std::vector<double> baseline;
        for (int run = 0; run < runs; ++run) {
            InSimHost host(quietHost(), display);
            host.listen(nullptr);
            qint64 arrivalMs = -1;
            QObject::connect(&host, &InSimHost::packetReceived, [&arrivalMs](const QByteArray &pPacket) {
                if (quint8(pPacket.at(InSim::TypeOffset)) == InSim::ISP_MST && arrivalMs < 0)
                    arrivalMs = QDateTime::currentMSecsSinceEpoch();
            });
            // The event comes two to three seconds after the start, at a
            // real instant that is known here to the millisecond.
            const qint64 offset = eventMs / 1000 - QDateTime::currentSecsSinceEpoch() - 2;
            const qint64 eventReal = eventMs - offset * 1000;
            RunFolder folder(host.serverPort(), "2031-05-17", interval, "/end\n");
            QProcess program;
            folder.startShifted(program, offset);
            const RefreshBoundStep earlier(eventReal, interval);
            waitFor([&] { return program.state() == QProcess::NotRunning && earlier.lateMs() >= 0; }, 30000);
            tarvel.push_back(arrivalMs < 0 ? 1e9 : double(arrivalMs - eventReal));
            baseline.push_back(double(earlier.lateMs()));
        }
        report({QStringLiteral("commands after the event instant at %1 ms, median / max of %2 runs (ms)")
                    .arg(interval)
                    .arg(runs),
                spread(tarvel, 0), spread(baseline, 0) + QStringLiteral(" (step at the next refresh)"),
                QStringLiteral("-"), QStringLiteral("under 5 ms")});
    }
}

void failures()
{
    QFile null(QStringLiteral("/dev/null"));
    null.open(QIODevice::WriteOnly);
    QTextStream display(&null);

    // Peak memory of a quiet countdown, then of one whose host floods it with
    // keep-alives and never reads the answers.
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
        stop(program);
        return peak;
    };
    const qint64 quiet = peakOf(quietHost(), 2000);
    InSimHost::Options flood = quietHost();
    flood.stopReading = true;
    flood.floodKeepAlives = true;
    const qint64 flooded = peakOf(flood, 60000);
    report({QStringLiteral("peak resident memory under a keep-alive flood, host not reading (KiB)"), number(flooded),
            number(quiet) + QStringLiteral(" (quiet countdown)"), number(double(flooded) / quiet, 2),
            QStringLiteral("bounded: ends with status 2")});

    // A host that stops (SIGSTOP) right after its IS_VER: silent from then on.
    QProcess hostProcess;
    hostProcess.setProcessChannelMode(QProcess::MergedChannels);
    hostProcess.start(QStringLiteral(TARVEL_HOST), {QStringLiteral("--port"), QStringLiteral("0")});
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
            QStringLiteral("70 s, then status 2")});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    benchDir = QCoreApplication::applicationDirPath();
    tarvelPath = QStringLiteral(TARVEL);
    const QStringList only = QCoreApplication::arguments().mid(1);
    auto wanted = [&](const char *pName) { return only.isEmpty() || only.contains(QLatin1String(pName)); };

    std::printf("tarvel benchmarks; each figure beside its baseline from this run\n");
    if (wanted("framing")) {
        std::printf("framing throughput\n");
        framing();
    }
    if (wanted("countdown")) {
        std::printf("tick precision, memory and idle cost (about three minutes)\n");
        countdown();
    }
    if (wanted("soak")) {
        std::printf("soak (100,000 ticks, about two minutes)\n");
        soak();
    }
    if (wanted("scaling")) {
        std::printf("scaling\n");
        scaling();
    }
    if (wanted("event")) {
        std::printf("event step lateness (about fifty seconds)\n");
        eventLateness();
    }
    if (wanted("failures")) {
        std::printf("memory under a flood, a silent host (about eighty seconds)\n");
        failures();
    }

    std::printf("\n| Benchmark | tarvel | Baseline | Ratio | Goal |\n|---|---|---|---|---|\n");
    for (const Row &row : rows) {
        std::printf("| %s | %s | %s | %s | %s |\n", qPrintable(row.name), qPrintable(row.measured),
                    qPrintable(row.baseline), qPrintable(row.ratio), qPrintable(row.goal));
    }
    return 0;
}
