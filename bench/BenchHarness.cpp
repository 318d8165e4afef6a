/*
 * Collects the measured figures in one list shared by this code, and provides the means to run the
 * measured programs and read their memory and CPU use. run() creates the QCoreApplication, calls
 * the chosen parts and ends with printTable(), which walks the figures that report() stored.
 * RunFolder writes a run's files into a temporary folder and starts the program there, with the
 * clock faked on request. figuresOf() has to be called while the process still lives, since its
 * /proc entries go with it.
 */
#include "BenchHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTextStream>

#include <cstdio>
#include <vector>

namespace Bench {

namespace {
std::vector<Figure> figures;
}

void report(const Figure &pFigure)
{
    figures.push_back(pFigure);
    std::printf("  %s: %s (baseline %s, ratio %s; goal %s%s)\n", qPrintable(pFigure.name), qPrintable(pFigure.measured),
                qPrintable(pFigure.baseline), qPrintable(pFigure.ratio), qPrintable(pFigure.goal),
                pFigure.met ? "" : ", MISSED");
    // Standard output into a file or pipe is buffered in blocks; without the flush a figure would
    // show up late, or be lost if a later part crashed.
    std::fflush(stdout);
}

int printTable()
{
    int missed = 0;
    std::printf("\n| Benchmark | tarvel | Baseline | Ratio | Goal |\n|---|---|---|---|---|\n");
    for (const Figure &figure : figures) {
        std::printf("| %s | %s | %s | %s | %s%s |\n", qPrintable(figure.name), qPrintable(figure.measured),
                    qPrintable(figure.baseline), qPrintable(figure.ratio), qPrintable(figure.goal),
                    figure.met ? "" : " (missed)");
        missed += figure.met ? 0 : 1;
    }
    return missed;
}

int run(int pArgc, char *pArgv[], const std::vector<Part> &pParts)
{
    QCoreApplication application(pArgc, pArgv);
    QStringList only = QCoreApplication::arguments().mid(1);
    // removeAll() both detects the flag and takes it out, so that it isn't compared with the
    // parts' names. With "--check" alone the list ends up empty and every part runs.
    const bool check = only.removeAll(QStringLiteral("--check")) > 0;
    std::printf("tarvel benchmarks; each figure beside its baseline from this run\n");
    for (const Part &part : pParts) {
        if (!only.isEmpty() && !only.contains(QLatin1String(part.name)))
            continue;
        std::printf("%s\n", part.title);
        part.run();
    }
    const int missed = printTable();
    // Without --check a missed goal still shows in the table, but the exit status stays 0.
    if (check && missed > 0) {
        std::printf("\n%d figure(s) missed their goal\n", missed);
        return 1;
    }
    return 0;
}

QString number(double pValue, int pDecimals)
{
    return QLocale(QLocale::English).toString(pValue, 'f', pDecimals);
}

bool waitFor(const std::function<bool()> &pCondition, int pTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the time, so one that already holds gives true even with a
    // timeout of 0.
    while (!pCondition()) {
        if (timer.elapsed() > pTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

ProcessFigures figuresOf(qint64 pPid)
{
    ProcessFigures figures;
    QFile status(QStringLiteral("/proc/%1/status").arg(pPid));
    // A file that can't be opened leaves its figures at 0, so a caller can't tell a vanished
    // process from a real zero.
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            // A line such as "VmRSS:   5120 kB" becomes the fields "VmRSS:", "5120" and "kB"; the
            // second is the value in KiB.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 2 && fields.at(0) == "VmHWM:")
                figures.peakKiB = fields.at(1).toLongLong();
            if (fields.size() >= 2 && fields.at(0) == "VmRSS:")
                figures.residentKiB = fields.at(1).toLongLong();
            if (fields.size() >= 2 && fields.at(0) == "RssAnon:")
                figures.anonymousKiB = fields.at(1).toLongLong();
            if (fields.size() >= 2 && fields.at(0) == "RssFile:")
                figures.fileKiB = fields.at(1).toLongLong();
        }
    }
    // The scheduler's own count: nanoseconds, where /proc/PID/stat has 10 ms ticks.
    QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(pPid));
    // The first field is the time spent on the CPU: "73000000 1200 45" gives 73000000 ns, which is
    // 73 ms.
    if (schedstat.open(QIODevice::ReadOnly))
        figures.cpuNs = schedstat.readAll().split(' ').value(0).toLongLong();
    return figures;
}

QString tarvelPath()
{
    return QStringLiteral(TARVEL);
}

QString tarvelHostPath()
{
    return QStringLiteral(TARVEL_HOST);
}

QString baselinePath(const char *pName)
{
    // Needs the QCoreApplication that run() creates; the baselines are looked for beside the
    // running executable.
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(pName);
}

InSimHost::Options quietHost()
{
    InSimHost::Options options;
    options.port = 0;
    // One day is 86,400,000 ms, which still fits an int.
    options.idleTimeoutMs = 24 * 3600 * 1000;
    return options;
}

QTextStream &nullDisplay()
{
    // Both are static because callers keep the reference. The file is declared first and so
    // destroyed last, which leaves the stream a device to flush to at exit.
    static QFile null(QStringLiteral("/dev/null"));
    static QTextStream display;
    if (!null.isOpen()) {
        null.open(QIODevice::WriteOnly);
        display.setDevice(&null);
    }
    return display;
}

QProcessEnvironment fakedClock(const QString &pFakeTime, bool pMonotonicToo)
{
    // Starts empty and holds just the variables set here; startWith() lays them over the inherited
    // environment.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    // libfaketime itself rather than the faketime wrapper, whose shared memory
    // is named after its process id and left behind when it is killed.
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LIBFAKETIME));
    environment.insert(QStringLiteral("FAKETIME"), pFakeTime);
    if (!pMonotonicToo)
        environment.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    return environment;
}

RunFolder::RunFolder(quint16 pPort, const QByteArray &pEventDate, int pInterval, const QByteArray &pCommands)
    : RunFolder("[connection]\nserver 127.0.0.1\nport " + QByteArray::number(pPort)
                + "\n[timer]\ntimer_string Race starts in\nevent_date " + pEventDate
                + "\nevent_time 20:30\n[insim]\ninterval " + QByteArray::number(pInterval) + '\n')
{
    // Tests for null, not for empty: the default argument writes no file, while an empty but
    // non-null array writes an empty one.
    if (!pCommands.isNull())
        write(QStringLiteral("timeout_commands.txt"), pCommands);
}

RunFolder::RunFolder(const QByteArray &pConfig)
{
    write(QStringLiteral("config.ini"), pConfig);
}

void RunFolder::write(const QString &pName, const QByteArray &pContent)
{
    QFile file(mDir.filePath(pName));
    file.open(QIODevice::WriteOnly);
    file.write(pContent);
}

void RunFolder::start(QProcess &pProcess)
{
    pProcess.setWorkingDirectory(mDir.path());
    pProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pProcess.start(tarvelPath(), QStringList());
    pProcess.waitForStarted();
}

void RunFolder::startShifted(QProcess &pProcess, qint64 pOffsetMs, QProcess::ProcessChannelMode pChannels)
{
    pProcess.setProcessChannelMode(pChannels);
    // 1500 becomes "+1.500" and -250 becomes "-0.250"; the plus has to be added by hand, the minus
    // comes with the number.
    startWith(pProcess, fakedClock((pOffsetMs >= 0 ? QStringLiteral("+") : QString())
                                       + QString::number(pOffsetMs / 1000.0, 'f', 3),
                                   false));
}

void RunFolder::startWith(QProcess &pProcess, const QProcessEnvironment &pEnvironment)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The record goes into the run's own folder.
    environment.remove(QStringLiteral("STATE_DIRECTORY"));
    // Inserted after the removal, so that a STATE_DIRECTORY the caller passes on purpose survives.
    environment.insert(pEnvironment);
    pProcess.setProcessEnvironment(environment);
    pProcess.setWorkingDirectory(mDir.path());
    pProcess.start(tarvelPath(), QStringList());
    pProcess.waitForStarted();
}

void stop(QProcess &pProcess)
{
    pProcess.kill();
    pProcess.waitForFinished();
}

void stopFaked(QProcess &pProcess)
{
    if (pProcess.state() == QProcess::NotRunning)
        return;
    // Taken before the process ends, because processId() is 0 afterwards and the names below need
    // it.
    const qint64 pid = pProcess.processId();
    pProcess.terminate();
    if (pProcess.waitForFinished(10000))
        return;
    stop(pProcess);
    for (const QString &name : {QStringLiteral("/dev/shm/faketime_shm_%1"), QStringLiteral("/dev/shm/sem.faketime_sem_%1")})
        QFile::remove(name.arg(pid));
}

} // namespace Bench
